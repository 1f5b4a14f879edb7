/*
 * Pins down the Nemotron3Config presets, their lookup by name, the empty streaming state and the
 * error texts. Tables pair a lookup name with literal expected values, and derived sizes are
 * compared with worked-out numbers instead of being recomputed, so a change to a preset or to a
 * formula shows up. The last tests cover what a new state holds and how an error builds its
 * message.
 */
#include "velora/diarizer/nemotron3/Nemotron3Config.h"
#include "velora/diarizer/nemotron3/Nemotron3Error.h"
#include "velora/diarizer/nemotron3/Nemotron3StreamingState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velora {
namespace {

// One row of the preset table. Lengths are in encoder frames except melFrames, which has 8 for
// each encoder frame; preset points at the static accessor whose result is checked.
struct PresetCase {
    std::string lookupName;
    const Nemotron3Config& (*preset)();
    int chunkLen, rightContext, fifoLen, period;
    std::string fileName;
    std::int64_t encFrames, melFrames, packed;
    double chunkSeconds, latencySeconds;
};

TEST(Nemotron3Config, presetsHaveTheirSizesFilesAndDerivedValues) {
    // Worked for fast128: 128 + 4 = 132 encoder frames, 132 * 8 = 1056 mel frames, 264 + 40 + 132
    // = 436 packed rows. At 0.08 s an encoder frame the chunk is 10.24 s and the latency, which
    // adds the right context, 10.56 s.
    const std::vector<PresetCase> cases{
        {"offline", &Nemotron3Config::offline, 340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc", 380, 3040, 684, 27.2, 30.4},
        {"low", &Nemotron3Config::low, 9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc", 13, 104, 541, 0.72, 1.04},
        {"verylow", &Nemotron3Config::veryLow, 6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", 8, 64, 536, 0.48, 0.64},
        {"ultra", &Nemotron3Config::ultraLow, 3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", 4, 32, 532, 0.24, 0.32},
        {"fast", &Nemotron3Config::fast, 9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc", 13, 104, 317, 0.72, 1.04},
        {"efficient", &Nemotron3Config::efficient, 48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", 52, 416, 580, 3.84, 4.16},
        {"fast24", &Nemotron3Config::fast24, 24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc", 28, 224, 332, 1.92, 2.24},
        {"fast32", &Nemotron3Config::fast32, 32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc", 36, 288, 340, 2.56, 2.88},
        {"fast128", &Nemotron3Config::fast128, 128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc", 132, 1056, 436, 10.24, 10.56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lookupName);
        const auto& config = c.preset();
        EXPECT_EQ(config.chunkLen, c.chunkLen);
        EXPECT_EQ(config.chunkLeftContext, 0);
        EXPECT_EQ(config.chunkRightContext, c.rightContext);
        EXPECT_EQ(config.fifoLen, c.fifoLen);
        EXPECT_EQ(config.spkcacheLen, 264);
        EXPECT_EQ(config.spkcacheUpdatePeriod, c.period);
        EXPECT_EQ(config.modelFileName, c.fileName);
        EXPECT_FALSE(config.splitGraph);
        EXPECT_EQ(config.chunkEncFrames(), c.encFrames);
        EXPECT_EQ(config.chunkMelFrames(), c.melFrames);
        EXPECT_EQ(config.packedFrames(), c.packed);
        EXPECT_NEAR(config.chunkSeconds(), c.chunkSeconds, 1e-9);
        EXPECT_NEAR(config.latencySeconds(), c.latencySeconds, 1e-9);
        EXPECT_EQ(config.hubSubdirectory(), "monolithic/v2");
        // The lookup name may differ from the accessor's, as "verylow" does from veryLow and
        // "ultra" from ultraLow, but both must yield equal configurations.
        EXPECT_EQ(Nemotron3Config::preset(c.lookupName), config);
    }
    const auto& fast128 = Nemotron3Config::fast128();
    EXPECT_EQ(fast128.numSpeakers, 8);
    EXPECT_EQ(fast128.preEncoderDims, 512);
    // Output frames are 10 ms, eight to an encoder frame, so a 128-frame chunk yields 1024 output
    // rows.
    EXPECT_FLOAT_EQ(fast128.outputFrameSeconds(), 0.01f);
    EXPECT_FLOAT_EQ(fast128.predScoreThreshold, 0.25f);
    EXPECT_FLOAT_EQ(fast128.scoresBoostLatest, 0.05f);
    EXPECT_FLOAT_EQ(fast128.strongBoostRate, 0.75f);
    EXPECT_FLOAT_EQ(fast128.weakBoostRate, 1.5f);
    EXPECT_FLOAT_EQ(fast128.minPosScoresRate, 0.5f);
    EXPECT_EQ(fast128.maxIndex, 99999);
}

TEST(Nemotron3Config, splitGraphLookupsAndInt8Suffixes) {
    struct Case {
        std::string name;
        int chunkLen;
        std::string fileName;
        std::int64_t packed;
    };
    // Packed rows are again 264 + 40 + chunkLen + 4, for example 500 for a chunk of 192. File
    // names do not simply repeat the lookup name: "fast32-split" maps to "s32_split".
    const std::vector<Case> cases{
        {"fast32-split", 32, "Nemotron3Diarizer_s32_split.mlmodelc", 340},
        {"fast32-split-w8a8", 32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", 340},
        {"c128-split", 128, "Nemotron3Diarizer_c128_split.mlmodelc", 436},
        {"c128-split-w8a8", 128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", 436},
        {"c192-split", 192, "Nemotron3Diarizer_c192_split.mlmodelc", 500},
        {"c256-split", 256, "Nemotron3Diarizer_c256_split.mlmodelc", 564},
        {"c128-split-int8", 128, "Nemotron3Diarizer_c128_split_int8.mlmodelc", 436},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = Nemotron3Config::preset(c.name);
        // Stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(config.has_value());
        EXPECT_TRUE(config->splitGraph);
        EXPECT_EQ(config->hubSubdirectory(), "split");
        EXPECT_EQ(config->chunkLen, c.chunkLen);
        EXPECT_EQ(config->chunkRightContext, 4);
        EXPECT_EQ(config->fifoLen, 40);
        EXPECT_EQ(config->spkcacheUpdatePeriod, 40);
        EXPECT_EQ(config->modelFileName, c.fileName);
        EXPECT_EQ(config->packedFrames(), c.packed);
    }
    EXPECT_EQ(Nemotron3Config::preset("fast32-split")->chunkEncFrames(), 36);

    auto low = Nemotron3Config::preset("low-int8");
    ASSERT_TRUE(low);
    EXPECT_EQ(low->modelFileName, "Nemotron3Diarizer_low_int8.mlmodelc");
    auto fast128 = Nemotron3Config::preset("fast128-int8");
    ASSERT_TRUE(fast128);
    EXPECT_EQ(fast128->modelFileName, "Nemotron3Diarizer_fast128_int8.mlmodelc");
    // Apart from the file name, the suffixed preset must equal its base in every compared field.
    auto expected = Nemotron3Config::fast128();
    expected.modelFileName = "Nemotron3Diarizer_fast128_int8.mlmodelc";
    EXPECT_EQ(*fast128, expected);
    // The suffix can be stacked: each "-int8" in the name adds one "_int8" ahead of the extension.
    auto nested = Nemotron3Config::preset("fast-int8-int8");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->modelFileName, "Nemotron3Diarizer_fast_int8_int8.mlmodelc");
}

TEST(Nemotron3Config, unknownNamesYieldNoConfiguration) {
    // Matching is exact and case-sensitive. Accessor spellings, a trailing space and an upper-case
    // suffix fail, and "-int8" needs a known name in front of it.
    for (const char* name : {"veryLow", "ultraLow", "Fast128", "-int8", "nothing-int8", "", "fast128 ", "int8", "fast128-INT8"}) {
        EXPECT_FALSE(Nemotron3Config::preset(name).has_value()) << name;
    }
}

TEST(Nemotron3Config, initialiserKeepsDefaultsForEveryOtherField) {
    // The arguments are positional integers, so a swap compiles silently. Here 5 + 2 + 3 = 10
    // encoder frames, and 10 + 7 + 11 = 28 packed rows; the update period 13 enters neither.
    Nemotron3Config config(5, 2, 3, 7, 11, 13, "x.mlmodelc", true);
    EXPECT_EQ(config.chunkEncFrames(), 10);
    EXPECT_EQ(config.chunkMelFrames(), 80);
    EXPECT_EQ(config.packedFrames(), 28);
    // Left context lies in the past and adds no delay: (5 + 3) * 0.08 = 0.64 s, not 0.8 s.
    EXPECT_NEAR(config.latencySeconds(), 0.64, 1e-12);
    EXPECT_EQ(config.spkcacheSilFramesPerSpk, 1);
    EXPECT_FLOAT_EQ(config.silenceThreshold, 0.2f);
    EXPECT_FALSE(config.debugMode);
}

TEST(Nemotron3StreamingState, startsZeroFilledAtFullCapacity) {
    Nemotron3StreamingState state(Nemotron3Config::fast128());
    // Buffers are allocated at full capacity from the start, 264 rows of 512 values here. How many
    // rows are valid is told by the length fields, never by the vector's size.
    EXPECT_EQ(state.spkcache, std::vector<float>(264 * 512, 0.0f));
    EXPECT_EQ(state.spkcachePreds, std::vector<float>(264 * 8, 0.0f));
    EXPECT_EQ(state.fifo, std::vector<float>(40 * 512, 0.0f));
    EXPECT_EQ(state.fifoPreds, std::vector<float>(40 * 8, 0.0f));
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.spkcacheCompressed);
}

TEST(Nemotron3Error, describesItselfWithItsPrefix) {
    // The factory puts the prefix for its kind before the detail, so code that throws passes just
    // the detail.
    EXPECT_STREQ(Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output").what(),
                 "Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output");
    EXPECT_STREQ(Nemotron3Error::modelLoadFailed("x").what(), "Failed to load Nemotron 3 diarization model: x");
    EXPECT_STREQ(Nemotron3Error::invalidState("y").what(), "Invalid Nemotron 3 diarization state: y");
    EXPECT_EQ(Nemotron3Error::invalidState("y").kind(), Nemotron3Error::Kind::invalidState);
}

}  // namespace
}  // namespace velora
