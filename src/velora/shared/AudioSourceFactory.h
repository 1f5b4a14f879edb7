// Converts an audio file of any length into a disk-backed sample source: the
// file is decoded and resampled in fixed-size blocks straight into a temporary
// file of raw samples, so even hours of audio never sit in memory at once.
//
//   velora::AudioSourceFactory factory;
//   auto [source, seconds] = factory.makeDiskBackedSource("meeting.m4a", 16000);
//   ... source.copySamples(chunk.data(), offset, chunk.size()) ...
//   source.cleanup();   // the caller deletes the temporary file when done
#pragma once

#include "platform/audio/AudioFile.h"
#include "platform/audio/FormatConverter.h"
#include "platform/audio/RawSampleFile.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioSampleSource.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace velora {

class AudioSourceError : public std::exception {
public:
    enum class Kind { processingFailed };

    // "Processing failed: " + message.
    static AudioSourceError processingFailed(std::string message);
    // processingFailed("Failed to allocate <kind in lower case> buffer (<frames> frames)").
    static AudioSourceError failedToAllocateBuffer(const std::string& kind, std::int64_t requestedFrames);

    Kind kind() const noexcept { return Kind::processingFailed; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    explicit AudioSourceError(std::string message);

    std::string message_;
    std::string text_;
};

class AudioSourceFactory {
public:
    struct Result {
        DiskBackedAudioSampleSource source;
        double loadDuration;  // seconds spent making it
    };
    // Opens the input; lets tests and callers supply any byte source.
    using FileOpener = std::function<platform::audio::AudioFile()>;

    AudioSourceFactory();

    // Every failure is an AudioSourceError, and leaves no temporary file behind.
    // The temporary file is "velora-streaming-<UUID>.raw" in the temporary folder,
    // created owner-only; it lives until the source's cleanup().
    Result makeDiskBackedSource(const std::filesystem::path& url, std::int64_t targetSampleRate) const;
    Result makeDiskBackedSource(const FileOpener& openFile, std::int64_t targetSampleRate) const;

private:
    std::filesystem::path makeTemporaryURL() const;
    std::int64_t streamConvert(platform::audio::AudioFile& audioFile, platform::audio::FormatConverter& converter,
                               platform::audio::RawSampleFileWriter& handle) const;

    AppLogger logger_;
};

}  // namespace velora
