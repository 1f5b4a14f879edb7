// The voice activity detector's error, with a fixed text per kind.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace velora {

// Instances come from the static factories, since the constructor is private, so each kind always
// carries its matching text. what() returns the full text, while message() holds just the caller's
// detail and is empty for the two kinds without one. The pointer from what() stays valid as long
// as the error object lives.
class VadError : public std::exception {
public:
    enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

    static VadError modelProcessingFailed(std::string message) {
        // Built before message is moved from in the next statement.
        std::string text = "Model processing failed: " + message;
        return VadError(Kind::modelProcessingFailed, std::move(text), std::move(message));
    }
    static VadError notInitialized() { return VadError(Kind::notInitialized, "VAD system not initialized", {}); }
    static VadError modelLoadingFailed() { return VadError(Kind::modelLoadingFailed, "Failed to load VAD model", {}); }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    VadError(Kind kind, std::string text, std::string message)
        : kind_(kind), text_(std::move(text)), message_(std::move(message)) {}

    Kind kind_;
    std::string text_;
    std::string message_;
};

}  // namespace velora
