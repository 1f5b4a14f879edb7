/*
 * Builds the engine's exceptions with their readable text composed up front. Every factory picks a
 * kind and hands its values to the one private constructor, which stores them and has the text
 * formatted from the stored copies. Reading the text later therefore needs no allocation and
 * cannot throw.
 */
#include "velora/tts/moravo/MoravoError.h"

#include <utility>

namespace velora {

namespace {

std::string describeMoravoError(MoravoError::Kind kind, const std::string& message, const std::string& underlying,
                                std::int64_t frames, std::int64_t maxFrames) {
    using Kind = MoravoError::Kind;
    // There is no default label, so a compiler with switch warnings on can point out a kind that
    // has no text. The return after the switch serves only a value outside the enumerators.
    switch (kind) {
        case Kind::downloadFailed: return "Moravo model download failed: " + message;
        case Kind::modelFileNotFound: return "Moravo model file not found: " + message;
        case Kind::corruptedModel: return "Moravo model " + message + " failed to load: " + underlying;
        case Kind::unsupportedComputeUnits:
            return "Moravo does not support compute units " + message +
                   ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.";
        case Kind::inputProcessingFailed: return "Moravo input processing failed: " + message;
        case Kind::durationOverflow:
            return "Predicted duration " + std::to_string(frames) + " frames exceeds the model limit (" +
                   std::to_string(maxFrames) + "); shorten the input.";
        case Kind::predictionFailed: return "Moravo CoreML prediction failed: " + message;
        case Kind::notInitialized: return "Moravo backend is not initialized; call initialize() first.";
    }
    return message;
}

}  // namespace

// Members are initialised in declaration order, so description_ has to stay declared last: it
// reads the stored members, the string parameters having been moved from by then.
MoravoError::MoravoError(Kind kind, std::string message, std::string underlying, std::int64_t frames,
                         std::int64_t maxFrames)
    : kind_(kind), message_(std::move(message)), underlying_(std::move(underlying)), frames_(frames),
      maxFrames_(maxFrames), description_(describeMoravoError(kind_, message_, underlying_, frames_, maxFrames_)) {}

MoravoError MoravoError::downloadFailed(std::string message) {
    return {Kind::downloadFailed, std::move(message)};
}
MoravoError MoravoError::modelFileNotFound(std::string message) {
    return {Kind::modelFileNotFound, std::move(message)};
}
MoravoError MoravoError::corruptedModel(std::string name, std::string underlying) {
    // The name takes the message slot and the cause the second one: ("a", "b") reads "Moravo model
    // a failed to load: b".
    return {Kind::corruptedModel, std::move(name), std::move(underlying)};
}
MoravoError MoravoError::unsupportedComputeUnits(std::string units) {
    return {Kind::unsupportedComputeUnits, std::move(units)};
}
MoravoError MoravoError::inputProcessingFailed(std::string message) {
    return {Kind::inputProcessingFailed, std::move(message)};
}
MoravoError MoravoError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    // Both texts stay empty, as this description is made from the two numbers alone.
    return {Kind::durationOverflow, {}, {}, frames, maxFrames};
}
MoravoError MoravoError::predictionFailed(std::string message) {
    return {Kind::predictionFailed, std::move(message)};
}
MoravoError MoravoError::notInitialized() {
    return {Kind::notInitialized, {}};
}

}  // namespace velora
