/*
 * Runs one sample buffer through the shared recogniser, with a decoder state sized from the
 * manager's layer count, and merges the token timings into words.
 */
#include "tamo/engines/AsrWords.h"

#include "velora/asr/parakeet/TdtDecoderState.h"

#include <utility>

namespace tamo {

AsrWords::AsrWords(std::shared_ptr<velora::AsrManager> manager) : manager_(std::move(manager)) {}

std::vector<velora::WordTiming> AsrWords::words(const std::vector<float>& samples) {
    auto state = velora::TdtDecoderState::make(manager_->decoderLayerCount());
    const auto result = manager_->transcribe(samples, state, std::nullopt);
    // A result without token timings gives an empty list, not an error.
    if (!result.tokenTimings) return {};
    return velora::buildWordTimings(*result.tokenTimings);
}

}  // namespace tamo
