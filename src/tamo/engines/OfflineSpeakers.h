// The offline clustering diarizer over a whole stream: its merged segments
// and one mean voice print per speaker, in the pipeline's terms.
#pragma once

#include "tamo/core/PipelineEngines.h"
#include "velora/diarizer/offline/OfflineDiarizerManager.h"

#include <memory>
#include <mutex>

namespace tamo {

class OfflineSpeakers : public OfflineEngine {
public:
    explicit OfflineSpeakers(std::shared_ptr<velora::OfflineDiarizerManager> manager);

    // The application's offline diarizer: the community settings without
    // re-embedding, export or chunk embeddings, with its models from the
    // speech library's cache (filled from the model hub on first use).
    static std::shared_ptr<OfflineSpeakers> load();

    OfflineDiarization diarize(const std::vector<float>& samples) override;

private:
    std::mutex mutex_;
    std::shared_ptr<velora::OfflineDiarizerManager> manager_;
};

}  // namespace tamo
