/*
 * Checks offline transcription from samples to text with scripted models in place of real
 * networks, plus the arithmetic that cuts a recording into windows. The fixture writes its own
 * vocabulary and hands its models to the recogniser through the loader callback. The encoder
 * script puts global frame numbers into its output and the joint script looks tokens up by those
 * numbers, so a test chooses its transcript by listing frame and token pairs. Transcribing needs
 * load() first, and a second recording on one fixture needs the window counter set back to 0.
 */
#include "velora/asr/parakeet/unified/UnifiedAsrManager.h"

#include "UnifiedTestModels.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
namespace ut = velora::unifiedtest;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using velora::UnifiedAsrManager;

// The joint script answers with this when a frame has no token left, and windowStartsFresh() looks
// for it as the decoder's input at the start of a window.
constexpr std::int64_t offlineBlank = 1024;
// Marks the start of a word in the vocabulary and comes out as a space: id 101 reads " hello" in
// the timings.
const std::string offlineMark = "\xE2\x96\x81";

using OfflineTokens = std::multimap<std::int64_t, std::int64_t>;

// What the scripted encoder gives per window.
enum class OfflineEncoderMode { normal, noOutput, lengthPastOutput, negativeLength };

// A recogniser over scripted models: window k's encoder output holds in
// channel 0 the global frame of each of its 188 frames (k × 162 + t, the
// offsets of the 15 s layout) and reports mel_length ÷ 8 (rounded up) valid frames; the
// joint network emits the token `tokensByFrame` gives a frame, once.
struct OfflineFixture {
    explicit OfflineFixture(OfflineTokens tokensByFrame,
                            OfflineEncoderMode mode = OfflineEncoderMode::normal)
        : config(ut::smallConfig()),
          decoderModel(ut::scriptedDecoder(config)),
          jointModel(ut::scriptedJoint([tokensByFrame](std::int64_t frame, std::int64_t last) {
              // Tokens of one frame in order: the one after `last`, else the first.
              auto [begin, end] = tokensByFrame.equal_range(frame);
              if (begin == end) return offlineBlank;
              // Equal keys keep their insertion order in a multimap, so {10, 100}, {10, 103} gives
              // 100 first, then 103 once 100 was the last token, then blank, which ends the frame.
              for (auto it = begin; it != end; ++it) {
                  if (it->second == last) return std::next(it) == end ? offlineBlank : std::next(it)->second;
              }
              return begin->second;
          })),
          encoderModel(makeEncoder(mode)),
          recogniser(std::nullopt, config, velora::UnifiedEncoderPrecision::int8,
                     [this](const fs::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
                         // The loader picks by bundle name, and the encoder's name has to agree
                         // with the int8 precision passed above. Any name other than the first two
                         // gets the joint model.
                         const std::string name = bundle.filename().string();
                         if (name == "parakeet_unified_encoder_int8.mlmodelc") return encoderModel;
                         if (name == "parakeet_unified_decoder.mlmodelc") return decoderModel;
                         return jointModel;
                     }) {
        // The vocabulary has to be in the folder before load() reads it, so it is written as part
        // of construction.
        std::ofstream(folder.path() / "vocab.json")
            << R"({"100": ")" << offlineMark << R"(a", "101": ")" << offlineMark << R"(hello", "102": ")" << offlineMark
            << R"(end", "103": "s"})";
    }

    // Runs while the fixture is still being constructed. The script keeps `this` and counts in
    // `windows`, which is declared ahead of the models and so already exists.
    std::shared_ptr<coreml::test::ScriptedModel> makeEncoder(OfflineEncoderMode mode) {
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["mel"] = coreml::test::arrayFeature("mel", {1, 128, 1501});
        description.inputDescriptionsByName["mel_length"] =
            coreml::test::arrayFeature("mel_length", {1}, MLMultiArrayDataType::int32);
        coreml::test::ScriptedModel::Options options;
        options.strict = true;
        options.record = true;
        return std::make_shared<coreml::test::ScriptedModel>(
            description,
            [this, mode](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                // The count runs on across recordings: without a reset, the second recording of a
                // three-window clip would start at window 3, frame 486.
                const std::int64_t window = windows++;
                const auto melLength = static_cast<std::int64_t>(inputs.featureValue("mel_length")->multiArrayValue()->value(0));
                auto encoded = MLMultiArray::make({1, 2, 188}, MLMultiArrayDataType::float32);
                // With shape {1, 2, 188} the first 188 floats are channel 0. Window 1 at t = 8
                // holds 162 + 8 = 170, the same number window 0 holds at t = 170, so both windows
                // see the same token in their overlap.
                for (std::int64_t t = 0; t < 188; ++t) encoded->data<float>()[t] = float(window * 162 + t);
                // Rounds up: 1496 mel frames give 187 encoder frames, and 75 give 10.
                std::int64_t length = (melLength + 7) / 8;
                if (mode == OfflineEncoderMode::lengthPastOutput) length = 500;
                if (mode == OfflineEncoderMode::negativeLength) length = -3;
                coreml::test::ScriptedModel::Outputs outputs{
                    {"encoder", encoded}, {"encoder_length", coreml::test::makeArray({1}, {double(length)}, MLMultiArrayDataType::int32)}};
                // Only the encoder array goes missing; the length is still reported.
                if (mode == OfflineEncoderMode::noOutput) outputs.erase("encoder");
                return outputs;
            },
            options);
    }

    void load() { recogniser.loadModels(folder.path()); }

    // One entry per encoder call, in call order, which shows how many windows ran and how much
    // real audio each held.
    std::vector<std::int64_t> melLengths() const {
        std::vector<std::int64_t> lengths;
        for (const auto& call : encoderModel->recordedPredictions()) {
            lengths.push_back(static_cast<std::int64_t>(call.inputs.at("mel_length").values.at(0)));
        }
        return lengths;
    }

    // The token fed to the decoder first in each window, and whether its states were zero.
    std::vector<bool> windowStartsFresh() const {
        // Only calls with a blank target and an all-zero h_in add an entry, so a window that
        // carried state over shows up as a smaller size, not as a false value.
        std::vector<bool> fresh;
        for (const auto& call : decoderModel->recordedPredictions()) {
            const auto& h = call.inputs.at("h_in").values;
            const bool zero = std::all_of(h.begin(), h.end(), [](double v) { return v == 0; });
            if (call.inputs.at("targets").values.at(0) == offlineBlank && zero) fresh.push_back(true);
        }
        return fresh;
    }

    // The order of these members matters. They are initialised from top to bottom, so config is
    // ready when the decoder script takes it, and the models exist before the recogniser whose
    // loader hands them out.
    velora::UnifiedConfig config;
    std::atomic<std::int64_t> windows{0};
    coreml::testing::TemporaryFolder folder;
    std::shared_ptr<coreml::test::ScriptedModel> decoderModel;
    std::shared_ptr<coreml::test::ScriptedModel> jointModel;
    std::shared_ptr<coreml::test::ScriptedModel> encoderModel;
    // Declared last so that it is destroyed first, while the models and the folder its loader
    // refers to are still there.
    UnifiedAsrManager recogniser;
};

// The wave's shape has no effect on the scripted transcript, because the encoder script reads only
// mel_length. What counts is the number of samples.
std::vector<float> offlineTone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.2f * float(std::sin(0.05 * double(i)));
    return samples;
}

// Wraps samples as 16 kHz mono float audio. The buffer is made with room for the samples, and
// setFrameLength() then states how many of them are filled.
platform::audio::PCMBuffer offlineBuffer(const std::vector<float>& samples) {
    auto pcm = platform::audio::PCMBuffer::make(
        *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false),
        static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), pcm->floatChannelData(0));
    pcm->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return *pcm;
}

// Returns a fixed text when nothing was thrown, so a missing error fails the comparison with a
// readable message.
std::string offlineErrorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(UnifiedBatchLayout, WindowsOf15SecondsOverlapByTwo) {
    const velora::UnifiedBatchLayout layout{velora::UnifiedConfig::defaultConfig()};
    // 15 s are 240000 samples, or 187.5 encoder frames of 1280. Only whole frames count, so a
    // window is 187 × 1280 = 239360 samples. The overlap is 25 frames and the stride the other
    // 162.
    EXPECT_EQ(layout.framesPerWindow(), 187);
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
    // A further window starts only when the one before stops short of the end. The second reaches
    // 207360 + 239360 = 446720, so one sample more calls for a third.
    const std::pair<std::int64_t, std::vector<std::int64_t>> rows[] = {
        {0, {}},
        {-5, {}},
        {1, {0}},
        {239360, {0}},
        {239361, {0, 207360}},
        {240000, {0, 207360}},
        {446720, {0, 207360}},
        {446721, {0, 207360, 414720}},
    };
    for (const auto& [samples, starts] : rows) EXPECT_EQ(layout.chunkStarts(samples), starts) << samples;
    velora::UnifiedConfig tiny = velora::UnifiedConfig::defaultConfig();
    tiny.sampleRate = 0;  // a window of nothing: one start, not an endless list
    EXPECT_EQ(velora::UnifiedBatchLayout{tiny}.chunkStarts(10), std::vector<std::int64_t>{0});
}

TEST(UnifiedAsrManager, ARecordingIsDecodedInFreshWindowsAndMergedAtTheOverlap) {
    // Frame 170 lies in the overlap of windows 0 (local 170) and 1 (local 8);
    // frame 350 only in window 2 (frames 324 … 374).
    OfflineFixture f(OfflineTokens{{10, 100}, {170, 101}, {350, 102}});
    f.load();
    const auto result = f.recogniser.transcribeWithTimings(offlineTone(480000));
    EXPECT_EQ(result.text, "a hello end");
    // The last window starts at 414720 and has 65280 samples left: 65280 / 160 = 408 mel frames,
    // or 51 encoder frames.
    EXPECT_EQ(f.melLengths(), (std::vector<std::int64_t>{1496, 1496, 408}));
    EXPECT_EQ(f.windowStartsFresh().size(), 3u);
    // Windows 0 and 1 both decode token 101 at global frame 170, yet the merge keeps it once.
    ASSERT_EQ(result.tokenTimings.size(), 3u);
    EXPECT_EQ(result.tokenTimings[1].tokenId, 101);
    EXPECT_EQ(result.tokenTimings[1].token, " hello");
    EXPECT_DOUBLE_EQ(result.tokenTimings[1].startTime, 170 * 0.08);
    EXPECT_DOUBLE_EQ(result.tokenTimings[2].startTime, 350 * 0.08);
    f.windows = 0;  // the scripted encoder numbers windows from the first again
    EXPECT_EQ(f.recogniser.transcribe(offlineTone(480000)), "a hello end");
}

TEST(UnifiedAsrManager, TimingsShareAFrameAndStopAtTheClipEnd) {
    {
        OfflineFixture f(OfflineTokens{{10, 100}, {10, 103}});
        f.load();
        const auto timings = f.recogniser.transcribeWithTimings(offlineTone(40000)).tokenTimings;
        ASSERT_EQ(timings.size(), 2u);
        // Two tokens in frame 10 both start at 10 × 0.08 s. The first ends where the second
        // starts, so it has no duration, and the last one runs for a single frame.
        EXPECT_DOUBLE_EQ(timings[0].startTime, 0.8);
        EXPECT_DOUBLE_EQ(timings[0].endTime, 0.8);
        EXPECT_DOUBLE_EQ(timings[1].startTime, 0.8);
        EXPECT_DOUBLE_EQ(timings[1].endTime, 0.88);
    }
    {
        // 12000 samples end at 0.75 s, inside frame 9.
        OfflineFixture f(OfflineTokens{{9, 100}});
        f.load();
        // Frame 9 spans 0.72 s to 0.80 s, so the end is cut to the clip's 0.75 s. The 75 mel
        // frames round up to 10 encoder frames, which is why frame 9 is decoded at all.
        const auto timings = f.recogniser.transcribeWithTimings(offlineTone(12000)).tokenTimings;
        ASSERT_EQ(timings.size(), 1u);
        EXPECT_DOUBLE_EQ(timings[0].startTime, 0.72);
        EXPECT_DOUBLE_EQ(timings[0].endTime, 0.75);
    }
}

TEST(UnifiedAsrManager, EncoderLengthsOutsideTheOutputAreHeldToIt) {
    const std::pair<OfflineEncoderMode, std::string> rows[] = {
        {OfflineEncoderMode::lengthPastOutput, "hello"},  // frame 187 decodes, nothing past 188
        {OfflineEncoderMode::negativeLength, ""},
    };
    // 200000 samples alone would give 157 valid frames. Frame 187 is reached only because the
    // reported 500 is used and then cut to the 188 frames of the array; a negative length counts
    // as none.
    for (const auto& [mode, text] : rows) {
        OfflineFixture f(OfflineTokens{{187, 101}}, mode);
        f.load();
        EXPECT_EQ(f.recogniser.transcribe(offlineTone(200000)), text);
    }
}

TEST(UnifiedAsrManager, FinishTranscribesTheBufferAndKeepsItWhenThatFails) {
    OfflineFixture f(OfflineTokens{{3, 100}});
    f.load();
    std::vector<std::string> heard;
    f.recogniser.setPartialTranscriptCallback([&](const std::string& text) { heard.push_back(text); });
    f.recogniser.appendAudio(offlineBuffer(offlineTone(16000)));
    f.recogniser.processBufferedAudio();
    EXPECT_EQ(f.recogniser.getPartialTranscript(), "");
    // Processing buffered audio runs no model here: the whole decode waits for finish().
    EXPECT_EQ(f.encoderModel->predictionCount(), 0);
    EXPECT_EQ(f.recogniser.finish(), "a");
    EXPECT_EQ(f.recogniser.getPartialTranscript(), "a");
    // The callback fires once, with the finished text, and the buffer is emptied after success.
    EXPECT_EQ(heard, std::vector<std::string>{"a"});
    EXPECT_EQ(f.recogniser.bufferedSampleCount(), 0u);
    f.recogniser.reset();
    EXPECT_EQ(f.recogniser.getPartialTranscript(), "");

    OfflineFixture broken(OfflineTokens{{3, 100}}, OfflineEncoderMode::noOutput);
    broken.load();
    broken.recogniser.appendAudio(offlineBuffer(offlineTone(16000)));
    EXPECT_EQ(offlineErrorText([&] { broken.recogniser.finish(); }),
              "ASR processing failed: Unified encoder failed to produce output");
    // A failed finish() leaves the samples in place and the partial transcript untouched, so the
    // audio is not lost with the error.
    EXPECT_EQ(broken.recogniser.bufferedSampleCount(), 16000u);
    EXPECT_EQ(broken.recogniser.getPartialTranscript(), "");
}

TEST(UnifiedAsrManager, NoSamplesDecodeNoWindowAndNoModelsMeanNotInitialized) {
    OfflineFixture f(OfflineTokens{});
    EXPECT_EQ(offlineErrorText([&] { f.recogniser.transcribe(offlineTone(100)); }),
              "AsrManager not initialized. Call initialize() first.");
    EXPECT_EQ(offlineErrorText([&] { f.recogniser.finish(); }), "AsrManager not initialized. Call initialize() first.");
    f.load();
    // Empty input returns before the encoder runs, but only once models are loaded.
    EXPECT_EQ(f.recogniser.transcribe({}), "");
    EXPECT_EQ(f.encoderModel->predictionCount(), 0);
    EXPECT_EQ(f.recogniser.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    // cleanup() puts the recogniser back in its unloaded state, and a later load() makes it usable
    // again.
    f.recogniser.cleanup();
    EXPECT_EQ(offlineErrorText([&] { f.recogniser.transcribe(offlineTone(100)); }),
              "AsrManager not initialized. Call initialize() first.");
    f.load();
    EXPECT_EQ(f.recogniser.transcribe({}), "");
}

}  // namespace
