/*
 * Pins down what the offline diarizer's configuration accepts, what it derives and how its fields
 * are reached. Tests start mainly from the default configuration, change a few fields and then
 * call validate() or read values back. Two tables face each other across the limits: one lists
 * edits that must fail with an exact error, the other edits at or near the limits that must pass.
 * The rest cover sample counts worked out from seconds, speaker counts that displace one another,
 * and the flat accessors and flat factory that reach into the nested sections.
 */
#include "velora/diarizer/offline/OfflineDiarizerConfig.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

using velora::OfflineDiarizationError;
using velora::OfflineDiarizerConfig;
using Kind = OfflineDiarizationError::Kind;

constexpr double configNaN = std::numeric_limits<double>::quiet_NaN();

// Edits a copy of the defaults, which validate on their own, so a failure in a case comes from its
// edit and the shared defaults stay as they were.
OfflineDiarizerConfig changed(const std::function<void(OfflineDiarizerConfig&)>& edit) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    edit(config);
    return config;
}

TEST(OfflineDiarizerConfig, DefaultPassesAndGivesTenSecondWindowsEveryTwoSeconds) {
    const auto& config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_NO_THROW(config.validate());
    // 10 s at 16000 Hz is 160000 samples, and the step is a fifth of that, 32000.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    EXPECT_EQ(config.clustering.threshold, 0.6);
    EXPECT_EQ(config.embedding.batchSize, 32);
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    // An unset path, not an empty one, is how the default says that no export is wanted.
    EXPECT_FALSE(config.exportSettings.embeddingsPath.has_value());
    EXPECT_FALSE(config.exposeChunkEmbeddings);
}

TEST(OfflineDiarizerConfig, EachCheckReportsItsOwnKindAndText) {
    // NaN cases are here because comparisons with NaN are false: a check written as "value < 0"
    // would let it through. The last row breaks two rules at once and expects the threshold error,
    // so the order of the checks is part of what is tested.
    const struct {
        const char* name;
        // Lambdas with an auto parameter are stored in a std::function, so rows that touch
        // different sections share one type.
        std::function<void(OfflineDiarizerConfig&)> edit;
        // Batch size problems have a kind of their own; the other rows expect
        // invalidConfiguration.
        Kind kind;
        // The full message, numbers included. Whole doubles keep a decimal (0.0, -3.0), very small
        // or large ones use an exponent (1e-06, 1e+16), and a float prints in its short form, 0.6.
        // For the window rows, 1e-6 s at 16000 Hz is 0.016 samples, below one, while 1e16 s is
        // 1.6e20 samples, above 2^63, about 9.2e18.
        std::string text;
    } cases[] = {
        {"zero threshold", [](auto& c) { c.clustering.threshold = 0.0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold just above 2", [](auto& c) { c.clustering.threshold = 2.0000001; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 2.0000001"},
        {"NaN threshold", [](auto& c) { c.clustering.threshold = configNaN; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {"zero Fb", [](auto& c) { c.clustering.warmStartFb = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
        {"negative window", [](auto& c) { c.segmentation.windowDurationSeconds = -3; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got -3.0"},
        {"zero sample rate", [](auto& c) { c.segmentation.sampleRate = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {"step above 1", [](auto& c) { c.segmentation.stepRatio = 1.5; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.5"},
        {"zero batch", [](auto& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {"batch of 33", [](auto& c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"no VBx iterations", [](auto& c) { c.vbx.maxIterations = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {"zero tolerance", [](auto& c) { c.vbx.convergenceTolerance = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {"negative segment duration", [](auto& c) { c.embedding.minSegmentDurationSeconds = -1; },
         Kind::invalidConfiguration, "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {"negative gap", [](auto& c) { c.postProcessing.minGapDurationSeconds = -0.1; }, Kind::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {"negative zero-vote run", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.25; },
         Kind::invalidConfiguration, "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.25"},
        {"negative duration on", [](auto& c) { c.segmentation.minDurationOn = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {"NaN duration off", [](auto& c) { c.segmentation.minDurationOff = configNaN; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {"onset above 1", [](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Kind::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        {"offset above onset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, Kind::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {"window shorter than a sample", [](auto& c) { c.segmentation.windowDurationSeconds = 1e-6; },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation window of 1e-06 s at 16000 Hz must span between 1 sample and 2^63 samples"},
        {"infinite window", [](auto& c) { c.segmentation.windowDurationSeconds = std::numeric_limits<double>::infinity(); },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation window of inf s at 16000 Hz must span between 1 sample and 2^63 samples"},
        {"window beyond 2^63 samples", [](auto& c) { c.segmentation.windowDurationSeconds = 1e16; },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation window of 1e+16 s at 16000 Hz must span between 1 sample and 2^63 samples"},
        {"first failure wins", [](auto& c) { c.clustering.threshold = 0; c.embedding.batchSize = 0; },
         Kind::invalidConfiguration, "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure reported inside the loop body, since the rows share
        // the same lines.
        SCOPED_TRACE(c.name);
        // A try block instead of EXPECT_THROW, because both the kind and the text of the caught
        // error are compared.
        try {
            changed(c.edit).validate();
            // Reached only if validate() returns normally, so a rule that stopped rejecting its
            // row cannot pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

TEST(OfflineDiarizerConfig, BoundaryValuesPass) {
    // Partners of the failing rows: threshold 2 passes where 2.0000001 fails, batch sizes 1 and 32
    // pass where 0 and 33 fail, and an offset of 0.5 passes where 0.6 fails. The last row shows
    // that validate() does not look at the speaker count or the skip strategy's value, so
    // accepting a configuration says nothing about those two.
    const struct {
        const char* name;
        std::function<void(OfflineDiarizerConfig&)> edit;
    } cases[] = {
        {"threshold exactly 2", [](auto& c) { c.clustering.threshold = 2.0; }},
        {"batch of 32", [](auto& c) { c.embedding.batchSize = 32; }},
        {"batch of 1", [](auto& c) { c.embedding.batchSize = 1; }},
        {"offset equal to onset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.5f; }},
        {"zero thresholds", [](auto& c) { c.segmentation.speechOnsetThreshold = 0; c.segmentation.speechOffsetThreshold = 0; }},
        {"non-overlapping windows", [](auto& c) { c.segmentation.stepRatio = 1.0; }},
        {"tiny step", [](auto& c) { c.segmentation.stepRatio = 1e-9; }},
        {"unchecked fields", [](auto& c) { c.clustering.numSpeakers = -4; c.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(changed(c.edit).validate());
    }
}

TEST(OfflineDiarizerConfig, DerivedLengthsTruncateTheWindowBeforeScaling) {
    // The third row gives 160000 * 1e-9 = 0.00016 samples, yet expects a step of 1. The step never
    // truncates to 0 there, which would keep windows from advancing. The second row, with ratio 1,
    // makes the step equal to the window.
    const struct {
        double window;
        int rate;
        double step;
        // 64-bit, matching a window limit of 2^63 samples in validate(), far beyond what an int
        // holds.
        std::int64_t samplesPerWindow, samplesPerStep;
    } cases[] = {
        {10.0, 16000, 0.2, 160000, 32000},
        {10.0, 16000, 1.0, 160000, 160000},
        {10.0, 16000, 1e-9, 160000, 1},
        {0.00019, 16000, 0.5, 3, 1},   // 3.04 samples -> 3, then 1.5 -> 1
        {1.0001, 10, 0.5, 10, 5},      // 10.001 -> 10 before the ratio
    };
    for (const auto& c : cases) {
        // Capturing c by reference is fine because changed() runs the edit before it returns.
        auto config = changed([&](auto& x) {
            x.segmentation.windowDurationSeconds = c.window;
            x.segmentation.sampleRate = c.rate;
            x.segmentation.stepRatio = c.step;
        });
        EXPECT_EQ(config.samplesPerWindow(), c.samplesPerWindow) << c.window;
        EXPECT_EQ(config.samplesPerStep(), c.samplesPerStep) << c.window;
    }
}

TEST(OfflineDiarizerConfig, SpeakerCountsReplaceEachOther) {
    // A range is set first, so that the exact count has something to displace. The calls return
    // new configurations, and each result can be compared with the one before it.
    const auto bounded = OfflineDiarizerConfig::defaultConfig().withSpeakers(2, 5);
    const auto exact = bounded.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers.has_value());
    EXPECT_FALSE(exact.clustering.maxSpeakers.has_value());
    // Going back from an exact count to a range must drop the count, even when only the lower
    // bound is given and the upper is nullopt.
    const auto cleared = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(cleared.clustering.minSpeakers, 2);
    EXPECT_FALSE(cleared.clustering.maxSpeakers.has_value());
    EXPECT_FALSE(cleared.clustering.numSpeakers.has_value());
    auto rest = cleared;
    // With the clustering section made equal, the comparison can fail only over another section,
    // which shows that withSpeakers() left those alone.
    rest.clustering = exact.clustering;
    EXPECT_EQ(rest, exact);  // nothing else changed
}

TEST(OfflineDiarizerConfig, FlatAccessorsAddressTheirSectionFields) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.setWindowDuration(5.0);
    EXPECT_EQ(config.segmentation.windowDurationSeconds, 5.0);
    // 5 s at 16000 Hz is 80000 samples: the count follows the new duration, so it is not a figure
    // kept from construction.
    EXPECT_EQ(config.samplesPerWindow(), 80000);
    config.setMinSegmentDuration(2.5);
    EXPECT_EQ(config.embedding.minSegmentDurationSeconds, 2.5);
    // The two minimum durations live in different sections. Checking the gap while it still has
    // its default 0.1 shows that setting the segment duration did not write to it.
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.1);
    config.setMinGapDuration(0.3);
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.3);
    // Fa and Fb get different values, so setters that were swapped or wrote to the same field
    // would show.
    config.setFa(0.5);
    config.setFb(0.9);
    EXPECT_EQ(config.clustering.warmStartFa, 0.5);
    EXPECT_EQ(config.clustering.warmStartFb, 0.9);
    config.setSpeechOffsetThreshold(0.25f);
    EXPECT_EQ(config.segmentation.speechOffsetThreshold, 0.25f);
    config.setEmbeddingExportPath("/tmp/e.json");
    // Comparing an optional with a plain value also requires it to be set, so no separate
    // has_value() check is needed.
    EXPECT_EQ(config.exportSettings.embeddingsPath, "/tmp/e.json");
    config.setMaxVBxIterations(7);
    EXPECT_EQ(config.vbx.maxIterations, 7);
}

TEST(OfflineDiarizerConfig, FlatFormAlwaysConstrainsAndLeavesZeroVoteOff) {
    // The arguments are positional and numeric types convert silently, so a misplaced one would
    // still compile. Reading values back through the accessors shows where they landed.
    const auto config = OfflineDiarizerConfig::flat(0.7, 0.1, 0.9, 8.0, 8000, 0.5, 16, false,
                                                    OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f),
                                                    0.5, 0.2, false, 0.6f, 0.4f, 0.1, 0.2, 10, 0.001, "out.json");
    // The flat form has no argument for this setting or for the zero-vote, chunk exposure and
    // speaker count settings checked next. The first is expected on; the others are expected off
    // or unset, with the zero-vote duration at its default 0.4.
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_FALSE(config.exposeChunkEmbeddings);
    EXPECT_FALSE(config.clustering.numSpeakers.has_value());
    EXPECT_EQ(config.clusteringThreshold(), 0.7);
    EXPECT_EQ(config.windowDuration(), 8.0);
    EXPECT_EQ(config.sampleRate(), 8000);
    EXPECT_EQ(config.segmentationStepRatio(), 0.5);
    EXPECT_EQ(config.embeddingBatchSize(), 16);
    EXPECT_FALSE(config.embeddingExcludeOverlap());
    EXPECT_EQ(config.embeddingSkipStrategy(), OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f));
    EXPECT_EQ(config.minSegmentDuration(), 0.5);
    EXPECT_EQ(config.minGapDuration(), 0.2);
    EXPECT_FALSE(config.exclusiveSegments());
    EXPECT_EQ(config.speechOnsetThreshold(), 0.6f);
    EXPECT_EQ(config.speechOffsetThreshold(), 0.4f);
    EXPECT_EQ(config.segmentationMinDurationOn(), 0.1);
    EXPECT_EQ(config.segmentationMinDurationOff(), 0.2);
    EXPECT_EQ(config.maxVBxIterations(), 10);
    EXPECT_EQ(config.convergenceTolerance(), 0.001);
    EXPECT_EQ(config.embeddingExportPath(), "out.json");
    // The values also satisfy the rules together: batch size 16 is within 1 to 32, and the offset
    // 0.4 stays below the onset 0.6.
    EXPECT_NO_THROW(config.validate());
}

}  // namespace
