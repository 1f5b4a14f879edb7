// Reads an audio file, or the sound of a video file, of any format FFmpeg
// decodes, as 32-bit float samples with one buffer per channel at the file's
// own rate. Reads run to the end of the stream: `length` is only what the
// container claims (an estimate for some formats), so the end is a read of 0
// frames, and a failing read throws instead.
//
//   auto file = AudioFile::openForReading("meeting.m4a");
//   auto block = PCMBuffer::make(file.processingFormat(), 4096);
//   while (file.read(*block) > 0) consume(*block);
#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/ByteSource.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/error/DomainError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace platform::audio {

class AudioFileError : public DomainError {
public:
    enum class Kind { cannotOpen = 1, noAudioStream, unsupportedCodec, readFailed, formatChanged, bufferFormatMismatch };
    static constexpr const char* errorDomain = "platform.audio.AudioFile";

    AudioFileError(Kind kind, std::string description, std::exception_ptr underlying = nullptr);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

class AudioFile {
public:
    // The sample rates a file may have; others are refused as unsupportedCodec.
    static constexpr int minimumSampleRate = 1000;
    static constexpr int maximumSampleRate = 768000;

    // Throws AudioFileError (cannotOpen, with the file error as its cause when the
    // file itself cannot be read; noAudioStream; unsupportedCodec, also for a
    // sample rate outside minimumSampleRate to maximumSampleRate).
    static AudioFile openForReading(const std::filesystem::path& path);
    // `name` names the input in error texts and hints the container by its extension.
    static AudioFile openForReading(std::unique_ptr<ByteSource> source, const std::string& name);

    ~AudioFile();
    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;

    // The decoder's own sample type and layout.
    const AudioFormat& fileFormat() const noexcept;
    // 32-bit float, one buffer per channel, the file's rate and channel count.
    const AudioFormat& processingFormat() const noexcept;
    // Frames the container claims to hold.
    std::int64_t length() const noexcept;
    // Frames delivered so far.
    std::int64_t framePosition() const noexcept;

    // Reads up to `frameCount` frames (capped at the capacity) into the start of
    // `buffer`, which must be in the processing format, and sets its frame length.
    // Returns the frames read: 0 means the end of the stream. A failure throws
    // AudioFileError (readFailed, formatChanged), but only once the frames decoded
    // before it have been delivered.
    std::uint32_t read(PCMBuffer& buffer, std::uint32_t frameCount);
    std::uint32_t read(PCMBuffer& buffer) { return read(buffer, buffer.frameCapacity()); }

private:
    struct Impl;
    explicit AudioFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
