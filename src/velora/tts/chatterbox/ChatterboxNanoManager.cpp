// Loading the Chatterbox nano model set once and running syntheses over it.
#include "velora/tts/chatterbox/ChatterboxNanoManager.h"

#include "platform/text/NumberFormat.h"
#include "velora/tts/chatterbox/ChatterboxError.h"

#include <algorithm>

namespace velora {

// Binds one output capacity to one lazily loaded nano model set and runs syntheses over copies of
// that set. The capacity is stored at construction and passed to the loader, which by default
// reads from the default cache root. initialize fills models_ under the mutex; synthesize calls
// it, takes a copy under the same mutex and computes after releasing it.
ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity)
    : ChatterboxNanoManager(outputCapacity,
                            [](ChatterboxNanoOutputCapacity capacity, const DownloadProgressHandler& progressHandler) {
                                return ChatterboxNanoModels::load(std::nullopt, capacity, progressHandler);
                            }) {}

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Loader loader)
    : outputCapacity_(outputCapacity), loader_(std::move(loader)) {}

const AppLogger& ChatterboxNanoManager::logger() {
    static const AppLogger instance("ChatterboxNanoManager");
    return instance;
}

void ChatterboxNanoManager::initialize(const DownloadProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    // Threads that queue on the lock during a first load find the set here and return. A loader
    // that throws leaves models_ empty, so a later call runs it again with the same capacity.
    if (models_) return;
    models_ = loader_(outputCapacity_, progressHandler);
    logger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
}

bool ChatterboxNanoManager::isLoaded() const {
    // The lock is held throughout a load, so this call waits for a running one to end before it
    // answers.
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(std::string_view text, float temperature,
                                                               std::int64_t topK, float topP,
                                                               float repetitionPenalty, std::uint64_t seed) {
    initialize();
    std::optional<ChatterboxNanoModels> models;
    {
        std::lock_guard lock(mutex_);
        // Copies shared handles rather than model data, which keeps the locked section short. The
        // synthesizer then takes over this copy, not the member.
        models = models_;
    }
    if (!models) throw ChatterboxError::processingFailed("models unavailable");

    const ChatterboxNanoSynthesizer synthesizer(std::move(*models), noisePool_);
    auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    // Reads the sample count, so it must precede the move in the return statement; afterwards the
    // duration could come out as zero.
    logger().info(timingLine(result));
    return Audio{std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

std::string ChatterboxNanoManager::timingLine(const ChatterboxNanoSynthesizer::Result& result) {
    // The cast drops the fraction rather than rounding: 0.0456 s is shown as 45.
    const auto milliseconds = [](double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * 1000)); };
    // The cast forces floating-point division, so 36000 samples at 24000 per second give 1.50 and
    // not 1.
    const double seconds = static_cast<double>(result.samples.size()) / ChatterboxNanoConstants::sampleRate;
    // Averages over decode steps, not over the token count printed beside it. With zero steps the
    // divisor becomes 1.
    const double perToken =
        result.decodeSeconds * 1000 / static_cast<double>(std::max<std::int64_t>(result.decodeSteps, 1));
    return "Synthesized " + platform::text::formatFixed(seconds, 2) + "s (" + std::to_string(result.tokenCount) +
           " tokens): prefill " + milliseconds(result.prefillSeconds) + "ms, decode " +
           platform::text::formatFixed(perToken, 1) + "ms/token, flow " + milliseconds(result.flowSeconds) +
           "ms, vocoder " + milliseconds(result.vocoderSeconds) + "ms";
}

}  // namespace velora
