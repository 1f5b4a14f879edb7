/*
 * Checks a wrapper around ICU regular expressions that takes and returns UTF-8, while ICU's own
 * offsets count UTF-16 units. A pattern is compiled once, then searched, matched whole or used for
 * replacement; each match offers its groups with ranges in UTF-16 units and in bytes of the
 * original text. Bad patterns, bad templates and searches that exceed their limits surface as
 * RegularExpressionError, while start positions or group numbers out of range throw
 * std::out_of_range. The last tests cover the limits on time and memory and the sharing of one
 * compiled expression between threads.
 */
#include "platform/text/RegularExpression.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::text;

// Pairs the matched text with its start, so that a match with the right text at the wrong place
// fails the comparison.
struct Found {
    std::string text;
    std::int64_t utf16Start;
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and prints readable text instead of raw
// bytes when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << '"' << found.text << "\"@" << found.utf16Start;
}

std::vector<Found> found(const RegularExpression& expression, std::string_view text) {
    std::vector<Found> result;
    // Without an argument the range is that of the whole match, which exists for each match found;
    // only a capture group can lack one, so the optional can be dereferenced.
    for (const RegexMatch& match : expression.allMatches(text)) result.push_back({match.text(), match.utf16Range()->start});
    return result;
}

std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
    std::vector<std::string> result;
    for (const RegexMatch& match : matches) result.push_back(match.text());
    return result;
}

// The word splitter of byte-level BPE tokenizers.
const char* const splitPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
// Group 1 is the amount without the currency sign; the inner (?:...) captures nothing, so
// groupCount stays 1.
const char* const moneyPattern = R"([¥￥](\d+(?:\.\d+)?))";

TEST(RegularExpression, AllMatchesFollowIcuRules) {
    // In "baa", a* first matches empty at 0 because of the b, then takes "aa" from 1 to 3, then
    // matches empty again at the end. In "cat concat cat." the middle "cat" has no word boundary
    // before it, which leaves offsets 0 and 11.
    const struct {
        const char* pattern;
        std::string text;
        std::vector<Found> expected;
    } cases[] = {
        // After an empty match the search moves one scalar on.
        {"a*", "baa", {{"", 0}, {"aa", 1}, {"", 3}}},
        {"(?<=[aeɛ])ɲ$", "kaɲ", {{"ɲ", 2}}},
        {"(?<=[aeɛ])ɲ$", "kiɲ", {}},
        {"(?i:ab)", "xAB", {{"AB", 1}}},
        // Ideographic space, no-break space and tab are all \s.
        {R"(\s+)", "a\u3000b\u00A0c\td", {{"\u3000", 1}, {"\u00A0", 3}, {"\t", 5}}},
        {R"(\bcat\b)", "cat concat cat.", {{"cat", 0}, {"cat", 11}}},
        {moneyPattern, "¥12.50和￥3", {{"¥12.50", 0}, {"￥3", 7}}},
        // Offsets count UTF-16 units: the emoji takes two.
        {".", "a😀b", {{"a", 0}, {"😀", 1}, {"b", 3}}},
        // Empty matches never fall between the halves of a surrogate pair.
        {"", "😀", {{"", 0}, {"", 2}}},
        // Full-width digits are \d.
        {R"(\d+)", "x２０y", {{"２０", 1}}},
        // An invalid byte is read as U+FFFD.
        {"\uFFFD", "a\xFF" "b", {{"\uFFFD", 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(RegularExpression(c.pattern), c.text), c.expected) << c.pattern << " on " << c.text;
    }
}

TEST(RegularExpression, GroupsReportTextAndBothKindsOfOffsets) {
    const RegularExpression money(moneyPattern);
    const std::vector<RegexMatch> matches = money.allMatches("¥12.50和￥3");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].groupCount(), 1u);
    EXPECT_EQ(matches[0].group(1), "12.50");
    EXPECT_EQ(matches[1].group(1), "3");
    // Ranges are half-open. In UTF-16 units the first price fills 0 to 5, 和 is 6, ￥ is 7 and the 3
    // is 8, so the second match runs from 7 to 9.
    EXPECT_EQ(matches[0].utf16Range(), (TextRange{0, 6}));
    EXPECT_EQ(matches[1].utf16Range(), (TextRange{7, 9}));
    EXPECT_EQ(matches[1].utf16Range(1), (TextRange{8, 9}));
    // "¥" is two bytes, "和" and "￥" three each.
    EXPECT_EQ(matches[0].utf8Range(), (TextRange{0, 7}));
    EXPECT_EQ(matches[1].utf8Range(), (TextRange{10, 14}));
    EXPECT_EQ(matches[1].utf8Range(1), (TextRange{13, 14}));

    const auto year = RegularExpression(R"((\d{4})年)").firstMatch("２０２４年");
    ASSERT_TRUE(year);
    EXPECT_EQ(year->group(1), "２０２４");
    EXPECT_EQ(year->utf16Range(1), (TextRange{0, 4}));
    // Each full-width digit is one UTF-16 unit but three bytes, so the four digits end at unit 4
    // and byte 12.
    EXPECT_EQ(year->utf8Range(1), (TextRange{0, 12}));

    const auto emoji = RegularExpression("😀(x)").firstMatch("a😀x");
    ASSERT_TRUE(emoji);
    EXPECT_EQ(emoji->utf16Range(), (TextRange{1, 4}));
    // The emoji takes two units but four bytes: x starts at unit 3 and byte 5.
    EXPECT_EQ(emoji->utf8Range(), (TextRange{1, 6}));
    EXPECT_EQ(emoji->utf8Range(1), (TextRange{5, 6}));
}

TEST(RegularExpression, GroupThatTookNoPartIsEmptyAndHasNoRange) {
    const auto match = RegularExpression("(a)|(b)").firstMatch("b");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->groupCount(), 2u);
    EXPECT_FALSE(match->participated(1));
    // An empty string alone would also fit a group that matched an empty stretch; participated and
    // the missing range tell the two apart.
    EXPECT_EQ(match->group(1), "");
    EXPECT_EQ(match->utf16Range(1), std::nullopt);
    EXPECT_EQ(match->utf8Range(1), std::nullopt);
    EXPECT_TRUE(match->participated(2));
    EXPECT_EQ(match->group(2), "b");
    EXPECT_EQ(match->utf16Range(2), (TextRange{0, 1}));
    EXPECT_THROW(match->group(3), std::out_of_range);
}

TEST(RegularExpression, MatchOutlivesItsText) {
    std::optional<RegexMatch> match;
    {
        std::string text = "key=value";
        // The expression is a temporary, and the text is overwritten and then destroyed, so the
        // match must depend on neither.
        match = RegularExpression("=(.*)").firstMatch(text);
        text.assign(text.size(), '#');
    }
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group(1), "value");
}

TEST(RegularExpression, InvalidUtf8IsMatchedAsReplacementCharacters) {
    const std::string text = "a\xFF\xC3" "b";  // a stray byte and a truncated sequence
    const auto match = RegularExpression(R"(a(\W+)b)").firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group(1), "\uFFFD\uFFFD");
    EXPECT_EQ(match->utf16Range(1), (TextRange{1, 3}));
    // Byte offsets refer to the input as given, where each bad piece is one byte, not to the three
    // bytes that U+FFFD takes in the returned text.
    EXPECT_EQ(match->utf8Range(1), (TextRange{1, 3}));
    // Text copied between matches comes out as valid UTF-8 too.
    EXPECT_EQ(RegularExpression("a").replacingMatches(text, "A"), "A\uFFFD\uFFFDb");
}

TEST(RegularExpression, SplitsWordsForByteLevelTokenizers) {
    const RegularExpression split(splitPattern);
    EXPECT_EQ(texts(split.allMatches("Hello world's 42!")),
              (std::vector<std::string>{"Hello", " world", "'s", " 42", "!"}));
    // The branch \s+(?!\S) first takes both spaces, sees the b and gives one back; the spare space
    // then joins the b through the optional space before \p{L}+.
    EXPECT_EQ(texts(split.allMatches("a  b")), (std::vector<std::string>{"a", " ", " b"}));
    // Contractions match lower case only.
    EXPECT_EQ(texts(split.allMatches("IT'S")), (std::vector<std::string>{"IT", "'", "S"}));
}

TEST(RegularExpression, FirstMatchStartsWhereAsked) {
    const RegularExpression cat(R"(\bcat\b)");
    EXPECT_EQ(cat.firstMatch("cat concat cat.", 1)->utf16Range(), (TextRange{11, 14}));
    EXPECT_EQ(cat.firstMatch("cat concat cat.", 12), std::nullopt);
    // Text before the start is still seen by look-behind.
    EXPECT_EQ(RegularExpression("(?<=a)b").firstMatch("ab", 1)->utf16Range(), (TextRange{1, 2}));
    // A start between the halves of a surrogate pair moves to the next scalar.
    EXPECT_EQ(RegularExpression(".").firstMatch("😀x", 1)->text(), "x");
    // The length itself is a valid start, where an empty match can still be found; one past it
    // throws.
    EXPECT_EQ(RegularExpression("$").firstMatch("ab", 2)->utf16Range(), (TextRange{2, 2}));
    EXPECT_THROW(cat.firstMatch("cat", 4), std::out_of_range);
    EXPECT_THROW(cat.firstMatch("cat", -1), std::out_of_range);
}

TEST(RegularExpression, WholeMatchCoversTheWholeText) {
    const RegularExpression digits(R"(\d+)");
    ASSERT_TRUE(digits.wholeMatch("2024"));
    EXPECT_EQ(digits.wholeMatch("2024")->text(), "2024");
    EXPECT_EQ(digits.wholeMatch("2024a"), std::nullopt);
    EXPECT_EQ(digits.wholeMatch("a2024"), std::nullopt);
}

TEST(RegularExpression, OptionsChangeCaseAndAnchors) {
    EXPECT_EQ(found(RegularExpression("abc"), "xABCabc"), (std::vector<Found>{{"abc", 4}}));
    EXPECT_EQ(found(RegularExpression("abc", {.caseInsensitive = true}), "xABCabc"),
              (std::vector<Found>{{"ABC", 1}, {"abc", 4}}));
    // By default ^ and $ don't match around inner line breaks; with the option, the b at offset 2
    // stands as a line of its own.
    EXPECT_EQ(found(RegularExpression("^b$"), "a\nb\nc"), std::vector<Found>{});
    EXPECT_EQ(found(RegularExpression("^b$", {.anchorsMatchLines = true}), "a\nb\nc"), (std::vector<Found>{{"b", 2}}));
}

TEST(RegularExpression, ReplacingWithTransformCopiesTextBetweenMatches) {
    const RegularExpression money(moneyPattern);
    // The callback gets the whole match object, so it can drop the currency sign by returning
    // group 1 alone; 和 lies between the matches and is copied.
    EXPECT_EQ(money.replacingMatches("¥12.50和￥3", [](const RegexMatch& m) { return "<" + m.group(1) + ">"; }),
              "<12.50>和<3>");
    EXPECT_EQ(money.replacingMatches("no money", [](const RegexMatch&) { return std::string("X"); }), "no money");
    // Replacements are never searched again.
    EXPECT_EQ(RegularExpression("a").replacingMatches("aXa", [](const RegexMatch&) { return std::string("aa"); }),
              "aaXaa");
    // Empty matches insert between scalars, never inside a surrogate pair.
    EXPECT_EQ(RegularExpression("").replacingMatches("😀a", [](const RegexMatch&) { return std::string("|"); }),
              "|😀|a|");
}

TEST(RegularExpression, ReplacingWithTemplate) {
    const struct {
        const char* pattern;
        const char* text;
        const char* replacementTemplate;
        const char* expected;
    } cases[] = {
        {"ɲ(?!$)", "ɲaɲ", "nj", "njaɲ"},
        {"(?<=[aeɛ])ɲ$", "kaɲ", "nj", "kanj"},
        {R"((\w+)@(\w+))", "me@home, you@work", "$2 at $1", "home at me, work at you"},
        // Digits are taken while the number stays a group: "$10" is group 1 and "0".
        {"(a)", "a", "$10", "a0"},
        {"(?<word>b+)", "abbc", "[${word}]", "a[bb]c"},
        {"a", "a", R"(\$1\\)", R"($1\)"},
        {"a", "a", R"(\u00e9)", "é"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegularExpression(c.pattern).replacingMatches(c.text, c.replacementTemplate), c.expected)
            << c.pattern << " with " << c.replacementTemplate;
    }
}

TEST(RegularExpression, BadTemplateIsAnError) {
    const struct {
        const char* replacementTemplate;
        const char* message;
    } cases[] = {
        {"$x", "Invalid replacement template '$x' for regular expression '(a)': U_REGEX_INVALID_CAPTURE_GROUP_NAME at offset 0"},
        {"x$", "Invalid replacement template 'x$' for regular expression '(a)': U_REGEX_INVALID_CAPTURE_GROUP_NAME at offset 1"},
        {"$2", "Invalid replacement template '$2' for regular expression '(a)': U_INDEX_OUTOFBOUNDS_ERROR at offset 0"},
        {"${nope}", "Invalid replacement template '${nope}' for regular expression '(a)': U_REGEX_INVALID_CAPTURE_GROUP_NAME at offset 0"},
        {"${a", "Invalid replacement template '${a' for regular expression '(a)': U_REGEX_INVALID_CAPTURE_GROUP_NAME at offset 0"},
    };
    // With a single group, "$2" has no shorter reading to fall back on, whereas "$10" in the test
    // above does. The offsets in the messages point at the dollar sign, so "x$" reports 1.
    const RegularExpression expression("(a)");
    for (const auto& c : cases) {
        try {
            expression.replacingMatches("a", c.replacementTemplate);
            // Reached when nothing was thrown; it records a failure without leaving the loop, so
            // the other templates are still tried.
            ADD_FAILURE() << "no error for " << c.replacementTemplate;
        } catch (const RegularExpressionError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(RegularExpression, InvalidPatternIsAnErrorNamingItAndWhere) {
    const struct {
        const char* pattern;
        const char* errorName;
        std::int64_t offset;
        const char* message;
    } cases[] = {
        {"(", "U_REGEX_MISMATCHED_PAREN", 1, "Invalid regular expression '(': U_REGEX_MISMATCHED_PAREN at offset 1"},
        {"[", "U_REGEX_MISSING_CLOSE_BRACKET", 1,
         "Invalid regular expression '[': U_REGEX_MISSING_CLOSE_BRACKET at offset 1"},
        {"a{", "U_REGEX_BAD_INTERVAL", 2, "Invalid regular expression 'a{': U_REGEX_BAD_INTERVAL at offset 2"},
    };
    // The offset marks where the compiler gave up, here the end of each pattern: "a{" fails at 2.
    for (const auto& c : cases) {
        try {
            RegularExpression expression(c.pattern);
            ADD_FAILURE() << "compiled " << c.pattern;
        } catch (const RegularExpressionError& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.pattern(), c.pattern);
            EXPECT_EQ(error.errorName(), c.errorName);
            EXPECT_EQ(error.offset(), c.offset);
        }
    }
    // Nesting deeper than the compiler handles is refused, not a crash.
    EXPECT_THROW(RegularExpression(std::string(100000, '(') + "a" + std::string(100000, ')')), RegularExpressionError);
}

TEST(RegularExpression, PatternsOfTheTextFrontEndsCompile) {
    const char* const patterns[] = {
        R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", R"((\d{4})年(\d{1,2})月)", R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)",
        R"((\d{4})年)", R"((\d{1,2}):(\d{2}):(\d{2}))", R"((\d{1,2}):(\d{2}))", R"([¥￥](\d+(?:\.\d+)?))",
        R"(\$(\d+(?:\.\d+)?))", R"(€(\d+(?:\.\d+)?))", R"(£(\d+(?:\.\d+)?))", R"((\d+(?:\.\d+)?)%)",
        R"((\d+)/(\d+))", R"(\d+\.\d+)", R"(\d+)",
        "ɲ(?!$)", "(?<=[aeɛ])ɲ$", "(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])", "o(mm|nn|pp|ll|tt|rr|ff|cc)",
        "[ôû][^aeiouyéèêàâîôû]*e?s?$", "(is|us|és)$", "(ait|aient|eut|ont)$",
        splitPattern, R"([\w]+|[^\w\s]+)", R"(\n\s*\n)", R"(([.!?])\s+)",
    };
    for (const char* pattern : patterns) EXPECT_NO_THROW(RegularExpression{pattern}) << pattern;
    // These indexes count from the top of the list, so a pattern inserted before index 13 shifts
    // them.
    EXPECT_EQ(RegularExpression(patterns[0]).groupCount(), 3u);
    EXPECT_EQ(RegularExpression(patterns[13]).groupCount(), 0u);
}

TEST(RegularExpression, HostilePatternStopsWithTimeOut) {
    const RegularExpression hostile("(a+)+$");
    // The final b keeps $ from matching after the run, so the engine tries the ways of cutting 50
    // letters into groups, 2^49 for the full run alone. Offset 0 in the message shows that it
    // stops during the first attempt.
    const std::string text = std::string(50, 'a') + "b";
    for (int call = 0; call < 2; ++call) {
        try {
            // Both search paths run on the same expression, since each must enforce the limit and
            // report it alike.
            if (call == 0) hostile.firstMatch(text);
            else hostile.allMatches(text);
            ADD_FAILURE() << "no time-out";
        } catch (const RegularExpressionError& error) {
            EXPECT_EQ(error.errorName(), "U_REGEX_TIME_OUT");
            EXPECT_STREQ(error.what(), "Regular expression '(a+)+$' stopped: U_REGEX_TIME_OUT at offset 0 of the text");
        }
    }
}

TEST(RegularExpression, EverySearchOfALongTextHasItsOwnAllowance) {
    // Each match backtracks about a thousand steps: fine alone, but more than
    // the whole text's allowance if the steps of all searches added up.
    const std::string text(10000, 'a');
    // The optional part eats up to 1000 letters looking for a z, backs out and leaves the dot to
    // match one letter; hence 10000 matches.
    EXPECT_EQ(RegularExpression("(?:(?:a|b){0,1000}z)?.").allMatches(text).size(), text.size());
}

TEST(RegularExpression, BacktrackingBeyondItsMemoryIsAnError) {
    std::string text;
    // Two million letters without a c: the starred group saves backtracking state round after
    // round until the limit on that memory is reached.
    for (int i = 0; i < 1'000'000; ++i) text += "ab";
    try {
        RegularExpression("(a|b)*c").firstMatch(text);
        ADD_FAILURE() << "no stack overflow";
    } catch (const RegularExpressionError& error) {
        EXPECT_EQ(error.errorName(), "U_REGEX_STACK_OVERFLOW");
    }
}

TEST(RegularExpression, OneCompiledExpressionServesManyThreads) {
    const RegularExpression split(splitPattern);
    const RegularExpression money(moneyPattern);
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Price ¥" + std::to_string(i) + ".5 it's  fine,\t" + std::to_string(i * 7) + "! ";
    auto work = [&](const std::vector<RegexMatch>& found) {
        std::string result;
        // Group 1 isn't optional in moneyPattern, so its range exists in each match.
        for (const RegexMatch& match : found) result += std::to_string(match.utf8Range(1)->end) + ",";
        for (const RegexMatch& match : split.allMatches(text)) result += match.text() + "|";
        result += money.replacingMatches(text, [](const RegexMatch& m) { return "<" + m.group(1) + ">"; });
        return result;
    };
    // The reference run gets its own matches, so that those in shared stay unread until the
    // threads start and ask for the byte offsets together.
    const std::string expected = work(money.allMatches(text));
    // Matches found once and read from every thread: their byte offsets are made on first use.
    const std::vector<RegexMatch> shared = money.allMatches(text);
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable changes while the thread runs.
    for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = work(shared); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
