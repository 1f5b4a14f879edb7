// The error of the LuxTTS engine: a kind, its associated values and its fixed text.
//
//   throw LuxTtsError::modelFileNotFound("vocoder/Vocoder282.mlmodelc");
//   // what(): "LuxTTS model file not found: vocoder/Vocoder282.mlmodelc"
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velora {

class LuxTtsError : public std::exception {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    // "LuxTTS model download failed: <message>"
    static LuxTtsError downloadFailed(std::string message);
    // "LuxTTS model file not found: <file>"
    static LuxTtsError modelFileNotFound(std::string fileName);
    // "LuxTTS model <file> failed to load: <underlying>"
    static LuxTtsError corruptedModel(std::string fileName, std::string underlying);
    // "LuxTTS tokenizer failure: <message>"
    static LuxTtsError tokenizerFailed(std::string message);
    // "LuxTTS prompt audio invalid: <message>"
    static LuxTtsError invalidPromptAudio(std::string message);
    // "LuxTTS input exceeds the fixed CoreML shape bucket: <message>"
    static LuxTtsError inputTooLong(std::string message);
    // Fewer features than tokens: every frame would land on the pad slot.
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    // "LuxTTS inference failed at <stage>: <underlying>"
    static LuxTtsError inferenceFailed(std::string stage, std::string underlying);
    // "LuxTTS is not initialized. Call initialize() first."
    static LuxTtsError notInitialized();

    Kind kind() const noexcept { return kind_; }
    // The message; the file name of the two model errors; the stage of inferenceFailed.
    const std::string& message() const noexcept { return message_; }
    // The underlying error's text of corruptedModel and inferenceFailed.
    const std::string& underlying() const noexcept { return underlying_; }
    std::int64_t featuresLength() const noexcept { return featuresLength_; }
    std::int64_t tokensCount() const noexcept { return tokensCount_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    LuxTtsError(Kind kind, std::string message, std::string underlying, std::int64_t featuresLength,
                std::int64_t tokensCount);

    Kind kind_;
    std::string message_;
    std::string underlying_;
    std::int64_t featuresLength_;
    std::int64_t tokensCount_;
    std::string description_;
};

}  // namespace velora
