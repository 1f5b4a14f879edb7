/*
 * Builds the engine's exceptions together with their readable text. A static factory for each kind
 * fills the fields that kind uses, leaves the rest empty or zero, and goes through the one private
 * constructor. The constructor composes the full description once, so what() hands out a stored
 * string and formats nothing while the exception is in flight.
 */
#include "velora/tts/luxtts/LuxTtsError.h"

#include <utility>

namespace velora {

namespace {

// What message holds depends on the kind: free text, a file name or a stage. underlying is read
// for corruptedModel and inferenceFailed, the two counts for degenerateDuration alone.
std::string describeLuxTtsError(LuxTtsError::Kind kind, const std::string& message, const std::string& underlying,
                                std::int64_t featuresLength, std::int64_t tokensCount) {
    using Kind = LuxTtsError::Kind;
    switch (kind) {
        case Kind::downloadFailed: return "LuxTTS model download failed: " + message;
        case Kind::modelFileNotFound: return "LuxTTS model file not found: " + message;
        case Kind::corruptedModel: return "LuxTTS model " + message + " failed to load: " + underlying;
        case Kind::tokenizerFailed: return "LuxTTS tokenizer failure: " + message;
        case Kind::invalidPromptAudio: return "LuxTTS prompt audio invalid: " + message;
        case Kind::inputTooLong: return "LuxTTS input exceeds the fixed CoreML shape bucket: " + message;
        // With 40 features and 50 tokens the text starts "features length 40 < token count 50
        // yields < 1 frame per token" after its prefix. The comparison is stated here, not tested,
        // so the thrower must have made it.
        case Kind::degenerateDuration:
            return "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) +
                   " < token count " + std::to_string(tokensCount) +
                   " yields < 1 frame per token, which would collapse every frame onto the pad slot (prompt too "
                   "short or too many tokens)";
        case Kind::inferenceFailed: return "LuxTTS inference failed at " + message + ": " + underlying;
        case Kind::notInitialized: return "LuxTTS is not initialized. Call initialize() first.";
    }
    // Reached when the value matches no enumerator; the bare message is then the whole text.
    return message;
}

}  // namespace

// Members initialise in declaration order, so description_ has to stay declared last: it reads the
// stored members, the string parameters having been moved from by then.
LuxTtsError::LuxTtsError(Kind kind, std::string message, std::string underlying, std::int64_t featuresLength,
                         std::int64_t tokensCount)
    : kind_(kind), message_(std::move(message)), underlying_(std::move(underlying)), featuresLength_(featuresLength),
      tokensCount_(tokensCount),
      description_(describeLuxTtsError(kind_, message_, underlying_, featuresLength_, tokensCount_)) {}

LuxTtsError LuxTtsError::downloadFailed(std::string message) {
    return {Kind::downloadFailed, std::move(message), {}, 0, 0};
}

LuxTtsError LuxTtsError::modelFileNotFound(std::string fileName) {
    return {Kind::modelFileNotFound, std::move(fileName), {}, 0, 0};
}

LuxTtsError LuxTtsError::corruptedModel(std::string fileName, std::string underlying) {
    return {Kind::corruptedModel, std::move(fileName), std::move(underlying), 0, 0};
}

LuxTtsError LuxTtsError::tokenizerFailed(std::string message) {
    return {Kind::tokenizerFailed, std::move(message), {}, 0, 0};
}

LuxTtsError LuxTtsError::invalidPromptAudio(std::string message) {
    return {Kind::invalidPromptAudio, std::move(message), {}, 0, 0};
}

LuxTtsError LuxTtsError::inputTooLong(std::string message) {
    return {Kind::inputTooLong, std::move(message), {}, 0, 0};
}

LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    return {Kind::degenerateDuration, {}, {}, featuresLength, tokensCount};
}

LuxTtsError LuxTtsError::inferenceFailed(std::string stage, std::string underlying) {
    return {Kind::inferenceFailed, std::move(stage), std::move(underlying), 0, 0};
}

LuxTtsError LuxTtsError::notInitialized() {
    return {Kind::notInitialized, {}, {}, 0, 0};
}

}  // namespace velora
