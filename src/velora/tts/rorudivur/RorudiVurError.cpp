/*
 * Builds the engine's errors, one static factory per kind, since the constructor that sets the
 * kind is private. A factory first composes the whole message into description_, then stores its
 * arguments in the payload fields for that kind; what() later only hands back the finished string.
 * The order matters: arguments are moved into the fields, so a message built afterwards would read
 * emptied strings. Payload fields are shared between kinds, so a reader has to look at kind()
 * before interpreting them. The text helper in the middle shortens quoted input before it is put
 * into a message.
 */
#include "velora/tts/rorudivur/RorudiVurError.h"

#include "platform/error/ErrorChain.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"

#include <utility>

namespace velora {

RorudiVurError RorudiVurError::modelNotLoaded(std::string name) {
    RorudiVurError error(Kind::modelNotLoaded);
    error.description_ = "RorudiVur model '" + name + "' not loaded. Call initialize() first.";
    error.text_ = std::move(name);
    return error;
}

RorudiVurError RorudiVurError::downloadFailed(std::string message) {
    RorudiVurError error(Kind::downloadFailed);
    error.description_ = "RorudiVur download failed: " + message;
    error.text_ = std::move(message);
    return error;
}

RorudiVurError RorudiVurError::vocabMissing(std::filesystem::path file) {
    RorudiVurError error(Kind::vocabMissing);
    error.description_ = "RorudiVur vocab.json not found at " + file.string() + ".";
    error.file_ = std::move(file);
    return error;
}

// The parser's message goes to detail_, not text_, so text() stays empty for this kind while
// downloadFailed and invalidVoicePack carry theirs in text().
RorudiVurError RorudiVurError::vocabParseFailed(std::filesystem::path file, std::string message) {
    RorudiVurError error(Kind::vocabParseFailed);
    error.description_ = "RorudiVur vocab.json at " + file.string() + " is malformed: " + message;
    error.file_ = std::move(file);
    error.detail_ = std::move(message);
    return error;
}

RorudiVurError RorudiVurError::voicePackMissing(std::filesystem::path file) {
    RorudiVurError error(Kind::voicePackMissing);
    error.description_ = "RorudiVur voice pack not found at " + file.string() + ".";
    error.file_ = std::move(file);
    return error;
}

// Joins the ids in the order given, so {"a", "b"} reads "a, b". With no ids the message simply
// ends after "Available: ". Only this kind sets variant_; on the others variant() returns the
// english default.
RorudiVurError RorudiVurError::voiceNotFound(std::string voice, RorudiVurVariant variant,
                                             std::vector<std::string> available) {
    RorudiVurError error(Kind::voiceNotFound);
    std::string list;
    for (const auto& id : available) {
        if (!list.empty()) list += ", ";
        list += id;
    }
    error.description_ = "RorudiVur voice '" + voice + "' is not available for the " +
                         std::string(variant.rawValue()) + " variant. Available: " + list;
    error.text_ = std::move(voice);
    error.variant_ = variant;
    error.available_ = std::move(available);
    return error;
}

RorudiVurError RorudiVurError::invalidVoicePack(std::string message) {
    RorudiVurError error(Kind::invalidVoicePack);
    error.description_ = "RorudiVur voice pack is invalid: " + message;
    error.text_ = std::move(message);
    return error;
}

// The limit appears only in the message. cap_ keeps its 0, so a caller that needs the limit takes
// it from RorudiVurConstants.
RorudiVurError RorudiVurError::phonemeSequenceTooLong(std::int64_t count) {
    RorudiVurError error(Kind::phonemeSequenceTooLong);
    error.description_ = "RorudiVur phoneme sequence has " + std::to_string(count) + " characters (max " +
                         std::to_string(RorudiVurConstants::maxPhonemeLength) + ").";
    error.count_ = count;
    return error;
}

// Counts code points, not bytes, so the cut can't split a UTF-8 sequence; a combining mark counts
// as a character of its own.
std::string RorudiVurError::inputExcerpt(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Counted at each character's first byte; continuation bytes follow it.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        // The test sees the count before this character is added, so it first holds at the 41st
        // character. Forty "é" (80 bytes) come back whole; with one more, at is 80 and the result
        // is those 80 bytes plus "…".
        if (characters++ == inputExcerptLength) return std::string(text.substr(0, at)) + "…";
    }
    return std::string(text);
}

RorudiVurError RorudiVurError::inputProcessingFailed(std::string message) {
    RorudiVurError error(Kind::inputProcessingFailed);
    error.description_ = "RorudiVur input processing failed: " + message;
    error.text_ = std::move(message);
    return error;
}

// count_ also serves phonemeSequenceTooLong, where it means characters instead of frames.
RorudiVurError RorudiVurError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    RorudiVurError error(Kind::acousticFramesExceedCap);
    error.description_ = "RorudiVur PostAlbert produced T_a=" + std::to_string(have) +
                         " frames > MAX_FRAMES=" + std::to_string(cap) + ". Chunk the input.";
    error.count_ = have;
    error.cap_ = cap;
    return error;
}

// The underlying error is described here, before the pointer is moved, so what() never has to
// rethrow it. The pointer is kept so that callers can still get at the original exception.
RorudiVurError RorudiVurError::predictionFailed(std::string stage, std::exception_ptr underlying) {
    RorudiVurError error(Kind::predictionFailed);
    error.description_ = "RorudiVur stage '" + stage + "' failed: " + platform::describeError(underlying);
    error.text_ = std::move(stage);
    error.underlying_ = std::move(underlying);
    return error;
}

RorudiVurError RorudiVurError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
    RorudiVurError error(Kind::unexpectedOutputShape);
    error.description_ =
        "RorudiVur stage '" + stage + "' returned unexpected shape (expected " + expected + ", got " + got + ").";
    error.text_ = std::move(stage);
    error.detail_ = std::move(expected);
    error.got_ = std::move(got);
    return error;
}

// The output's name shares detail_ with the expected shape of unexpectedOutputShape.
RorudiVurError RorudiVurError::nonFiniteModelOutput(std::string stage, std::string output) {
    RorudiVurError error(Kind::nonFiniteModelOutput);
    error.description_ = "RorudiVur stage '" + stage + "' returned non-finite values in '" + output + "'. " +
                         "The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, " +
                         "see Velora issue #738).";
    error.text_ = std::move(stage);
    error.detail_ = std::move(output);
    return error;
}

RorudiVurError RorudiVurError::audioConversionFailed(std::string message) {
    RorudiVurError error(Kind::audioConversionFailed);
    error.description_ = "RorudiVur audio conversion failed: " + message;
    error.text_ = std::move(message);
    return error;
}

}  // namespace velora
