/*
 * Builds the full text of an error once, at construction, so that what() and errorDescription()
 * just hand out a stored string. The constructor is private, and the static functions choose the
 * kind and fill in either the message or the two counts, leaving the rest empty or 0. describe
 * then uses the values that belong to the kind.
 */
#include "velora/tts/chatterbox/ChatterboxError.h"

#include "platform/text/NumberFormat.h"
#include "velora/tts/chatterbox/ChatterboxConstants.h"

#include <utility>

namespace velora {

namespace {

// Read from the constants table, so the error text follows when a language is added there.
std::string supportedList() {
    std::string list;
    for (const auto code : ChatterboxConstants::supportedLanguages) {
        if (!list.empty()) list += ", ";
        list += code;
    }
    return list;
}

std::string describe(ChatterboxError::Kind kind, const std::string& message, std::int64_t tokens,
                     std::int64_t max) {
    using Kind = ChatterboxError::Kind;
    // Has no default case, which lets compilers warn when a new kind is left without its text.
    switch (kind) {
        case Kind::downloadFailed: return "Chatterbox download failed: " + message;
        case Kind::modelNotFound: return "Chatterbox model not found: " + message;
        case Kind::malformedAsset: return "Chatterbox asset is malformed: " + message;
        case Kind::unsupportedLanguage:
            return "Chatterbox language '" + message +
                   "' is not supported by the grapheme frontend yet (needs language-specific text "
                   "preprocessing). Supported: " +
                   supportedList();
        case Kind::textTooLong:
            return "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
                   std::to_string(max) + " (the prefill window minus the voice's conditioning); split the text";
        case Kind::generationTooLong:
            // The budget is also given as seconds at 25 tokens each. The cast to double keeps the
            // fraction: 480 tokens are 19.2 s, where integer division would give 19.
            return "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " +
                   std::to_string(max) + " \u2248 " +
                   platform::text::formatFixed(static_cast<double>(max) / ChatterboxConstants::speechTokensPerSecond,
                                               1) +
                   " s of audio (the flow bucket minus the voice's prompt tokens); split the text or load "
                   "ChatterboxNanoOutputCapacity.extended (Nano only)";
        case Kind::processingFailed: return "Chatterbox synthesis failed: " + message;
    }
    // Reached only by a value outside the enumerators; the function still has to return something.
    return message;
}

}  // namespace

// description_ is built from the members, not the parameters, because message has been moved from
// by then. This relies on description_ being declared last.
ChatterboxError::ChatterboxError(Kind kind, std::string message, std::int64_t tokens, std::int64_t max)
    : kind_(kind), message_(std::move(message)), tokens_(tokens), max_(max),
      description_(describe(kind_, message_, tokens_, max_)) {}

ChatterboxError ChatterboxError::downloadFailed(std::string message) {
    return {Kind::downloadFailed, std::move(message), 0, 0};
}

ChatterboxError ChatterboxError::modelNotFound(std::string message) {
    return {Kind::modelNotFound, std::move(message), 0, 0};
}

ChatterboxError ChatterboxError::malformedAsset(std::string message) {
    return {Kind::malformedAsset, std::move(message), 0, 0};
}

ChatterboxError ChatterboxError::unsupportedLanguage(std::string code) {
    return {Kind::unsupportedLanguage, std::move(code), 0, 0};
}

ChatterboxError ChatterboxError::textTooLong(std::int64_t tokens, std::int64_t max) {
    return {Kind::textTooLong, {}, tokens, max};
}

ChatterboxError ChatterboxError::generationTooLong(std::int64_t tokens, std::int64_t max) {
    return {Kind::generationTooLong, {}, tokens, max};
}

ChatterboxError ChatterboxError::processingFailed(std::string message) {
    return {Kind::processingFailed, std::move(message), 0, 0};
}

}  // namespace velora
