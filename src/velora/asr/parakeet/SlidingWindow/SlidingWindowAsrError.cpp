/*
 * Creates the sliding-window errors and renders their two texts: a readable sentence, made once in
 * the constructor, and a debug form made on each request. The factories all go through the private
 * constructor and fill the payload that their kind does not use with microphone, null or an empty
 * string. A wrapped failure is kept as an exception pointer, so it can still be rethrown, while
 * its text comes from platform::describeError.
 */
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrError.h"

#include "platform/error/ErrorChain.h"

namespace velora {

std::string_view audioSourceName(AudioSource source) {
    // The view points at a string literal, so it stays valid for the whole run.
    return source == AudioSource::system ? "system" : "microphone";
}

namespace {

std::string describe(SlidingWindowAsrError::Kind kind, AudioSource source, const std::exception_ptr& underlying,
                     const std::string& message) {
    using Kind = SlidingWindowAsrError::Kind;
    // With no default label, a compiler can warn when a new kind has no case here. The return
    // after the switch serves only values outside the enumerators.
    switch (kind) {
        case Kind::streamAlreadyExists:
            return "A stream already exists for source: " + std::string(audioSourceName(source));
        case Kind::audioBufferProcessingFailed:
            return "Audio buffer processing failed: " + platform::describeError(underlying);
        case Kind::audioConversionFailed: return "Audio conversion failed: " + platform::describeError(underlying);
        case Kind::modelProcessingFailed: return "Model processing failed: " + platform::describeError(underlying);
        case Kind::invalidConfiguration: return "Invalid configuration: " + message;
        case Kind::modelsNotLoaded: return "ASR models have not been loaded";
        case Kind::bufferOverflow: return "Audio buffer overflow occurred";
    }
    return message;
}

}  // namespace

// Members are initialised in declaration order, and description_ is declared last, so describe
// must read the members: the parameters have been moved from by then. Storing the text lets what()
// return a pointer that lives as long as the error, without building a string in a noexcept
// function.
SlidingWindowAsrError::SlidingWindowAsrError(Kind kind, AudioSource source, std::exception_ptr underlying,
                                             std::string message)
    : kind_(kind),
      source_(source),
      underlying_(std::move(underlying)),
      message_(std::move(message)),
      description_(describe(kind_, source_, underlying_, message_)) {}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return SlidingWindowAsrError(Kind::streamAlreadyExists, source, nullptr, "");
}
SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr error) {
    // Holding the exception pointer keeps the wrapped exception alive after the catch block that
    // caught it has ended.
    return SlidingWindowAsrError(Kind::audioBufferProcessingFailed, AudioSource::microphone, std::move(error), "");
}
SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr error) {
    return SlidingWindowAsrError(Kind::audioConversionFailed, AudioSource::microphone, std::move(error), "");
}
SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr error) {
    return SlidingWindowAsrError(Kind::modelProcessingFailed, AudioSource::microphone, std::move(error), "");
}
SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message) {
    return SlidingWindowAsrError(Kind::invalidConfiguration, AudioSource::microphone, nullptr, std::move(message));
}
SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return SlidingWindowAsrError(Kind::modelsNotLoaded, AudioSource::microphone, nullptr, "");
}
SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return SlidingWindowAsrError(Kind::bufferOverflow, AudioSource::microphone, nullptr, "");
}

std::string SlidingWindowAsrError::debugDescription() const {
    // Covers the same kinds as describe, so a new kind needs a case in both.
    switch (kind_) {
        case Kind::streamAlreadyExists: return "streamAlreadyExists(" + std::string(audioSourceName(source_)) + ")";
        case Kind::audioBufferProcessingFailed:
            return "audioBufferProcessingFailed(" + platform::describeError(underlying_) + ")";
        case Kind::audioConversionFailed: return "audioConversionFailed(" + platform::describeError(underlying_) + ")";
        case Kind::modelProcessingFailed: return "modelProcessingFailed(" + platform::describeError(underlying_) + ")";
        case Kind::invalidConfiguration: return "invalidConfiguration(\"" + message_ + "\")";
        case Kind::modelsNotLoaded: return "modelsNotLoaded";
        case Kind::bufferOverflow: return "bufferOverflow";
    }
    return description_;
}

}  // namespace velora
