// The Cohere recogniser's error: a kind and a message, described as the kind's
// fixed prefix followed by the message ("Decoding failed: ...").
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace velora {

class CohereAsrError : public std::exception {
public:
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    static CohereAsrError modelNotFound(std::string message) { return {Kind::modelNotFound, std::move(message)}; }
    static CohereAsrError encodingFailed(std::string message) { return {Kind::encodingFailed, std::move(message)}; }
    static CohereAsrError decodingFailed(std::string message) { return {Kind::decodingFailed, std::move(message)}; }
    static CohereAsrError invalidInput(std::string message) { return {Kind::invalidInput, std::move(message)}; }
    static CohereAsrError generationFailed(std::string message) { return {Kind::generationFailed, std::move(message)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // "Model not found: ", "Encoding failed: ", "Decoding failed: ", "Invalid input: "
    // or "Generation failed: ", then the message.
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    CohereAsrError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
    std::string description_;
};

}  // namespace velora
