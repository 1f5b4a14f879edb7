// Loading the Chatterbox model set once and running syntheses over it.
#include "velora/tts/chatterbox/ChatterboxManager.h"

#include "platform/text/NumberFormat.h"
#include "velora/tts/chatterbox/ChatterboxError.h"

#include <algorithm>

namespace velora {

// Keeps one model set behind a mutex, loads it on first need and runs syntheses over copies of it.
// This constructor hands the other one a loader that uses the default cache root. synthesize calls
// initialize, copies the set under the lock and then computes unlocked, so a long synthesis holds
// up no other caller.
ChatterboxManager::ChatterboxManager()
    : ChatterboxManager([](const DownloadProgressHandler& progressHandler) {
          return ChatterboxModels::load(std::nullopt, progressHandler);
      }) {}

ChatterboxManager::ChatterboxManager(Loader loader) : loader_(std::move(loader)) {}

const AppLogger& ChatterboxManager::logger() {
    static const AppLogger instance("ChatterboxManager");
    return instance;
}

void ChatterboxManager::initialize(const DownloadProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    // Checked under the lock, so a caller that waited out another thread's load returns here
    // instead of loading again. If the loader throws, models_ stays empty and the next call tries
    // afresh.
    if (models_) return;
    models_ = loader_(progressHandler);
    logger().info("Chatterbox Multilingual models ready");
}

bool ChatterboxManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

ChatterboxManager::Audio ChatterboxManager::synthesize(std::string_view text, std::string_view language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed) {
    initialize();
    std::optional<ChatterboxModels> models;
    {
        std::lock_guard lock(mutex_);
        // The copy shares the loaded parts, so it is cheap, and moving it into the synthesizer
        // leaves models_ filled for later calls.
        models = models_;
    }
    if (!models) throw ChatterboxError::processingFailed("models unavailable");

    const ChatterboxSynthesizer synthesizer(std::move(*models), noisePool_);
    auto result = synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
    // Has to come before the samples are moved out, because the line derives the duration from
    // their count.
    logger().info(timingLine(result));
    return Audio{std::move(result.samples), ChatterboxConstants::sampleRate};
}

std::string ChatterboxManager::timingLine(const ChatterboxSynthesizer::Result& result) {
    const auto milliseconds = [](double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * 1000)); };
    const double seconds = static_cast<double>(result.samples.size()) / ChatterboxConstants::sampleRate;
    // The floor of 1 avoids a division by zero when no decode step ran; 1.5 s over 100 steps gives
    // 15.0 ms.
    const double perToken =
        result.decodeSeconds * 1000 / static_cast<double>(std::max<std::int64_t>(result.decodeSteps, 1));
    return "Synthesized " + platform::text::formatFixed(seconds, 2) + "s (" + std::to_string(result.tokenCount) +
           " tokens): prefill " + milliseconds(result.prefillSeconds) + "ms, decode " +
           platform::text::formatFixed(perToken, 1) + "ms/token, flow " + milliseconds(result.flowSeconds) +
           "ms, vocoder " + milliseconds(result.vocoderSeconds) + "ms";
}

}  // namespace velora
