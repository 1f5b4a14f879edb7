// Digit expressions in Mandarin text read as Chinese number words: the
// pipeline's steps and their order, and the readers behind them.

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinNumberNormalizer.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace velora {
namespace {

TEST(MandarinNumberNormalizerTests, RewritesEveryKindOfExpression) {
    // Each text runs through the whole pipeline, so the cases also fix which step claims a shared
    // sign: 2024/3/5 is a date, while 3/4 is a fraction read denominator first, 四分之三. A lone 2
    // before a counted noun becomes 两, but it stays 二 in 第2名, 2月2号 and 2楼, and 12个 and 2.5个 keep
    // it too.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"2024年3月5日下午3:30花了¥12.50", "二零二四年三月五日下午三点三十分花了十二点五元"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/3/5", "二零二四年三月五日"},
        {"2024年", "二零二四年"},
        {"2024年12月", "二零二四年十二月"},
        {"12:30", "十二点三十分"},
        {"9:05", "九点五分"},
        {"10:00", "十点零分"},
        {"08:30:15", "八点三十分十五秒"},
        {"$3", "三美元"},
        {"￥8", "八元"},
        {"€0.5", "零点五欧元"},
        {"£1.00", "一英镑"},
        {"50%", "百分之五十"},
        {"3.5%", "百分之三点五"},
        {"3/4", "四分之三"},
        {"3.14", "三点一四"},
        {"2.0", "二"},
        {"7.050", "七点零五"},
        {"10", "十"},
        {"12", "十二"},
        {"110", "一百一十"},
        {"1001", "一千零一"},
        {"10010", "一万零一十"},
        {"100000001", "一亿零一"},
        {"200", "二百"},
        {"2222", "二千二百二十二"},
        {"1000000000000", "一兆"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        // Too long for a cardinal: still spoken, digit by digit.
        {"1234567890123456789012345", "一二三四五六七八九零一二三四五六七八九零一二三四五"},
        {"２０２４年", "二零二四年"},
        {"１２", "十二"},
        {"没有数字", "没有数字"},
        {"第1名和第2名", "第一名和第二名"},
        {"我有2个问题", "我有两个问题"},
        {"2名学生和第2名", "两名学生和第二名"},
        {"2点, 2小时, 2倍", "两点, 两小时, 两倍"},
        {"12个, 2.5个, 2月2号, 2楼", "十二个, 二点五个, 二月二号, 二楼"},
    };
    for (const auto& c : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(c.text), c.expected) << c.text;
}

TEST(MandarinNumberNormalizerTests, CardinalReadings) {
    // A leading ten drops its 一 (15 is 十五), but a ten further inside keeps it (1010 is 一千零一十).
    // Sixteen digits, four groups up to 兆, is the longest grouped reading; from 10000000000000000
    // on the digits are read singly. INT64_MIN has no positive counterpart in 64 bits, so its
    // magnitude cannot be had by plain negation.
    const struct {
        std::int64_t value;
        const char* expected;
    } cases[] = {
        {0, "零"},
        {15, "十五"},
        {105, "一百零五"},
        {1010, "一千零一十"},
        {20000, "二万"},
        {100010, "十万零一十"},
        {-42, "负四十二"},
        {9999999999999999, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {10000000000000000, "一零零零零零零零零零零零零零零零零"},
        {INT64_MIN, "负九二二三三七二零三六八五四七七五八零八"},
    };
    for (const auto& c : cases) EXPECT_EQ(MandarinNumberNormalizer::cardinal(c.value), c.expected) << c.value;
}

TEST(MandarinNumberNormalizerTests, DecimalAndDigitStrings) {
    // Trailing zeros of the fraction are dropped, and when nothing is left, as in 3.000 or 3., the
    // 点 goes as well. Zeros right after the point stay: 0.05 is 零点零五.
    EXPECT_EQ(MandarinNumberNormalizer::decimal("12.50"), "十二点五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("3.000"), "三");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("3."), "三");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("0.05"), "零点零五");
    // Twenty nines do not fit in 64 bits, so the whole part is read digit by digit.
    EXPECT_EQ(MandarinNumberNormalizer::decimal("99999999999999999999.5"), "九九九九九九九九九九九九九九九九九九九九点五");
    // The minus and the point have readings of their own, 负 and 点, while the x is skipped without
    // an error.
    EXPECT_EQ(MandarinNumberNormalizer::digitString("-3.5x"), "负三点五");
    EXPECT_EQ(MandarinNumberNormalizer::digitString("٣٤"), "三四");
    // Any character with a whole numeric value 0 to 9 reads; ½ has none.
    EXPECT_EQ(MandarinNumberNormalizer::digitString("½二"), "二");
}

// Pasted pages can hold digit runs of any length: each is still read digit
// by digit as the shorter ones are.
TEST(MandarinNumberNormalizerTests, LongDigitRunsReadWhole) {
    const std::size_t length = 100000;
    std::string sevens;
    std::string fives;
    // The expected words grow by appending, since each Chinese digit is several bytes long and the
    // repeating string constructor takes a single char.
    for (std::size_t i = 0; i < length; ++i) {
        sevens += "七";
        fives += "五";
    }
    // The three runs take different routes: a percentage, the numerator of a fraction and the
    // whole part of a decimal.
    const std::string text = std::string(length, '7') + "%与" + std::string(length, '5') + "/2，共" +
                             std::string(length, '5') + ".5个";
    EXPECT_EQ(MandarinNumberNormalizer::normalize(text),
              "百分之" + sevens + "与二分之" + fives + "，共" + fives + "点五个");
}

TEST(MandarinNumberNormalizerTests, AnInvalidPatternIsAProgrammingError) {
    try {
        // The group is never closed, so the pattern cannot compile. The error is a logic_error
        // that quotes the pattern, unlike the processing errors raised for bad input text.
        MandarinNumberNormalizer::compiledPattern("(\\d+");
        FAIL() << "compiled";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "MandarinNumberNormalizer: invalid regex (\\d+");
    }
    EXPECT_EQ(MandarinNumberNormalizer::compiledPattern("\\d+").pattern(), "\\d+");
}

}  // namespace
}  // namespace velora
