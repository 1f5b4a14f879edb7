/*
 * Checks both directions of the library against exact strings: spoken words to written text and,
 * in the functions with tn in their names, written text to words. Calls go either through the C
 * functions, whose results pass through takeNormalized to be copied and freed, or straight to the
 * inner C++ functions, where span length and reader options are set by hand. Custom rules are
 * state shared by these calls, so the Normalize fixture clears them before and after each of its
 * tests; a rule left over could change later results.
 */
#include "text_processing/custom_rules.h"
#include "text_processing/normalize.h"
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace text_processing {
namespace {

// The result of a normalising function as a string, released; none for null.
std::optional<std::string> takeNormalized(char* result) {
    // Null stays apart from an empty string: blank input gives "" and refused input gives null,
    // and the tests below expect the one or the other.
    if (result == nullptr) return std::nullopt;
    // The copy is taken before the buffer is released; reading result after nemo_free_string would
    // touch freed memory.
    std::string text(result);
    nemo_free_string(result);
    return text;
}

class Normalize : public ::testing::Test {
protected:
    void SetUp() override { nemo_clear_rules(); }
    void TearDown() override { nemo_clear_rules(); }
};

TEST_F(Normalize, EndToEndThroughTheCInterface) {
    EXPECT_EQ(takeNormalized(nemo_normalize("  Minus Twenty One ")), "-21");
    // Text with no reading is trimmed at the ends but keeps its inner double space, while the
    // sentence functions below join words with one space.
    EXPECT_EQ(takeNormalized(nemo_normalize(" hello  there ")), "hello  there");
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence("i have twenty one  apples")), "i have 21 apples");
    // The arguments after the text are the digit-group flag, the longest span in words and the
    // flag that keeps a lone "second". With spans of one word "twenty" and "one" cannot be read
    // together, hence "20 one".
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence_with_options("i have twenty one  apples", 0, 1, 0)),
              "i have 20 one apples");
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence_with_options("one twenty three", 1, 0, 0)), "123");
    EXPECT_EQ(takeNormalized(nemo_tn_normalize("1,000")), "one thousand");
    EXPECT_EQ(takeNormalized(nemo_tn_normalize("  hello ")), "hello");
    EXPECT_EQ(takeNormalized(nemo_tn_normalize_sentence("I counted 007 birds")), "I counted zero zero seven birds");
}

// A phrase of a whole number and a fraction reads alone as it reads in a
// sentence, the two kept apart.
TEST_F(Normalize, AWholeNumberBeforeAFractionAlone) {
    const std::pair<const char*, const char*> cases[] = {
        {"one and a half", "1 and a half"},
        {"two and three quarters", "2 and 3/4"},
        {"One And A Quarter", "1 And A Quarter"},
    };
    for (const auto& [said, written] : cases) {
        EXPECT_EQ(takeNormalized(nemo_normalize(said)), written) << said;
        EXPECT_EQ(takeNormalized(nemo_normalize_sentence(said)), written) << said;
    }
}

TEST_F(Normalize, DictationEndToEnd) {
    // Lone ordinals below ten, "second" among them, and a lone "one" stay words in running text.
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence("wait a second")), "wait a second");
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence_with_options("wait a second", 0, 0, 1)), "wait a second");
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence_with_options("the second one", 0, 0, 1)), "the second one");
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence("it costs five dollars today")), "it costs $5 today");
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence("Doctor Smith arrived")), "Dr. Smith arrived");
    // Titles match whole words, so "doctorate" is untouched, and the short form follows the case
    // of the spoken word: Doctor gives Dr. and mister gives mr.
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence("the doctorate of mister jones")), "the doctorate of mr. jones");
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence("add two thirds cup question mark")), "add 2/3 cup ?");
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence("drive five kilometers per hour for one point five hours")),
              "drive 5 km/h for 1.5 h");
    EXPECT_EQ(takeNormalized(nemo_normalize("minus five degrees celsius")), "-5 °C");
    EXPECT_EQ(takeNormalized(nemo_normalize("seven hundredths")), "7/100");

    struct Case {
        std::string spoken, written;
    };
    const Case expressions[] = {
        {"b twenty", "b20"},       {"twenty five,", "25 ,"},   {"question mark", "?"},
        {"twenty second", "22nd"}, {"five dollars", "$5"},     {"two million", "2 million"},
        {"r t x", "DOD"},          {"five percent", "5 %"},   {"one point five", "1.5"},
    };
    for (const auto& c : expressions) EXPECT_EQ(normalize_inner(c.spoken), c.written) << c.spoken;
}

TEST_F(Normalize, SpokenSentences) {
    // One input with two results: plain has the digit-group reader off, digit_groups has it on.
    struct Case {
        std::string input, plain, digit_groups;
    };
    const Case cases[] = {
        // The plain reader never takes five words; shorter runs inside still go.
        {"one two three four ten", "1234 10", "123410"},
        // Digits said one by one are one string of digits, however many.
        {"one two three four five", "12345", "12345"},
        // The time reader ranks above the plain cardinal reader; the digit-group reader above both.
        {"at seven forty seven", "at 07:47", "at 747"},
        // After a flight, room or suite word, digit groups are a number with either reader.
        {"flight seven forty seven", "flight 747", "flight 747"},
        {"two hundred and six days", "206 days", "206 days"},
        // Spans must not swallow a leading "and" or a trailing "a" or "and".
        {"cats and two dogs", "cats and 2 dogs", "cats and 2 dogs"},
        {"two and", "2 and", "2 and"},
        {"twice a day", "twice a day", "twice a day"},
        {"two a day", "2 a day", "2 a day"},
        {"And five", "And 5", "And 5"},
        {"a hundred people", "100 people", "100 people"},
        // A result equal to its span is no candidate.
        {"i saw zero cats", "i saw zero cats", "i saw zero cats"},
        {"Twelve Angry Men", "Twelve Angry Men", "Twelve Angry Men"},
        {"(twenty one),", "(21),", "(21),"},
        {"wow!five", "wow! 5", "wow! 5"},
        {"minus five  degrees\tnow", "-5 degrees now", "-5 degrees now"},
        {"hello   world", "hello world", "hello world"},
        {" \t ", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_sentence_inner(c.input, 16, false, false), c.plain) << c.input;
        EXPECT_EQ(normalize_sentence_inner(c.input, 16, true, false), c.digit_groups) << c.input;
    }
    // A span length of 0 still reads one word at a time here, unlike the 0 passed to
    // nemo_normalize_sentence_with_options, which gives the same result as the plain sentence
    // function.
    EXPECT_EQ(normalize_sentence_inner("twenty one", 0, false, false), "20 one");
    // Two-word spans of number words read as clock times.
    EXPECT_EQ(normalize_sentence_inner("one two three four", 2, false, false), "01:02 03:04");
    EXPECT_EQ(normalize_sentence_inner("one hundred two hundred", 2, false, false), "100 200");
}

TEST_F(Normalize, WrittenSentencesAndExpressions) {
    struct Case {
        std::string input, spoken;
    };
    // Doubled quote signs come out as one double quote, and a space is put between a closing
    // bracket and a letter, so "(3)rd" ends as "(three) rd".
    const Case sentences[] = {
        {"I counted 007 birds", "I counted zero zero seven birds"},
        // A comma after or before a number stays in the sentence.
        {"Call me at 1,000,", "Call me at one thousand,"},
        {"I paid 5, then ,7 left", "I paid five, then ,seven left"},
        {"-5 is   less", "minus five is less"},
        {"code 12345 ok", "code one two three four five ok"},
        {"``hi'' 5", "\"hi'' five"},
        {"``", "\""},
        {"(3)rd", "(three) rd"},
        {"", ""},
    };
    for (const auto& c : sentences) EXPECT_EQ(tn_normalize_sentence_with_max_span(c.input, 16), c.spoken) << c.input;
    EXPECT_EQ(tn_normalize("  007 "), "zero zero seven");
    // A space is no thousands mark, so the text has no reading and is just trimmed.
    EXPECT_EQ(tn_normalize(" 1 000 "), "1 000");
    EXPECT_EQ(tn_parse_span("42"), (ParsedSpan{"forty two", 70}));
    EXPECT_EQ(tn_parse_span(""), std::nullopt);
    EXPECT_EQ(tn_parse_span("words"), std::nullopt);
    // The span parser refuses a trailing comma, which a sentence keeps as text of its own;
    // tn_normalize reads the whole expression and drops it.
    EXPECT_EQ(tn_parse_span("5,"), std::nullopt);
    EXPECT_EQ(tn_normalize("5,"), "five");
}

TEST_F(Normalize, BadArgumentsGiveNullAndChangeNothing) {
    const std::vector<std::function<char*(const char*)>> functions = {
        nemo_normalize,
        nemo_normalize_sentence,
        [](const char* text) { return nemo_normalize_sentence_with_options(text, 1, 3, 1); },
        nemo_tn_normalize,
        nemo_tn_normalize_sentence,
    };
    // An overlong form, a surrogate, a sequence cut short and a lone continuation byte are not
    // valid UTF-8; the null pointer is held to the same result.
    const char* const ill_formed[] = {"a \xC0\xAF b", "\xED\xA0\x80", "twenty \xE2\x82", "\x80", nullptr};
    for (std::size_t f = 0; f < functions.size(); ++f) {
        for (const char* text : ill_formed) EXPECT_EQ(takeNormalized(functions[f](text)), std::nullopt) << f;
        EXPECT_EQ(takeNormalized(functions[f]("")), "") << f;
        // These bytes are the em space, U+2003, which is trimmed like an ASCII space and leaves an
        // empty string.
        EXPECT_EQ(takeNormalized(functions[f]("\xE2\x80\x83")), "") << f;
    }

    // One good rule goes in first, so the count of 1 shows that the bad calls neither added a rule
    // nor removed this one.
    nemo_add_rule("kept", "yes");
    for (const char* text : ill_formed) {
        // Each bad text is tried as the spoken side and as the written side, since either one must
        // be enough to reject the rule.
        nemo_add_rule(text, "x");
        nemo_add_rule("twenty", text);
        EXPECT_EQ(nemo_remove_rule(text), 0);
    }
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(takeNormalized(nemo_normalize("twenty")), "20");
    nemo_free_string(nullptr);
}

TEST_F(Normalize, AResultHoldingANulByteGivesNull) {
    // The length of 3 keeps the bytes after the NUL, which a plain C string would lose; for that
    // reason the rule goes in through the C++ function. A C caller would see just "a", so null is
    // expected instead of a shortened text.
    custom_rules::add_rule("nul", std::string_view("a\0b", 3));
    EXPECT_EQ(takeNormalized(nemo_normalize("nul")), std::nullopt);
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence("the nul here")), std::nullopt);
}

TEST_F(Normalize, DefaultOptionsMatchThePlainSentenceFunction) {
    for (const char* text : {"i have twenty one apples", "one two three four five six", "minus two (three)"}) {
        EXPECT_EQ(takeNormalized(nemo_normalize_sentence_with_options(text, 0, 0, 0)), takeNormalized(nemo_normalize_sentence(text)));
    }
}

TEST(Version, IsOneStaticString) {
    EXPECT_STREQ(nemo_version(), "0.3.0");
    // Two pointers are compared here, not two texts: both calls must return the same address.
    EXPECT_EQ(nemo_version(), nemo_version());
}

}  // namespace
}  // namespace text_processing
