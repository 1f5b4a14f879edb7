/*
 * Runs the live recogniser over scripted models, so that each decoded token can be traced to one
 * frame of the stream. Appended audio is cut into overlapping windows; a window's newest frames
 * are held back as right context and decoded by a later window, or by finish(). The windower is
 * tested alone first, then the recogniser's transcript, timings, callbacks and errors, and last
 * vocabulary boosting, which holds tokens back in segments. One encoder frame stands for 1280
 * samples, or 0.08 s at 16 kHz, and most numbers below follow from that. Models must be loaded
 * before audio is processed, and after finish() only reset() starts a new stream.
 */
#include "velora/asr/parakeet/unified/StreamingUnifiedAsrManager.h"

#include "UnifiedTestModels.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/TokenizerFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CtcSpottingFixtures.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace ut = velora::unifiedtest;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using velora::StreamingUnifiedAsrManager;
using velora::TokenTiming;
using velora::UnifiedConfig;
using Plan = velora::UnifiedStreamingWindower::Plan;

constexpr std::int64_t liveBlank = 1024;

// A live recogniser over scripted models. Encoder call k gives 96 frames whose
// channel 0 holds 2000 + 1000 × k + t (t the window's frame), a value no other
// frame has, and mel_length ÷ 8 valid frames; the joint network emits that
// value as the token once per frame, so every decoded frame gives exactly one
// token, timed at its global frame. Every id from 2000 on reads "▁t".
struct LiveFixture {
    explicit LiveFixture(UnifiedConfig preset = UnifiedConfig::defaultConfig())
        : config(withSmallState(preset)),
          decoderModel(ut::scriptedDecoder(config)),
          jointModel(ut::scriptedJoint([](std::int64_t value, std::int64_t last) {
              // The first look at a frame sees a new value and emits it. On the second look that
              // value is the last token, so the blank comes back and decoding moves to the next
              // frame.
              return value == last ? liveBlank : value;
          })),
          encoderModel(makeEncoder()),
          recogniser(std::nullopt, config, velora::UnifiedEncoderPrecision::int8,
                     [this](const fs::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
                         const std::string name = bundle.filename().string();
                         // The prefix includes the context suffix of the chosen preset, so an
                         // encoder asked for with another suffix would get the joint model here
                         // and fail.
                         if (name.starts_with("parakeet_unified_encoder_streaming_" + config.contextSuffix())) return encoderModel;
                         if (name == "parakeet_unified_decoder.mlmodelc") return decoderModel;
                         return jointModel;
                     }) {
        std::ofstream vocab(folder.path() / "vocab.json");
        vocab << "{";
        // Ids up to 39999 cover encoder calls 0 to 37, as call 37 ends at 2000 + 37000 + 95 =
        // 39095. A test with more calls needs a longer vocabulary.
        for (int id = 2000; id < 40000; ++id) vocab << (id > 2000 ? ", " : "") << '"' << id << R"(": "\u2581t")";
        vocab << "}";
    }

    static UnifiedConfig withSmallState(UnifiedConfig preset) {
        // The state is shrunk before the decoder model and the recogniser are built, so both see
        // the same size.
        preset.decoderHidden = 3;
        return preset;
    }

    std::shared_ptr<coreml::test::ScriptedModel> makeEncoder() {
        coreml::MLModelDescription description;
        // The shape is that of a full window: 122880 samples ÷ 160 + 1 = 769 mel frames.
        description.inputDescriptionsByName["mel"] =
            coreml::test::arrayFeature("mel", {1, 128, config.windowSamples() / 160 + 1});
        description.inputDescriptionsByName["mel_length"] =
            coreml::test::arrayFeature("mel_length", {1}, MLMultiArrayDataType::int32);
        coreml::test::ScriptedModel::Options options;
        options.strict = true;
        return std::make_shared<coreml::test::ScriptedModel>(
            description,
            [this](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                // The call is counted before it may fail, so failed calls show up in the count
                // too.
                const std::int64_t call = calls++;
                if (failFromCall >= 0 && call >= failFromCall) throw std::runtime_error("encoder failed");
                const auto melLength = inputs.featureValue("mel_length")->multiArrayValue()->value(0);
                auto encoded = MLMultiArray::make({1, 2, 96}, MLMultiArrayDataType::float32);
                // The first 96 floats of the 1 × 2 × 96 array are channel 0. The values stay far
                // below the point where float can no longer hold whole numbers exactly.
                for (std::int64_t t = 0; t < 96; ++t) encoded->data<float>()[t] = float(2000 + 1000 * call + t);
                return coreml::test::ScriptedModel::Outputs{
                    {"encoder", encoded},
                    {"encoder_length", coreml::test::makeArray({1}, {std::floor(melLength / 8)}, MLMultiArrayDataType::int32)}};
            },
            options);
    }

    void load() { recogniser.loadModels(folder.path()); }

    void append(std::size_t count) {
        std::vector<float> samples(count);
        // The phase goes on from the samples already appended, so the signal is the same however a
        // test cuts it into pieces.
        for (std::size_t i = 0; i < count; ++i) samples[i] = 0.1f * float(std::sin(0.01 * double(appended + i)));
        appended += count;
        auto pcm = platform::audio::PCMBuffer::make(
            *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false),
            static_cast<std::uint32_t>(count));
        std::copy(samples.begin(), samples.end(), pcm->floatChannelData(0));
        pcm->setFrameLength(static_cast<std::uint32_t>(count));
        recogniser.appendAudio(*pcm);
    }

    // The global frames of the timings handed out since the last call.
    std::vector<std::int64_t> decodedFrames() {
        std::vector<std::int64_t> frames;
        // Start times are multiples of 0.08 s held as doubles; rounding gives the whole frame
        // number back, such as 0.96 ÷ 0.08 = 12. Asking for the timings also removes them from the
        // recogniser.
        for (const auto& timing : recogniser.consumeTokenTimings()) frames.push_back(std::llround(timing.startTime / 0.08));
        return frames;
    }

    // Members are built in this order, and the models need the config first. The recogniser stands
    // last, so it is destroyed before the models, the call counter and the folder it works with.
    UnifiedConfig config;
    std::atomic<std::int64_t> calls{0};
    std::int64_t failFromCall = -1;  // encoder calls from this one on throw
    std::size_t appended = 0;
    coreml::testing::TemporaryFolder folder;
    std::shared_ptr<coreml::test::ScriptedModel> decoderModel;
    std::shared_ptr<coreml::test::ScriptedModel> jointModel;
    std::shared_ptr<coreml::test::ScriptedModel> encoderModel;
    StreamingUnifiedAsrManager recogniser;
};

// Both ends are included, so liveRange(0, 12) has 13 frames.
std::vector<std::int64_t> liveRange(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> frames;
    for (std::int64_t f = first; f <= last; ++f) frames.push_back(f);
    return frames;
}

// Returns the message of the exception, or a fixed text if none was thrown, so that a missing
// error shows up as a failed comparison.
std::string liveErrorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(UnifiedStreamingWindower, WindowsEndOneChunkApartAndTheFinalOneTakesTheRest) {
    velora::UnifiedStreamingWindower windower{UnifiedConfig::defaultConfig()};
    EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
    // A plan holds the start sample, the end sample, the start frame and the number of frames held
    // back. The first window needs 13 frames to decode and 13 of right context: 26 × 1280 = 33280
    // samples.
    EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
    EXPECT_EQ(windower.nextWindow(49919, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(49920, false), (Plan{0, 49920, 0, 13}));
    // Jumps to the end of the window before last, so that the next one ends at 116480 + 16640 =
    // 133120. A window spans at most 122880 samples, so it starts at 10240, which is frame 8.
    windower.consumedSamples = 116480;
    EXPECT_EQ(windower.nextWindow(133120, false), (Plan{10240, 133120, 8, 13}));
    // Final with more than a chunk: an ordinary window first, then the final one.
    EXPECT_EQ(windower.nextWindow(150000, true), (Plan{26880, 149760, 21, 13}));
    // 150000 − 122880 = 27120 is not on a frame boundary, so the start moves up to the next one,
    // 22 × 1280 = 28160. Nothing is held back in the final window.
    EXPECT_EQ(windower.nextWindow(150000, true), (Plan{28160, 150000, 22, 0}));
    EXPECT_EQ(windower.nextWindow(150000, true), std::nullopt);
    // Once the final window has been given out, no amount of further audio brings another one.
    EXPECT_EQ(windower.nextWindow(900000, false), std::nullopt);

    velora::UnifiedStreamingWindower fast{UnifiedConfig::latency640ms()};
    EXPECT_EQ(fast.nextWindow(10239, false), std::nullopt);
    // Here the first window has 8 frames, one of them held back, and later windows end 7 frames,
    // or 8960 samples, apart.
    EXPECT_EQ(fast.nextWindow(10240, false), (Plan{0, 10240, 0, 1}));
    EXPECT_EQ(fast.nextWindow(19199, false), std::nullopt);
    EXPECT_EQ(fast.nextWindow(19200, false), (Plan{0, 19200, 0, 1}));

    velora::UnifiedStreamingWindower empty{UnifiedConfig::defaultConfig()};
    EXPECT_EQ(empty.nextWindow(0, true), std::nullopt);
    velora::UnifiedStreamingWindower exact{UnifiedConfig::defaultConfig()};
    ASSERT_TRUE(exact.nextWindow(33280, false));
    // No new sample has arrived, yet the same range is planned again, now with 0 frames held back.
    // Without this window the last 13 frames would never be decoded.
    EXPECT_EQ(exact.nextWindow(33280, true), (Plan{0, 33280, 0, 0}));

    // A chunk of no frames never advances: no endless windows, only the final one.
    UnifiedConfig still = UnifiedConfig::defaultConfig();
    still.chunkFrames = 0;
    velora::UnifiedStreamingWindower stuck{still};
    ASSERT_TRUE(stuck.nextWindow(20000, false));
    EXPECT_EQ(stuck.nextWindow(20000, false), std::nullopt);
    EXPECT_EQ(stuck.nextWindow(20000, true), (Plan{0, 20000, 0, 0}));
}

TEST(StreamingUnifiedAsrManager, ChunksDecodeOnceTheirRightContextHasArrived) {
    LiveFixture f;
    f.load();
    // One sample short of the first window, so the encoder must not run yet.
    f.append(33279);
    f.recogniser.processBufferedAudio();
    EXPECT_EQ(f.calls.load(), 0);
    EXPECT_TRUE(f.decodedFrames().empty());
    f.append(1);
    f.recogniser.processBufferedAudio();
    // The window has 26 valid frames, but 13 to 25 are still waiting for audio to their right.
    EXPECT_EQ(f.decodedFrames(), liveRange(0, 12));
    EXPECT_TRUE(f.decodedFrames().empty());  // handed out once
    f.append(16640);
    f.recogniser.processBufferedAudio();
    EXPECT_EQ(f.decodedFrames(), liveRange(13, 25));
    f.append(16640 * 5);  // windows ending at 66560 … 133120
    f.recogniser.processBufferedAudio();
    // Five windows of 13 frames each give 65 frames, with none missing or repeated where two
    // windows meet.
    EXPECT_EQ(f.decodedFrames(), liveRange(26, 90));
    EXPECT_EQ(f.calls.load(), 7);
    // The retained audio is one window: the next starts at or after 133120 − 122880.
    EXPECT_EQ(f.recogniser.samplesGlobalStart(), 10240);
    EXPECT_EQ(f.recogniser.retainedSampleCount(), 122880u);

    // The last window ended at the last sample: finish decodes its held-back frames.
    const std::string text = f.recogniser.finish();
    // 133120 samples are 104 frames, numbered 0 to 103, and 91 is the first that no window has
    // decoded yet.
    EXPECT_EQ(f.decodedFrames(), liveRange(91, 103));
    EXPECT_EQ(f.calls.load(), 8);
    std::string expected;
    for (int i = 0; i < 104; ++i) expected += i ? " t" : "t";
    EXPECT_EQ(text, expected);
    // A second finish plans nothing; later audio waits for reset().
    EXPECT_EQ(f.recogniser.finish(), expected);
    // Enough audio for several windows, so the unchanged call count shows that the finished stream
    // ignores it.
    f.append(50000);
    f.recogniser.processBufferedAudio();
    EXPECT_EQ(f.calls.load(), 8);
    EXPECT_EQ(f.recogniser.getPartialTranscript(), expected);

    f.recogniser.reset();
    EXPECT_EQ(f.recogniser.getPartialTranscript(), "");
    f.append(33280);
    f.recogniser.processBufferedAudio();
    // After reset() the frame numbers start at 0 again, and the models need no second load.
    EXPECT_EQ(f.decodedFrames(), liveRange(0, 12));
}

TEST(StreamingUnifiedAsrManager, WordTimingsAndCallbacksFollowTheDecodedTokens) {
    LiveFixture f;
    f.load();
    std::vector<std::string> heard;
    f.recogniser.setPartialTranscriptCallback([&](const std::string& text) {
        heard.push_back(text);
        EXPECT_EQ(f.recogniser.getPartialTranscript(), text);  // the lock is not held
    });
    f.append(33280);
    f.recogniser.processBufferedAudio();
    // One callback per processing call, with the whole transcript so far and not just the new
    // words.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], "t t t t t t t t t t t t t");
    const auto words = f.recogniser.consumeWordTimings();
    // The pieces all begin with a word mark, so the 13 tokens make 13 words.
    ASSERT_EQ(words.size(), 13u);
    EXPECT_EQ(words[0].word, "t");
    EXPECT_DOUBLE_EQ(words[12].startTime, 12 * 0.08);
    // Word timings are built from the same store as token timings, so taking the words empties it
    // for both.
    EXPECT_TRUE(f.recogniser.consumeTokenTimings().empty());
}

TEST(StreamingUnifiedAsrManager, WindowsAppliedBeforeAFailingOneAreStillReported) {
    // finish() runs the ordinary windows before its final one, so both entry points meet the
    // failure at the same window.
    for (const bool finishing : {false, true}) {
        SCOPED_TRACE(finishing ? "finish" : "processBufferedAudio");
        LiveFixture f;
        f.load();
        std::vector<std::string> heard;
        f.recogniser.setPartialTranscriptCallback([&](const std::string& text) { heard.push_back(text); });
        f.append(33280);
        f.recogniser.processBufferedAudio();
        ASSERT_EQ(heard.size(), 1u);
        // Two more windows are due; the second one's encoder fails.
        f.failFromCall = 2;
        f.append(16640 * 2);
        const std::string error = liveErrorText([&] {
            if (finishing) {
                f.recogniser.finish();
            } else {
                f.recogniser.processBufferedAudio();
            }
        });
        EXPECT_NE(error.find("encoder failed"), std::string::npos) << error;
        // The callback has to come although the call ends in an exception. Otherwise the listener
        // would miss text that is already part of the transcript.
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[1], f.recogniser.getPartialTranscript());
        // Encoder calls 0 and 1 succeeded with 13 tokens each; call 2 threw and added none.
        EXPECT_EQ(std::count(heard[1].begin(), heard[1].end(), 't'), 26);
    }
}

TEST(StreamingUnifiedAsrManager, FinishWithoutAudioOrModels) {
    LiveFixture f;
    EXPECT_EQ(liveErrorText([&] { f.recogniser.processBufferedAudio(); }),
              "AsrManager not initialized. Call initialize() first.");
    // Finishing needs models even if no audio was appended, so the error comes first and not an
    // empty text.
    EXPECT_EQ(liveErrorText([&] { f.recogniser.finish(); }), "AsrManager not initialized. Call initialize() first.");
    f.load();
    EXPECT_EQ(f.recogniser.finish(), "");
    // An empty stream has no final window, so the encoder is not run on silence or padding.
    EXPECT_EQ(f.calls.load(), 0);
    // The time in the name is the length of the first window: 33280 ÷ 16 = 2080 ms, and 10240 ÷ 16
    // = 640 ms for the faster preset.
    EXPECT_EQ(f.recogniser.displayName(), "Parakeet Unified 0.6B (2080ms)");
    LiveFixture fast(UnifiedConfig::latency640ms());
    EXPECT_EQ(fast.recogniser.displayName(), "Parakeet Unified 0.6B (640ms)");
}

TEST(StreamingUnifiedAsrManager, VocabularySegmentsCutAtTheLastWordStart) {
    auto timings = [](std::vector<std::string> tokens) {
        std::vector<TokenTiming> list;
        for (auto& token : tokens) list.push_back({token, 0, 0, 0, 0});
        return list;
    };
    const auto four = timings({" a", "b", " c", "d"});
    // The last word starts at index 2 with " c", and later tokens might still extend it. The cut
    // therefore keeps " c" and "d" back, unless it is forced, when all 4 tokens go.
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(four, false), 2u);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(four, true), 4u);
    // The only word start is at index 0, so a cut there would make an empty segment; no value
    // means keep waiting.
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings({" a", "b"}), false), std::nullopt);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({}, true), std::nullopt);

    const std::vector<TokenTiming> stream{{" a", 1, 0.9, 0.98, 1}, {" b", 2, 1.2, 1.28, 1}};
    // The segment's audio begins at 1.0 s. The token at 0.9 s lies before it and is dropped, and
    // 1.2 s becomes 0.2 s within the segment.
    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(stream, 1.0);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].tokenId, 2);
    EXPECT_NEAR(local[0].startTime, 0.2, 1e-12);
    EXPECT_NEAR(local[0].endTime, 0.28, 1e-12);
}

// Vocabulary boosting over scripted CTC models, whose calls show when a
// segment went through rescoring.
TEST(StreamingUnifiedAsrManager, BoostedTextWaitsForWholeSegmentsAndFinishForcesTheRest) {
    coreml::testing::TemporaryFolder data;
    velora::testing::ScopedEnvironment environment;
    // The variable must be set before the cache directory is asked for, so that the path built
    // from it lies in the temporary folder.
    environment.set("XDG_DATA_HOME", data.path().string());
    const fs::path ctcFolder = velora::CtcModels::defaultCacheDirectory(velora::CtcModelVariant::ctc110m);
    fs::create_directories(ctcFolder);
    fs::copy_file(velora::testing::ctcFixtureFolder() / "tokenizer.json", ctcFolder / "tokenizer.json");
    auto ctcCalls = std::make_shared<velora::testing::ScriptedCtcCalls>();
    const velora::CustomVocabularyContext vocabulary({velora::CustomVocabularyTerm("Kubernetes")}, 0.7f, -11.0f, 0.52f,
                                                     0.6f, 3);
    auto rescoreCalls = [&] {
        // The scripted models write to this record under the same mutex, so the count is read
        // under it too.
        std::lock_guard lock(ctcCalls->mutex);
        return ctcCalls->audioLengths.size();
    };

    LiveFixture f;
    f.load();
    f.append(33280 + 16640);
    f.recogniser.processBufferedAudio();
    const std::string before = f.recogniser.getPartialTranscript();
    // 26 letters and 25 spaces between them make 51 characters.
    ASSERT_EQ(before.size(), 26u * 2 - 1);  // 26 tokens "t", 2.08 s of text
    f.recogniser.configureVocabularyBoosting(vocabulary,
                                             velora::testing::scriptedCtcModels(velora::testing::ScriptedCtcOptions{}, ctcCalls));
    EXPECT_EQ(f.recogniser.getPartialTranscript(), before);  // joined the transcript unrescored

    // Tokens wait until 15 s of audio has gathered since boosting began; the
    // first segment holds tokens heard before that audio, so it joins unrescored.
    for (int i = 0; i < 14; ++i) f.append(16640);
    f.recogniser.processBufferedAudio();
    EXPECT_EQ(rescoreCalls(), 0u);
    f.append(16640);
    f.recogniser.processBufferedAudio();
    // The first token after boosting began is frame 26, at 2.08 s, but boosting began 3.12 s into
    // the stream, so the audio for that token was not kept.
    EXPECT_EQ(rescoreCalls(), 0u);
    // rfind with position 0 can match only at the start, so this asks whether the text still
    // begins with the earlier transcript.
    EXPECT_EQ(f.recogniser.getPartialTranscript().rfind(before, 0), 0u);

    // The next 15 s make a segment whose tokens all lie in the kept audio.
    for (int i = 0; i < 16; ++i) f.append(16640);
    f.recogniser.processBufferedAudio();
    const std::size_t afterSegment = rescoreCalls();
    EXPECT_GT(afterSegment, 0u);

    // A single chunk is far less than 15 s, so further rescoring calls can come only from finish()
    // forcing the remaining tokens out.
    f.append(16640);
    f.recogniser.finish();
    EXPECT_GT(rescoreCalls(), afterSegment);
    // Text from before boosting was switched on stays as it was, even after later segments have
    // been rescored.
    EXPECT_EQ(f.recogniser.getPartialTranscript().rfind(before, 0), 0u);
}

}  // namespace
