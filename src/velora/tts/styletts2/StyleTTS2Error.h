// The one error of the StyleTTS2 engine: a kind, its values and a fixed text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velora {

class StyleTTS2Error : public std::exception {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    // "StyleTTS2 model file not found: <name>"
    static StyleTTS2Error modelFileNotFound(std::string name);
    // "StyleTTS2 model appears corrupted: <name> (<underlying>)"
    static StyleTTS2Error corruptedModel(std::string name, std::string underlying);
    // "StyleTTS2 download failed: <message>"
    static StyleTTS2Error downloadFailed(std::string message);
    // "StyleTTS2 reference audio could not be loaded: <message>"
    static StyleTTS2Error unsupportedReferenceAudio(std::string message);
    // "Text produced <n> tokens; StyleTTS2 max bucket holds <max>."
    static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
    // "No StyleTTS2 token-axis bucket fits <n> tokens (max bucket = <largest>)."
    static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
    // "StyleTTS2 phonemization failed: <message>"
    static StyleTTS2Error phonemizationFailed(std::string message);
    // "StyleTTS2 <stage> inference failed: <underlying>"
    static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying);
    // "StyleTTS2 <stage> tensor shape mismatch: expected <expected>, got <got>"
    static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static StyleTTS2Error notInitialized();

    Kind kind() const noexcept { return kind_; }
    // The first text value (name, message or stage); empty for the others.
    const std::string& value() const noexcept { return value_; }
    // underlying for corruptedModel and inferenceFailed, expected for invalidTensorShape.
    const std::string& second() const noexcept { return second_; }
    // got for invalidTensorShape.
    const std::string& third() const noexcept { return third_; }
    std::int64_t tokenCount() const noexcept { return tokenCount_; }
    std::int64_t maxLength() const noexcept { return maxLength_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    StyleTTS2Error(Kind kind, std::string value, std::string second = {}, std::string third = {},
                   std::int64_t tokenCount = 0, std::int64_t maxLength = 0);

    Kind kind_;
    std::string value_;
    std::string second_;
    std::string third_;
    std::int64_t tokenCount_;
    std::int64_t maxLength_;
    std::string description_;
};

}  // namespace velora
