/*
 * Checks what a recogniser holds before any audio or model reaches it: the defaults of a fresh
 * object, the model configuration given to or chosen by its constructor, and the values kept by
 * its setters. Each test builds its own objects, so no state passes between them. The checks on
 * prompt id types run at compile time, so a setter that starts to accept another type stops the
 * build instead of failing a test.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <gtest/gtest.h>

namespace {

using velora::StreamingNemotronMultilingualAsrManager;

// Only a signed 32-bit prompt id is taken; wider or unsigned integers do not compile.
template <typename Id>
concept multilingualTakesPromptId = requires(StreamingNemotronMultilingualAsrManager& recogniser, Id id) {
    recogniser.setPromptId(id);
};
// A plain int32 parameter would take all four types through implicit conversion, so these checks
// hold only while the setter itself refuses the other three.
static_assert(multilingualTakesPromptId<std::int32_t>);
static_assert(!multilingualTakesPromptId<std::int64_t>);
static_assert(!multilingualTakesPromptId<std::uint32_t>);
static_assert(!multilingualTakesPromptId<long long>);

TEST(StreamingNemotronMultilingualAsrManager, ANewRecogniserHoldsTheDefaultMetadataAndNoStream) {
    const StreamingNemotronMultilingualAsrManager recogniser;
    EXPECT_EQ(recogniser.promptId(), 101);
    EXPECT_FALSE(recogniser.forcedPrefixEnabled());
    EXPECT_EQ(recogniser.detectedLanguage(), std::nullopt);
    EXPECT_FALSE(recogniser.appendTerminalPunctuation());
    // Compared with a default-built configuration, so this line follows a changed default; the
    // blank index below is pinned as a number and does not.
    EXPECT_EQ(recogniser.config(), velora::NemotronMultilingualStreamingConfig());
    EXPECT_EQ(recogniser.config().blankIdx(), 13087);
    const std::vector<std::uint64_t> nanos{recogniser.prepNanos(), recogniser.encNanos(), recogniser.decNanos()};
    EXPECT_EQ(nanos, std::vector<std::uint64_t>(3, 0));
    const std::vector<std::int64_t> counts{recogniser.chunkCount(),           recogniser.vadSkipCount(),
                                           recogniser.specWindowsTotal(),     recogniser.specWindowsAllBlank(),
                                           recogniser.specWindowsHitNonBlank(), recogniser.detectedBlankSpanCount(),
                                           recogniser.blankRescueCount()};
    EXPECT_EQ(counts, std::vector<std::int64_t>(7, 0));
}

TEST(StreamingNemotronMultilingualAsrManager, TheModelConfigurationIsTheCallersOrCpuAndNeuralEngine) {
    const auto defaults = StreamingNemotronMultilingualAsrManager().mlConfiguration();
    EXPECT_EQ(defaults.computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(defaults.allowLowPrecisionAccumulationOnGPU);

    coreml::MLModelConfiguration given;
    given.computeUnits = coreml::MLComputeUnits::cpuOnly;
    given.threadCount = 2;
    // The constructor's own defaults must not leak into a given configuration: cpuOnly and two
    // threads come back as set.
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager(given).mlConfiguration(), given);
}

TEST(StreamingNemotronMultilingualAsrManager, PromptIdsAndSettingsAreStoredAsGiven) {
    StreamingNemotronMultilingualAsrManager recogniser;
    // The two extremes show that an id is kept without clamping, and -5 that its sign is not
    // checked.
    const std::int32_t ids[] = {7, 0, -5, std::numeric_limits<std::int32_t>::max(),
                                std::numeric_limits<std::int32_t>::min()};
    for (std::int32_t id : ids) {
        recogniser.setPromptId(id);  // no language maps to most of these: nothing is checked
        EXPECT_EQ(recogniser.promptId(), id);
    }
    recogniser.setAppendTerminalPunctuation(true);
    EXPECT_TRUE(recogniser.appendTerminalPunctuation());
    // Setting the prompt touches neither the language choice nor the forced prefix.
    EXPECT_FALSE(recogniser.forcedPrefixEnabled());
    EXPECT_EQ(recogniser.detectedLanguage(), std::nullopt);
}

}  // namespace
