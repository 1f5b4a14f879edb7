/*
 * Pins the recogniser's default settings, the limits applied when a configuration is built, and
 * the mapping from a duration class to its bin. Values below a limit are raised to it silently,
 * while a class without a bin is reported by an exception. The default configuration is shared, so
 * it is also read from several threads at once.
 */
#include "velora/asr/parakeet/ASRConfig.h"

#include <cmath>
#include <future>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velora/asr/parakeet/ASRError.h"

namespace velora {
namespace {

// Varies only the settings under test and fixes the rest. Leaving out melContext means no
// override.
ASRConfig configWith(int64_t concurrency, double minGapSeconds, std::optional<bool> melContext = std::nullopt) {
    return ASRConfig(16000, TdtConfig::defaultConfig(), 1024, concurrency, true, 480000, melContext, false, true,
                     minGapSeconds);
}

// The figures are written out again here, so a changed default has to be changed in both places.
TEST(ASRConfig, DefaultsMatchTheRecognisersExpectations) {
    const ASRConfig& config = ASRConfig::defaultConfig();
    EXPECT_EQ(config.sampleRate(), 16000);
    EXPECT_EQ(config.encoderHiddenSize(), 1024);
    EXPECT_EQ(config.parallelChunkConcurrency(), 4);
    EXPECT_TRUE(config.streamingEnabled());
    EXPECT_EQ(config.streamingThreshold(), 480000);
    EXPECT_EQ(config.melChunkContextOverride(), std::nullopt);
    EXPECT_FALSE(config.dualDecodeArbitration());
    EXPECT_TRUE(config.seamGapRepair());
    EXPECT_EQ(config.seamGapRepairMinGapSeconds(), 1.5);

    const TdtConfig& tdt = config.tdtConfig();
    EXPECT_TRUE(tdt.includeTokenDuration);
    EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
    EXPECT_EQ(tdt.durationBins, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tdt.blankId, 8192);
    EXPECT_EQ(tdt.boundarySearchFrames, 20);
    EXPECT_EQ(tdt.maxTokensPerChunk, 150);
    EXPECT_EQ(tdt.consecutiveBlankLimit, 5);
}

TEST(ASRConfig, OmittedSeamArgumentsTakeTheirDefaults) {
    ASRConfig config(8000, TdtConfig{}, 512, 2, false, 1, true, true);
    EXPECT_TRUE(config.seamGapRepair());
    EXPECT_EQ(config.seamGapRepairMinGapSeconds(), 1.5);
    EXPECT_EQ(config.sampleRate(), 8000);
    EXPECT_EQ(config.encoderHiddenSize(), 512);
}

TEST(ASRConfig, ClampsConcurrencyToAtLeastOne) {
    struct Case { int64_t given; int64_t stored; };
    for (Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{8, 8}}) {
        EXPECT_EQ(configWith(c.given, 1.5).parallelChunkConcurrency(), c.stored) << c.given;
    }
}

// NaN is the delicate row: it compares false with everything, so std::max returns whichever
// argument comes first, and the limit holds only if the order is right.
TEST(ASRConfig, ClampsSeamGapToHalfASecond) {
    struct Case { double given; double stored; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Case c : {Case{0.2, 0.5}, Case{0.5, 0.5}, Case{2.0, 2.0}, Case{-1.0, 0.5}, Case{nan, 0.5}}) {
        EXPECT_EQ(configWith(4, c.given).seamGapRepairMinGapSeconds(), c.stored) << c.given;
    }
}

// With no override the context is on; only an explicit false turns it off.
TEST(ASRConfig, MelChunkContextFollowsTheOverride) {
    EXPECT_TRUE(configWith(4, 1.5, std::nullopt).melChunkContext());
    EXPECT_TRUE(configWith(4, 1.5, true).melChunkContext());
    EXPECT_FALSE(configWith(4, 1.5, false).melChunkContext());
}

TEST(ASRConfig, DefaultIsTheSameValueFromManyThreads) {
    std::vector<std::future<ASRConfig>> reads;
    // Without launch::async a task may be deferred until get() and run on this thread, and nothing
    // would overlap.
    for (int i = 0; i < 8; ++i) reads.push_back(std::async(std::launch::async, [] { return ASRConfig::defaultConfig(); }));
    for (auto& read : reads) EXPECT_EQ(read.get(), ASRConfig::defaultConfig());
}

TEST(TdtDurationMapping, MapsClassesThroughTheBins) {
    std::vector<int64_t> bins{0, 1, 2, 3, 4};
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    // Bins that do not match their positions show that the stored value is returned, not the class
    // itself.
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, {3, 7}), 3);
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(1, {3, 7}), 7);
}

TEST(TdtDurationMapping, RejectsClassesWithoutABin) {
    std::vector<int64_t> bins{0, 1, 2, 3, 4};
    // 1 << 40 has zeros in its low 32 bits, so narrowing it to 32 bits before the range check
    // would turn it into the valid class 0.
    for (int64_t index : {int64_t{5}, int64_t{-1}, int64_t{1} << 40}) {
        try {
            TdtDurationMapping::mapDurationBin(index, bins);
            // Reached only when the call returns normally; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << "no error for " << index;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()),
                      "ASR processing failed: Duration bin index out of range: " + std::to_string(index));
        }
    }
    // With no bins even class 0 is out of range.
    EXPECT_THROW(TdtDurationMapping::mapDurationBin(0, {}), ASRError);
}

}  // namespace
}  // namespace velora
