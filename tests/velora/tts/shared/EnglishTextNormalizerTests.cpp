#include "velora/tts/shared/EnglishTextNormalizer.h"

#include "velora/tts/shared/EnglishInitialisms.h"
#include "velora/tts/shared/EnglishTextNormalizerPasses.h"
#include "velora/tts/shared/NemoTextNormalizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using velora::EnglishTextNormalizer;
using velora::NemoTextNormalizer;
namespace passes = velora::english_frontend;

struct FrontEndCase {
    std::string input;
    std::string expected;
};

// Roman enumerators are spelled before numbers, the same order normalizeWithGrammar uses when the
// grammar declines, so the NumericForms table exercises both passes together.
std::string frontEndFallback(const std::string& text) {
    return passes::spellNumericForms(passes::spellRomanEnumerators(text));
}

TEST(EnglishFrontEndPasses, RomanEnumerators) {
    // Case and company decide the result: a lone "(iv)" is read, while a lone "(v)", "(x)", "(xx)"
    // or "(IV)" stays. A second enumerator settles the doubt, so "(IV) and (V)" becomes "(four)
    // and (five)". Malformed numerals such as "iiii" and numerals glued to a letter outside the
    // brackets are left alone.
    const FrontEndCase cases[] = {
        {"(iv)", "(four)"},
        {"(ii) and more", "(two) and more"},
        {"(v)", "(v)"},
        {"(x)", "(x)"},
        {"(xx)", "(xx)"},
        {"(IV)", "(IV)"},
        {"(IV) and (V)", "(four) and (five)"},
        {"I. Introduction", "I. Introduction"},
        {"I. Introduction\nII. Methods", "one. Introduction\ntwo. Methods"},
        {"Steps; iv) done", "Steps; four) done"},
        {"  i) first", "  one) first"},
        {"iiii) no", "iiii) no"},
        {"vix) no", "vix) no"},
        {"World War II.", "World War II."},
        {"a(iv)", "a(iv)"},
        {"(iv)b", "(iv)b"},
        {"(xxxix) and (i)", "(thirty nine) and (one)"},
    };
    for (const auto& c : cases) EXPECT_EQ(passes::spellRomanEnumerators(c.input), c.expected) << c.input;
}

TEST(EnglishFrontEndPasses, NumericForms) {
    // Forms that don't hold together stay as written: hour 13 with "pm", "22th", the upper-case
    // suffix in "12TH". Leading zeros force digit-by-digit reading, so "007" is "zero zero seven".
    // The nineteen-digit 9999999999999999999 exceeds a signed 64-bit integer; 1000000000000000000
    // would fit, yet is left too.
    const FrontEndCase cases[] = {
        {"12:00 am", "twelve o'clock a m"},
        {"9:30PM", "nine thirty p m"},
        {"3:45 pm", "three forty five p m"},
        {"3:45 P.M.", "three forty five p m"},
        {"13:00 pm", "13:00 pm"},
        {"1.2.3", "1.2.3"},
        {"22th", "22th"},
        {"1995s", "1995s"},
        {"00s", "00s"},
        {"COVID19", "COVID19"},
        {"5G", "5G"},
        {"'80s", "eighties"},
        {"1990s", "nineteen nineties"},
        {"0", "zero"},
        {"2100", "two thousand one hundred"},
        {"1995", "nineteen ninety five"},
        {"3.14", "three point one four"},
        {"21st", "twenty first"},
        {"11th", "eleventh"},
        {"12TH", "12TH"},
        {"007", "zero zero seven"},
        {"$5", "$five"},
        {"9999999999999999999", "9999999999999999999"},
        {"1000000000000000000", "1000000000000000000"},
        {"99999999999999999999th", "99999999999999999999th"},
        {"no numbers here", "no numbers here"},
    };
    for (const auto& c : cases) EXPECT_EQ(frontEndFallback(c.input), c.expected) << c.input;
    // "3.50" must keep its last zero, "three point five zero", so decimals are read from the
    // written digits and not from a parsed value.
    EXPECT_EQ(passes::spellNumericForms("In the 1800s, 3.50 apples cost 007 coins on the 22nd"),
              "In the eighteen hundreds, three point five zero apples cost zero zero seven coins on the twenty second");
}

// The time reads the same whether the grammar or the passes take it.
TEST(EnglishTextNormalizer, SpellsEnumeratorsAndNumbersForTheFrontEnd) {
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("Part (iv) starts at 10:07 a.m. sharp"),
              "Part (four) starts at ten oh seven a m sharp");
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("Nothing to read here."), "Nothing to read here.");
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(""), "");
}

TEST(EnglishTextNormalizer, KeepsADifferentGrammarResultAndOtherwiseRunsThePasses) {
    std::vector<std::string> seen;
    // The returned callable holds its own copy of output because the parameter is gone once
    // grammarGiving returns; seen is shared by reference, so one list collects the calls of the
    // whole test.
    const auto grammarGiving = [&seen](std::optional<std::string> output) {
        return [&seen, output](std::string_view text) {
            seen.emplace_back(text);
            return output;
        };
    };
    // The grammar reads the text after the Roman stage.
    EXPECT_EQ(passes::normalizeWithGrammar("(iv) at 9:30PM", grammarGiving(std::string("spoken"))), "spoken");
    // ASSERT stops the test here, since seen[0] below would be out of range if the grammar had not
    // been called.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "(four) at 9:30PM");
    // An empty reading is still a reading.
    EXPECT_EQ(passes::normalizeWithGrammar("7 cats", grammarGiving(std::string())), "");
    // Nothing, the same text, or a canonically equal one: the passes run.
    EXPECT_EQ(passes::normalizeWithGrammar("7 cats", grammarGiving(std::nullopt)), "seven cats");
    EXPECT_EQ(passes::normalizeWithGrammar("7 cats", grammarGiving(std::string("7 cats"))), "seven cats");
    // The input has a precomposed letter and the grammar answers with "e" plus a combining accent.
    // The bytes differ but the text is canonically equal, so it counts as unchanged, and the
    // result keeps the input's own form.
    EXPECT_EQ(passes::normalizeWithGrammar("7 caf\u00e9s", grammarGiving(std::string("7 cafe\u0301s"))), "seven caf\u00e9s");
}

TEST(EnglishTextNormalizer, ATextWithANulNeverReachesTheGrammar) {
    // The explicit length 7 carries the NUL into the string; without it construction would stop at
    // "7 a".
    const std::string withNul("7 a\0b 8", 7);
    EXPECT_EQ(passes::englishGrammar(withNul), std::nullopt);
    // The passes still run around the NUL: both numbers are spelled and the byte survives, giving
    // 5+1+1+1+1+1+5 = 15 bytes.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(withNul), std::string("seven a\0b eight", 15));
    EXPECT_EQ(NemoTextNormalizer::normalize(withNul, NemoTextNormalizer::Language::english), withNul);
}

TEST(EnglishTextNormalizer, SameResultFromEightThreadsAtOnce) {
    const std::string text = "On 12:00 am (iv) the 1990s had 3.14 and 21st and 007 in 1995.";
    const std::string expected = EnglishTextNormalizer::normalizeForFrontend(text);
    // One counter per thread, so no two threads write the same element and no lock is needed; the
    // main thread reads them after the joins.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while earlier threads may still be
        // running.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                if (EnglishTextNormalizer::normalizeForFrontend(text) != expected) ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST(EnglishInitialisms, OverridesAreTheUpperCaseInitialismsOnly) {
    const auto& overrides = velora::EnglishInitialisms::letterNameOverrides();
    // The size together with the two lookups fixes the exact contents; the lookups after them show
    // that case matters.
    EXPECT_EQ(overrides.size(), 2u);
    EXPECT_TRUE(overrides.contains("AI"));
    EXPECT_TRUE(overrides.contains("US"));
    EXPECT_FALSE(overrides.contains("us"));
    EXPECT_FALSE(overrides.contains("Ai"));
}

TEST(NemoTextNormalizer, LanguagesByTheirTwoLetterValues) {
    using L = NemoTextNormalizer::Language;
    const std::pair<L, std::string> languages[] = {{L::english, "en"}, {L::mandarin, "zh"}, {L::japanese, "ja"},
                                                   {L::french, "fr"},  {L::spanish, "es"},  {L::german, "de"},
                                                   {L::hindi, "hi"}};
    for (const auto& [language, value] : languages) {
        EXPECT_EQ(NemoTextNormalizer::rawValue(language), value);
        EXPECT_EQ(NemoTextNormalizer::fromRawValue(value), language) << value;
    }
    // Matching is exact: upper case, a region suffix, a leading blank or an unlisted code gives
    // nullopt and no nearest guess.
    for (const char* other : {"", "EN", "en-US", "it", " en"}) {
        EXPECT_EQ(NemoTextNormalizer::fromRawValue(other), std::nullopt) << other;
    }
    EXPECT_TRUE(NemoTextNormalizer::isAvailable());
}

TEST(NemoTextNormalizer, InvalidTextComesBackAsGiven) {
    // The byte 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that the string ends
    // before completing.
    EXPECT_EQ(NemoTextNormalizer::normalize("\xff", NemoTextNormalizer::Language::german), "\xff");
    EXPECT_EQ(NemoTextNormalizer::normalize("abc\xc3", NemoTextNormalizer::Language::english), "abc\xc3");
}

}  // namespace
