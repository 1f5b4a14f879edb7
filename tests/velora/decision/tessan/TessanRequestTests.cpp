/*
 * Checks the two conversions around a TESSAN prediction and the error type they share. TessanInput
 * turns text into fixed-size id arrays and a mask; TessanOutput turns 32 logits and raw
 * probabilities into a choice among the live options. Both refuse bad data in their constructors
 * by throwing TessanError, so the refusal tests only construct an object and compare the error. No
 * model is involved.
 */
#include "velora/decision/tessan/TessanInput.h"
#include "velora/decision/tessan/TessanOutput.h"
#include "velora/decision/tessan/TessanTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using velora::TessanError;
using velora::TessanInput;
using velora::TessanOutput;

// Tests give only the live slots; zeros fill the rest up to the 32 values that TessanOutput
// requires.
std::vector<float> tessanPadded(std::vector<float> live) {
    live.resize(32, 0.0f);
    return live;
}

TessanError tessanErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const TessanError& error) {
        return error;
    }
    // Recording the failure keeps a body that throws nothing from passing where emptyContext, the
    // fallback below, is the expected error.
    ADD_FAILURE() << "no TessanError";
    return TessanError::emptyContext();
}

// Both limits count bytes, not characters: 224 for the context and 96 for an option. Text of
// exactly the limit is not marked as truncated; one byte more is.
TEST(TessanInput, BytesBecomeIdsCutByByte) {
    const std::string ascii223(223, 'x');
    const struct {
        const char* name;
        std::string context;
        std::string option;
        bool contextTruncated;
        bool optionTruncated;
    } cases[] = {
        {"224-byte context", std::string(224, 'c'), "o", false, false},
        {"225-byte context", std::string(225, 'c'), "o", true, false},
        {"223 bytes and a two-byte letter", ascii223 + "\xC3\xA9", "o", true, false},
        {"96-byte option", "c", std::string(96, 'o'), false, false},
        {"97-byte option", "c", std::string(97, 'o'), false, true},
        {"a context of one space", " ", "o", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The option under test stands at index 1, so its ids start at offset 96 and its
        // truncation is reported as index 1.
        const TessanInput input(c.context, {"first", c.option});
        EXPECT_EQ(input.contextWasTruncated, c.contextTruncated);
        EXPECT_EQ(input.truncatedOptionIndices, c.optionTruncated ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{});
        const std::size_t kept = std::min<std::size_t>(c.context.size(), 224);
        for (std::size_t i = 0; i < 224; ++i) {
            // The cast matters where char is signed: byte 0xC3 is 195 and becomes 196, but read as
            // signed it would be -61 and become -60.
            const int expected = i < kept ? static_cast<unsigned char>(c.context[i]) + 1 : 0;
            ASSERT_EQ(input.contextIds[i], expected) << "context position " << i;
        }
        const std::size_t optionKept = std::min<std::size_t>(c.option.size(), 96);
        for (std::size_t i = 0; i < 96; ++i) {
            ASSERT_EQ(input.optionIds[96 + i], i < optionKept ? static_cast<unsigned char>(c.option[i]) + 1 : 0);
        }
    }
    const TessanInput cut("c", {"a", "b"});
    // The cut falls inside the two-byte letter: its first byte fills the last position, 223, and
    // its second is dropped.
    EXPECT_EQ(TessanInput(ascii223 + "\xC3\xA9", {"a", "b"}).contextIds[223], 196);
    EXPECT_EQ(TessanInput("A", {"a", "b"}).contextIds[0], 66);
    // Two options: two mask slots, and every row past them empty.
    EXPECT_EQ(cut.optionMask[0], 1);
    EXPECT_EQ(cut.optionMask[1], 1);
    for (std::size_t i = 2; i < 32; ++i) EXPECT_EQ(cut.optionMask[i], 0);
    for (std::size_t i = 2 * 96; i < 32 * 96; ++i) ASSERT_EQ(cut.optionIds[i], 0);
}

// The first case also breaks the option count, which shows that the context is checked first.
// Option indices count from 0 and the first empty option is reported, so {"a", "", ""} gives 1.
TEST(TessanInput, RequestsItRefusesInCheckingOrder) {
    const struct {
        std::string context;
        std::vector<std::string> options;
        TessanError expected;
        const char* text;
    } cases[] = {
        {"", {"a"}, TessanError::emptyContext(), "TESSAN requires a nonempty context."},
        {"c", {"a"}, TessanError::invalidOptionCount(1), "TESSAN requires 2\u201332 options; received 1."},
        {"c", std::vector<std::string>(33, "a"), TessanError::invalidOptionCount(33),
         "TESSAN requires 2\u201332 options; received 33."},
        {"c", {"a", "", ""}, TessanError::emptyOption(1), "TESSAN option 1 is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TessanError error = tessanErrorOf([&] { TessanInput(c.context, c.options); });
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(error.errorDescription(), c.text);
        EXPECT_STREQ(error.what(), c.text);
    }
    EXPECT_NO_THROW(TessanInput("c", std::vector<std::string>(32, "a")));
}

TEST(TessanError, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(TessanError::invalidModel("x"), TessanError::invalidModel("x"));
    EXPECT_FALSE(TessanError::invalidModel("x") == TessanError::invalidOutput("x"));
    EXPECT_FALSE(TessanError::invalidModel("x") == TessanError::invalidModel("y"));
    // Both carry the number 1, so only the case tells them apart.
    EXPECT_FALSE(TessanError::emptyOption(1) == TessanError::invalidOptionCount(1));
    EXPECT_EQ(TessanError::emptyContext(), TessanError::emptyContext());
    EXPECT_EQ(TessanError::invalidModel("x").errorDescription(), "Invalid TESSAN model: x");
    EXPECT_EQ(TessanError::invalidOutput("x").errorDescription(), "Invalid TESSAN output: x");
}

TEST(TessanOutput, TheMaskedSoftmaxChoosesTheLowestIndexOfTheBest) {
    const TessanOutput equal(tessanPadded({1, 1, 1, 1}), tessanPadded({0.25f, 0.25f, 0.25f, 0.25f}), 4);
    // Four equal logits share the mass as 1/4 each, and the tie goes to index 0.
    EXPECT_EQ(equal.selectedIndex, 0);
    for (float p : equal.probabilities) EXPECT_FLOAT_EQ(p, 0.25f);

    // Padded slots never enter the softmax, however large their logits.
    auto logits = tessanPadded({2, 5, 5});
    // Slot 10 lies beyond the count of 3. If it took part, its logit of 100 would draw nearly all
    // the mass.
    logits[10] = 100;
    const TessanOutput chosen(logits, tessanPadded({0.1f, 0.45f, 0.45f}), 3);
    EXPECT_EQ(chosen.selectedIndex, 1);
    EXPECT_EQ(chosen.logits, (std::vector<float>{2, 5, 5}));
    EXPECT_EQ(chosen.rawProbabilities, (std::vector<float>{0.1f, 0.45f, 0.45f}));
    ASSERT_EQ(chosen.probabilities.size(), 3u);
    EXPECT_NEAR(chosen.probabilities[0], 0.0242889, 1e-6);
    EXPECT_NEAR(chosen.probabilities[1], 0.4878555, 1e-6);
    EXPECT_NEAR(chosen.probabilities[2], 0.4878555, 1e-6);

    // Large logits stay finite: the maximum is subtracted first.
    const TessanOutput large(tessanPadded({1000, 999}), tessanPadded({1, 0}), 2);
    EXPECT_EQ(large.selectedIndex, 0);
    // 1000 and 999 become 0 and -1, so the result is 1 / (1 + e^-1) = 0.7310586. Taken directly,
    // e^1000 would overflow to infinity.
    EXPECT_NEAR(large.probabilities[0], 0.7310586, 1e-6);
}

TEST(TessanOutput, OutputsItRefusesInCheckingOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto nanPadded = tessanPadded({1, 2});
    // Slot 5 is padding when there are two options, but it has to be finite just like the live
    // slots.
    nanPadded[5] = nan;
    auto infiniteRaw = tessanPadded({0.5f, 0.5f});
    // Infinity is also above one, yet the expected error names a nonfinite value, so finiteness is
    // checked before the range.
    infiniteRaw[0] = std::numeric_limits<float>::infinity();
    auto massPadded = tessanPadded({0.5f, 0.5f});
    // Even 1e-7 in a padded slot counts as mass and is refused.
    massPadded[2] = 1e-7f;
    auto negativeZero = tessanPadded({0, 1});
    // Negative zero compares equal to zero, so it passes both the range check and the check on
    // padding.
    negativeZero[3] = -0.0f;
    const struct {
        const char* name;
        std::vector<float> logits, raw;
        std::int64_t count;
        const char* detail;  // nullptr: accepted
    } cases[] = {
        {"31 logits", std::vector<float>(31, 0), tessanPadded({0.5f, 0.5f}), 2, "Unexpected output size"},
        {"one option", tessanPadded({1, 2}), tessanPadded({0.5f, 0.5f}), 1, "Unexpected output size"},
        {"33 options", tessanPadded({1, 2}), tessanPadded({0.5f, 0.5f}), 33, "Unexpected output size"},
        {"NaN logit in a padded slot", nanPadded, tessanPadded({0.5f, 0.5f}), 2, "Model outputs contain a nonfinite value"},
        {"infinite raw probability", tessanPadded({1, 2}), infiniteRaw, 2, "Model outputs contain a nonfinite value"},
        {"raw probability above one", tessanPadded({1, 2}), tessanPadded({1.5f, 0}), 2,
         "Probabilities must be between zero and one"},
        {"negative raw probability", tessanPadded({1, 2}), tessanPadded({-0.1f, 0}), 2,
         "Probabilities must be between zero and one"},
        {"mass in a padded slot", tessanPadded({1, 2}), massPadded, 2, "Padded options received probability mass"},
        {"exactly 0 and 1, and a negative zero", tessanPadded({1, 2}), negativeZero, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.detail) {
            EXPECT_NO_THROW(TessanOutput(c.logits, c.raw, c.count));
            continue;
        }
        EXPECT_EQ(tessanErrorOf([&] { TessanOutput(c.logits, c.raw, c.count); }), TessanError::invalidOutput(c.detail));
    }
}

}  // namespace
