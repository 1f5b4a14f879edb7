/*
 * Checks the synthesis steps as plain functions on small vectors, then the whole chain over two
 * scripted models. Ids go to the text model, its durations become frame counts, and its features
 * are repeated once per frame. They reach the acoustic model together with seeded noise of 600
 * samples per frame. The echo model returns that noise as audio, so the expected samples can be
 * computed with noise(). The recorded predictions show what a model was fed or, when empty, that a
 * check stopped the chain before it.
 */
#include "velora/tts/moravo/Pipeline/MoravoSynthesizer.h"

#include "MoravoFixtures.h"
#include "velora/tts/moravo/MoravoError.h"
#include "velora/tts/shared/TtsBufferPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace synth = MoravoSynthesizer;

// The whole message is compared here, so a changed number or shape in the text fails the test just
// as a wrong kind does.
void expectMoravoSynthError(const std::function<void()>& action, MoravoError::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const MoravoError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()), text);
    }
}

// The tests that use this depend on the number of ids alone, so one repeated value will do.
std::vector<std::int32_t> moravoSynthIds(std::size_t count) {
    return std::vector<std::int32_t>(count, 5);
}

TEST(MoravoSynthesizerMathTests, FrameCountsRoundTiesToEvenWithAtLeastOneFrame) {
    struct Case {
        float speed;
        std::vector<std::int64_t> counts;
    };
    // Each duration is divided by the speed, rounded, then raised to at least 1. At speed 1, 2.5
    // is a tie and goes to the even 2, while 1.5 also goes to 2. At speed 0.5, 3.49 becomes 6.98
    // and gives 7. At speed 2, 0.4 becomes 0.2, rounds to 0 and is raised to 1.
    const std::vector<float> durations = {0.4F, 1.5F, 2.5F, 3.49F};
    for (const auto& entry : {Case{1.0F, {1, 2, 2, 3}}, Case{0.5F, {1, 3, 5, 7}}, Case{2.0F, {1, 1, 1, 2}}}) {
        EXPECT_EQ(synth::frameCounts(durations, entry.speed), entry.counts) << "speed " << entry.speed;
    }
    // The tie 0.5 rounds to the even 0, so all three values here reach the lower bound of one
    // frame.
    EXPECT_EQ(synth::frameCounts({0.5F, -3.0F, 0.0F}, 1.0F), (std::vector<std::int64_t>{1, 1, 1}));
}

TEST(MoravoSynthesizerMathTests, DurationsWithoutAFrameCountAreRejected) {
    // 1e19 is finite but above the largest 64-bit integer, about 9.22e18. A test for infinity and
    // NaN alone would let it reach a conversion whose result is undefined.
    for (const float duration : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                 1e19F, std::numeric_limits<float>::max()}) {
        try {
            synth::frameCounts({1.0F, duration}, 1.0F);
            ADD_FAILURE() << "accepted " << duration;
        } catch (const MoravoError& error) {
            EXPECT_EQ(error.kind(), MoravoError::Kind::predictionFailed);
            EXPECT_NE(std::string(error.what()).find("'duration'"), std::string::npos) << error.what();
        }
    }
    // A tiny speed makes an ordinary duration overflow too.
    EXPECT_THROW(synth::frameCounts({3.0F}, 1e-38F), MoravoError);
}

TEST(MoravoSynthesizerMathTests, ExpandRepeatsEachPhonemeWithinItsChannel) {
    // Values lie channel by channel: {1, 2} is the first channel and {3, 4} the second. Counts {2,
    // 1} repeat the first phoneme twice and the second once, giving 1, 1, 2 and then 3, 3, 4.
    // Repeating without regard to channels would mix the two rows.
    EXPECT_EQ(synth::expand({1, 2, 3, 4}, 2, {2, 1}), (std::vector<float>{1, 1, 2, 3, 3, 4}));
    EXPECT_EQ(synth::expand({7, 8}, 1, {1, 3}), (std::vector<float>{7, 8, 8, 8}));
}

TEST(MoravoSynthesizerMathTests, NoiseFollowsTheSeededReferenceStream) {
    const auto one = synth::noise(1, 4);
    // These numbers pin the stream itself, so a change of generator or of draw order fails here.
    // The small tolerance allows for math libraries that differ in the last digits.
    const std::vector<float> expectedOne = {-0.0282498F, -1.0656177F, -0.2279195F, 0.0830942F};
    for (std::size_t i = 0; i < expectedOne.size(); ++i) EXPECT_NEAR(one[i], expectedOne[i], 1e-6) << i;
    const auto zero = synth::noise(0, 2);
    EXPECT_NEAR(zero[0], 1.2786335F, 1e-6);
    EXPECT_NEAR(zero[1], 0.2143410F, 1e-6);
    // Seed 0 is not a stream of its own: it gives the same samples as this constant.
    EXPECT_EQ(synth::noise(0, 64), synth::noise(0x9E3779B97F4A7C15ULL, 64));
    // Values are made in pairs, so three samples need two pairs and the fourth value is dropped.
    // The first three must equal those of the longer run.
    const auto odd = synth::noise(1, 3);
    ASSERT_EQ(odd.size(), 3U);
    EXPECT_EQ(odd[2], one[2]) << "an odd count keeps the cosine of the last pair";
    EXPECT_NE(synth::noise(2, 4), one);
}

TEST(MoravoSynthesizerMathTests, SpeedTextsAreShortest) {
    EXPECT_EQ(synth::describeSpeed(0.0F), "0.0");
    EXPECT_EQ(synth::describeSpeed(-1.5F), "-1.5");
    EXPECT_EQ(synth::describeSpeed(std::nanf("")), "nan");
    // Widened to double, 0.1F would print as 0.10000000149011612. The shortest text that still
    // reads back as the same float is 0.1, and whole numbers keep their ".0".
    EXPECT_EQ(synth::describeSpeed(0.1F), "0.1");
}

TEST(MoravoSynthesizerTests, ScriptedChainFeedsFramesAndNoiseToTheAcousticModel) {
    auto text = moravotest::scriptedText();
    auto acoustic = moravotest::echoAcoustic();
    // The scripted text model gives two frames per id unless told otherwise, so 4 ids make 8
    // frames and 8 * 600 = 4800 samples.
    const auto samples = synth::synthesize({0, 5, 6, 0}, 1.0F, 1, *text, *acoustic);

    const auto textCalls = text->recordedPredictions();
    ASSERT_EQ(textCalls.size(), 1U);
    const auto& ids = textCalls[0].inputs.at("input_ids");
    EXPECT_EQ(ids.dataType, coreml::MLMultiArrayDataType::int32);
    EXPECT_EQ(ids.shape, (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(ids.values, (std::vector<double>{0, 5, 6, 0}));

    const auto acousticCalls = acoustic->recordedPredictions();
    ASSERT_EQ(acousticCalls.size(), 1U);
    const auto& en = acousticCalls[0].inputs.at("en");
    EXPECT_EQ(en.shape, (std::vector<std::int64_t>{1, 224, 8}));
    // Every value in a channel equals the channel's index, stored at c * 8 + f. Had frames and
    // channels been swapped, the value would change along f and the first row would already fail.
    for (std::size_t c = 0; c < 224; ++c) {
        for (std::size_t f = 0; f < 8; ++f) ASSERT_EQ(en.values[c * 8 + f], static_cast<double>(c)) << c << "," << f;
    }
    EXPECT_EQ(acousticCalls[0].inputs.at("asr").shape, (std::vector<std::int64_t>{1, 512, 8}));
    const auto& noiseInput = acousticCalls[0].inputs.at("noise");
    EXPECT_EQ(noiseInput.shape, (std::vector<std::int64_t>{1, 1, 4800}));
    const auto reference = synth::noise(1, 4800);
    ASSERT_EQ(samples.size(), 4800U);
    // Exact equality is right here: the echo model hands back its noise input, and both sides come
    // from the same function with seed 1.
    EXPECT_EQ(samples, reference);
    for (std::size_t i = 0; i < 4800; ++i) ASSERT_EQ(noiseInput.values[i], static_cast<double>(reference[i])) << i;
}

TEST(MoravoSynthesizerTests, IdCountAndSpeedAreCheckedBeforeAnyModel) {
    auto text = moravotest::scriptedText();
    auto acoustic = moravotest::echoAcoustic();
    // 2 and 513 lie just outside the accepted range on either side; its two ends, 3 and 512, are
    // shown to work at the end of this test.
    for (const std::size_t count : {std::size_t{2}, std::size_t{513}}) {
        expectMoravoSynthError([&] { synth::synthesize(moravoSynthIds(count), 1.0F, 1, *text, *acoustic); },
                               MoravoError::Kind::inputProcessingFailed,
                               "Moravo input processing failed: token count " + std::to_string(count) +
                                   " out of range (3...512)");
    }
    struct SpeedCase {
        float speed;
        std::string shown;
    };
    // NaN makes every ordered comparison false, so a check written as speed <= 0 would let it
    // through. The condition has to demand speed > 0.
    for (const auto& entry : {SpeedCase{0.0F, "0.0"}, SpeedCase{-1.5F, "-1.5"}, SpeedCase{std::nanf(""), "nan"}}) {
        expectMoravoSynthError([&] { synth::synthesize(moravoSynthIds(4), entry.speed, 1, *text, *acoustic); },
                               MoravoError::Kind::inputProcessingFailed,
                               "Moravo input processing failed: speed must be > 0, got " + entry.shown);
    }
    // None of the five refused calls may have run the text model, which would be wasted work on
    // input known to be bad.
    EXPECT_TRUE(text->recordedPredictions().empty());
    // One frame per id keeps the longest input at 512 frames, well below the frame limit, so only
    // the id count is on trial.
    auto quickText = moravotest::scriptedText({.duration = [](std::int64_t) { return 1.0F; }});
    EXPECT_EQ(synth::synthesize(moravoSynthIds(3), 1.0F, 1, *quickText, *acoustic).size(), 3U * 600U);
    EXPECT_EQ(synth::synthesize(moravoSynthIds(512), 1.0F, 1, *quickText, *acoustic).size(), 512U * 600U);
}

TEST(MoravoSynthesizerTests, MalformedTextOutputsAreNamed) {
    struct Case {
        moravotest::TextScript script;
        std::string text;
    };
    // Each script spoils one thing and leaves the rest valid, so the message can be tied to that
    // output. With 7 ids the expected shape is 224 by 7, and the transposed script offers 7 by
    // 224.
    const std::vector<Case> cases = {
        {{.transposedD = true}, "Moravo CoreML prediction failed: output 'd' has shape [1, 7, 224], expected 224\u00D77"},
        {{.dType = coreml::MLMultiArrayDataType::float16}, "Moravo CoreML prediction failed: output 'd' is not float32"},
        {{.omitAsr = true}, "Moravo CoreML prediction failed: missing output 'asr_tok'"},
    };
    auto acoustic = moravotest::echoAcoustic();
    for (const auto& entry : cases) {
        auto text = moravotest::scriptedText(entry.script);
        expectMoravoSynthError([&] { synth::synthesize(moravoSynthIds(7), 1.0F, 1, *text, *acoustic); },
                               MoravoError::Kind::predictionFailed, entry.text);
    }
    // One acoustic model serves all cases, so an empty record shows that each malformed output was
    // caught before it was used.
    EXPECT_TRUE(acoustic->recordedPredictions().empty());
}

TEST(MoravoSynthesizerTests, StridedFeaturesAreReadThroughTheirStrides) {
    // The features come with gaps between rows. Reading them as one dense block would take
    // elements from the wrong place, and a channel would no longer hold its own index throughout.
    auto text = moravotest::scriptedText({.stridedD = true});
    auto acoustic = moravotest::echoAcoustic();
    synth::synthesize(moravoSynthIds(5), 1.0F, 3, *text, *acoustic);
    const auto calls = acoustic->recordedPredictions();
    ASSERT_EQ(calls.size(), 1U);
    const auto& en = calls[0].inputs.at("en");
    // 5 ids at two frames each give the 10 frames in the last dimension.
    ASSERT_EQ(en.shape, (std::vector<std::int64_t>{1, 224, 10}));
    for (std::size_t c = 0; c < 224; ++c) {
        for (std::size_t f = 0; f < 10; ++f) ASSERT_EQ(en.values[c * 10 + f], static_cast<double>(c)) << c << "," << f;
    }
}

TEST(MoravoSynthesizerTests, FrameLimitIsCheckedBeforeTheAcousticModel) {
    auto acoustic = moravotest::echoAcoustic();
    // 4 ids: 1000 frames each is exactly the limit; one more frame is over it.
    auto atLimit = moravotest::scriptedText({.duration = [](std::int64_t) { return 1000.0F; }});
    // 4 * 1000 = 4000 frames are allowed and give 4000 * 600 = 2,400,000 samples. The limit itself
    // must pass, so the comparison has to be "greater than".
    EXPECT_EQ(synth::synthesize(moravoSynthIds(4), 1.0F, 1, *atLimit, *acoustic).size(), 2'400'000U);
    auto over = moravotest::scriptedText(
        {.duration = [](std::int64_t t) { return t == 0 ? 1001.0F : 1000.0F; }});
    expectMoravoSynthError([&] { synth::synthesize(moravoSynthIds(4), 1.0F, 1, *over, *acoustic); },
                           MoravoError::Kind::durationOverflow,
                           "Predicted duration 4001 frames exceeds the model limit (4000); shorten the input.");
    // Each count of 4e18 fits in 64 bits, but three of them make 1.2e19, which does not. The total
    // must be checked while it is being added up, or it could wrap to a value that looks allowed.
    // Only the kind is compared, as no exact total can be named.
    auto huge = moravotest::scriptedText({.duration = [](std::int64_t) { return 4e18F; }});
    try {
        synth::synthesize(moravoSynthIds(4), 1.0F, 1, *huge, *acoustic);
        ADD_FAILURE() << "huge durations accepted";
    } catch (const MoravoError& error) {
        EXPECT_EQ(error.kind(), MoravoError::Kind::durationOverflow) << error.what();
    }
    // The single call belongs to the input at the limit; both oversized inputs stopped earlier.
    EXPECT_EQ(acoustic->recordedPredictions().size(), 1U);
}

// Chunks in a row over one pool, longer then shorter, dense and strided audio,
// each kept while the next runs: every one sees the inputs and gives the
// samples of a chunk made in fresh memory.
TEST(MoravoSynthesizerTests, ChunksOverOnePoolMatchChunksInFreshMemory) {
    struct Case {
        std::size_t ids;
        float duration;
        std::uint64_t seed;
        bool stridedAudio;
    };
    // The order matters. The long first chunk leaves large buffers behind, the 5-id chunk then
    // needs far less, and leftovers past its end would show up in its inputs. The last case
    // repeats the first after the pool has served other sizes and strided audio.
    const std::vector<Case> cases = {
        {300, 3.0F, 7, false}, {5, 1.0F, 8, false}, {120, 2.0F, 9, true}, {4, 2.0F, 10, true}, {300, 3.0F, 7, false},
    };
    const auto pool = std::make_shared<TtsBufferPool>();
    // Holding every chunk keeps its audio in use while later ones run, so memory handed out twice
    // would change samples already stored here.
    std::vector<synth::ChunkAudio> kept;
    std::vector<std::vector<float>> expected;
    for (const auto& entry : cases) {
        // Durations alternate by phoneme, so a misplaced row or count changes the result. For 300
        // ids at 3 and 4 frames that is 1050 frames, or 630,000 noise samples and 2,520,000 bytes.
        const moravotest::TextScript script{.duration = [entry](std::int64_t t) {
            return entry.duration + static_cast<float>(t % 2);
        }};
        auto pooledText = moravotest::scriptedText(script);
        auto pooledAcoustic = moravotest::echoAcoustic(entry.stridedAudio);
        kept.push_back(
            synth::synthesizeChunk(moravoSynthIds(entry.ids), 1.0F, entry.seed, *pooledText, *pooledAcoustic, pool));
        auto freshText = moravotest::scriptedText(script);
        // The reference run returns dense audio even where the pooled one is strided, so both
        // layouts must end as the same samples.
        auto freshAcoustic = moravotest::echoAcoustic();
        expected.push_back(synth::synthesize(moravoSynthIds(entry.ids), 1.0F, entry.seed, *freshText, *freshAcoustic));

        const auto pooledCalls = pooledAcoustic->recordedPredictions();
        const auto freshCalls = freshAcoustic->recordedPredictions();
        ASSERT_EQ(pooledCalls.size(), 1U);
        ASSERT_EQ(freshCalls.size(), 1U);
        for (const char* name : {"en", "asr", "noise"}) {
            EXPECT_EQ(pooledCalls[0].inputs.at(name).values, freshCalls[0].inputs.at(name).values)
                << name << " of the chunk of " << entry.ids << " ids";
            EXPECT_EQ(pooledCalls[0].inputs.at(name).shape, freshCalls[0].inputs.at(name).shape) << name;
        }
    }
    // The comparison waits until all chunks have run. Done inside the loop, it would miss a later
    // chunk overwriting an earlier one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<float> samples(kept[i].samples.begin(), kept[i].samples.end());
        EXPECT_EQ(samples, expected[i]) << "chunk " << i;
    }
    // The chunks are let go before the pool is measured, so audio still held by this test plays no
    // part in the figure.
    kept.clear();
    // 300 ids of 3 and 4 frames: the noise alone is over 2 MB.
    EXPECT_GE(pool->keptBytes(), std::size_t{2} << 20) << "the chunks' large inputs are kept for the next";
}

}  // namespace
}  // namespace velora
