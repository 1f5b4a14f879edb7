/*
 * Builds the engine's errors. Each factory picks a kind and passes along the values that kind
 * needs, and the private constructor composes the message once, so what() can later return a
 * pointer into a stored string without formatting anything.
 */
#include "velora/tts/vantil/VantilError.h"

#include <utility>

namespace velora {

namespace {

std::string vantilErrorText(VantilError::Kind kind, const std::string& value, const std::string& underlying,
                            std::int64_t frames, std::int64_t maxFrames) {
    using Kind = VantilError::Kind;
    // There is no default case, so compilers can warn when a newly added kind has no text.
    switch (kind) {
        case Kind::downloadFailed: return "Vantil model download failed: " + value;
        case Kind::modelFileNotFound: return "Vantil model file not found: " + value;
        case Kind::corruptedModel: return "Vantil model " + value + " failed to load: " + underlying;
        case Kind::phonemizationFailed: return "Vantil phonemization failed: " + value;
        case Kind::inputProcessingFailed: return "Vantil input processing failed: " + value;
        case Kind::durationOverflow:
            return "Predicted duration " + std::to_string(frames) + " frames exceeds the largest bucket (" +
                   std::to_string(maxFrames) + "); shorten the input chunk.";
        case Kind::predictionFailed: return "Vantil CoreML prediction failed: " + value;
        case Kind::notInitialized: return "Vantil backend is not initialized; call initialize() first.";
    }
    return value;
}

}  // namespace

// The message is composed from the members, not the parameters, because value and underlying have
// been moved from by then. This relies on description_ being declared last, since members are
// initialised in declaration order.
VantilError::VantilError(Kind kind, std::string value, std::string underlying, std::int64_t frames,
                         std::int64_t maxFrames)
    : kind_(kind), value_(std::move(value)), underlying_(std::move(underlying)), frames_(frames),
      maxFrames_(maxFrames), description_(vantilErrorText(kind_, value_, underlying_, frames_, maxFrames_)) {}

VantilError VantilError::downloadFailed(std::string detail) { return {Kind::downloadFailed, std::move(detail)}; }

VantilError VantilError::modelFileNotFound(std::string name) { return {Kind::modelFileNotFound, std::move(name)}; }

VantilError VantilError::corruptedModel(std::string name, std::string underlying) {
    return {Kind::corruptedModel, std::move(name), std::move(underlying)};
}

VantilError VantilError::phonemizationFailed(std::string detail) {
    return {Kind::phonemizationFailed, std::move(detail)};
}

VantilError VantilError::inputProcessingFailed(std::string detail) {
    return {Kind::inputProcessingFailed, std::move(detail)};
}

VantilError VantilError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    // The empty braces leave value and underlying blank. Frames 2100 with a limit of 2048 gives
    // "Predicted duration 2100 frames exceeds the largest bucket (2048); shorten the input chunk."
    return {Kind::durationOverflow, {}, {}, frames, maxFrames};
}

VantilError VantilError::predictionFailed(std::string detail) { return {Kind::predictionFailed, std::move(detail)}; }

// The constructor has no default for value, so the empty one is passed explicitly.
VantilError VantilError::notInitialized() { return {Kind::notInitialized, {}}; }

}  // namespace velora
