// The error of all Sortformer diarizer code: a kind, a text payload where the
// kind has one, and a fixed description per kind.
#pragma once

#include <exception>
#include <string>

namespace velora {

class SortformerError : public std::exception {
public:
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    // "Failed to load Sortformer model: <text>"
    static SortformerError modelLoadFailed(std::string text) { return {Kind::modelLoadFailed, std::move(text)}; }
    // "Preprocessor failed: <text>"
    static SortformerError preprocessorFailed(std::string text) { return {Kind::preprocessorFailed, std::move(text)}; }
    // "Inference failed: <text>"
    static SortformerError inferenceFailed(std::string text) { return {Kind::inferenceFailed, std::move(text)}; }
    // "Invalid state: <text>"
    static SortformerError invalidState(std::string text) { return {Kind::invalidState, std::move(text)}; }
    // "Configuration error: <text>"
    static SortformerError configurationError(std::string text) { return {Kind::configurationError, std::move(text)}; }
    // "Insufficient chunk length: <text>"
    static SortformerError insufficientChunkLength(std::string text) {
        return {Kind::insufficientChunkLength, std::move(text)};
    }
    // "Insufficient preds length: <text>"
    static SortformerError insufficientPredsLength(std::string text) {
        return {Kind::insufficientPredsLength, std::move(text)};
    }
    // "Sortformer diarizer not initialized. Call initialize() first."
    static SortformerError notInitialized() { return {Kind::notInitialized, {}}; }
    // "Invalid audio data provided."
    static SortformerError invalidAudioData() { return {Kind::invalidAudioData, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    SortformerError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace velora
