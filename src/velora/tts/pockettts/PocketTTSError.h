// The one error of the PocketTTS engine: a kind with its text.
#pragma once

#include <exception>
#include <string>

namespace velora {

class PocketTTSError : public std::exception {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    // "Download failed: <text>"
    static PocketTTSError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
    // "Model <text> is corrupted"
    static PocketTTSError corruptedModel(std::string text) { return {Kind::corruptedModel, std::move(text)}; }
    // "Model <text> not found"
    static PocketTTSError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text)}; }
    // "Processing failed: <text>"
    static PocketTTSError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    PocketTTSError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace velora
