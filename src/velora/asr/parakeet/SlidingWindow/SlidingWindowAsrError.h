// The error of the sliding-window recogniser and its session; each kind has a
// fixed text.
#pragma once

#include "velora/shared/AudioSampleSource.h"

#include <exception>
#include <string>
#include <string_view>

namespace velora {

// "microphone" or "system".
std::string_view audioSourceName(AudioSource source);

class SlidingWindowAsrError : public std::exception {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    // `error` is the wrapped failure (usually std::current_exception()).
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr error);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError invalidConfiguration(std::string message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const noexcept { return kind_; }
    // The source of streamAlreadyExists (microphone otherwise).
    AudioSource source() const noexcept { return source_; }
    // The wrapped error of the three failure kinds; null otherwise.
    std::exception_ptr underlyingError() const noexcept { return underlying_; }
    // The message of invalidConfiguration; empty otherwise.
    const std::string& message() const noexcept { return message_; }

    // "Model processing failed: <the wrapped error's text>", ...
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    // The kind's name and payload, e.g. invalidConfiguration("..."), for log lines.
    std::string debugDescription() const;

private:
    SlidingWindowAsrError(Kind kind, AudioSource source, std::exception_ptr underlying, std::string message);

    Kind kind_;
    AudioSource source_ = AudioSource::microphone;
    std::exception_ptr underlying_;
    std::string message_;
    std::string description_;
};

}  // namespace velora
