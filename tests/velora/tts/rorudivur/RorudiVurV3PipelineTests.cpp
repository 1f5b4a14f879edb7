/*
 * Runs the speech pipeline on scripted model stages and checks what each stage receives, which
 * stages run and what comes out. A request passes from Albert through PostAlbert, Alignment and
 * Prosody; its frame count then selects either a padded decoder with the native source and
 * SourceGenerator, or the Noise, Vocoder and Tail chain. Tests set the script of a V3Stages object
 * before they speak, then read back the recorded inputs and run counts. A second fixture opens
 * pipelines from model folders and covers finding, compiling and placing the models. Failures are
 * compared by kind and exact text.
 */
#include "RorudiVurV3Fixture.h"
#include "platform/coreml/MLModelError.h"
#include "platform/dispatch/CancellationToken.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Error.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLMultiArrayDataType;
using rorudivurv3::V3Script;
using rorudivurv3::V3Stages;

// 256 style values that tell the two halves apart.
std::vector<float> v3PipeStyle() {
    // Multiples of 0.125 up to 31.875 are exact in half precision, so the values can be compared
    // exactly after a conversion. Index 128, where the second half starts, holds 16.
    std::vector<float> style(256);
    for (int i = 0; i < 256; ++i) style[static_cast<std::size_t>(i)] = static_cast<float>(i) * 0.125f;
    return style;
}

std::vector<std::int32_t> v3PipeIds(std::size_t count) {
    std::vector<std::int32_t> ids(count);
    // Ids cycle through 1 to 170, inside the accepted range of 0 to 177, and 0 is left out so that
    // real tokens differ from padding.
    for (std::size_t i = 0; i < count; ++i) ids[i] = static_cast<std::int32_t>(1 + i % 170);
    return ids;
}

std::vector<double> v3PipeRepeat(std::size_t count, double value) { return std::vector<double>(count, value); }

// `ones` ones followed by zeros up to `size`.
std::vector<double> v3PipeMask(std::size_t ones, std::size_t size) {
    std::vector<double> mask(size, 0.0);
    // `ones` must not exceed `size`, or the fill runs past the end.
    std::fill_n(mask.begin(), ones, 1.0);
    return mask;
}

template <class Call>
std::string v3PipeErrorText(const Call& call) {
    // Returning a text even on success lets a caller compare once: "(no error)" then differs from
    // the expected message and shows up in the failure output.
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

template <class Call>
RorudiVurV3Error v3PipeV3Error(const Call& call) {
    // Returns a copy of the error so that kind and payload can be checked separately. If the call
    // succeeds, or throws another type, an exception leaves this function and fails the test.
    try {
        call();
    } catch (const RorudiVurV3Error& error) {
        return error;
    }
    throw std::logic_error("no RorudiVurV3Error");
}

class RorudiVurV3PipelineTest : public ::testing::Test {
protected:
    RorudiVurV3Pipeline& pipeline() {
        // Built at first use, so that a test can edit the script first. Later calls in the same
        // test reuse it, which is how the tests below see whether it survives an error.
        if (!pipeline_) pipeline_.emplace(stages_.models(), RorudiVurV3NativeSource(rorudivurv3::v3SourceParameters()));
        return *pipeline_;
    }
    RorudiVurV3Pipeline::Result speak(std::size_t tokens, float speed = 1.0f) {
        return pipeline().synthesize(v3PipeIds(tokens), v3PipeStyle(), speed);
    }
    std::set<std::string> timingKeys(const RorudiVurV3Pipeline::Result& result) const {
        std::set<std::string> keys;
        for (const auto& [key, milliseconds] : result.timings) {
            EXPECT_GE(milliseconds, 0.0) << key;
            keys.insert(key);
        }
        return keys;
    }

    // Declared before the pipeline and so destroyed after it; the pipeline uses models that come
    // from these stages.
    V3Stages stages_;
    std::optional<RorudiVurV3Pipeline> pipeline_;
};

TEST_F(RorudiVurV3PipelineTest, BucketedPathPadsCutsAndFeedsTheNativeSource) {
    // These round to 1, 0, 1, 2 and 2, and the 0 is raised to 1, so the request lasts 7 frames.
    // The shapes further down follow from that number.
    stages_.script().durations = {1.0f, 0.4f, 0.5f, 1.5f, 2.0f};
    const std::vector<std::int32_t> ids{0, 12, 34, 56, 0};
    const auto style = v3PipeStyle();
    const auto result = pipeline().synthesize(ids, style, 1.25f);

    const auto albert = stages_.lastPrediction("Albert_32").inputs;
    EXPECT_EQ(albert.at("input_ids").shape, (std::vector<std::int64_t>{1, 32}));
    EXPECT_EQ(albert.at("input_ids").values,
              (std::vector<double>{0, 12, 34, 56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0}));
    // Padding uses id 0, which is also a real id at both ends here; only the mask tells the 5
    // tokens from the 27 fillers.
    EXPECT_EQ(albert.at("attention_mask").values, v3PipeMask(5, 32));

    const auto post = stages_.lastPrediction("PostAlbert").inputs;
    // The bucket returned 32 positions, and PostAlbert must get the 5 real ones.
    const auto& bert = post.at("bert_dur");
    EXPECT_EQ(bert.dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(bert.shape, (std::vector<std::int64_t>{1, 5, 768}));
    EXPECT_EQ(bert.values.front(), 1.0);
    EXPECT_EQ(bert.values.back(), 5.0) << "the filler positions are cut off";
    EXPECT_EQ(post.at("input_ids").shape, (std::vector<std::int64_t>{1, 5}));
    EXPECT_EQ(post.at("attention_mask").values, v3PipeRepeat(5, 1.0));
    EXPECT_EQ(post.at("style_s").values.front(), 16.0) << "the prosody half";
    EXPECT_EQ(post.at("speed").values, std::vector<double>{1.25});

    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 1, 1, 2, 2}));
    EXPECT_EQ(result.acousticFrames, 7);
    EXPECT_EQ(stages_.input("Alignment", "pred_dur").values, (std::vector<double>{1, 1, 1, 2, 2}));

    const auto decoder = stages_.lastPrediction("Decoder_120").inputs;
    EXPECT_EQ(decoder.at("mask").shape, (std::vector<std::int64_t>{1, 1, 120}));
    EXPECT_EQ(decoder.at("mask").values, v3PipeMask(7, 120));
    // Channels are stored one after another, each 120 frames long, so frame 6 of the second
    // channel is element 120 + 6.
    EXPECT_EQ(decoder.at("asr").shape, (std::vector<std::int64_t>{1, 3, 120}));
    EXPECT_EQ(decoder.at("asr").values[6], 1.0);
    EXPECT_EQ(decoder.at("asr").values[7], 0.0) << "padding after the real frames";
    EXPECT_EQ(decoder.at("asr").values[120 + 6], 2.0) << "each channel keeps its own frames";
    // Pitch and N_pred have two values per frame, so they are padded to 2 x 120.
    EXPECT_EQ(decoder.at("F0_curve").shape, (std::vector<std::int64_t>{1, 240}));
    EXPECT_EQ(decoder.at("N_pred").shape, (std::vector<std::int64_t>{1, 240}));
    EXPECT_EQ(decoder.at("style_timbre").values.back(), 127 * 0.125) << "the timbre half";

    const auto generator = stages_.lastPrediction("SourceGenerator").inputs;
    // Exactly features, har and the timbre half: a generator that declares no masks or weights
    // gets none.
    EXPECT_EQ(generator.size(), 3u);
    EXPECT_EQ(generator.at("features").shape, (std::vector<std::int64_t>{1, 5, 14}));
    const auto& har = generator.at("har");
    EXPECT_EQ(har.dataType, MLMultiArrayDataType::float32);
    // 7 frames give 14 pitch values, 14 x 300 = 4200 samples and 4200 / 5 + 1 = 841 columns.
    EXPECT_EQ(har.shape, (std::vector<std::int64_t>{1, 22, 841}));
    const RorudiVurV3NativeSource source(rorudivurv3::v3SourceParameters());
    // The source must get the 14 real pitch values. With the 240 padded ones given to the decoder,
    // the result would have 14,401 columns.
    const auto expected = source.spectrum(source.waveform(std::vector<float>(14, 120.0f)));
    ASSERT_EQ(har.values.size(), expected.size());
    // Widening a float to double is exact, so no tolerance is needed.
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(har.values[i], double(expected[i])) << i;

    EXPECT_EQ(result.samples.size(), 4200u);
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_EQ(timingKeys(result), (std::set<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody", "NativeSource",
                                                         "Decoder_120", "SourceGenerator"}));
    // Larger buckets and the base chain must stay idle once the smaller ones fit.
    for (const char* unused : {"Albert", "Albert_64", "Noise", "Vocoder", "Tail", "Decoder_200"}) {
        EXPECT_EQ(stages_.runs(unused), 0) << unused;
    }
}

TEST_F(RorudiVurV3PipelineTest, TheSmallestFittingBucketsAreUsedElseTheBaseModels) {
    struct Row {
        std::size_t tokens;
        std::vector<float> durations;  // empty: one frame per token
        std::string albert;
        std::string decoder;  // empty: the base chain
    };
    // The rows sit on both sides of each limit: 32 and 33, 64 and 65 tokens, then 120 and 121, 200
    // and 201 frames. In the last row 100 + 50 + 49 + 1 + 1 = 201, because 0.4 is raised to 1.
    const std::vector<Row> rows = {
        {2, {}, "Albert_32", "Decoder_120"},
        {32, {}, "Albert_32", "Decoder_120"},
        {33, {}, "Albert_64", "Decoder_120"},
        {64, {}, "Albert_64", "Decoder_120"},
        {65, {}, "Albert", "Decoder_120"},
        {512, std::vector<float>(512, 0.4f), "Albert", ""},
        {2, {60.0f, 60.0f}, "Albert_32", "Decoder_120"},
        {2, {60.0f, 61.0f}, "Albert_32", "Decoder_200"},
        {2, {100.0f, 100.0f}, "Albert_32", "Decoder_200"},
        {5, {100.0f, 50.0f, 49.0f, 1.0f, 0.4f}, "Albert_32", ""},
    };
    for (const auto& row : rows) {
        // Fresh stages for each row start the run counts at 0.
        V3Stages stages;
        stages.script().durations = row.durations;
        RorudiVurV3Pipeline pipeline(stages.models(), RorudiVurV3NativeSource(rorudivurv3::v3SourceParameters()));
        const auto result = pipeline.synthesize(v3PipeIds(row.tokens), v3PipeStyle(), 1.0f);
        const std::string label = std::to_string(row.tokens) + " tokens, T = " + std::to_string(result.acousticFrames);
        EXPECT_EQ(stages.runs(row.albert), 1) << label;
        const auto ids = stages.input(row.albert, "input_ids");
        const auto width = static_cast<std::size_t>(ids.shape[1]);
        EXPECT_EQ(stages.input(row.albert, "attention_mask").values, v3PipeMask(row.tokens, width)) << label;
        // "Albert_" is 7 characters long, so the rest of the name is the bucket width. The base
        // model takes the tokens unpadded.
        EXPECT_EQ(width, row.albert == "Albert" ? row.tokens : std::stoul(row.albert.substr(7))) << label;
        // A frame has two pitch values of 300 samples each, on either path.
        EXPECT_EQ(result.samples.size(), 600u * static_cast<std::size_t>(result.acousticFrames)) << label;
        EXPECT_EQ(result.usedFastVocoder, !row.decoder.empty()) << label;
        std::set<std::string> expected{row.albert, "PostAlbert", "Alignment", "Prosody"};
        if (row.decoder.empty()) {
            expected.insert({"Noise", "Vocoder", "Tail"});
            // The base chain gets the pitch without padding, in contrast to the bucketed decoder.
            EXPECT_EQ(stages.input("Noise", "F0_curve").shape,
                      (std::vector<std::int64_t>{1, 2 * static_cast<std::int64_t>(result.acousticFrames)}));
            EXPECT_EQ(stages.input("Noise", "F0_curve").dataType, MLMultiArrayDataType::float32);
            EXPECT_EQ(stages.input("Noise", "style_timbre").dataType, MLMultiArrayDataType::float32);
            EXPECT_EQ(stages.input("Tail", "x_pre").dataType, MLMultiArrayDataType::float32);
        } else {
            expected.insert({"NativeSource", row.decoder, "SourceGenerator"});
            // "Decoder_" is 8 characters long; what follows is the padded frame count.
            const auto d = std::stoul(row.decoder.substr(8));
            EXPECT_EQ(stages.input(row.decoder, "mask").values, v3PipeMask(static_cast<std::size_t>(result.acousticFrames), d))
                << label;
        }
        std::set<std::string> keys;
        for (const auto& [key, milliseconds] : result.timings) keys.insert(key);
        // Comparing whole sets also catches a stage that ran without being expected.
        EXPECT_EQ(keys, expected) << label;
    }
}

TEST_F(RorudiVurV3PipelineTest, InvalidRequestsAreRejectedBeforeAnyModelRuns) {
    struct Row {
        std::string label;
        std::vector<std::int32_t> ids;
        std::vector<float> style;
        float speed;
    };
    auto nanStyle = v3PipeStyle();
    // One bad value lies in each half of the style, so checking a single half would not be enough.
    nanStyle[200] = std::nanf("");
    auto infiniteStyle = v3PipeStyle();
    infiniteStyle[3] = std::numeric_limits<float>::infinity();
    // Speed must fit a half-precision number, whose largest finite value is 65504. 5.0e-8 lies
    // under the smallest positive one, 5.9604645e-8; it would round up to that value, so the limit
    // has to be tested before any conversion.
    const std::vector<Row> rows = {
        {"one id", v3PipeIds(1), v3PipeStyle(), 1.0f},
        {"513 ids", v3PipeIds(513), v3PipeStyle(), 1.0f},
        {"id 178", {0, 178, 0}, v3PipeStyle(), 1.0f},
        {"id -1", {0, -1, 0}, v3PipeStyle(), 1.0f},
        {"255 style values", v3PipeIds(5), std::vector<float>(255, 0.5f), 1.0f},
        {"257 style values", v3PipeIds(5), std::vector<float>(257, 0.5f), 1.0f},
        {"NaN style value", v3PipeIds(5), nanStyle, 1.0f},
        {"infinite style value", v3PipeIds(5), infiniteStyle, 1.0f},
        {"speed 0", v3PipeIds(5), v3PipeStyle(), 0.0f},
        {"speed -1", v3PipeIds(5), v3PipeStyle(), -1.0f},
        {"speed 70000", v3PipeIds(5), v3PipeStyle(), 70000.0f},
        {"speed NaN", v3PipeIds(5), v3PipeStyle(), std::nanf("")},
        {"speed below the smallest half", v3PipeIds(5), v3PipeStyle(), 5.0e-8f},
    };
    for (const auto& row : rows) {
        const auto error = v3PipeV3Error([&] { pipeline().synthesize(row.ids, row.style, row.speed); });
        EXPECT_EQ(error.kind(), RorudiVurV3Error::Kind::invalidInput) << row.label;
        EXPECT_EQ(std::string(error.what()), "Expected 2...512 valid tokens, finite 256-value style and positive speed")
            << row.label;
    }
    // Albert_32 would be the first model for the short requests, so a count of 0 means they were
    // stopped ahead of it. It has to be read before the valid requests below run.
    EXPECT_EQ(stages_.runs("Albert_32"), 0);

    // The limits themselves pass.
    for (const float speed : {5.9604645e-8f, 65504.0f}) EXPECT_EQ(speak(2, speed).acousticFrames, 2);
    EXPECT_EQ(pipeline().synthesize({0, 177}, v3PipeStyle(), 1.0f).acousticFrames, 2);
    EXPECT_EQ(speak(512).acousticFrames, 512);
}

TEST_F(RorudiVurV3PipelineTest, DurationsAreRoundedAndBounded) {
    struct Row {
        std::vector<float> durations;
        std::vector<std::int32_t> expected;  // empty: the error below
        std::string error;
    };
    const float nan = std::nanf("");
    // A duration is rounded, then raised to at least 1. One above 2000 is invalid by itself, while
    // 2000 and 0.4 pass singly and fail as a sum: 2000 + 1 = 2001. The row with 1999 reaches
    // exactly 2000 and is allowed.
    const std::vector<Row> rows = {
        {{0.4f, 0.5f}, {1, 1}, ""},
        {{1.5f, 0.0f, 2.49f}, {2, 1, 2}, ""},
        {{2.5f, 3.5f}, {3, 4}, ""},  // halves away from zero, not to even
        {{1999.0f, 0.4f}, {1999, 1}, ""},
        {{2000.0f, 0.4f}, {}, "Audio exceeds 2000-frame limit"},
        {{2000.01f, 1.0f}, {}, "Invalid predicted durations"},
        {{1.0f, -0.1f}, {}, "Invalid predicted durations"},
        {{nan, 1.0f}, {}, "Invalid predicted durations"},
        {{1.0f, std::numeric_limits<float>::infinity()}, {}, "Invalid predicted durations"},
    };
    for (const auto& row : rows) {
        V3Stages stages;
        stages.script().durations = row.durations;
        RorudiVurV3Pipeline pipeline(stages.models(), RorudiVurV3NativeSource(rorudivurv3::v3SourceParameters()));
        // There must be one id per scripted duration.
        const auto ids = v3PipeIds(row.durations.size());
        if (row.expected.empty()) {
            EXPECT_EQ(v3PipeErrorText([&] { pipeline.synthesize(ids, v3PipeStyle(), 1.0f); }), row.error)
                << row.durations[0];
            // Bad durations stop the request before Alignment would have to build an oversized
            // output.
            EXPECT_EQ(stages.runs("Alignment"), 0);
            continue;
        }
        const auto result = pipeline.synthesize(ids, v3PipeStyle(), 1.0f);
        EXPECT_EQ(result.predictedDurations, row.expected) << row.durations[0];
        std::int64_t total = 0;
        for (const auto frames : row.expected) total += frames;
        EXPECT_EQ(result.acousticFrames, total);
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(600 * total));
    }
}

TEST_F(RorudiVurV3PipelineTest, SourceGeneratorInputsFollowItsDescription) {
    using Shape = std::vector<std::int64_t>;
    struct Row {
        std::string label;
        rorudivurv3::V3GeneratorScript generator;
        std::set<std::string> inputs;
        // Shapes of the two weight inputs; empty means the generator does not declare them.
        Shape weightsX10;
        Shape weightsX60;
    };
    const std::set<std::string> refInputs{"x_pre", "har", "ref_s", "mask", "mask_x10", "mask_x60"};
    // The declared shape decides which axis carries the length. With 7 frames there are 14 pitch
    // values, so the x10 inputs have 140 entries and the x60 inputs 841, the 14 x 60 = 840 plus
    // one, equal to the columns of har.
    const std::vector<Row> rows = {
        {"plain", {}, {"features", "har", "style_timbre"}, {}, {}},
        {"ref_s, weights across", {true, Shape{1, 140, 1}}, {"x_pre", "har", "ref_s", "mask", "mask_x10", "mask_x60",
                                                              "weights_x10", "weights_x60"},
         {1, 140, 1}, {1, 841, 1}},
        {"ref_s, weights along", {true, Shape{1, 1, 140}}, {"x_pre", "har", "ref_s", "mask", "mask_x10", "mask_x60",
                                                             "weights_x10", "weights_x60"},
         {1, 1, 140}, {1, 1, 841}},
        {"plain with weights", {false, Shape{1, 1, 140}}, {"features", "har", "style_timbre", "weights_x10", "weights_x60"},
         {1, 1, 140}, {1, 1, 841}},
        {"ref_s only", {true, std::nullopt}, refInputs, {}, {}},
    };
    for (const auto& row : rows) {
        V3Stages stages;
        stages.script().durations = {1.0f, 0.4f, 0.5f, 1.5f, 2.0f};  // T = 7
        stages.script().generator = row.generator;
        // Called after the script is edited and before models() is read, so that the pipeline gets
        // the generator described by this row.
        stages.addGenerator();
        RorudiVurV3Pipeline pipeline(stages.models(), RorudiVurV3NativeSource(rorudivurv3::v3SourceParameters()));
        const auto style = v3PipeStyle();
        EXPECT_EQ(pipeline.synthesize(v3PipeIds(5), style, 1.0f).samples.size(), 4200u) << row.label;
        const auto inputs = stages.lastPrediction("SourceGenerator").inputs;
        std::set<std::string> names;
        for (const auto& [name, input] : inputs) names.insert(name);
        EXPECT_EQ(names, row.inputs) << row.label;
        if (row.generator.refS) {
            // A generator with ref_s takes the decoder output as x_pre, where the plain one calls
            // it features.
            EXPECT_EQ(inputs.at("x_pre").shape, (Shape{1, 5, 14})) << row.label;
            EXPECT_EQ(inputs.at("ref_s").shape, (Shape{1, 256})) << row.label;
            // ref_s is the full style of 256 values, not one of its halves.
            EXPECT_EQ(inputs.at("ref_s").values, std::vector<double>(style.begin(), style.end())) << row.label;
            // The masks are all ones because the padding was cut off before this stage.
            EXPECT_EQ(inputs.at("mask").values, v3PipeRepeat(14, 1.0)) << row.label;
            EXPECT_EQ(inputs.at("mask").shape, (Shape{1, 1, 14})) << row.label;
            EXPECT_EQ(inputs.at("mask_x10").values, v3PipeRepeat(140, 1.0)) << row.label;
            EXPECT_EQ(inputs.at("mask_x60").values, v3PipeRepeat(841, 1.0)) << row.label;
            EXPECT_EQ(inputs.at("mask_x60").dataType, MLMultiArrayDataType::float32) << row.label;
        }
        if (!row.weightsX10.empty()) {
            EXPECT_EQ(inputs.at("weights_x10").shape, row.weightsX10) << row.label;
            EXPECT_EQ(inputs.at("weights_x60").shape, row.weightsX60) << row.label;
            EXPECT_EQ(inputs.at("weights_x10").dataType, MLMultiArrayDataType::float16) << row.label;
            // 1 / 1024 is a power of two and so exact in half precision, which allows an exact
            // comparison.
            EXPECT_EQ(inputs.at("weights_x60").values, v3PipeRepeat(841, 1.0 / 1024)) << row.label;
        }
    }
}

TEST_F(RorudiVurV3PipelineTest, SamplesComeFromAudioWaveformOrTheTail) {
    struct Row {
        std::string output;
        std::string error;  // empty: spoken
        int tailRuns;
    };
    // audio and waveform are final samples; x_pre still has to pass through Tail. With none of the
    // three, the error names x_pre, the last one looked for.
    const std::vector<Row> rows = {{"audio", "", 0}, {"waveform", "", 0}, {"x_pre", "", 1}, {"", "x_pre", 0}};
    for (const auto& row : rows) {
        V3Stages stages;
        stages.script().generator.output = row.output;
        stages.addGenerator();
        RorudiVurV3Pipeline pipeline(stages.models(), RorudiVurV3NativeSource(rorudivurv3::v3SourceParameters()));
        if (!row.error.empty()) {
            const auto error = v3PipeV3Error([&] { pipeline.synthesize(v3PipeIds(4), v3PipeStyle(), 1.0f); });
            EXPECT_EQ(error.kind(), RorudiVurV3Error::Kind::missingOutput) << row.output;
            EXPECT_EQ(error.payload(), row.error);
            continue;
        }
        const auto result = pipeline.synthesize(v3PipeIds(4), v3PipeStyle(), 1.0f);
        EXPECT_EQ(result.samples.size(), 2400u) << row.output;
        // The scripted sound has the same second sample, -0.2475, whichever output it arrives by.
        EXPECT_EQ(result.samples[1], -99.0f / 400.0f) << row.output;
        EXPECT_TRUE(result.usedFastVocoder);
        EXPECT_EQ(stages.runs("Tail"), row.tailRuns) << row.output;
        // Tail is timed only when it ran.
        EXPECT_EQ(result.timings.count("Tail"), static_cast<std::size_t>(row.tailRuns)) << row.output;
        if (row.tailRuns) {
            EXPECT_EQ(stages.input("Tail", "x_pre").dataType, MLMultiArrayDataType::float32);
        }
    }
}

TEST_F(RorudiVurV3PipelineTest, InputsAreAdaptedToTheDeclaredElementTypes) {
    stages_.script().generator.harType = MLMultiArrayDataType::float16;
    stages_.script().postAlbertStyleType = MLMultiArrayDataType::float32;
    // Built from the edited script, because the fixture's own stages were created before the
    // element types were changed.
    V3Stages stages(stages_.script());
    RorudiVurV3Pipeline pipeline(stages.models(), RorudiVurV3NativeSource(rorudivurv3::v3SourceParameters()));
    pipeline.synthesize(v3PipeIds(3), v3PipeStyle(), 1.0f);
    const auto har = stages.input("SourceGenerator", "har");
    EXPECT_EQ(har.dataType, MLMultiArrayDataType::float16);
    // 3 frames give 6 pitch values, 1800 samples and 1800 / 5 + 1 = 361 columns.
    EXPECT_EQ(har.shape, (std::vector<std::int64_t>{1, 22, 361}));
    const auto styleS = stages.input("PostAlbert", "style_s");
    EXPECT_EQ(styleS.dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(styleS.values.back(), 255 * 0.125);
}

TEST_F(RorudiVurV3PipelineTest, OutputsTooShortOrBadAudioFailWithTheirNames) {
    struct Row {
        std::string shortOutput;
        std::int64_t audioChange;
        bool audioNaN;
        std::vector<float> durations;
        std::string error;
    };
    // The audio must have exactly 600 samples per frame, so one too few and one too many both
    // fail. The last two rows last 150 + 100 + 1 = 251 frames, past the largest decoder bucket,
    // and so check the base chain as well.
    const std::vector<Row> rows = {
        {"bert_dur", 0, false, {}, "Unexpected size of 'bert_dur'"},
        {"duration", 0, false, {}, "Unexpected size of 'duration'"},
        {"F0", 0, false, {}, "Unexpected size of 'F0'"},
        {"", -1, false, {}, "Invalid audio output"},
        {"", 1, false, {}, "Invalid audio output"},
        {"", 0, true, {}, "Invalid audio output"},
        {"", -1, false, {150.0f, 100.0f, 1.0f}, "Invalid audio output"},
        {"", 0, true, {150.0f, 100.0f, 1.0f}, "Invalid audio output"},
    };
    for (const auto& row : rows) {
        V3Stages stages;
        stages.script().shortOutput = row.shortOutput;
        stages.script().audioLengthChange = row.audioChange;
        stages.script().audioNaN = row.audioNaN;
        stages.script().durations = row.durations;
        RorudiVurV3Pipeline pipeline(stages.models(), RorudiVurV3NativeSource(rorudivurv3::v3SourceParameters()));
        const auto error = v3PipeV3Error([&] { pipeline.synthesize(v3PipeIds(3), v3PipeStyle(), 1.0f); });
        EXPECT_EQ(error.kind(), RorudiVurV3Error::Kind::invalidInput) << row.error;
        EXPECT_EQ(std::string(error.what()), row.error) << row.shortOutput << row.audioChange;
    }
}

TEST_F(RorudiVurV3PipelineTest, MissingStageModelsAndOutputsAreNamed) {
    // A copy, so erasing entries leaves the fixture's own set whole.
    auto models = stages_.models();
    models.erase("Prosody");
    RorudiVurV3Pipeline pipeline(models, RorudiVurV3NativeSource(rorudivurv3::v3SourceParameters()));
    // Construction succeeds without Prosody; its absence is reported when a request reaches that
    // stage.
    const auto missing = v3PipeV3Error([&] { pipeline.synthesize(v3PipeIds(3), v3PipeStyle(), 1.0f); });
    EXPECT_EQ(missing.kind(), RorudiVurV3Error::Kind::missingModel);
    EXPECT_EQ(missing.payload(), "Prosody");

    // Without any Albert bucket the constructor itself fails, and it does so for the buckets
    // although Prosody is gone from the map too.
    for (const char* key : {"Albert_32", "Albert_64"}) models.erase(key);
    const auto buckets = v3PipeV3Error(
        [&] { RorudiVurV3Pipeline(models, RorudiVurV3NativeSource(rorudivurv3::v3SourceParameters())); });
    EXPECT_EQ(buckets.kind(), RorudiVurV3Error::Kind::missingModel);
    EXPECT_EQ(buckets.payload(), "Static buckets");
}

TEST_F(RorudiVurV3PipelineTest, ErrorsAndCancellationLeaveThePipelineUsable) {
    platform::dispatch::CancellationToken token;
    // Cancels from inside a run, at a known stage, so no timing or second thread is needed.
    stages_.script().onStage = [&](const std::string& key) {
        if (key == "Prosody") token.cancel();
    };
    {
        // The scope ties the token to this block. The token stays cancelled afterwards, but the
        // calls after the block no longer see it.
        platform::dispatch::CancellationScope scope(token);
        EXPECT_THROW(speak(4), platform::CancellationError);
    }
    EXPECT_EQ(stages_.runs("Prosody"), 1);
    EXPECT_EQ(stages_.runs("Decoder_120"), 0) << "no model runs after the cancellation";
    // The callback refers to the local token, which ends before the fixture does, so it has to be
    // cleared. It would also cancel again on the next Prosody run.
    stages_.script().onStage = nullptr;

    stages_.script().durations = {2001.0f, 1.0f};
    EXPECT_EQ(v3PipeErrorText([&] { speak(2); }), "Invalid predicted durations");
    stages_.script().durations.clear();
    // The lock was released both times: the next call runs.
    EXPECT_EQ(speak(4).samples.size(), 2400u);
}

TEST(RorudiVurV3ResizeTimeTest, PadsOrCutsTheLastAxis) {
    using Shape = std::vector<std::int64_t>;
    const auto f16 = MLMultiArrayDataType::float16;
    const auto source = coreml::test::makeArray({1, 2, 3}, {1, 2, 3, 4, 5, 6}, f16);
    // The same elements laid out with the time axis outermost.
    auto strided = coreml::test::makeStridedArray({1, 2, 3}, f16, {6, 1, 2});
    // With strides 6, 1 and 2, channel c at time t is stored at c + 2t, so memory holds 1, 4, 2,
    // 5, 3, 6. A plain memory copy would mix the channels; reading by index gives the same rows as
    // `source`.
    for (int i = 0; i < 6; ++i) strided->setValue(i, i + 1);
    struct Row {
        std::string label;
        std::shared_ptr<coreml::MLMultiArray> array;
        std::int64_t length;
        Shape shape;
        std::vector<double> values;
    };
    // Padding goes behind each channel, not behind the whole array: 1 2 3 0 0, then 4 5 6 0 0.
    // Cutting likewise drops the end of each channel.
    const std::vector<Row> rows = {
        {"padded", source, 5, {1, 2, 5}, {1, 2, 3, 0, 0, 4, 5, 6, 0, 0}},
        {"cut", source, 2, {1, 2, 2}, {1, 2, 4, 5}},
        {"same", source, 3, {1, 2, 3}, {1, 2, 3, 4, 5, 6}},
        {"strided", strided, 4, {1, 2, 4}, {1, 2, 3, 0, 4, 5, 6, 0}},
        {"rank 2", coreml::test::makeArray({1, 3}, {7, 8, 9}, f16), 4, {1, 4}, {7, 8, 9, 0}},
    };
    for (const auto& row : rows) {
        const auto resized = RorudiVurV3Pipeline::resizeTime(*row.array, row.length);
        EXPECT_EQ(resized->dataType(), f16) << row.label;
        EXPECT_EQ(resized->shape(), row.shape) << row.label;
        EXPECT_EQ(coreml::test::elements(*resized), row.values) << row.label;
    }

    // Accepted are arrays of rank 2 or 3 in Float16 with a leading dimension of 1. Each row breaks
    // one of these rules, and the line after the loop tries the length 0.
    const std::vector<std::pair<std::string, std::shared_ptr<coreml::MLMultiArray>>> rejected = {
        {"rank 4", rorudivurv3::v3Filled({1, 2, 3, 4}, 1.0, f16)},
        {"rank 1", rorudivurv3::v3Filled({3}, 1.0, f16)},
        {"Float32", rorudivurv3::v3Filled({1, 2, 3}, 1.0)},
        {"leading 2", rorudivurv3::v3Filled({2, 2, 3}, 1.0, f16)},
    };
    for (const auto& [label, array] : rejected) {
        EXPECT_EQ(v3PipeErrorText([&] { RorudiVurV3Pipeline::resizeTime(*array, 4); }), "Invalid resize shape") << label;
    }
    EXPECT_EQ(v3PipeErrorText([&] { RorudiVurV3Pipeline::resizeTime(*source, 0); }), "Invalid resize shape");
}

// Model folders laid out as the pinned package has them, opened through
// scripted loading.
class RorudiVurV3PipelineFilesTest : public ::testing::Test {
protected:
    RorudiVurV3PipelineFilesTest() {
        rorudivurv3::v3WriteSourceParameters(fast() / "native-source.json");
        // Empty folders with the right names are enough, because loading goes through the script
        // and does not read them.
        for (const char* stem : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody_v2",
                                 "KokoroNoise_v2", "KokoroVocoder", "KokoroTail_v2"}) {
            compiledFolder(base(), stem);
        }
        for (const char* stem : {"KokoroAlbert_32", "KokoroAlbert_64", "KokoroSourceGenerator"}) compiledFolder(fast(), stem);
        for (const char* stem : {"KokoroDecoderPre_120", "KokoroDecoderPre_200"}) compiledFolder(decoder(), stem);
    }

    fs::path base() const { return temp_.path() / "base"; }
    fs::path fast() const { return temp_.path() / "fast"; }
    fs::path decoder() const { return temp_.path() / "decoder"; }
    static void compiledFolder(const fs::path& folder, const std::string& stem) {
        fs::create_directories(folder / (stem + ".mlmodelc"));
    }
    RorudiVurV3Pipeline::ModelFiles files() {
        RorudiVurV3Pipeline::ModelFiles files;
        // Replaces loading but leaves compilation at its default; the tests about packages set
        // that hook themselves.
        files.load = stages_.loader();
        return files;
    }
    std::unique_ptr<RorudiVurV3Pipeline> open() {
        return std::make_unique<RorudiVurV3Pipeline>(base(), fast(), decoder(), files());
    }
    // Entries of the folder whose names begin with `prefix`.
    static std::set<std::string> entries(const fs::path& folder, const std::string& prefix) {
        // Temporary copies that begin with the model's name are found as well, so comparing the
        // full set shows whether any were left behind.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(prefix)) names.insert(name);
        }
        return names;
    }
    // A real package of our layout that compiles.
    static void package(const fs::path& folder, const std::string& stem) {
        auto spec = coreml::testing::scalingBundle(2.0f);
        coreml::testing::writePackage(folder / (stem + ".mlpackage"), spec);
    }

    coreml::testing::TemporaryFolder temp_;
    V3Stages stages_;
};

TEST_F(RorudiVurV3PipelineFilesTest, OpensEveryModelOfTheTableWithItsPlacement) {
    const auto pipeline = open();
    EXPECT_EQ(pipeline->albertBuckets(), (std::vector<int>{32, 64}));
    EXPECT_EQ(pipeline->decoderBuckets(), (std::vector<int>{120, 200}));
    // The base models load first, then the buckets in rising order, then the generator.
    EXPECT_EQ(stages_.loadOrder, (std::vector<std::string>{"Albert", "PostAlbert", "Alignment", "Prosody", "Noise",
                                                           "Vocoder", "Tail", "Albert_32", "Albert_64", "Decoder_120",
                                                           "Decoder_200", "SourceGenerator"}));
    using Units = coreml::MLComputeUnits;
    // Each entry holds the compute units and whether low-precision accumulation on the GPU is
    // allowed. The seven base models allow it; the bucketed ones and the generator do not. Noise,
    // Tail and SourceGenerator run on CPU and GPU, the others on CPU and Neural Engine.
    const std::map<std::string, std::pair<Units, bool>> table = {
        {"Albert", {Units::cpuAndNeuralEngine, true}},     {"PostAlbert", {Units::cpuAndNeuralEngine, true}},
        {"Alignment", {Units::cpuAndNeuralEngine, true}},  {"Prosody", {Units::cpuAndNeuralEngine, true}},
        {"Noise", {Units::cpuAndGPU, true}},               {"Vocoder", {Units::cpuAndNeuralEngine, true}},
        {"Tail", {Units::cpuAndGPU, true}},                {"Albert_32", {Units::cpuAndNeuralEngine, false}},
        {"Albert_64", {Units::cpuAndNeuralEngine, false}}, {"Decoder_120", {Units::cpuAndNeuralEngine, false}},
        {"Decoder_200", {Units::cpuAndNeuralEngine, false}}, {"SourceGenerator", {Units::cpuAndGPU, false}},
    };
    for (const auto& [key, placement] : table) {
        EXPECT_EQ(stages_.configurations.at(key).computeUnits, placement.first) << key;
        EXPECT_EQ(stages_.configurations.at(key).allowLowPrecisionAccumulationOnGPU, placement.second) << key;
        // Compares addresses: the map must hold the very model that was loaded for this key.
        EXPECT_EQ(pipeline->models().at(key).get(), &stages_.model(key)) << key;
    }
    // The loop looks up the expected keys, so the size check is what catches an extra model.
    EXPECT_EQ(pipeline->models().size(), table.size());
    EXPECT_EQ(pipeline->synthesize(v3PipeIds(3), v3PipeStyle(), 1.0f).samples.size(), 1800u);
}

TEST_F(RorudiVurV3PipelineFilesTest, BucketsAreTheNumberedModelEntries) {
    const fs::path folder = temp_.path() / "listing";
    // 32 exists both compiled and as a package but counts once, and 8 counts as a package alone.
    // The other names fail by an empty, signed or partly numeric suffix, a wrong or absent
    // extension, or another prefix.
    for (const char* name : {"KokoroAlbert_32.mlmodelc", "KokoroAlbert_32.mlpackage", "KokoroAlbert_8.mlpackage",
                             "KokoroAlbert_128.mlmodelc", "KokoroAlbert_.mlmodelc", "KokoroAlbert_x1.mlmodelc",
                             "KokoroAlbert_1x.mlpackage", "KokoroAlbert_-4.mlmodelc", "KokoroAlbert_64.txt",
                             "KokoroAlbert_16", "KokoroAlbertX_24.mlmodelc", "Other_256.mlmodelc"}) {
        fs::create_directories(folder / name);
    }
    // Sorted as numbers; as text, 128 would come first and the smallest fitting bucket could not
    // be found by walking the list.
    EXPECT_EQ(RorudiVurV3Pipeline::buckets(folder, "KokoroAlbert_"), (std::vector<int>{8, 32, 128}));
    EXPECT_TRUE(RorudiVurV3Pipeline::buckets(folder, "KokoroDecoderPre_").empty());
    // A folder without matches gives an empty list, but an absent folder is an error.
    EXPECT_THROW(RorudiVurV3Pipeline::buckets(temp_.path() / "absent", "KokoroAlbert_"), fs::filesystem_error);
}

TEST_F(RorudiVurV3PipelineFilesTest, MissingModelsAreNamed) {
    struct Row {
        std::vector<fs::path> removed;
        std::string payload;
    };
    // The payload is the file name's stem, not the stage key used when a model is absent at
    // synthesis. Losing a whole bucket family reports "Static buckets", as there is no single file
    // to name.
    const std::vector<Row> rows = {
        {{base() / "KokoroTail_v2.mlmodelc"}, "KokoroTail_v2"},
        {{base() / "KokoroAlbert.mlmodelc"}, "KokoroAlbert"},
        {{fast() / "KokoroSourceGenerator.mlmodelc"}, "KokoroSourceGenerator"},
        {{decoder() / "KokoroDecoderPre_120.mlmodelc", decoder() / "KokoroDecoderPre_200.mlmodelc"}, "Static buckets"},
        {{fast() / "KokoroAlbert_32.mlmodelc", fast() / "KokoroAlbert_64.mlmodelc"}, "Static buckets"},
    };
    for (const auto& row : rows) {
        // Renamed instead of deleted, so each row can put its models back and start from a
        // complete set. The added ending keeps them from being recognised.
        for (const auto& path : row.removed) fs::rename(path, path.string() + ".aside");
        const auto error = v3PipeV3Error([&] { open(); });
        EXPECT_EQ(error.kind(), RorudiVurV3Error::Kind::missingModel) << row.payload;
        EXPECT_EQ(error.payload(), row.payload);
        for (const auto& path : row.removed) fs::rename(path.string() + ".aside", path);
    }
    // Confirms that the loop restored everything, so each failure above came from its own row.
    EXPECT_NO_THROW(open());
}

TEST_F(RorudiVurV3PipelineFilesTest, APackageIsCompiledOnceAndMovedIntoPlace) {
    fs::remove_all(fast() / "KokoroAlbert_64.mlmodelc");
    package(fast(), "KokoroAlbert_64");
    std::vector<fs::path> outputs;
    // `this->` is needed because the new variable hides the method of the same name within its own
    // initializer.
    auto files = this->files();
    // Compiles for real and notes the output path, which gives both the number of compilations and
    // a path to look for afterwards.
    files.compile = [&](const fs::path& package) {
        outputs.push_back(coreml::MLModel::compileModel(package));
        return outputs.back();
    };
    RorudiVurV3Pipeline first(base(), fast(), decoder(), files);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_FALSE(fs::exists(outputs[0])) << "the compiler's output is removed";
    // A file from the compiler's output shows that the contents were moved, not just an empty
    // folder created.
    EXPECT_TRUE(fs::exists(fast() / "KokoroAlbert_64.mlmodelc" / "model.mil"));
    EXPECT_EQ(entries(fast(), "KokoroAlbert_64"),
              (std::set<std::string>{"KokoroAlbert_64.mlmodelc", "KokoroAlbert_64.mlpackage"}))
        << "no temporary copy is left";
    EXPECT_EQ(first.albertBuckets(), (std::vector<int>{32, 64}));

    RorudiVurV3Pipeline second(base(), fast(), decoder(), files);
    EXPECT_EQ(outputs.size(), 1u) << "found compiled the second time";
    EXPECT_EQ(stages_.configurations.at("Albert_64").computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(RorudiVurV3PipelineFilesTest, AnotherOpenersCompiledFolderWinsTheRace) {
    fs::remove_all(fast() / "KokoroSourceGenerator.mlmodelc");
    package(fast(), "KokoroSourceGenerator");
    fs::path output;
    auto files = this->files();
    files.compile = [&](const fs::path& package) {
        output = coreml::MLModel::compileModel(package);
        // Another process finishes first.
        fs::create_directories(fast() / "KokoroSourceGenerator.mlmodelc");
        std::ofstream(fast() / "KokoroSourceGenerator.mlmodelc" / "winner") << "first";
        return output;
    };
    RorudiVurV3Pipeline pipeline(base(), fast(), decoder(), files);
    EXPECT_TRUE(fs::exists(fast() / "KokoroSourceGenerator.mlmodelc" / "winner")) << "the winner's folder is kept";
    // The two results must not be merged: the kept folder holds the marker file and nothing of
    // this compilation's model.
    EXPECT_FALSE(fs::exists(fast() / "KokoroSourceGenerator.mlmodelc" / "model.mil"));
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(entries(fast(), "KokoroSourceGenerator"),
              (std::set<std::string>{"KokoroSourceGenerator.mlmodelc", "KokoroSourceGenerator.mlpackage"}));
    // Losing the race is not an error; the model still loads from the folder that was kept.
    EXPECT_EQ(pipeline.models().at("SourceGenerator").get(), &stages_.model("SourceGenerator"));
}

TEST_F(RorudiVurV3PipelineFilesTest, AFailedCopyLeavesNothingUnderTheCompiledName) {
    fs::remove_all(base() / "KokoroNoise_v2.mlmodelc");
    package(base(), "KokoroNoise_v2");
    auto files = this->files();
    // Reports success but returns a path that doesn't exist, so the step that copies the output
    // fails.
    files.compile = [&](const fs::path&) { return temp_.path() / "vanished.mlmodelc"; };
    EXPECT_THROW(RorudiVurV3Pipeline(base(), fast(), decoder(), files), fs::filesystem_error);
    // A half-made folder under the compiled name would be taken for a finished model at the next
    // opening, so only the package may remain.
    EXPECT_EQ(entries(base(), "KokoroNoise_v2"), (std::set<std::string>{"KokoroNoise_v2.mlpackage"}));

    // A package that does not compile fails with the compiler's error, leaving nothing either.
    files.compile = nullptr;
    // A package without its manifest can't be read, which makes compilation fail before any output
    // exists.
    fs::remove(base() / "KokoroNoise_v2.mlpackage" / "Manifest.json");
    EXPECT_THROW(RorudiVurV3Pipeline(base(), fast(), decoder(), files), coreml::MLModelError);
    EXPECT_EQ(entries(base(), "KokoroNoise_v2"), (std::set<std::string>{"KokoroNoise_v2.mlpackage"}));
}

}  // namespace
}  // namespace velora
