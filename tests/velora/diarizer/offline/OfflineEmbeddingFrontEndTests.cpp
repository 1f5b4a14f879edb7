/*
 * Checks the pieces that prepare model inputs: mask resampling, detection of silent frames,
 * reading of shapes from model descriptions, tiling of short audio, and the checks made when an
 * extractor is constructed. The helpers are called directly with small inputs whose results can be
 * worked out by hand. The construction tests then show the same shape rules at work, since the
 * extractor fixes its sample count, weight length and batch limit from the model descriptions and
 * the config.
 */
#include "velora/diarizer/offline/OfflineEmbeddingExtractor.h"
#include "velora/diarizer/offline/SilenceAwareFbank.h"
#include "velora/diarizer/offline/WeightInterpolation.h"

#include "ScriptedEmbeddingModels.h"
#include "ScriptedPldaRho.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>

namespace {

using namespace offlinetest;
using velora::OfflineDiarizerConfig;
using velora::OfflineEmbeddingExtractor;
using velora::PLDATransform;
using velora::WeightInterpolation::InterpolationCoefficients;

// Builds a feature description for the shape tests. Enumerated shapes win if ranges are given too,
// and with neither the constraint stays as arrayFeature made it.
coreml::MLFeatureDescription constraint(std::vector<std::int64_t> shape,
                                        std::vector<std::vector<std::int64_t>> enumerated = {},
                                        std::vector<coreml::MLDimensionRange> ranges = {}) {
    auto description = coreml::test::arrayFeature("x", std::move(shape));
    if (!enumerated.empty()) {
        description.shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::enumerated;
        description.shapeConstraint.enumeratedShapes = std::move(enumerated);
    } else if (!ranges.empty()) {
        description.shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
        description.shapeConstraint.sizeRangeForDimension = std::move(ranges);
    }
    return description;
}

TEST(WeightInterpolation, HalfPixelCentresResampleMasks) {
    // Output i reads the input at (i + 0.5) * in / out - 0.5. For 2 to 4 that is -0.25, 0.25, 0.75
    // and 1.25; the outer two are clamped to the ends, giving 0, 0.25, 0.75, 1.
    EXPECT_EQ(InterpolationCoefficients(2, 4).interpolate(std::vector<float>{0, 1}),
              (std::vector<float>{0, 0.25f, 0.75f, 1}));
    // Shrinking 4 to 2 reads positions 0.5 and 2.5, halfway between neighbours: (1 + 3) / 2 = 2
    // and (5 + 9) / 2 = 7.
    EXPECT_EQ(InterpolationCoefficients(4, 2).interpolate(std::vector<float>{1, 3, 5, 9}), (std::vector<float>{2, 7}));
    EXPECT_EQ(InterpolationCoefficients(1, 3).interpolate(std::vector<float>{2}), (std::vector<float>{2, 2, 2}));
    // Empty input gives empty output whatever the configured length, while a non-empty input of
    // the wrong length throws.
    EXPECT_TRUE(InterpolationCoefficients(3, 5).interpolate(std::vector<float>{}).empty());
    EXPECT_THROW(InterpolationCoefficients(3, 5).interpolate(std::vector<float>{1, 2}), std::invalid_argument);
    EXPECT_THROW(InterpolationCoefficients(0, 5), std::invalid_argument);
}

TEST(SilenceAwareFbank, FramesOfExactZerosAreSilent) {
    std::vector<float> audio(1000, 0.0f);
    audio[500] = 0.25f;  // inside frames 1 (160-560), 2 (320-720) and 3 (480-880)
    const auto silent = velora::SilenceAwareFbank::silentFrames(audio, 8);
    // Frames are 400 samples long and start 160 apart. Frame 4 covers 640 to 1040, partly past the
    // 1000 samples, and frame 7 starts at 1120, wholly past them; missing samples count as
    // silence.
    EXPECT_EQ(silent, (std::vector<bool>{true, false, false, false, true, true, true, true}));
    // NaN does not equal zero, so a frame that contains it is not silent.
    audio[0] = NAN;
    EXPECT_FALSE(velora::SilenceAwareFbank::silentFrames(audio, 1)[0]);
    EXPECT_TRUE(velora::SilenceAwareFbank::silentFrames(std::vector<float>{}, 2)[1]);
}

TEST(OfflineEmbeddingShapes, ElementCountsAndShapesResolveFromConstraints) {
    // The three helpers read the same description differently. An open entry is 0: the count skips
    // it if another entry is fixed, so {1, 0} gives 1, whereas the shape fills it from the
    // fallback and gives {1, 589}. With enumerated shapes the count still uses the default shape,
    // 300, but the shape takes the first enumerated one, {1, 400}. Without a shape, the hint is
    // the number of ranges.
    const struct {
        const char* name;
        coreml::MLFeatureDescription description;
        std::int64_t count;
        int hint;
        std::vector<std::int64_t> shape;
    } cases[] = {
        {"fixed", constraint({1, 589}), 589, 2, {1, 589}},
        {"last entry open", constraint({1, 0}), 1, 2, {1, 589}},
        {"both open", constraint({0, 0}), 589, 2, {1, 589}},
        {"enumerated first", constraint({1, 300}, {{1, 400}, {1, 589}}), 300, 2, {1, 400}},
        {"ranges only", constraint({}, {}, {{1, 4}, {0, std::nullopt}}), 589, 2, {1, 589}},
        {"nothing at all", constraint({}), 589, 0, {1, 589}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(&c.description, 589), c.count);
        EXPECT_EQ(OfflineEmbeddingExtractor::dimensionHint(c.description), c.hint);
        EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(c.description, {1, 589}), c.shape);
    }
    // Without a description the fallback count is returned unchanged.
    EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(nullptr, 7), 7);
    // The fallback is shorter than the shape here, so its last entry, 5, also fills the third
    // position.
    EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(std::vector<std::int64_t>{0, 0, 0}, {1, 5}),
              (std::vector<std::int64_t>{1, 5, 5}));
    // With no fallback at all, an open entry becomes 1.
    EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(std::vector<std::int64_t>{0}, {}), (std::vector<std::int64_t>{1}));
}

TEST(OfflineEmbeddingShapes, TiledWindowRepeatsItsInput) {
    // Two full copies give six values and a third is cut after its first. Empty input becomes
    // zeros, and input longer than the window is truncated.
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow(std::vector<float>{1, 2, 3}, 7),
              (std::vector<float>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow(std::vector<float>{}, 3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow(std::vector<float>{4, 5}, 1), (std::vector<float>{4}));
}

TEST(OfflineEmbeddingConstruction, BindsToTheModelsShapesAndBatchLimit) {
    ScriptedPldaRho rho;
    // The 320000-sample model keeps its full input shape, yet only the 160000 samples of a 10 s
    // window are taken from the recording. Weights of {1, 0} resolve to a single element and so to
    // shape {1, 1}, while {0, 0} falls back to 589. Batch sizes are held between 1 and 32: 64
    // becomes 32, and 0 and -3 become 1.
    const struct {
        const char* name;
        std::vector<std::int64_t> audioShape, weightsShape;
        int batchSize;
        std::int64_t audioSamples;
        std::vector<std::int64_t> fbankShape, weightShape;
        int weightFrames, batchLimit;
    } cases[] = {
        {"shipped", {1, 1, 160000}, {1, 589}, 32, 160000, {1, 1, 160000}, {1, 589}, 589, 32},
        {"oversized audio", {1, 1, 320000}, {1, 589}, 64, 160000, {1, 1, 320000}, {1, 589}, 589, 32},
        {"open weights", {1, 1, 160000}, {1, 0}, 0, 160000, {1, 1, 160000}, {1, 1}, 1, 1},
        {"both open", {1, 1, 160000}, {0, 0}, -3, 160000, {1, 1, 160000}, {1, 589}, 589, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.batchSize = c.batchSize;
        ScriptedFBank fbank({.inputShape = c.audioShape});
        ScriptedEmbedding embedding({.weightsShape = c.weightsShape});
        OfflineEmbeddingExtractor extractor(fbank.model, embedding.model, PLDATransform(rho.model, {}), config);
        EXPECT_EQ(extractor.audioSampleCount(), c.audioSamples);
        EXPECT_EQ(extractor.fbankInputShape(), c.fbankShape);
        EXPECT_EQ(extractor.weightInputShape(), c.weightShape);
        EXPECT_EQ(extractor.weightFrameCount(), c.weightFrames);
        EXPECT_EQ(extractor.modelBatchLimit(), c.batchLimit);
    }
}

TEST(OfflineEmbeddingConstruction, ModelsLackingAFeatureAreRefusedWithTheLoggedText) {
    ScriptedPldaRho rho;
    // Makes a model that has the named features but returns no outputs when run, because only its
    // description matters to these checks.
    const auto model = [](std::vector<std::string> inputs, std::vector<std::string> outputs) {
        coreml::MLModelDescription description;
        for (const auto& name : inputs) description.inputDescriptionsByName[name] = coreml::test::arrayFeature(name, {1, 589});
        for (const auto& name : outputs) description.outputDescriptionsByName[name] = coreml::test::arrayFeature(name, {1, 4});
        return std::make_shared<coreml::test::ScriptedModel>(
            description, [](const coreml::MLFeatureProvider&, coreml::MLState*) { return coreml::test::ScriptedModel::Outputs{}; });
    };
    const auto goodFbank = model({"audio"}, {"fbank_features"});
    const auto goodEmbedding = model({"fbank_features", "weights"}, {"embedding"});
    // A row leaves out one required feature and keeps the rest, so the text must name exactly that
    // one.
    const struct {
        std::shared_ptr<coreml::test::ScriptedModel> fbank, embedding;
        std::string text;
    } cases[] = {
        {model({}, {"fbank_features"}), goodEmbedding, "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {model({"audio"}, {}), goodEmbedding, "FBANK model missing `fbank_features` multiarray output"},
        {goodFbank, model({"weights"}, {"embedding"}), "Embedding model missing `fbank_features` multiarray input"},
        {goodFbank, model({"fbank_features"}, {"embedding"}), "Embedding model missing `weights` multiarray input"},
        {goodFbank, model({"fbank_features", "weights"}, {}), "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto sink = std::make_shared<velora::CapturingLogSink>();
        // Has to be installed before the constructor runs, since that is where the message is
        // logged.
        velora::ScopedLogSink scope(sink);
        try {
            OfflineEmbeddingExtractor(c.fbank, c.embedding, PLDATransform(rho.model, {}), OfflineDiarizerConfig::defaultConfig());
            ADD_FAILURE() << "constructed";
        } catch (const velora::OfflineDiarizationError& error) {
            EXPECT_EQ(error.what(), "Processing failed: " + c.text);
        }
        // The log holds the bare text once; the "Processing failed: " prefix belongs to the
        // exception alone.
        EXPECT_EQ(sink->messages("OfflineEmbedding"), std::vector<std::string>{c.text});
    }
    // Control case: the complete pair is accepted, so the refusals above come from the missing
    // features and not from the empty outputs.
    EXPECT_NO_THROW(OfflineEmbeddingExtractor(goodFbank, goodEmbedding, PLDATransform(rho.model, {}),
                                              OfflineDiarizerConfig::defaultConfig()));
}

}  // namespace
