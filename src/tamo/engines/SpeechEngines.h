// The production engine loader: the batch recogniser from the application's
// speech model folder, the end-to-end diarizer from the speech library's
// model cache (filled from the model hub on first use), and the offline
// diarizer the same way unless a function to load it is given.
#pragma once

#include "tamo/core/PipelineEngines.h"

#include <functional>
#include <memory>

namespace tamo {

class SpeechEngines : public EngineLoader {
public:
    using OfflineLoad = std::function<std::shared_ptr<OfflineEngine>()>;

    explicit SpeechEngines(OfflineLoad offline = nullptr);

    std::shared_ptr<WordsEngine> loadWords(const std::filesystem::path& asrDirectory) override;
    std::shared_ptr<SpeakersEngine> loadSpeakers() override;
    std::shared_ptr<OfflineEngine> loadOffline() override;

private:
    OfflineLoad offline_;
};

}  // namespace tamo
