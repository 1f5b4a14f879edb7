// The words of one side from the batch recogniser: a fresh decoder state per
// side, the whole side transcribed at once, tokens joined into words.
#pragma once

#include "tamo/core/PipelineEngines.h"
#include "velora/asr/parakeet/AsrManager.h"

#include <memory>

namespace tamo {

class AsrWords : public WordsEngine {
public:
    explicit AsrWords(std::shared_ptr<velora::AsrManager> manager);

    std::vector<velora::WordTiming> words(const std::vector<float>& samples) override;

private:
    std::shared_ptr<velora::AsrManager> manager_;
};

}  // namespace tamo
