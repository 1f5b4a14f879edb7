/*
 * Turns pulled input blocks into float output in a loop that asks for a block, processes part of
 * it and repeats until the output is full or the input stops. Each block is first seen as float
 * planes, mixed down if needed, then copied or resampled, and a mono result is copied to several
 * channels last. The current block, the offset into it and the resampler's state outlive a call,
 * so the next call resumes where the last one stopped. Once the input has ended it stays ended, so
 * one converter handles one stream.
 */
#include "platform/audio/FormatConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace platform::audio {

FormatConverterError::FormatConverterError(Kind kind, std::string description)
    : DomainError(errorDomain, static_cast<std::int64_t>(kind), std::move(description)), kind_(kind) {}

namespace {

// Input is resampled or mixed this many frames at a time, so scratch memory
// stays small however long the input buffer is.
constexpr std::uint32_t workingBlockFrames = 65536;

soxr_t asSoxr(void* resampler) { return static_cast<soxr_t>(resampler); }

// Integers are scaled by their negative full scale: the Int16 value -32768 becomes -1.0 and 16384
// becomes 0.5. Floating-point samples keep their value without clipping. The bytes are copied out
// because the pointer is not typed or known to be aligned for the sample.
template <class Sample>
float toFloat(const std::byte* at) {
    Sample value;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::is_same_v<Sample, std::int16_t>) return static_cast<float>(value) * (1.0f / 32768.0f);
    if constexpr (std::is_same_v<Sample, std::int32_t>) return static_cast<float>(static_cast<double>(value) * (1.0 / 2147483648.0));
    return static_cast<float>(value);
}

// Sample `frame` of `channel` as a float, whatever the buffer's sample type and layout.
class SampleReader {
public:
    explicit SampleReader(const PCMBuffer& buffer) : buffer_(buffer), format_(buffer.format()) {}

    float operator()(std::uint32_t channel, std::uint32_t frame) const {
        const std::uint32_t bytes = format_.bytesPerSample();
        // For stereo Int16, frame 3 of channel 1 lies at byte (3 * 2 + 1) * 2 = 14 of the shared
        // buffer, or at byte 6 of its own. The widening keeps long buffers from overflowing 32-bit
        // arithmetic.
        const std::byte* at = format_.isInterleaved()
            ? buffer_.bufferBytes(0).data() + (static_cast<std::size_t>(frame) * format_.channelCount() + channel) * bytes
            : buffer_.bufferBytes(channel).data() + static_cast<std::size_t>(frame) * bytes;
        switch (format_.commonFormat()) {
            case CommonFormat::float32: return toFloat<float>(at);
            case CommonFormat::float64: return toFloat<double>(at);
            case CommonFormat::int16: return toFloat<std::int16_t>(at);
            case CommonFormat::int32: return toFloat<std::int32_t>(at);
        }
        return 0.0f;
    }

private:
    const PCMBuffer& buffer_;
    const AudioFormat& format_;
};

}  // namespace

std::unique_ptr<FormatConverter> FormatConverter::make(const AudioFormat& from, const AudioFormat& to) {
    if (to.commonFormat() != CommonFormat::float32) return nullptr;
    // A single channel has the same layout either way, so interleaved mono is let through.
    if (to.isInterleaved() && to.channelCount() != 1) return nullptr;
    ChannelMap map;
    // Equal counts are tested first, so mono to mono is a plain pass and the two later branches
    // see only differing counts.
    if (from.channelCount() == to.channelCount()) {
        map = ChannelMap::same;
    } else if (to.channelCount() == 1) {
        map = ChannelMap::mixToMono;
    } else if (from.channelCount() == 1) {
        map = ChannelMap::duplicateMono;
    } else {
        return nullptr;
    }
    return std::unique_ptr<FormatConverter>(new FormatConverter(from, to, map));
}

// The scratch planes are sized by workingChannels(), which reads from_ and channelMap_, so those
// members must stay declared before scratch_.
FormatConverter::FormatConverter(const AudioFormat& from, const AudioFormat& to, ChannelMap channelMap)
    : from_(from), to_(to), channelMap_(channelMap), scratch_(workingChannels()) {}

FormatConverter::~FormatConverter() {
    // The resampler exists only after a convert() call between two different rates.
    if (resampler_) soxr_delete(asSoxr(resampler_));
}

std::uint32_t FormatConverter::workingChannels() const noexcept {
    // Mixing happens before resampling and duplication after it, so the
    // resampler only ever sees the fewer channels.
    return channelMap_ == ChannelMap::same ? from_.channelCount() : 1;
}

std::uint32_t FormatConverter::pendingFrames() const noexcept { return input_ ? inputFrames_ - inputOffset_ : 0; }

// Needs a current input block. It does not advance inputOffset_; process() does that once it knows
// how many frames were used. Planes that point into scratch memory hold only until the next call
// overwrites it.
std::uint32_t FormatConverter::workingInput(std::uint32_t frames, std::vector<const float*>& planes) {
    const std::uint32_t count = std::min({frames, pendingFrames(), workingBlockFrames});
    const std::uint32_t channels = from_.channelCount();
    planes.assign(workingChannels(), nullptr);
    const PCMBuffer& input = *input_;
    const bool floatPlanes = input.floatChannelData(0) != nullptr;
    if (floatPlanes && channelMap_ != ChannelMap::mixToMono) {
        for (std::uint32_t channel = 0; channel < workingChannels(); ++channel) {
            planes[channel] = input.floatChannelData(channel) + inputOffset_;
        }
        return count;
    }
    // The planes only grow, and they do so before any pointer into them is taken, since resizing
    // may move them.
    for (auto& plane : scratch_) {
        if (plane.size() < count) plane.resize(count);
    }
    const SampleReader read(input);
    if (channelMap_ == ChannelMap::mixToMono) {
        float* mono = scratch_[0].data();
        // The mix is the mean, so it cannot get louder than the loudest channel: 0.5 and 0.25 give
        // 0.75 * 0.5 = 0.375.
        const float scale = 1.0f / static_cast<float>(channels);
        if (floatPlanes) {
            // Copying the first channel overwrites what the previous block left in the scratch
            // plane, so the sum needs no clearing.
            std::copy_n(input.floatChannelData(0) + inputOffset_, count, mono);
            for (std::uint32_t channel = 1; channel < channels; ++channel) {
                const float* samples = input.floatChannelData(channel) + inputOffset_;
                for (std::uint32_t frame = 0; frame < count; ++frame) mono[frame] += samples[frame];
            }
        } else {
            for (std::uint32_t frame = 0; frame < count; ++frame) {
                float sum = 0.0f;
                for (std::uint32_t channel = 0; channel < channels; ++channel) sum += read(channel, inputOffset_ + frame);
                mono[frame] = sum;
            }
        }
        for (std::uint32_t frame = 0; frame < count; ++frame) mono[frame] *= scale;
    } else {
        for (std::uint32_t channel = 0; channel < workingChannels(); ++channel) {
            float* plane = scratch_[channel].data();
            for (std::uint32_t frame = 0; frame < count; ++frame) plane[frame] = read(channel, inputOffset_ + frame);
        }
    }
    for (std::uint32_t channel = 0; channel < workingChannels(); ++channel) planes[channel] = scratch_[channel].data();
    return count;
}

void FormatConverter::copyToOutput(PCMBuffer& output, std::uint32_t at, const std::vector<const float*>& planes,
                                   std::uint32_t frames) {
    for (std::uint32_t channel = 0; channel < to_.channelCount(); ++channel) {
        // Duplication supplies a single plane, which is read again for each output channel.
        const float* source = planes[channelMap_ == ChannelMap::duplicateMono ? 0 : channel];
        std::copy_n(source, frames, output.floatChannelData(channel) + at);
    }
}

// One call may handle only part of the input or the room, so convert() keeps calling it. Without
// resampling, frames map one to one and the smaller of room and input decides. With resampling,
// the two counts are independent and the resampler reports both.
std::uint32_t FormatConverter::process(PCMBuffer& output, std::uint32_t filled, bool flush) {
    std::uint32_t space = output.frameCapacity() - filled;
    std::vector<const float*> planes;
    if (!resampling()) {
        const std::uint32_t frames = workingInput(space, planes);
        copyToOutput(output, filled, planes, frames);
        inputOffset_ += frames;
        return frames;
    }
    // The resampler writes straight into the output unless one channel feeds several.
    const bool duplicate = channelMap_ == ChannelMap::duplicateMono;
    std::vector<float*> out(workingChannels());
    if (duplicate) {
        // Caps the intermediate buffer; a larger output is filled over several calls.
        space = std::min(space, workingBlockFrames);
        if (resampled_.size() < space) resampled_.resize(space);
        out[0] = resampled_.data();
    } else {
        for (std::uint32_t channel = 0; channel < workingChannels(); ++channel) out[channel] = output.floatChannelData(channel) + filled;
    }
    std::size_t consumed = 0;
    std::size_t produced = 0;
    soxr_error_t failure;
    if (flush) {
        // A null input tells soxr that no more will come, so it releases the samples its filter
        // still holds.
        failure = soxr_process(asSoxr(resampler_), nullptr, 0, nullptr, out.data(), space, &produced);
    } else {
        // All pending frames are offered, up to one working block, whatever the output room. Those
        // soxr does not take stay pending, because the offset moves only by the consumed count.
        const std::uint32_t frames = workingInput(pendingFrames(), planes);
        failure = soxr_process(asSoxr(resampler_), planes.data(), frames, &consumed, out.data(), space, &produced);
    }
    if (failure) throw FormatConverterError(FormatConverterError::Kind::resamplerFailed,
                                            std::string("The sample-rate converter failed: ") + failure);
    inputOffset_ += static_cast<std::uint32_t>(consumed);
    if (duplicate) copyToOutput(output, filled, {resampled_.data()}, static_cast<std::uint32_t>(produced));
    // A completely filled space may mean that more is waiting. With room for 4096 frames and a
    // tail of 5000, the first flush gives 4096 and leaves the flag unset; the next gives 904 and
    // sets it.
    if (flush && produced < space) flushed_ = true;
    return static_cast<std::uint32_t>(produced);
}

ConverterOutputStatus FormatConverter::convert(PCMBuffer& output, std::optional<FormatConverterError>& error,
                                               const InputBlock& input) {
    error.reset();
    if (output.format() != to_) {
        error.emplace(FormatConverterError::Kind::outputFormatMismatch,
                      "The output buffer (" + output.format().description() +
                          ") is not in the converter's output format (" + to_.description() + ")");
        return ConverterOutputStatus::error;
    }
    // The length stays 0 while samples are written and is set on the way out, so the frames count
    // as valid only once the call succeeds.
    output.setFrameLength(0);
    try {
        // Made on the first call that needs it, which is when the algorithm and quality settings
        // are read. Later changes to them have no effect.
        if (resampling() && !resampler_) {
            const bool finest = algorithm_ == SampleRateConverterAlgorithm::mastering && quality_ >= 96;
            // The split float layout takes one pointer per channel on both sides, which is what
            // the plane vectors hold.
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
            const soxr_quality_spec_t quality = soxr_quality_spec(finest ? SOXR_VHQ : SOXR_HQ, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            soxr_error_t failure = nullptr;
            resampler_ = soxr_create(from_.sampleRate(), to_.sampleRate(), workingChannels(), &failure, &io,
                                     &quality, &runtime);
            if (failure || !resampler_) {
                throw FormatConverterError(FormatConverterError::Kind::resamplerFailed,
                                           std::string("The sample-rate converter could not be made: ") +
                                               (failure ? failure : "unknown error"));
            }
        }
        std::uint32_t filled = 0;
        while (filled < output.frameCapacity()) {
            if (pendingFrames() == 0 && !inputEnded_) {
                // A callback that leaves the status alone counts as having no data for now.
                ConverterInputStatus status = ConverterInputStatus::noDataNow;
                const PCMBuffer* block = input(output.frameCapacity() - filled, status);
                // The end is tested before the block is looked at, so a buffer returned together
                // with endOfStream is ignored. The callback is not called again after that.
                if (status == ConverterInputStatus::endOfStream) {
                    inputEnded_ = true;
                } else if (status == ConverterInputStatus::noDataNow || !block || block->frameLength() == 0) {
                    // Frames already written are kept and the resampler retains its state, so a
                    // later call continues the stream without a gap.
                    output.setFrameLength(filled);
                    return ConverterOutputStatus::inputRanDry;
                } else if (block->format() != from_) {
                    throw FormatConverterError(FormatConverterError::Kind::inputFormatMismatch,
                                               "The input buffer (" + block->format().description() +
                                                   ") is not in the converter's input format (" +
                                                   from_.description() + ")");
                } else {
                    input_ = block;
                    inputFrames_ = block->frameLength();
                    inputOffset_ = 0;
                }
                continue;
            }
            if (pendingFrames() > 0) {
                const std::uint32_t offsetBefore = inputOffset_;
                const std::uint32_t written = process(output, filled, false);
                filled += written;
                // Forgets the block as soon as it is used up, because its owner may reuse or free
                // it at the next callback.
                if (pendingFrames() == 0) input_ = nullptr;
                // A resampler that neither takes nor gives would spin forever.
                if (written == 0 && inputOffset_ == offsetBefore) break;
                continue;
            }
            // Input has ended and everything given has been taken in.
            if (!resampling() || flushed_) {
                output.setFrameLength(filled);
                return ConverterOutputStatus::endOfStream;
            }
            // Repeats until the tail is out or the output is full. A flush that yields nothing
            // also sets flushed_, so the loop ends.
            filled += process(output, filled, true);
        }
        output.setFrameLength(filled);
        // Reports the end at once when the last frame exactly fills the output. If the callback
        // has not yet announced the end, the answer is haveData, and the next call returns
        // endOfStream with an empty output.
        if (inputEnded_ && pendingFrames() == 0 && (!resampling() || flushed_)) return ConverterOutputStatus::endOfStream;
        return ConverterOutputStatus::haveData;
    } catch (const FormatConverterError& failure) {
        output.setFrameLength(0);
        error = failure;
        return ConverterOutputStatus::error;
    }
}

// The same output is refilled each round and convert() resets its length first, so eachFill has to
// use or copy the samples before it returns.
ConverterOutputStatus FormatConverter::convertToEnd(PCMBuffer& output, const InputBlock& input,
                                                    const FillHandler& eachFill) {
    for (;;) {
        std::optional<FormatConverterError> error;
        const ConverterOutputStatus status = convert(output, error, input);
        if (status == ConverterOutputStatus::error) throw std::move(*error);  // convert() always says why
        // Without this check, an output with no capacity would return haveData with 0 frames
        // forever.
        if (status == ConverterOutputStatus::haveData && output.frameLength() == 0) {
            throw FormatConverterError(FormatConverterError::Kind::resamplerFailed,
                                       "The conversion made no progress (output room: " +
                                           std::to_string(output.frameCapacity()) + " frames)");
        }
        // Runs before the status is examined, so the last, partly filled output is handed over
        // too.
        eachFill(output);
        if (status != ConverterOutputStatus::haveData) return status;
    }
}

}  // namespace platform::audio
