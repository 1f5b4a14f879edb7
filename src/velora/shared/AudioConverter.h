// Turns any audio the system is handed (a file, a PCM buffer in any layout, a
// captured sample buffer, or mono samples at some rate) into 32-bit float mono
// samples at the target rate, 16000 Hz unless told otherwise.
//
//   velora::AudioConverter converter;                        // 16 kHz mono
//   std::vector<float> samples = converter.resampleAudioFile("call.m4a");
//
// A converter holds no state between calls, so one instance may serve many threads.
#pragma once

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/FormatConverter.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/audio/SampleBuffer.h"
#include "velora/shared/AppLogger.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora {

class AudioConverterError : public std::exception {
public:
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    // For the cases without a payload.
    explicit AudioConverterError(Kind kind);
    static AudioConverterError conversionFailed(std::optional<platform::audio::FormatConverterError> underlying);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);

    Kind kind() const noexcept { return kind_; }
    // The platform converter's error of conversionFailed, if it gave one.
    const std::optional<platform::audio::FormatConverterError>& underlying() const noexcept { return underlying_; }
    // The status of sampleBufferCopyFailed.
    std::int32_t status() const noexcept { return status_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    AudioConverterError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::optional<platform::audio::FormatConverterError> underlying_;
    std::int32_t status_ = 0;
};

class AudioConverter {
public:
    // No target: 32-bit float, 16000 Hz, mono, non-interleaved.
    explicit AudioConverter(std::optional<platform::audio::AudioFormat> targetFormat = std::nullopt, bool debug = false);
    // 32-bit float mono at `sampleRate`; throws AudioConverterError
    // (failedToCreateSourceFormat) for a rate that is not positive.
    explicit AudioConverter(double sampleRate, bool debug = false);

    const platform::audio::AudioFormat& targetFormat() const noexcept { return targetFormat_; }

    // The whole file as mono samples at the target rate. An open failure, or a
    // read failure before any samples, is the reader's AudioFileError; a read
    // failure later keeps the samples read so far.
    std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
    std::vector<float> resampleAudioFile(platform::audio::AudioFile& file) const;

    // The buffer's first channel when it is already in the target format,
    // otherwise convertBuffer to the target format.
    std::vector<float> resampleBuffer(const platform::audio::PCMBuffer& buffer) const;
    // Mono samples at `sampleRate` to the target rate (unchanged when equal).
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    // A captured block, always through the converter.
    std::vector<float> resampleSampleBuffer(const platform::audio::SampleBuffer& sampleBuffer) const;
    // The captured block's audio in its own format.
    platform::audio::PCMBuffer extractAVAudioPCMBuffer(const platform::audio::SampleBuffer& sampleBuffer) const;
    // The first channel of `buffer` converted to `format`: through the platform
    // converter for 1 or 2 channels, by channel mean and linear interpolation for more.
    std::vector<float> convertBuffer(const platform::audio::PCMBuffer& buffer,
                                     const platform::audio::AudioFormat& format) const;

private:
    bool isTargetFormat(const platform::audio::AudioFormat& format) const noexcept;
    std::vector<float> resampleWithAVAudio(std::span<const float> samples, double from, double to) const;
    std::vector<float> linearResample(const platform::audio::PCMBuffer& buffer,
                                      const platform::audio::AudioFormat& format) const;
    // Appends the buffer's audio, mixed to mono float at its own rate, to `result`.
    void appendMonoFloat32(const platform::audio::PCMBuffer& buffer, std::vector<float>& result) const;

    AppLogger logger_;
    platform::audio::AudioFormat targetFormat_;
    bool debug_;
};

}  // namespace velora
