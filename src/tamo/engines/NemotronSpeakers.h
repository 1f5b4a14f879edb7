// The end-to-end diarizer's speakers over a whole stream: its per-frame
// probabilities cut into stretches with the pipeline's settings. The
// diarizer keeps a streaming state, so one stream at a time.
#pragma once

#include "tamo/core/PipelineEngines.h"
#include "velora/diarizer/nemotron3/Nemotron3Diarizer.h"

#include <mutex>

namespace tamo {

class NemotronSpeakers : public SpeakersEngine {
public:
    explicit NemotronSpeakers(velora::Nemotron3Diarizer diarizer);

    std::vector<SpeakerStretch> stretches(const std::vector<float>& samples) override;

private:
    std::mutex mutex_;
    velora::Nemotron3Diarizer diarizer_;
};

}  // namespace tamo
