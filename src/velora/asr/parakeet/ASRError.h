// The error every speech recogniser throws; each kind has a fixed text.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace velora {

class ASRError : public std::exception {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(std::string message);
    static ASRError unsupportedPlatform(std::string message);
    // `error` is the underlying failure (usually std::current_exception());
    // its description becomes part of the text.
    static ASRError streamingConversionFailed(std::exception_ptr error);
    static ASRError fileAccessFailed(std::filesystem::path path, std::exception_ptr error);
    static ASRError encoderInstantiationFailed(std::string message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Kind kind() const noexcept { return kind_; }
    // The message payload (processingFailed, unsupportedPlatform,
    // encoderInstantiationFailed); empty for the other kinds.
    const std::string& message() const noexcept { return message_; }
    // The file of fileAccessFailed; empty otherwise.
    const std::filesystem::path& path() const noexcept { return path_; }
    // The wrapped error of streamingConversionFailed and fileAccessFailed.
    std::exception_ptr underlyingError() const noexcept { return underlying_; }

    // The fixed description of the kind, e.g. "ASR processing failed: <message>".
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ASRError(Kind kind, std::string message, std::filesystem::path path, std::exception_ptr underlying);

    Kind kind_;
    std::string message_;
    std::filesystem::path path_;
    std::exception_ptr underlying_;
    std::string description_;
};

}  // namespace velora
