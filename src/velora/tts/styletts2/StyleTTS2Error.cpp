/*
 * Creates each error through a private constructor that stores the kind with its values and
 * renders the message once, so what() only hands out a pointer to finished text. The factories
 * fill just the slots their kind uses, and describe reads those same slots, so a factory and its
 * switch case must agree on the order of the values.
 */
#include "velora/tts/styletts2/StyleTTS2Error.h"

#include "velora/tts/styletts2/StyleTTS2Constants.h"

#include <algorithm>
#include <utility>

namespace velora {

namespace {

// An empty list gives 0, because max_element would then return the end iterator, which must not be
// dereferenced.
int largestBucket() {
    const auto& sizes = StyleTTS2Constants::bucketTokenSizes();
    return sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
}

// What value, second and third mean depends on the kind: for invalidTensorShape they are the
// stage, the expected shape and the shape found. Slots a kind does not use arrive empty or zero.
std::string describe(StyleTTS2Error::Kind kind, const std::string& value, const std::string& second,
                     const std::string& third, std::int64_t tokenCount, std::int64_t maxLength) {
    using Kind = StyleTTS2Error::Kind;
    // Without a default label, compilers can warn when a new kind has no text here.
    switch (kind) {
        case Kind::modelFileNotFound: return "StyleTTS2 model file not found: " + value;
        case Kind::corruptedModel: return "StyleTTS2 model appears corrupted: " + value + " (" + second + ")";
        case Kind::downloadFailed: return "StyleTTS2 download failed: " + value;
        case Kind::unsupportedReferenceAudio: return "StyleTTS2 reference audio could not be loaded: " + value;
        case Kind::textTooLong:
            return "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                   std::to_string(maxLength) + ".";
        case Kind::noBucketAvailable:
            return "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                   " tokens (max bucket = " + std::to_string(largestBucket()) + ").";
        case Kind::phonemizationFailed: return "StyleTTS2 phonemization failed: " + value;
        case Kind::inferenceFailed: return "StyleTTS2 " + value + " inference failed: " + second;
        case Kind::invalidTensorShape:
            return "StyleTTS2 " + value + " tensor shape mismatch: expected " + second + ", got " + third;
        case Kind::notInitialized: return "StyleTTS2 manager has not been initialized. Call initialize() first.";
    }
    // Reached only by a kind outside the enumerators, so that the function still returns a string.
    return value;
}

}  // namespace

// Members are initialised in the order the class declares them, and description_ is declared last.
// describe therefore reads the filled members, not the moved-from parameters; declaring
// description_ earlier would make it read members that do not exist yet.
StyleTTS2Error::StyleTTS2Error(Kind kind, std::string value, std::string second, std::string third,
                               std::int64_t tokenCount, std::int64_t maxLength)
    : kind_(kind), value_(std::move(value)), second_(std::move(second)), third_(std::move(third)),
      tokenCount_(tokenCount), maxLength_(maxLength),
      description_(describe(kind_, value_, second_, third_, tokenCount_, maxLength_)) {}

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string name) { return {Kind::modelFileNotFound, std::move(name)}; }

StyleTTS2Error StyleTTS2Error::corruptedModel(std::string name, std::string underlying) {
    return {Kind::corruptedModel, std::move(name), std::move(underlying)};
}

StyleTTS2Error StyleTTS2Error::downloadFailed(std::string message) { return {Kind::downloadFailed, std::move(message)}; }

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string message) {
    return {Kind::unsupportedReferenceAudio, std::move(message)};
}

// The three empty braces skip the text slots so that the numbers land in tokenCount and maxLength.
// The limit in this message is the caller's.
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
    return {Kind::textTooLong, {}, {}, {}, tokenCount, maxLength};
}

// maxLength() stays 0 for this kind; the limit in the message comes from the bucket list instead.
StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
    return {Kind::noBucketAvailable, {}, {}, {}, tokenCount, 0};
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string message) {
    return {Kind::phonemizationFailed, std::move(message)};
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string stage, std::string underlying) {
    return {Kind::inferenceFailed, std::move(stage), std::move(underlying)};
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    return {Kind::invalidTensorShape, std::move(stage), std::move(expected), std::move(got)};
}

StyleTTS2Error StyleTTS2Error::notInitialized() { return {Kind::notInitialized, {}}; }

}  // namespace velora
