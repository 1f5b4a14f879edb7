/*
 * Brings audio from files, PCM buffers, sample buffers or plain mono samples to a vector of float
 * samples at a target rate. Files are first gathered as mono at their own rate and then resampled
 * in one piece; the other sources go more directly to convertBuffer, which picks the platform
 * converter or, from three channels up, linearResample. Converter output is collected block by
 * block from its first channel. Helpers turn each failed platform factory call into an
 * AudioConverterError, while errors from reading a file pass through unchanged. The methods are
 * const and build their converters and buffers per call.
 */
#include "velora/shared/AudioConverter.h"

#include "velora/shared/DoubleDescription.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velora {

using platform::audio::AudioFile;
using platform::audio::AudioFileError;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::ConverterInputStatus;
using platform::audio::FormatConverter;
using platform::audio::FormatConverterError;
using platform::audio::PCMBuffer;
using platform::audio::SampleBuffer;

namespace {

// Smallest output buffer convertBuffer uses, so that even a tiny or empty expected result leaves
// room for what the resampler still holds at the end.
constexpr std::uint32_t drainBlockFrames = 4096;
constexpr std::uint32_t minimumFileBlockFrames = 4096;
// The block never grows with the rate beyond this: its size comes from the file.
constexpr std::uint32_t maximumFileBlockFrames = 65536;
// 2^32 as a double, so sizes can be compared before they are narrowed to the 32-bit frame counts
// of PCMBuffer.
constexpr double uint32Limit = 4294967296.0;
// A damaged header can claim any length; reserving beyond this waits for the samples to arrive.
constexpr std::int64_t maximumReservedSamples = std::int64_t{1} << 28;

const char* fixedText(AudioConverterError::Kind kind) {
    using Kind = AudioConverterError::Kind;
    switch (kind) {
        case Kind::failedToCreateConverter: return "Failed to create audio converter";
        case Kind::failedToCreateBuffer: return "Failed to create conversion buffer";
        case Kind::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
        case Kind::failedToCreateSourceFormat:
            return "Failed to create a source audio format description for CMSampleBuffer.";
        case Kind::conversionFailed: return "Audio conversion failed: Unknown error";
        case Kind::sampleBufferCopyFailed: return "Failed to copy samples from CMSampleBuffer";
    }
    return "Audio conversion failed: Unknown error";
}

// Serves for source and target formats alike, so a rate the platform rejects is reported as
// failedToCreateSourceFormat even when it was meant as the target.
AudioFormat monoFloat(double sampleRate) {
    auto format = AudioFormat::make(CommonFormat::float32, sampleRate, 1, false);
    if (!format) throw AudioConverterError(AudioConverterError::Kind::failedToCreateSourceFormat);
    return *format;
}

PCMBuffer makeBuffer(const AudioFormat& format, std::uint32_t capacity) {
    auto buffer = PCMBuffer::make(format, capacity);
    if (!buffer) throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    // The explicit move is needed because *buffer is an lvalue inside the optional and would
    // otherwise be copied.
    return std::move(*buffer);
}

std::unique_ptr<FormatConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) {
    auto converter = FormatConverter::make(from, to);
    if (!converter) throw AudioConverterError(AudioConverterError::Kind::failedToCreateConverter);
    return converter;
}

// A null channel pointer counts as no audio: nothing is appended and no error is raised, so a
// result can stay empty for a buffer without float channel data.
void appendFirstChannel(const PCMBuffer& buffer, std::vector<float>& result) {
    const float* samples = buffer.floatChannelData(0);
    if (samples && buffer.frameLength() > 0) result.insert(result.end(), samples, samples + buffer.frameLength());
}

// Hands the whole input over on the first call and reports the end on every
// later one. The converter may call it from a thread of its choosing.
class OneShotInput {
public:
    // Only a reference is kept, so the buffer has to outlive the whole conversion.
    explicit OneShotInput(const PCMBuffer& buffer) : buffer_(buffer) {}

    // The requested frame count is ignored, since the entire buffer is given at once. The flag is
    // tested and set under the lock, so two threads cannot both receive the data.
    const PCMBuffer* operator()(std::uint32_t, ConverterInputStatus& status) {
        std::lock_guard lock(mutex_);
        if (handedOver_) {
            status = ConverterInputStatus::endOfStream;
            return nullptr;
        }
        handedOver_ = true;
        status = ConverterInputStatus::haveData;
        return &buffer_;
    }

private:
    const PCMBuffer& buffer_;
    std::mutex mutex_;
    bool handedOver_ = false;
};

// The whole input, converted, appended to `result` from the converter's first output channel.
void convertAll(FormatConverter& converter, PCMBuffer& output, OneShotInput& input, std::vector<float>& result) {
    try {
        // The lambda holds the input by reference because its mutex makes it non-copyable and the
        // handed-over flag has to persist between calls. The second callback copies each filled
        // block into the result at once, as the converter writes every fill into the same output
        // buffer.
        converter.convertToEnd(
            output, [&input](std::uint32_t frames, ConverterInputStatus& status) { return input(frames, status); },
            [&result](const PCMBuffer& filled) { appendFirstChannel(filled, result); });
    } catch (const FormatConverterError& error) {
        throw AudioConverterError::conversionFailed(error);
    }
}

}  // namespace

// A copy failure always names its status, 0 when none was given.
AudioConverterError::AudioConverterError(Kind kind)
    : AudioConverterError(kind == Kind::sampleBufferCopyFailed ? sampleBufferCopyFailed(0)
                                                               : AudioConverterError(kind, fixedText(kind))) {}

AudioConverterError AudioConverterError::conversionFailed(std::optional<FormatConverterError> underlying) {
    AudioConverterError error(Kind::conversionFailed,
                              std::string("Audio conversion failed: ") + (underlying ? underlying->what() : "Unknown error"));
    // The move comes last because the text above is still read from underlying.
    error.underlying_ = std::move(underlying);
    return error;
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    AudioConverterError error(Kind::sampleBufferCopyFailed,
                              "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")");
    error.status_ = status;
    return error;
}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat ? *targetFormat : monoFloat(16000)), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), targetFormat_(monoFloat(sampleRate)), debug_(debug) {}

// The rates are compared exactly, without tolerance: 44100 and 44100.5 are different formats and
// go through a conversion.
bool AudioConverter::isTargetFormat(const AudioFormat& format) const noexcept {
    return format.sampleRate() == targetFormat_.sampleRate() && format.channelCount() == targetFormat_.channelCount() &&
           format.commonFormat() == targetFormat_.commonFormat() && format.isInterleaved() == targetFormat_.isInterleaved();
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
    auto file = AudioFile::openForReading(path);
    return resampleAudioFile(file);
}

// Blocks are only mixed to mono here; the rate change waits until all samples are together, so
// that the resampler does not start afresh at each block edge. Only the target's rate is used, so
// the result is mono float even if the target format has more channels.
std::vector<float> AudioConverter::resampleAudioFile(AudioFile& file) const {
    const AudioFormat& format = file.processingFormat();
    const double rate = format.sampleRate();
    // About one second per block from 4096 Hz up to 65536 Hz.
    const auto blockFrames =
        static_cast<std::uint32_t>(std::clamp(rate, double{minimumFileBlockFrames}, double{maximumFileBlockFrames}));
    std::vector<float> samples;
    // A negative length reserves nothing, and a huge one is capped. This is only a hint, and the
    // vector still grows to whatever the file delivers.
    samples.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(file.length(), 0, maximumReservedSamples)));
    auto block = makeBuffer(format, blockFrames);
    for (;;) {
        std::uint32_t frames = 0;
        try {
            frames = file.read(block);
        } catch (const AudioFileError&) {
            // A file damaged at its end still gives its readable head.
            if (samples.empty()) throw;
            break;
        }
        if (frames == 0) break;
        appendMonoFloat32(block, samples);
    }
    if (samples.empty()) return {};
    if (rate != targetFormat_.sampleRate()) return resampleWithAVAudio(samples, rate, targetFormat_.sampleRate());
    return samples;
}

// Appends one block at an unchanged rate. Mono planar float is copied straight over; other layouts
// get a converter of their own for each block, which is acceptable because without a rate change
// no filter state has to carry over.
void AudioConverter::appendMonoFloat32(const PCMBuffer& buffer, std::vector<float>& result) const {
    if (buffer.frameLength() == 0) return;
    const AudioFormat& format = buffer.format();
    if (format.channelCount() == 1 && format.commonFormat() == CommonFormat::float32 && !format.isInterleaved()) {
        appendFirstChannel(buffer, result);
        return;
    }
    const AudioFormat mono = monoFloat(format.sampleRate());
    auto converter = makeConverter(format, mono);
    auto output = makeBuffer(mono, buffer.frameCapacity());
    OneShotInput input(buffer);
    convertAll(*converter, output, input, result);
}

std::vector<float> AudioConverter::resampleBuffer(const PCMBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) {
        std::vector<float> samples;
        appendFirstChannel(buffer, samples);
        return samples;
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate()) return std::vector<float>(samples.begin(), samples.end());
    return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate());
}

// Expects at least one sample: with none, no buffer is made and failedToCreateBuffer is thrown,
// which is why both callers return early on empty input. The lent memory has to stay valid until
// convertBuffer returns.
std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double from, double to) const {
    const AudioFormat source = monoFloat(from);
    // Checked before the cast below, where 2^32 samples would wrap to a length of 0.
    if (samples.size() >= uint32Limit) throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    // The converter only reads its input, so the samples are lent rather than
    // copied: an hour of audio would otherwise be held twice.
    auto* bytes = reinterpret_cast<std::byte*>(const_cast<float*>(samples.data()));
    std::optional<PCMBuffer> buffer;
    if (!samples.empty()) buffer = PCMBuffer::makeNoCopy(source, {bytes}, static_cast<std::uint32_t>(samples.size()));
    if (!buffer) throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    return convertBuffer(*buffer, monoFloat(to));
}

// Three or more channels are averaged by linearResample; one or two go to the platform converter.
// An exact format match is not short-cut here, as resampleBuffer does that before calling.
std::vector<float> AudioConverter::convertBuffer(const PCMBuffer& buffer, const AudioFormat& format) const {
    if (buffer.format().channelCount() >= 3) return linearResample(buffer, format);
    auto converter = makeConverter(buffer.format(), format);
    converter->setSampleRateConverterAlgorithm(platform::audio::SampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(127);

    // Expected output length, rounded up: 1001 frames from 32000 Hz to 16000 Hz give 500.5, so 501
    // samples are reserved, while the output buffer is raised to 4096 frames.
    const double capacity = std::ceil(format.sampleRate() / buffer.format().sampleRate() * buffer.frameLength());
    // Written as a negation so that NaN fails as well as infinity and oversized values; converting
    // any of these to an integer below would be undefined.
    if (!(capacity < uint32Limit)) throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    std::vector<float> result;
    result.reserve(static_cast<std::size_t>(capacity));
    // Room for the expected result at once; the resampler's tail follows in later fills.
    auto output = makeBuffer(format, std::max(static_cast<std::uint32_t>(capacity), drainBlockFrames));
    OneShotInput input(buffer);
    convertAll(*converter, output, input, result);

    if (debug_) {
        const double ratio = static_cast<double>(result.size()) / static_cast<double>(buffer.frameLength());
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                      std::to_string(result.size()) + " samples, ratio: " + doubleDescription(ratio));
    }
    return result;
}

// Takes only the rate from format; the result is mono float whatever its channel count. Averaging
// by 1/channels keeps the mix within the range of the inputs: 0.3, 0.6 and 0.9 give 0.6.
std::vector<float> AudioConverter::linearResample(const PCMBuffer& buffer, const AudioFormat& format) const {
    const std::uint32_t channels = buffer.format().channelCount();
    if (!buffer.floatChannelData(0)) throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    const std::size_t frames = buffer.frameLength();
    std::vector<float> mono(frames, 0.0f);
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (std::uint32_t channel = 0; channel < channels; ++channel) sum += buffer.floatChannelData(channel)[i];
        mono[i] = sum * scale;
    }
    const double sourceRate = buffer.format().sampleRate();
    const double destinationRate = format.sampleRate();
    if (sourceRate == destinationRate) return mono;

    // No low-pass filter: lowering the rate this way aliases.
    const double step = sourceRate / destinationRate;
    // Rounded down, so the last partial step is dropped: 10 frames from 48000 Hz to 16000 Hz have
    // step 3 and give 3 samples, read at positions 0, 3 and 6.
    const auto outputCount = static_cast<std::size_t>(static_cast<double>(frames) / step);
    std::vector<float> output(outputCount, 0.0f);
    for (std::size_t i = 0; i < outputCount; ++i) {
        const double position = step * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(k));
        // Position 0.5 gives k = 0 and fraction 0.5, the midpoint of the first two samples. When
        // the rate rises, the last positions have no right neighbour: 4 frames at step 0.5 end at
        // 3.5, where sample 3 is repeated.
        if (k + 1 < frames) {
            output[i] = (1.0f - fraction) * mono[k] + mono[k + 1] * fraction;
        } else if (k + 1 == frames) {
            output[i] = mono[k];
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      doubleDescription(sourceRate) + "Hz → " + doubleDescription(destinationRate) + "Hz");
    }
    return output;
}

PCMBuffer AudioConverter::extractAVAudioPCMBuffer(const SampleBuffer& sampleBuffer) const {
    const auto& description = sampleBuffer.formatDescription();
    if (!description) throw AudioConverterError(AudioConverterError::Kind::sampleBufferFormatMissing);
    const auto format = AudioFormat::make(*description);
    if (!format) throw AudioConverterError(AudioConverterError::Kind::failedToCreateSourceFormat);
    const std::int64_t frames = sampleBuffer.numSamples();
    // The count has to fit a signed 32-bit integer, a tighter limit than the unsigned frame length
    // it is cast to.
    if (frames > std::int64_t{2147483647}) throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    auto buffer = makeBuffer(*format, static_cast<std::uint32_t>(frames));
    buffer.setFrameLength(static_cast<std::uint32_t>(frames));
    // An empty sample buffer gives a valid buffer of length 0 without a copy call.
    if (frames > 0) {
        if (const std::int32_t status = sampleBuffer.copyPCMData(0, frames, buffer); status != SampleBuffer::statusOK) {
            throw AudioConverterError::sampleBufferCopyFailed(status);
        }
    }
    return buffer;
}

// Unlike resampleBuffer, this does not test for a matching format, so audio already in the target
// format is converted too.
std::vector<float> AudioConverter::resampleSampleBuffer(const SampleBuffer& sampleBuffer) const {
    return convertBuffer(extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

}  // namespace velora
