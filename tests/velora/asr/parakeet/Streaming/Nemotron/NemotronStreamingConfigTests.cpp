/*
 * Checks how the streaming config takes its values from a metadata file and what it does with
 * missing, mistyped and oversized ones. The fixture writes the JSON to a temporary file and
 * constructs the config from that path. Here a missing key takes a fixed default whatever the
 * other keys say; the sample count of a chunk is computed from the frame count. The default
 * constructor and an empty file give different geometries, so the two cannot stand in for each
 * other.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"

#include "platform/error/FileError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>

namespace {

using velora::NemotronStreamingConfig;
using Shape = std::vector<std::int64_t>;

// Both shapes are shared by the default constructor and by files that leave them out or give
// unusable ones.
const Shape defaultChannelShape{1, 24, 70, 1024};
const Shape defaultTimeShape{1, 24, 1024, 8};

class NemotronStreamingConfigTest : public ::testing::Test {
protected:
    // The stream closes at the end of its statement, so the constructor reads the complete text.
    // Whatever it throws goes on to the test.
    NemotronStreamingConfig read(const std::string& text) {
        const auto path = folder_.path() / "metadata.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return NemotronStreamingConfig(path);
    }

    coreml::testing::TemporaryFolder folder_;
};

// The thirteen fields in order, and chunkSamples.
void expectFields(const NemotronStreamingConfig& config, const std::vector<std::int64_t>& numbers, const Shape& channel,
                  const Shape& time, std::optional<std::int64_t> chunkSamples) {
    // The numbers are compared by position, so the callers' lists must keep this order.
    const std::vector<std::int64_t> actual{config.sampleRate(),     config.melFeatures(),    config.chunkMelFrames(),
                                           config.chunkMs(),        config.preEncodeCache(), config.totalMelFrames(),
                                           config.vocabSize(),      config.blankIdx(),       config.encoderDim(),
                                           config.decoderHidden(),  config.decoderLayers()};
    EXPECT_EQ(actual, numbers);
    EXPECT_EQ(config.cacheChannelShape(), channel);
    EXPECT_EQ(config.cacheTimeShape(), time);
    EXPECT_EQ(config.chunkSamples(), chunkSamples);
}

TEST_F(NemotronStreamingConfigTest, BuiltInDefaultsAreThe2240And1120msGeometries) {
    // The constructor starts from 224 frames and 2240 ms, an empty object from 112 and 1120. The
    // samples follow at 160 a frame: 224 × 160 = 35840, 112 × 160 = 17920 and 56 × 160 = 8960.
    expectFields(NemotronStreamingConfig(), {16000, 128, 224, 2240, 9, 233, 1024, 1024, 1024, 640, 2},
                 defaultChannelShape, defaultTimeShape, 35840);
    expectFields(read("{}"), {16000, 128, 112, 1120, 9, 121, 1024, 1024, 1024, 640, 2}, defaultChannelShape,
                 defaultTimeShape, 17920);
    expectFields(read(R"({"chunk_mel_frames": 56, "chunk_ms": 560, "total_mel_frames": 65})"),
                 {16000, 128, 56, 560, 9, 65, 1024, 1024, 1024, 640, 2}, defaultChannelShape, defaultTimeShape, 8960);
}

TEST_F(NemotronStreamingConfigTest, EveryKeyIsReadOnItsOwn) {
    // The given numbers all differ from the defaults, so a key that was not read would show. The
    // sample rate does not enter the sample count: 10 frames at 8000 still give 1600.
    expectFields(read(R"({
        "sample_rate": 8000, "mel_features": 80, "chunk_mel_frames": 10, "chunk_ms": 100, "pre_encode_cache": 3,
        "total_mel_frames": 13, "vocab_size": 500, "blank_idx": 500, "encoder_dim": 256, "decoder_hidden": 320,
        "decoder_layers": 1, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [5, 6], "prompts": [1]
    })"),
                 {8000, 80, 10, 100, 3, 13, 500, 500, 256, 320, 1}, {1, 2, 3, 4}, {5, 6}, 1600);
    // Nothing is derived from another key.
    const auto only = read(R"({"chunk_mel_frames": 224})");
    // A file that changes the frame count must also give its own duration and total. With 224
    // frames alone they stay at 1120 and 121, while the sample count does move to 35840.
    EXPECT_EQ(only.chunkMelFrames(), 224);
    EXPECT_EQ(only.chunkMs(), 1120);
    EXPECT_EQ(only.totalMelFrames(), 121);
    EXPECT_EQ(only.chunkSamples(), 35840);
}

TEST_F(NemotronStreamingConfigTest, ValuesOfTheWrongTypeTakeTheDefault) {
    // The type decides, not the value: -7 is an integer and is kept, while 7.0 is not and gives
    // the default 1024. A shape is replaced as a whole when one element is no integer, but an
    // empty array is a valid shape.
    const struct {
        const char* json;
        std::int64_t blankIdx;
        Shape timeShape;
    } cases[] = {
        {R"({"blank_idx": "1024"})", 1024, defaultTimeShape},   // digits in a string are no number
        {R"({"blank_idx": 7.0})", 1024, defaultTimeShape},      // nor is a fraction, even a whole one
        {R"({"blank_idx": 7.5})", 1024, defaultTimeShape},
        {R"({"blank_idx": true})", 1024, defaultTimeShape},
        {R"({"blank_idx": null})", 1024, defaultTimeShape},
        {R"({"blank_idx": [7]})", 1024, defaultTimeShape},
        {R"({"blank_idx": -7})", -7, defaultTimeShape},         // a wrong value is the loaders' to refuse
        {R"({"cache_time_shape": [1, "24", 1024, 8]})", 1024, defaultTimeShape},  // all or nothing
        {R"({"cache_time_shape": [1, 24.0, 1024, 8]})", 1024, defaultTimeShape},
        {R"({"cache_time_shape": {"0": 1}})", 1024, defaultTimeShape},
        {R"({"cache_time_shape": 8})", 1024, defaultTimeShape},
        {R"({"cache_time_shape": []})", 1024, {}},
        {R"({"cache_time_shape": [2, 3]})", 1024, {2, 3}},
    };
    for (const auto& c : cases) {
        const auto config = read(c.json);
        EXPECT_EQ(config.blankIdx(), c.blankIdx) << c.json;
        EXPECT_EQ(config.cacheTimeShape(), c.timeShape) << c.json;
        // The channel shape is in none of these files, so an unusable neighbour must leave its
        // default alone.
        EXPECT_EQ(config.cacheChannelShape(), defaultChannelShape) << c.json;
    }
}

TEST_F(NemotronStreamingConfigTest, NumbersBeyondSixtyFourBitsFallBackAndChunkSamplesNeverWraps) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // The largest signed 64-bit value divided by 160 is 57646075230342348 and a remainder, so that
    // frame count still has a sample count and the next one has none. Numbers outside the range
    // fall back to 112 before the multiplication and therefore give 17920.
    const struct {
        const char* frames;
        std::int64_t chunkMelFrames;
        std::optional<std::int64_t> chunkSamples;
    } cases[] = {
        {"9223372036854775808", 112, 17920},   // one past the range: the default
        {"18446744073709551615", 112, 17920},
        {"99999999999999999999", 112, 17920},
        {"-9223372036854775809", 112, 17920},
        {"9223372036854775807", max, std::nullopt},  // in range, but × 160 does not fit
        {"-9223372036854775808", min, std::nullopt},
        {"57646075230342348", 57646075230342348, 57646075230342348 * 160},  // the largest that fits
        {"57646075230342349", 57646075230342349, std::nullopt},
        {"-57646075230342348", -57646075230342348, -57646075230342348 * 160},
    };
    for (const auto& c : cases) {
        // The same number goes in as a single value and as an array element, which holds both ways
        // of reading to the same range.
        const auto config = read(std::string(R"({"chunk_mel_frames": )") + c.frames + R"(, "cache_channel_shape": [1, )" +
                                 c.frames + "]}");
        EXPECT_EQ(config.chunkMelFrames(), c.chunkMelFrames) << c.frames;
        EXPECT_EQ(config.chunkSamples(), c.chunkSamples) << c.frames;
        // No row writes 112 itself, so that count marks a number that fell back. The array must
        // then have fallen back too, including its valid first element.
        const Shape channel = c.chunkMelFrames == 112 ? defaultChannelShape : Shape{1, c.chunkMelFrames};
        EXPECT_EQ(config.cacheChannelShape(), channel) << c.frames;
    }
}

TEST_F(NemotronStreamingConfigTest, FilesThatAreNoMetadataObject) {
    // Kind and text are both compared, which needs the caught error; an array that loads is
    // reported as a failure.
    try {
        read("[1, 2]");
        ADD_FAILURE() << "an array was accepted";
    } catch (const velora::ASRError& error) {
        EXPECT_EQ(error.kind(), velora::ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid metadata.json format");
    }
    // The reader's and the file system's errors pass through unchanged.
    for (const char* text : {"224", "\"metadata\"", "{\"chunk_ms\": ", ""}) {
        // The first two texts are valid JSON without an object or array around them, and still end
        // as parse errors rather than as the ASRError for arrays.
        EXPECT_THROW(read(text), nlohmann::json::parse_error) << text;
    }
    EXPECT_THROW(NemotronStreamingConfig(folder_.path() / "missing.json"), platform::FileError);
}

}  // namespace
