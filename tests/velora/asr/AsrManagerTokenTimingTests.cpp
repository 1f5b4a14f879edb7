// Token timings and the overall confidence of a batch result, with the
// emission delay read from "TDT_EMISSION_DELAY_FRAMES".
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "AsrManagerTestSupport.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/shared/CapturingLogSink.h"

namespace velora {
namespace {

using asr_manager_test::makeConfig;
using asr_manager_test::mark;

constexpr const char* delayVariable = "TDT_EMISSION_DELAY_FRAMES";

// Sets (or clears) the delay for one scope and restores what was there.
class ScopedDelay {
public:
    // The old value is copied into a string before setenv or unsetenv runs, because the pointer
    // that getenv returns may stop being valid once the variable changes.
    explicit ScopedDelay(std::optional<std::string> value) {
        if (const char* old = std::getenv(delayVariable)) previous_ = old;
        if (value) {
            setenv(delayVariable, value->c_str(), 1);
        } else {
            unsetenv(delayVariable);
        }
    }
    // Scopes have to nest: an inner one puts back what the outer one had set. A variable that was
    // unset is unset again, not left holding some text.
    ~ScopedDelay() {
        if (previous_) {
            setenv(delayVariable, previous_->c_str(), 1);
        } else {
            unsetenv(delayVariable);
        }
    }

private:
    std::optional<std::string> previous_;
};

// The tests call the timing and confidence methods directly with hand-made lists, so no audio is
// decoded and the models have an empty token script. What matters here is the vocabulary of three
// ids, 10 to 12, which supplies the token texts.
class TokenTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        models_ = std::make_unique<scripted_parakeet::ScriptedParakeetModels>(
            AsrModelVersion::ultra, std::vector<scripted_parakeet::ScriptedToken>{},
            scripted_parakeet::ScriptedParakeetModels::Vocabulary{{10, mark + "he"}, {11, "llo"}, {12, mark + "you"}});
        manager_ = AsrManager::create(makeConfig(), models_->modelSet());
    }

    std::unique_ptr<scripted_parakeet::ScriptedParakeetModels> models_;
    std::shared_ptr<AsrManager> manager_;
    // Built with the fixture, before SetUp and the test body, so a delay set in the surrounding
    // environment can't shift the expected times. With the variable cleared, the delay is 1 frame.
    ScopedDelay defaultDelay_{std::nullopt};
};

TEST_F(TokenTimingTest, ConfidenceIsTheClampedMeanOrAFallback) {
    struct Case {
        int64_t tokenCount;
        bool isEmpty;
        std::vector<float> confidences;
        float expected;
        bool warns;
    };
    // The first mean is 2.7 / 3 = 0.9. The empty flag wins over the confidences and gives the
    // floor of 0.1 without a warning. A count that doesn't match the list (3 against 2), or no
    // tokens without the empty flag, gives 0.5 and the warning. Means outside the range are
    // clamped: 0.05 rises to 0.1 and 1.375 drops to 1.0.
    const Case cases[] = {
        {3, false, {0.9f, 0.8f, 1.0f}, 0.9f, false},
        {3, true, {0.9f, 0.8f, 1.0f}, 0.1f, false},
        {3, true, {}, 0.1f, false},
        {3, false, {0.9f, 0.8f}, 0.5f, true},
        {0, false, {}, 0.5f, true},
        {2, false, {0.05f, 0.05f}, 0.1f, false},
        {2, false, {1.5f, 1.25f}, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokenCount);
        // A new sink for each case keeps one case's warning out of the next case's expected lines.
        CapturingLogSink sink;
        ScopedLogSink scope(sink);
        EXPECT_FLOAT_EQ(manager_->calculateConfidence(c.tokenCount, c.isEmpty, c.confidences), c.expected);
        const auto expectedLines = c.warns ? std::vector<std::string>{"Expected token confidences but got none - this "
                                                                      "should not happen"}
                                           : std::vector<std::string>{};
        EXPECT_EQ(sink.messages("ASR"), expectedLines);
    }
}

TEST_F(TokenTimingTest, TokensSpanToTheirDurationOrTheNextToken) {
    struct Case {
        const char* name;
        std::vector<int64_t> frames;
        std::vector<int64_t> durations;
        std::vector<std::pair<double, double>> spans;
    };
    // A frame lasts 0.08 s and the default delay takes one frame off, so frame 10 starts at 9 *
    // 0.08 = 0.72 and frame 20 at 1.52. A duration of 3 ends the first token at 0.72 + 0.24 =
    // 0.96. Without one, the end is the next token's start, or one frame after the token's own
    // start if it is the last or the next one starts no later. Frame 0 would start at -0.08 and is
    // held at 0.
    const Case cases[] = {
        {"no durations: the next token bounds the end", {10, 20}, {}, {{0.72, 1.52}, {1.52, 1.60}}},
        {"a duration sets the end; 0 falls back", {10, 20}, {3, 0}, {{0.72, 0.96}, {1.52, 1.60}}},
        {"a frame-0 token starts at 0", {0, 5}, {}, {{0.0, 0.32}, {0.32, 0.40}}},
        {"a token at the same frame lasts one frame", {10, 10}, {}, {{0.72, 0.80}, {0.72, 0.80}}},
        {"missing durations count as 0", {10, 20, 30}, {2}, {{0.72, 0.88}, {1.52, 2.32}, {2.32, 2.40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> ids(c.frames.size(), 12);
        std::vector<float> confidences(c.frames.size(), 0.75f);
        const auto timings = manager_->createTokenTimings(ids, c.frames, confidences, c.durations);
        ASSERT_EQ(timings.size(), c.spans.size());
        for (size_t i = 0; i < timings.size(); ++i) {
            EXPECT_NEAR(timings[i].startTime, c.spans[i].first, 1e-9) << i;
            EXPECT_NEAR(timings[i].endTime, c.spans[i].second, 1e-9) << i;
            EXPECT_FLOAT_EQ(timings[i].confidence, 0.75f);
        }
    }
}

// The frames 20, 10, 20, 5 sort to 5, 10, 20, 20, and id 11 stays ahead of 12 because it came
// first. Ids and confidences must move together with their frames. Id 9999 isn't in the
// vocabulary, so its text is built from the number.
TEST_F(TokenTimingTest, TimingsAreOrderedByFrameKeepingTheOrderOfEqualFrames) {
    const auto timings =
        manager_->createTokenTimings({11, 10, 12, 9999}, {20, 10, 20, 5}, {0.1f, 0.2f, 0.3f, 0.4f}, {});
    ASSERT_EQ(timings.size(), 4u);
    EXPECT_EQ(timings[0].token, "token_9999");
    EXPECT_EQ(timings[0].tokenId, 9999);
    EXPECT_NEAR(timings[0].startTime, 0.32, 1e-9);
    // The end comes from the next token in sorted order, frame 10, which starts at 9 * 0.08, and
    // not from the next one in the input.
    EXPECT_NEAR(timings[0].endTime, 0.72, 1e-9);
    EXPECT_FLOAT_EQ(timings[0].confidence, 0.4f);
    EXPECT_EQ(timings[1].token, " he");
    EXPECT_EQ(timings[2].token, "llo");
    EXPECT_EQ(timings[3].token, " you");
    EXPECT_FLOAT_EQ(timings[2].confidence, 0.1f);
    EXPECT_FLOAT_EQ(timings[3].confidence, 0.3f);
}

TEST_F(TokenTimingTest, ListsOfDifferentLengthsGiveNoTimings) {
    EXPECT_TRUE(manager_->createTokenTimings({10, 11}, {1}, {0.5f, 0.5f}, {}).empty());
    EXPECT_TRUE(manager_->createTokenTimings({10, 11}, {1, 2}, {0.5f}, {}).empty());
    EXPECT_TRUE(manager_->createTokenTimings({}, {}, {}, {}).empty());
}

TEST_F(TokenTimingTest, TheEmissionDelayComesFromTheEnvironmentOnEveryCall) {
    struct Case {
        std::optional<std::string> value;
        int64_t delay;
    };
    // Accepted values are an optional single sign followed by digits alone, from -188 to 188.
    // Spaces, fractions, hex, a doubled sign or a number too large for the type fall back to 1.
    const Case cases[] = {
        {std::nullopt, 1}, {"0", 0},   {"-2", -2},    {"+3", 3},        {"2", 2},      {"", 1},
        {"-", 1},          {"+", 1},   {"abc", 1},    {" 2", 1},        {"2 ", 1},     {"1.5", 1},
        {"188", 188},      {"-188", -188},            {"189", 1},       {"-189", 1},   {"99999999999999999999999", 1},
        {"--1", 1},        {"0x10", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedDelay delay(c.value);
        EXPECT_EQ(AsrManager::emissionDelayFrames(), c.delay);
        // Frame 300 is far enough in that even a delay of 188 leaves 112 frames, or 8.96 s, so the
        // clamp at 0 can't hide a wrong delay.
        const auto timings = manager_->createTokenTimings({10}, {300}, {1.0f}, {});
        ASSERT_EQ(timings.size(), 1u);
        EXPECT_NEAR(timings[0].startTime, static_cast<double>(300 - c.delay) * 0.08, 1e-9);
    }
}

// A negative delay moves times later: frame 10 starts at 12 * 0.08 = 0.96. The end is 22 * 0.08 =
// 1.76; an unshifted neighbour would give 1.60.
TEST_F(TokenTimingTest, TheDelayAlsoShiftsTheNextTokenThatBoundsAnEnd) {
    ScopedDelay delay(std::string("-2"));
    const auto timings = manager_->createTokenTimings({10, 11}, {10, 20}, {1.0f, 1.0f}, {});
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_NEAR(timings[0].startTime, 0.96, 1e-9);
    EXPECT_NEAR(timings[0].endTime, 1.76, 1e-9);
}

}  // namespace
}  // namespace velora
