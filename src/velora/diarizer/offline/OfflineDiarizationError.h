// The offline diarizer's error: one kind per failure family, each with a fixed
// description prefix followed by the payload.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace velora {

// Pairs a kind that callers can branch on with a message composed once, in the constructor. The
// static factories choose the kind and forward the payload, and describe() joins the two into the
// stored text. Both errorDescription() and what() read that one string, so they return the same
// message and what() has nothing to build when it is called. The pointer from what() is valid only
// as long as the exception object it came from.
class OfflineDiarizationError : public std::exception {
public:
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected,
    };

    // Members initialise in the order they are declared, so kind_ and payload_ must stay ahead of
    // text_. The message is built from payload_, because the parameter has already been moved
    // from.
    OfflineDiarizationError(Kind kind, std::string payload)
        : kind_(kind), payload_(std::move(payload)), text_(describe(kind_, payload_)) {}

    static OfflineDiarizationError modelNotLoaded(std::string what) { return {Kind::modelNotLoaded, std::move(what)}; }
    static OfflineDiarizationError invalidConfiguration(std::string what) {
        return {Kind::invalidConfiguration, std::move(what)};
    }
    static OfflineDiarizationError invalidBatchSize(std::string what) { return {Kind::invalidBatchSize, std::move(what)}; }
    static OfflineDiarizationError processingFailed(std::string what) { return {Kind::processingFailed, std::move(what)}; }
    static OfflineDiarizationError exportFailed(std::string what) { return {Kind::exportFailed, std::move(what)}; }
    static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    const std::string& errorDescription() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    static std::string describe(Kind kind, const std::string& payload) {
        switch (kind) {
            case Kind::modelNotLoaded: return "Model not loaded: " + payload;
            case Kind::invalidConfiguration: return "Invalid configuration: " + payload;
            case Kind::invalidBatchSize: return "Invalid batch size: " + payload;
            case Kind::processingFailed: return "Processing failed: " + payload;
            case Kind::exportFailed: return "Failed to export data: " + payload;
            case Kind::noSpeechDetected: return "No speech detected in audio";
        }
        // Reached only when kind holds a value outside the enumerators; a new kind needs its own
        // case or its message comes out empty.
        return {};
    }

    Kind kind_;
    std::string payload_;
    std::string text_;
};

}  // namespace velora
