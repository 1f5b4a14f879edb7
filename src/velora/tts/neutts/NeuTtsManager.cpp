// Loading the NeuTTS model set once and running syntheses over it.
#include "velora/tts/neutts/NeuTtsManager.h"

#include "platform/text/NumberFormat.h"

#include <algorithm>
#include <stdexcept>

namespace velora {

NeuTtsManager::NeuTtsManager()
    : NeuTtsManager([](const DownloadProgressHandler& progressHandler) {
          return NeuTtsModels::load(std::nullopt, progressHandler);
      }) {}

// Nothing is loaded here. The loader runs at the first initialize() and again on a later call if
// it threw, so it has to be callable more than once.
NeuTtsManager::NeuTtsManager(Loader loader) : loader_(std::move(loader)) {}

const AppLogger& NeuTtsManager::logger() {
    static const AppLogger instance("NeuTtsManager");
    return instance;
}

void NeuTtsManager::initialize(const DownloadProgressHandler& progressHandler) {
    // The lock is held for the whole load, so a second caller waits here and then finds models_
    // set. isLoaded() waits too. The mutex is not recursive, so the loader and the progress
    // handler must not call back into this manager on the same thread.
    std::lock_guard lock(mutex_);
    if (models_) return;
    models_ = loader_(progressHandler);
    logger().info("NeuTTS-2E models ready");
}

bool NeuTtsManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

NeuTtsManager::Audio NeuTtsManager::synthesize(std::string_view text, std::string_view speaker,
                                               std::string_view emotion, float temperature, std::int64_t topK,
                                               std::uint64_t seed) {
    initialize();
    // The set is copied under the lock and used outside it, so a long synthesis blocks no other
    // caller. Copies share the loaded models through their shared pointers.
    std::optional<NeuTtsModels> models;
    {
        std::lock_guard lock(mutex_);
        models = models_;
    }
    const NeuTtsSynthesizer synthesizer(std::move(*models));
    auto result = synthesizer.synthesize(text, speaker, emotion, temperature, topK, seed);
    logger().info(timingLine(result));
    return Audio{std::move(result.samples), NeuTtsConstants::sampleRate};
}

std::string NeuTtsManager::timingLine(const NeuTtsSynthesizer::Result& result) {
    // The cast truncates rather than rounds: 0.0129 s is logged as 12.
    const auto milliseconds = [](double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * 1000)); };
    const double seconds = static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate;
    // With no generated tokens the divisor becomes 1, which avoids dividing by zero. 1.5 s over
    // 100 tokens gives 15.0.
    const double perToken =
        result.decodeSeconds * 1000 / static_cast<double>(std::max<std::int64_t>(result.generatedTokenCount, 1));
    return "Synthesized " + platform::text::formatFixed(seconds, 2) + "s (" + std::to_string(result.codeCount) +
           " codes): prefill " + milliseconds(result.prefillSeconds) + "ms, decode " +
           platform::text::formatFixed(perToken, 1) + "ms/token, codec " + milliseconds(result.codecSeconds) + "ms";
}

}  // namespace velora
