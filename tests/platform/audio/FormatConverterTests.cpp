/*
 * Exercises FormatConverter through its pull interface: a test passes an output buffer and a
 * callback, and the converter asks the callback for input until the output is full, the input
 * pauses, the stream ends or an error comes up. A converter carries its place in the stream from
 * one call to the next, so results are compared between two converters that each start fresh. The
 * helpers make buffers in a given format and run a whole signal through in blocks. Callbacks
 * return pointers, so the buffers behind them are declared outside the callback and outlive the
 * call.
 */
#include "platform/audio/FormatConverter.h"

#include "platform/audio/TestAudio.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace platform::audio;

// The result of make is dereferenced unchecked, so callers must pass a rate and channel count it
// accepts. Without `interleaved`, each channel has a buffer of its own.
AudioFormat format(CommonFormat common, double rate, std::uint32_t channels, bool interleaved = false) {
    return *AudioFormat::make(common, rate, channels, interleaved);
}

AudioFormat floatFormat(double rate, std::uint32_t channels = 1) { return format(CommonFormat::float32, rate, channels); }

PCMBuffer monoBuffer(const std::vector<float>& samples, double rate) {
    // The second argument of make is room, not content: how many frames are valid is set
    // separately through setFrameLength, once the samples are in place.
    auto buffer = PCMBuffer::make(floatFormat(rate), static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return *buffer;
}

// `count` frames of `signal` from `offset`, in `format`, with every channel
// holding the signal (as 16-bit integers for integer formats).
PCMBuffer blockOf(const AudioFormat& format, const std::vector<float>& signal, std::size_t offset, std::size_t count) {
    auto buffer = PCMBuffer::make(format, static_cast<std::uint32_t>(count));
    for (std::size_t frame = 0; frame < count; ++frame) {
        for (std::uint32_t channel = 0; channel < format.channelCount(); ++channel) {
            // Interleaved samples share buffer 0, so frame 5 of channel 1 in stereo is sample 5 *
            // 2 + 1 = 11. In the other layout the same sample is number 5 of buffer 1.
            const std::size_t index = format.isInterleaved() ? frame * format.channelCount() + channel : frame;
            std::byte* base = buffer->mutableBufferBytes(format.isInterleaved() ? 0 : channel).data();
            if (format.commonFormat() == CommonFormat::int16) {
                // The cast cuts towards zero: 0.4 becomes 13106, from 13106.8. A signal within -1
                // to 1 stays inside the 16-bit range, which the cast relies on.
                const auto value = static_cast<std::int16_t>(signal[offset + frame] * 32767);
                std::memcpy(base + index * 2, &value, 2);
            } else {
                // Every format other than int16 ends up here and gets 4-byte floats, so the helper
                // suits int16 and float32 formats only.
                std::memcpy(base + index * 4, &signal[offset + frame], 4);
            }
        }
    }
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    return *buffer;
}

// Feeds `input` in blocks of `inputBlock` frames and collects the first output
// channel through output buffers of `outputCapacity` frames until the end.
std::vector<float> convertStreaming(FormatConverter& converter, const std::vector<float>& input, std::uint32_t inputBlock,
                                    std::uint32_t outputCapacity, std::vector<ConverterOutputStatus>* statuses = nullptr) {
    std::size_t offset = 0;
    // Kept outside the callback because the converter receives a pointer to it. A block stays
    // valid until the next request replaces it.
    std::optional<PCMBuffer> block;
    auto output = PCMBuffer::make(converter.outputFormat(), outputCapacity);
    std::vector<float> result;
    // The limit turns a converter that never reports the end into a finished loop instead of a
    // test that hangs.
    for (int calls = 0; calls < 100000; ++calls) {
        std::optional<FormatConverterError> error;
        const auto status = converter.convert(*output, error, [&](std::uint32_t, ConverterInputStatus& inputStatus) -> const PCMBuffer* {
            if (offset >= input.size()) {
                inputStatus = ConverterInputStatus::endOfStream;
                return nullptr;
            }
            // The last block may be short: 132300 frames in blocks of 1000 are 132 full blocks and
            // one of 300.
            const std::size_t count = std::min<std::size_t>(inputBlock, input.size() - offset);
            block = blockOf(converter.inputFormat(), input, offset, count);
            offset += count;
            inputStatus = ConverterInputStatus::haveData;
            return &*block;
        });
        EXPECT_NE(status, ConverterOutputStatus::error) << (error ? error->what() : "");
        if (statuses) statuses->push_back(status);
        // Collected before the status is looked at, because the call that reports the end of the
        // stream can still carry frames. A call without frames adds nothing.
        result.insert(result.end(), output->floatChannelData(0), output->floatChannelData(0) + output->frameLength());
        if (status == ConverterOutputStatus::endOfStream || status == ConverterOutputStatus::error) break;
    }
    return result;
}

// The accepted cases show the rules: output is non-interleaved float32, and channels go from
// several to one, from one to several, or stay equal in number. Anything else makes the factory
// return null, as for 16-bit output, interleaved output, or two channels into three.
TEST(FormatConverter, MakesOnlyConversionsItCanDo) {
    EXPECT_NE(FormatConverter::make(format(CommonFormat::int16, 44100, 2, true), floatFormat(16000)), nullptr);
    EXPECT_NE(FormatConverter::make(floatFormat(16000), floatFormat(48000, 2)), nullptr);
    EXPECT_NE(FormatConverter::make(floatFormat(16000, 3), floatFormat(16000, 3)), nullptr);
    EXPECT_EQ(FormatConverter::make(floatFormat(16000), format(CommonFormat::int16, 16000, 1)), nullptr);
    EXPECT_EQ(FormatConverter::make(floatFormat(16000, 2), format(CommonFormat::float32, 16000, 2, true)), nullptr);
    EXPECT_EQ(FormatConverter::make(floatFormat(16000, 2), floatFormat(16000, 3)), nullptr);
}

// Integer and double samples of any layout come out as floats; several channels
// become their mean; the rate is untouched when it already matches.
TEST(FormatConverter, TurnsEverySampleTypeIntoFloatAndMixesByTheMean) {
    struct Case {
        CommonFormat common;
        bool interleaved;
        // Doubles hold every 32-bit integer exactly, so one type can carry the stored values of
        // all four sample formats.
        std::vector<double> left, right;  // as stored
        std::vector<float> expectedMean;
    };
    // Integers are scaled by their negative limit. In the first case 16384 / 32768 is 0.5, and its
    // mean with 0 is 0.25; then -32768 is -1, and its mean with 0.5 is -0.25. For int32,
    // 1073741824 is 0.5 and -2147483648 is -1, which also gives -0.25.
    const Case cases[] = {
        {CommonFormat::int16, true, {16384, -32768}, {0, 16384}, {0.25f, -0.25f}},
        {CommonFormat::int32, false, {1073741824.0, 0}, {-2147483648.0, 0}, {-0.25f, 0.0f}},
        {CommonFormat::float64, true, {0.5, 1.0}, {0.25, -1.0}, {0.375f, 0.0f}},
        {CommonFormat::float32, false, {0.5, 1.0}, {0.25, -1.0}, {0.375f, 0.0f}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.common));
        const auto from = format(test.common, 8000, 2, test.interleaved);
        auto input = PCMBuffer::make(from, 2);
        const std::uint32_t bytes = from.bytesPerSample();
        for (std::uint32_t frame = 0; frame < 2; ++frame) {
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                const double value = channel == 0 ? test.left[frame] : test.right[frame];
                // With 16-bit interleaved samples, the right channel of frame 1 starts at byte (1
                // * 2 + 1) * 2 = 6.
                std::byte* at = test.interleaved ? input->mutableBufferBytes(0).data() + (frame * 2 + channel) * bytes
                                                 : input->mutableBufferBytes(channel).data() + frame * bytes;
                const auto i16 = static_cast<std::int16_t>(value);
                const auto i32 = static_cast<std::int32_t>(value);
                const auto f32 = static_cast<float>(value);
                switch (test.common) {
                    case CommonFormat::int16: std::memcpy(at, &i16, 2); break;
                    case CommonFormat::int32: std::memcpy(at, &i32, 4); break;
                    case CommonFormat::float32: std::memcpy(at, &f32, 4); break;
                    case CommonFormat::float64: std::memcpy(at, &value, 8); break;
                }
            }
        }
        input->setFrameLength(2);
        auto converter = FormatConverter::make(from, floatFormat(8000));
        auto output = PCMBuffer::make(converter->outputFormat(), 8);
        bool given = false;
        std::optional<FormatConverterError> error;
        const auto status = converter->convert(*output, error, [&](std::uint32_t, ConverterInputStatus& inputStatus) -> const PCMBuffer* {
            // Hands the block over once and then ends the stream. The status must be chosen before
            // `given` changes, or the first request would already report the end.
            inputStatus = given ? ConverterInputStatus::endOfStream : ConverterInputStatus::haveData;
            const bool first = !given;
            given = true;
            return first ? &*input : nullptr;
        });
        // The output has room for 8 frames and the input holds 2, so this single call has to ask
        // again and meets the end of the stream.
        EXPECT_EQ(status, ConverterOutputStatus::endOfStream);
        ASSERT_EQ(output->frameLength(), 2u);
        EXPECT_FLOAT_EQ(output->floatChannelData(0)[0], test.expectedMean[0]);
        EXPECT_FLOAT_EQ(output->floatChannelData(0)[1], test.expectedMean[1]);
    }
}

TEST(FormatConverter, MonoIsCopiedIntoEveryOutputChannel) {
    const auto samples = testaudio::sine(500, 16000, 300);
    auto converter = FormatConverter::make(floatFormat(16000), floatFormat(16000, 2));
    auto input = monoBuffer(samples, 16000);
    auto output = PCMBuffer::make(converter->outputFormat(), 300);
    bool given = false;
    std::optional<FormatConverterError> error;
    converter->convert(*output, error, [&](std::uint32_t, ConverterInputStatus& status) -> const PCMBuffer* {
        status = given ? ConverterInputStatus::endOfStream : ConverterInputStatus::haveData;
        // exchange returns the old value while setting the flag, so the first request gets the
        // buffer and later ones get null. The status above has to be set first, as it reads the
        // same flag.
        return std::exchange(given, true) ? nullptr : &input;
    });
    ASSERT_EQ(output->frameLength(), 300u);
    // Compared exactly, not within a tolerance: float samples at an unchanged rate must pass
    // through unaltered, in both channels.
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), output->floatChannelData(0)));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), output->floatChannelData(1)));
}

struct RateCase {
    double from, to;
};

// A band-limited rate change keeps tones below the new Nyquist frequency at
// their amplitude, removes those above it, and gives as many samples as the
// rate ratio says once the tail is drained.
TEST(FormatConverter, ChangesTheRateWithoutLosingOrAliasingTones) {
    const RateCase cases[] = {{44100, 16000}, {48000, 16000}, {8000, 16000}, {16000, 24000}, {22050, 48000}};
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.from << " -> " << test.to);
        // One second of input means the output should hold about as many samples as the new rate,
        // whatever the ratio.
        const std::size_t frames = static_cast<std::size_t>(test.from);  // one second
        auto input = testaudio::sine(1000, test.from, frames, 0.5f);
        auto converter = FormatConverter::make(floatFormat(test.from), floatFormat(test.to));
        converter->setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm::mastering);
        converter->setSampleRateConverterQuality(127);
        // The input goes in as one block, while the output comes out in fills of 4096 frames:
        // 16000 samples need at least four calls, with the rest held back in between.
        const auto output = convertStreaming(*converter, input, frames, 4096);
        EXPECT_NEAR(static_cast<double>(output.size()), test.to, 2.0);
        // Only the middle half is measured, since the tone's abrupt start and stop disturb the
        // samples near both ends. At 16000 samples this skips 4000 and measures 8000, which is 500
        // whole periods of 1000 Hz.
        const auto middle = std::span(output).subspan(output.size() / 4, output.size() / 2);
        EXPECT_NEAR(testaudio::toneAmplitude(middle, 1000, test.to), 0.5, 0.005);
    }
    // 9 kHz lies above the 8 kHz Nyquist frequency of 16 kHz: unfiltered it would fold back to 7 kHz.
    auto high = testaudio::sine(9000, 48000, 48000, 0.5f);
    // No algorithm or quality is set here, so the default settings have to remove the tone on
    // their own.
    auto converter = FormatConverter::make(floatFormat(48000), floatFormat(16000));
    const auto output = convertStreaming(*converter, high, 48000, 4096);
    // A sine of amplitude 0.5 has an rms of about 0.354, so the limit lets through less than 1.5
    // percent of it. A thousand samples at each end are left out, where the tone's sudden start
    // and stop are not a pure 9 kHz.
    EXPECT_LT(testaudio::rms(std::span(output).subspan(1000, output.size() - 2000)), 0.005);
}

// Long inputs are worked through in pieces, and callers may feed and collect
// pieces of any size: the samples that come out are the same either way.
TEST(FormatConverter, StreamingInSmallPiecesGivesWhatOneBigConversionGives) {
    const auto input = testaudio::sine(700, 44100, 44100 * 3, 0.4f);
    // Three paths through the converter: a plain rate change, integer stereo mixed down first, and
    // two channels kept apart. blockOf puts the same signal in each channel, so the mean is that
    // signal again.
    const AudioFormat inputs[] = {floatFormat(44100), format(CommonFormat::int16, 44100, 2, true), floatFormat(44100, 2)};
    const AudioFormat outputs[] = {floatFormat(16000), floatFormat(16000), floatFormat(16000, 2)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(inputs[i].description() + " -> " + outputs[i].description());
        auto whole = FormatConverter::make(inputs[i], outputs[i]);
        // Three seconds come to about 48000 output frames, which fit into the 60000 offered, so no
        // fill has to break off early.
        const auto expected = convertStreaming(*whole, input, static_cast<std::uint32_t>(input.size()), 60000);
        EXPECT_NEAR(static_cast<double>(expected.size()), 48000.0, 2.0);
        auto pieces = FormatConverter::make(inputs[i], outputs[i]);
        std::vector<ConverterOutputStatus> statuses;
        // The sizes do not line up: 1000 input frames give about 363 output frames, while a fill
        // takes 333. Block and buffer ends therefore fall at changing places, and the converter
        // must carry its state across both.
        const auto streamed = convertStreaming(*pieces, input, 1000, 333, &statuses);
        // Equal sizes are asserted first because the loop below indexes both vectors by the length
        // of one.
        ASSERT_EQ(streamed.size(), expected.size());
        for (std::size_t j = 0; j < expected.size(); ++j) ASSERT_FLOAT_EQ(streamed[j], expected[j]) << "sample " << j;
        // Every full buffer says more may follow; only the last says the stream ended.
        ASSERT_GE(statuses.size(), 2u);
        for (std::size_t j = 0; j + 1 < statuses.size(); ++j) EXPECT_EQ(statuses[j], ConverterOutputStatus::haveData) << j;
        EXPECT_EQ(statuses.back(), ConverterOutputStatus::endOfStream);
    }
}

TEST(FormatConverter, EndOfStreamStaysEnded) {
    auto converter = FormatConverter::make(floatFormat(44100), floatFormat(16000));
    const auto output = convertStreaming(*converter, testaudio::sine(1000, 44100, 1000), 1000, 4096);
    EXPECT_FALSE(output.empty());
    auto again = PCMBuffer::make(converter->outputFormat(), 100);
    std::optional<FormatConverterError> error;
    int asked = 0;
    const auto status = converter->convert(*again, error, [&](std::uint32_t, ConverterInputStatus& inputStatus) -> const PCMBuffer* {
        ++asked;
        inputStatus = ConverterInputStatus::endOfStream;
        return nullptr;
    });
    EXPECT_EQ(status, ConverterOutputStatus::endOfStream);
    EXPECT_EQ(again->frameLength(), 0u);
    // Once the end has been reported, the converter must answer from its own state without asking
    // for input again.
    EXPECT_EQ(asked, 0);
}

TEST(FormatConverter, InputThatRunsDryPausesAndResumes) {
    auto converter = FormatConverter::make(floatFormat(16000), floatFormat(16000));
    auto first = monoBuffer({0.1f, 0.2f, 0.3f}, 16000);
    auto second = monoBuffer({0.4f}, 16000);
    auto output = PCMBuffer::make(converter->outputFormat(), 10);
    std::optional<FormatConverterError> error;
    int call = 0;
    // One script serves both convert calls: the pause comes at the second request, and the second
    // call carries on from the third.
    auto input = [&](std::uint32_t, ConverterInputStatus& status) -> const PCMBuffer* {
        switch (call++) {
            case 0: status = ConverterInputStatus::haveData; return &first;
            case 1: status = ConverterInputStatus::noDataNow; return nullptr;
            case 2: status = ConverterInputStatus::haveData; return &second;
            default: status = ConverterInputStatus::endOfStream; return nullptr;
        }
    };
    // The pause does not hold back what was already converted: the three frames come out together
    // with the status.
    EXPECT_EQ(converter->convert(*output, error, input), ConverterOutputStatus::inputRanDry);
    EXPECT_EQ(output->frameLength(), 3u);
    EXPECT_EQ(converter->convert(*output, error, input), ConverterOutputStatus::endOfStream);
    // Each call fills the buffer from its start, so the length is 1 here and not 3 + 1.
    ASSERT_EQ(output->frameLength(), 1u);
    EXPECT_FLOAT_EQ(output->floatChannelData(0)[0], 0.4f);
}

TEST(FormatConverter, ConvertToEndHandsOverEveryFillUntilTheEnd) {
    const auto input = testaudio::sine(700, 44100, 44100, 0.4f);
    auto reference = FormatConverter::make(floatFormat(44100), floatFormat(16000));
    const auto expected = convertStreaming(*reference, input, static_cast<std::uint32_t>(input.size()), 60000);

    auto converter = FormatConverter::make(floatFormat(44100), floatFormat(16000));
    const PCMBuffer whole = monoBuffer(input, 44100);
    bool given = false;
    auto output = PCMBuffer::make(converter->outputFormat(), 1000);
    std::vector<float> collected;
    int fills = 0;
    const auto status = converter->convertToEnd(
        *output,
        [&](std::uint32_t, ConverterInputStatus& inputStatus) -> const PCMBuffer* {
            inputStatus = given ? ConverterInputStatus::endOfStream : ConverterInputStatus::haveData;
            const PCMBuffer* block = given ? nullptr : &whole;
            given = true;
            return block;
        },
        [&](const PCMBuffer& filled) {
            ++fills;
            // The samples are copied out during the call because the same output buffer is used
            // for the next fill.
            collected.insert(collected.end(), filled.floatChannelData(0), filled.floatChannelData(0) + filled.frameLength());
        });
    EXPECT_EQ(status, ConverterOutputStatus::endOfStream);
    // Even 15998 frames, the fewest the rate test's tolerance allows, would need 16 fills.
    EXPECT_GE(fills, 16);  // 16000 frames through 1000-frame fills
    ASSERT_EQ(collected.size(), expected.size());
    for (std::size_t j = 0; j < expected.size(); ++j) ASSERT_FLOAT_EQ(collected[j], expected[j]) << "sample " << j;
}

TEST(FormatConverter, ConvertToEndThrowsInsteadOfLoopingOrHidingErrors) {
    const PCMBuffer block = monoBuffer({0.1f, 0.2f, 0.3f}, 16000);
    auto giveOnce = [&block, given = false](std::uint32_t, ConverterInputStatus& status) mutable -> const PCMBuffer* {
        status = given ? ConverterInputStatus::endOfStream : ConverterInputStatus::haveData;
        const PCMBuffer* next = given ? nullptr : &block;
        given = true;
        return next;
    };
    auto ignore = [](const PCMBuffer&) {};

    // The converter's own error.
    auto stereoIn = FormatConverter::make(floatFormat(16000, 2), floatFormat(16000));
    auto output = PCMBuffer::make(floatFormat(16000), 10);
    try {
        stereoIn->convertToEnd(*output, giveOnce, ignore);
        // Without this line the test would pass if nothing was thrown. The catch is written out
        // because the kind of the error is checked as well.
        ADD_FAILURE() << "a mono block fed to a stereo converter converted";
    } catch (const FormatConverterError& error) {
        EXPECT_EQ(error.kind(), FormatConverterError::Kind::inputFormatMismatch);
    }

    // An output without room would otherwise be filled with nothing forever.
    auto converter = FormatConverter::make(floatFormat(16000), floatFormat(16000));
    auto noRoom = PCMBuffer::make(floatFormat(16000), 0);
    EXPECT_THROW(converter->convertToEnd(*noRoom, giveOnce, ignore), FormatConverterError);

    // What the fill handler throws reaches the caller unchanged.
    auto fresh = FormatConverter::make(floatFormat(16000), floatFormat(16000));
    auto refuse = [](const PCMBuffer&) { throw std::runtime_error("disk full"); };
    const PCMBuffer again = monoBuffer({0.4f}, 16000);
    // This input never ends, so only the exception from the handler can stop the run. The output
    // has room for ten of these one-frame blocks, and then the handler is called.
    auto giveAgain = [&again](std::uint32_t, ConverterInputStatus& status) -> const PCMBuffer* {
        status = ConverterInputStatus::haveData;
        return &again;
    };
    EXPECT_THROW(fresh->convertToEnd(*output, giveAgain, refuse), std::runtime_error);
}

TEST(FormatConverter, BuffersInTheWrongFormatAreErrorsNotGarbage) {
    auto converter = FormatConverter::make(floatFormat(16000), floatFormat(8000));
    auto stereo = PCMBuffer::make(floatFormat(16000, 2), 10);
    stereo->setFrameLength(10);
    auto output = PCMBuffer::make(converter->outputFormat(), 10);
    std::optional<FormatConverterError> error;
    auto giveStereo = [&](std::uint32_t, ConverterInputStatus& status) -> const PCMBuffer* {
        status = ConverterInputStatus::haveData;
        return &*stereo;
    };
    EXPECT_EQ(converter->convert(*output, error, giveStereo), ConverterOutputStatus::error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), FormatConverterError::Kind::inputFormatMismatch);
    // A failed call leaves no frames in the output, so a caller that appends by frame length adds
    // nothing.
    EXPECT_EQ(output->frameLength(), 0u);

    // This buffer differs from the converter's output format in its rate alone, 16000 instead of
    // 8000.
    auto wrongOutput = PCMBuffer::make(floatFormat(16000), 10);
    EXPECT_EQ(converter->convert(*wrongOutput, error, giveStereo), ConverterOutputStatus::error);
    ASSERT_TRUE(error);
    // The callback would still deliver the wrong input format, yet the output's mismatch is the
    // one reported. `error` also still held the earlier kind, so this shows that it was replaced.
    EXPECT_EQ(error->kind(), FormatConverterError::Kind::outputFormatMismatch);
}

}  // namespace
