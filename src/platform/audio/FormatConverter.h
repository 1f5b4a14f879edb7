// Converts PCM audio between formats: any sample type and layout in, 32-bit
// float out, with a band-limited sample-rate change (libsoxr) and a channel
// mean or copy where the channel counts differ. Input is pulled through a
// callback, so a caller can stream any amount of audio through small buffers:
//
//   auto converter = FormatConverter::make(fileFormat, monoAt16k);
//   std::optional<FormatConverterError> error;
//   auto status = converter->convert(output, error, [&](std::uint32_t, InputStatus& status) {
//       status = more ? InputStatus::haveData : InputStatus::endOfStream;
//       return more ? &block : nullptr;
//   });
//
// convert() fills `output` as far as it can and returns:
//   haveData      the output is full and more may follow;
//   inputRanDry   the callback said noDataNow (or gave an empty block);
//   endOfStream   the callback said endOfStream and every sample, the
//                 resampler's tail included, has been delivered;
//   error         `error` says why (nothing was added to the output).
#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/error/DomainError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::audio {

class FormatConverterError : public DomainError {
public:
    enum class Kind { inputFormatMismatch = 1, outputFormatMismatch, resamplerFailed };
    static constexpr const char* errorDomain = "platform.audio.FormatConverter";

    FormatConverterError(Kind kind, std::string description);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

enum class ConverterInputStatus { haveData = 0, noDataNow = 1, endOfStream = 2 };
enum class ConverterOutputStatus { haveData = 0, inputRanDry = 1, endOfStream = 2, error = 3 };
enum class SampleRateConverterAlgorithm { normal, mastering };

class FormatConverter {
public:
    // Asked for input with the number of frames the converter could use; sets the
    // status and returns a buffer in the input format (kept alive by the caller
    // until the next call) or null.
    using InputBlock = std::function<const PCMBuffer*(std::uint32_t framesWanted, ConverterInputStatus& status)>;

    // Null when no conversion exists: the output is not 32-bit float with one
    // buffer per channel (or mono), or the channel counts differ and neither is 1.
    static std::unique_ptr<FormatConverter> make(const AudioFormat& from, const AudioFormat& to);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    const AudioFormat& inputFormat() const noexcept { return from_; }
    const AudioFormat& outputFormat() const noexcept { return to_; }

    // Resampler settings; they take effect for a converter that has not converted yet.
    // The mastering algorithm at quality 96 or more selects the finest filter.
    void setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm algorithm) { algorithm_ = algorithm; }
    void setSampleRateConverterQuality(int quality) { quality_ = quality; }

    ConverterOutputStatus convert(PCMBuffer& output, std::optional<FormatConverterError>& error,
                                  const InputBlock& input);

    // Handed the output buffer after each convert() call of convertToEnd.
    using FillHandler = std::function<void(const PCMBuffer& filled)>;

    // Runs convert() into `output` until the input ends or runs dry, handing
    // `output` to `eachFill` after every call (an empty fill too, so a caller
    // can check its own input for failures). Returns endOfStream or
    // inputRanDry. Throws the converter's FormatConverterError, and one when a
    // call makes no progress at all (an output without room, a stuck
    // resampler); what `eachFill` throws passes through.
    ConverterOutputStatus convertToEnd(PCMBuffer& output, const InputBlock& input, const FillHandler& eachFill);

private:
    enum class ChannelMap { same, mixToMono, duplicateMono };

    FormatConverter(const AudioFormat& from, const AudioFormat& to, ChannelMap channelMap);
    std::uint32_t workingChannels() const noexcept;
    bool resampling() const noexcept { return from_.sampleRate() != to_.sampleRate(); }
    std::uint32_t pendingFrames() const noexcept;
    // Points `planes` at up to `frames` pending input frames as float planes of
    // the working channels: straight into the input where it already is float
    // with a buffer per channel, else through the scratch planes. Returns the count.
    std::uint32_t workingInput(std::uint32_t frames, std::vector<const float*>& planes);
    // Moves pending input into output frames [filled, capacity); returns the frames written.
    std::uint32_t process(PCMBuffer& output, std::uint32_t filled, bool flush);
    void copyToOutput(PCMBuffer& output, std::uint32_t at, const std::vector<const float*>& planes, std::uint32_t frames);

    AudioFormat from_;
    AudioFormat to_;
    ChannelMap channelMap_;
    SampleRateConverterAlgorithm algorithm_ = SampleRateConverterAlgorithm::normal;
    int quality_ = 64;
    void* resampler_ = nullptr;
    // The callback's current buffer; its owner keeps it until the next call.
    const PCMBuffer* input_ = nullptr;
    std::uint32_t inputFrames_ = 0;
    std::uint32_t inputOffset_ = 0;
    std::vector<std::vector<float>> scratch_;
    std::vector<float> resampled_;
    bool inputEnded_ = false;
    bool flushed_ = false;
};

}  // namespace platform::audio
