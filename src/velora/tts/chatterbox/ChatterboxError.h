// The error of both Chatterbox engines: a kind, its associated values and its
// fixed text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velora {

class ChatterboxError : public std::exception {
public:
    enum class Kind {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed,
    };

    // "Chatterbox download failed: <message>"
    static ChatterboxError downloadFailed(std::string message);
    // "Chatterbox model not found: <message>"
    static ChatterboxError modelNotFound(std::string message);
    // "Chatterbox asset is malformed: <message>"
    static ChatterboxError malformedAsset(std::string message);
    // "Chatterbox language '<code>' is not supported by the grapheme frontend yet
    // (...). Supported: ar, da, ..."
    static ChatterboxError unsupportedLanguage(std::string code);
    // The text needs more token positions than the prefill window leaves.
    static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max);
    // More speech tokens were generated than the flow model takes.
    static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max);
    // "Chatterbox synthesis failed: <message>"
    static ChatterboxError processingFailed(std::string message);

    Kind kind() const noexcept { return kind_; }
    // The message, or the language code for unsupportedLanguage; empty for the two budget errors.
    const std::string& message() const noexcept { return message_; }
    // The two budget errors' token count and budget; 0 for the other kinds.
    std::int64_t tokens() const noexcept { return tokens_; }
    std::int64_t max() const noexcept { return max_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ChatterboxError(Kind kind, std::string message, std::int64_t tokens, std::int64_t max);

    Kind kind_;
    std::string message_;
    std::int64_t tokens_;
    std::int64_t max_;
    std::string description_;
};

}  // namespace velora
