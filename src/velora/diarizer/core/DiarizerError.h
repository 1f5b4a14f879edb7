// The chunked diarizer's error, with a fixed text per kind. The aligned-array
// helpers raise it too (allocation failures and zero-copy views out of bounds).
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace velora {

// Callers branch on kind() and show what(). The text is built once in the constructor, so what()
// only hands out a pointer and cannot fail; that pointer is valid as long as the exception object.
class DiarizerError : public std::exception {
public:
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    // `message` is used only by processingFailed.
    explicit DiarizerError(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)), text_(describe(kind_, message_)) {}

    static DiarizerError processingFailed(std::string message) {
        return DiarizerError(Kind::processingFailed, std::move(message));
    }

    Kind kind() const noexcept { return kind_; }
    // Returns the caller's string for whatever kind was built, even where what() leaves it out.
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    // There is no default case, so compilers that check enum switches can point out a new kind
    // without a text.
    static std::string describe(Kind kind, const std::string& message) {
        switch (kind) {
            case Kind::processingFailed: return "Processing failed: " + message;
            case Kind::notInitialized: return "Diarization system not initialized. Call initialize() first.";
            case Kind::modelDownloadFailed: return "Failed to download required models.";
            case Kind::modelCompilationFailed: return "Failed to compile CoreML models.";
            case Kind::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
            case Kind::invalidAudioData: return "Invalid audio data provided.";
            case Kind::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
            case Kind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
        }
        // Reached only by a value that is none of the enumerators.
        return {};
    }

    // Keep this order: members are initialised as declared, and text_ is built from kind_ and
    // message_.
    Kind kind_;
    std::string message_;
    std::string text_;
};

}  // namespace velora
