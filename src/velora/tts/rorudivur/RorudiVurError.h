// The one error of the Kokoro engine and of most of its front ends: a kind,
// its payload and the fixed message text of the kind.
#pragma once

#include "velora/tts/rorudivur/RorudiVurVariant.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class RorudiVurError : public std::exception {
public:
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    // "RorudiVur model '<name>' not loaded. Call initialize() first."
    static RorudiVurError modelNotLoaded(std::string name);
    // "RorudiVur download failed: <message>"
    static RorudiVurError downloadFailed(std::string message);
    // "RorudiVur vocab.json not found at <path>."
    static RorudiVurError vocabMissing(std::filesystem::path file);
    // "RorudiVur vocab.json at <path> is malformed: <message>"
    static RorudiVurError vocabParseFailed(std::filesystem::path file, std::string message);
    // "RorudiVur voice pack not found at <path>."
    static RorudiVurError voicePackMissing(std::filesystem::path file);
    // "RorudiVur voice '<voice>' is not available for the <variant> variant. Available: a, b, c"
    static RorudiVurError voiceNotFound(std::string voice, RorudiVurVariant variant, std::vector<std::string> available);
    // "RorudiVur voice pack is invalid: <message>"
    static RorudiVurError invalidVoicePack(std::string message);
    // "RorudiVur phoneme sequence has <count> characters (max 510)."
    static RorudiVurError phonemeSequenceTooLong(std::int64_t count);
    // "RorudiVur input processing failed: <message>"
    static RorudiVurError inputProcessingFailed(std::string message);
    // The start of an input a message quotes: its first `inputExcerptLength`
    // characters, then "…" when there is more, so a page-long text never
    // becomes a page-long error.
    static std::string inputExcerpt(std::string_view text);
    static constexpr std::size_t inputExcerptLength = 40;
    // "RorudiVur PostAlbert produced T_a=<have> frames > MAX_FRAMES=<cap>. Chunk the input."
    static RorudiVurError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // "RorudiVur stage '<stage>' failed: <the underlying error's text>"
    static RorudiVurError predictionFailed(std::string stage, std::exception_ptr underlying);
    // "RorudiVur stage '<stage>' returned unexpected shape (expected <expected>, got <got>)."
    static RorudiVurError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
    // "RorudiVur stage '<stage>' returned non-finite values in '<output>'. The CoreML runtime ..."
    static RorudiVurError nonFiniteModelOutput(std::string stage, std::string output);
    // "RorudiVur audio conversion failed: <message>"
    static RorudiVurError audioConversionFailed(std::string message);

    Kind kind() const noexcept { return kind_; }
    // The text payload: name, message, voice or stage, by kind (empty where the kind has none).
    const std::string& text() const noexcept { return text_; }
    // The second and third texts: the vocabulary's message, the shape's expected
    // and got, the output name (empty where the kind has none).
    const std::string& detail() const noexcept { return detail_; }
    const std::string& got() const noexcept { return got_; }
    // vocabMissing, vocabParseFailed, voicePackMissing.
    const std::filesystem::path& file() const noexcept { return file_; }
    // The count of phonemeSequenceTooLong, the have and cap of acousticFramesExceedCap.
    std::int64_t count() const noexcept { return count_; }
    std::int64_t cap() const noexcept { return cap_; }
    // voiceNotFound.
    RorudiVurVariant variant() const noexcept { return variant_; }
    const std::vector<std::string>& available() const noexcept { return available_; }
    // predictionFailed.
    const std::exception_ptr& underlying() const noexcept { return underlying_; }

    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit RorudiVurError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    std::string detail_;
    std::string got_;
    std::filesystem::path file_;
    std::int64_t count_ = 0;
    std::int64_t cap_ = 0;
    RorudiVurVariant variant_ = RorudiVurVariant::english;
    std::vector<std::string> available_;
    std::exception_ptr underlying_;
    std::string description_;
};

}  // namespace velora
