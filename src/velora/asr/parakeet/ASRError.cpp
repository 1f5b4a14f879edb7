/*
 * Creates recogniser errors whose readable text is worked out once, at construction. Each factory
 * fixes the kind and passes just the details that kind uses, leaving the others empty or null; the
 * constructor stores them and has descriptionOf turn them into one sentence.
 */
#include "velora/asr/parakeet/ASRError.h"

#include "platform/error/ErrorChain.h"

#include <utility>

namespace velora {

namespace {

// Which arguments matter depends on the kind: some use the message, the streaming and file kinds
// describe the underlying exception, and the rest are fixed sentences that ignore all three
// details.
std::string descriptionOf(ASRError::Kind kind, const std::string& message, const std::filesystem::path& path,
                          const std::exception_ptr& underlying) {
    using Kind = ASRError::Kind;
    // Without a default label, compilers can warn when a new kind has no case here. A value
    // outside the enumeration falls through to the plain message.
    switch (kind) {
        case Kind::processingFailed: return "ASR processing failed: " + message;
        case Kind::unsupportedPlatform: return message;
        case Kind::streamingConversionFailed:
            return "Streaming audio conversion failed: " + platform::describeError(underlying);
        case Kind::fileAccessFailed:
            return "Failed to access audio file at " + path.string() + ": " + platform::describeError(underlying);
        case Kind::encoderInstantiationFailed: return "Encoder ANE program failed to instantiate: " + message;
        case Kind::notInitialized: return "AsrManager not initialized. Call initialize() first.";
        case Kind::invalidAudioData: return "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
        case Kind::modelLoadFailed: return "Failed to load Parakeet CoreML models.";
        case Kind::modelCompilationFailed: return "CoreML model compilation failed after recovery attempts.";
    }
    return message;
}

}  // namespace

// The description is built from the members, not the parameters, which have been moved from by
// then. Members are initialised in the order the class declares them, so description_ must stay
// declared after the other four.
ASRError::ASRError(Kind kind, std::string message, std::filesystem::path path, std::exception_ptr underlying)
    : kind_(kind),
      message_(std::move(message)),
      path_(std::move(path)),
      underlying_(std::move(underlying)),
      description_(descriptionOf(kind_, message_, path_, underlying_)) {}

ASRError ASRError::processingFailed(std::string message) {
    return ASRError(Kind::processingFailed, std::move(message), {}, nullptr);
}

ASRError ASRError::unsupportedPlatform(std::string message) {
    return ASRError(Kind::unsupportedPlatform, std::move(message), {}, nullptr);
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr error) {
    return ASRError(Kind::streamingConversionFailed, "", {}, std::move(error));
}

// The path and the cause both end up in the text, so the message stays empty.
ASRError ASRError::fileAccessFailed(std::filesystem::path path, std::exception_ptr error) {
    return ASRError(Kind::fileAccessFailed, "", std::move(path), std::move(error));
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
    return ASRError(Kind::encoderInstantiationFailed, std::move(message), {}, nullptr);
}

ASRError ASRError::notInitialized() { return ASRError(Kind::notInitialized, "", {}, nullptr); }

ASRError ASRError::invalidAudioData() { return ASRError(Kind::invalidAudioData, "", {}, nullptr); }

ASRError ASRError::modelLoadFailed() { return ASRError(Kind::modelLoadFailed, "", {}, nullptr); }

ASRError ASRError::modelCompilationFailed() { return ASRError(Kind::modelCompilationFailed, "", {}, nullptr); }

}  // namespace velora
