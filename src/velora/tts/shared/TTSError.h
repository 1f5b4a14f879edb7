// The error synthesis front-end failures are shown to users with: each kind
// carries one text and has a fixed description.
#pragma once

#include <exception>
#include <string>

namespace velora {

class TTSError : public std::exception {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    // "Download failed: <text>"
    static TTSError downloadFailed(std::string text);
    // "Model <text> is corrupted"
    static TTSError corruptedModel(std::string text);
    // "Model <text> not found"
    static TTSError modelNotFound(std::string text);
    // "Processing failed: <text>"
    static TTSError processingFailed(std::string text);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }

    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    TTSError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace velora
