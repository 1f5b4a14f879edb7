/*
 * Checks the rewriting of speech markup into plain text plus pronunciation overrides.
 * SSMLTagParser finds the elements and lists them from the last to the first, and
 * SSMLProcessor::process() replaces each with its spoken text; a phoneme element also yields an
 * override carrying a word index. That index counts the words of the raw text before the element,
 * markup included, so many cases are about what counts as a word. Others cover elements left
 * unrecognised, odd character boundaries and calls from several threads.
 */
#include "velora/tts/ssml/SSMLProcessor.h"

#include "velora/tts/ssml/SSMLTagParser.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using velora::SSMLParsedTag;
using velora::SSMLProcessor;
using velora::SSMLTagParser;
using velora::TtsPhoneticOverride;
using Tokens = std::vector<std::string>;

TEST(SSMLProcessor, PhonemeElementBecomesItsWordWithAnOverride) {
    const auto result = SSMLProcessor::process("I like <phoneme alphabet=\"ipa\" ph=\"təˈmeɪ toʊ\">tomato</phoneme> a lot");
    EXPECT_EQ(result.text, "I like tomato a lot");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const TtsPhoneticOverride& o = result.phoneticOverrides[0];
    // "I" and "like" come before the element, so the index counts from zero.
    EXPECT_EQ(o.wordIndex, 2);
    EXPECT_EQ(o.tokens, (Tokens{"təˈmeɪ", "toʊ"}));
    // One entry per Unicode scalar, ten in all, with the stress mark and the blank each taking a
    // place of their own; tokens holds the same text split at the blank.
    EXPECT_EQ(o.scalarTokens, (Tokens{"t", "ə", "ˈ", "m", "e", "ɪ", " ", "t", "o", "ʊ"}));
    EXPECT_EQ(o.raw, "təˈmeɪ toʊ");
    EXPECT_EQ(o.word, "tomato");
}

TEST(SSMLProcessor, SubAndSayAsBecomePlainText) {
    // Each pair is the input and the expected text. Only sub, say-as and phoneme elements are
    // rewritten, so speak and break tags pass through. In the date case the format dmy makes 25
    // the day and 12 the month.
    const std::pair<std::string, std::string> cases[] = {
        {"Code <say-as interpret-as=\"digits\">42</say-as>.", "Code four two."},
        {"<speak>Hi <SUB ALIAS='Doctor'>Dr.</SUB></speak>", "<speak>Hi Doctor</speak>"},
        {"On <say-as interpret-as=\"date\" format=\"dmy\">25/12/2023</say-as>",
         "On twenty-fifth December twenty twenty-three"},
        {"<say-as interpret-as='cardinal'>1,000</say-as> and <sub alias=\"W3C\">World Wide Web Consortium</sub>",
         "one thousand and W3C"},
        // Quotes need not match; a value ends at the first quote of either kind.
        {"<sub alias=\"it's\">x</sub>", "it"},
        {"<sub alias=\"a'>x</sub>", "a"},
        {"a > b", "a > b"},
        // Required attributes missing: the element stays raw.
        {"<phoneme alphabet=\"ipa\">x</phoneme>", "<phoneme alphabet=\"ipa\">x</phoneme>"},
        {"<sub title=\"t\">x</sub>", "<sub title=\"t\">x</sub>"},
        {"<say-as format=\"dmy\">1/2/2020</say-as>", "<say-as format=\"dmy\">1/2/2020</say-as>"},
        // No attribute, self-closing or nested: not recognised; an inner element may be.
        {"<sub>x</sub>", "<sub>x</sub>"},
        {"<sub alias=\"a\"/>", "<sub alias=\"a\"/>"},
        {"<sub alias=\"S\">a <say-as interpret-as=\"digits\">7</say-as></sub>", "<sub alias=\"S\">a seven</sub>"},
        {"<break time=\"1s\"/> then", "<break time=\"1s\"/> then"},
    };
    for (const auto& [input, expected] : cases) {
        const auto result = SSMLProcessor::process(input);
        EXPECT_EQ(result.text, expected) << input;
        // Only phoneme elements yield overrides, and the one in this table lacks its ph attribute.
        EXPECT_TRUE(result.phoneticOverrides.empty()) << input;
    }
}

TEST(SSMLProcessor, WordIndexCountsWordRunsBeforeTheElement) {
    struct Case {
        std::string input;
        std::int64_t index;
    };
    // A word that touches the element is not counted: "one two three" gives 3 with a blank after
    // it and 2 without. "#" and an emoji count as words of their own. An ASCII apostrophe or
    // U+02BC keeps a word whole, while U+2019 splits it in two.
    const Case cases[] = {
        {"one two three <phoneme ph=\"x\">c</phoneme>", 3},
        {"one two three<phoneme ph=\"x\">c</phoneme>", 2},
        {"a # b <phoneme ph=\"x\">y</phoneme>", 3},
        {"it's <phoneme ph=\"x\">y</phoneme>", 1},
        {"it\u2019s <phoneme ph=\"x\">y</phoneme>", 2},
        {"rock\u02bcn <phoneme ph=\"x\">y</phoneme>", 1},
        {"\U0001F600 hi <phoneme ph=\"x\">y</phoneme>", 2},
        {"42, 7 <phoneme ph=\"x\">y</phoneme>", 2},
        {"<phoneme ph=\"x\">y</phoneme>", 0},
        // U+0600 joins the "<" after it into one character of the whole text.
        {"ab\u0600<phoneme ph=\"x\">y</phoneme>", 1},
        {"ab \u0600<phoneme ph=\"x\">y</phoneme> cd \u0600<phoneme ph=\"x\">y</phoneme>", 1},
    };
    for (const auto& c : cases) {
        const auto result = SSMLProcessor::process(c.input);
        // At least one and not exactly one, because the last input holds two elements; only the
        // first index is compared.
        ASSERT_GE(result.phoneticOverrides.size(), 1u) << c.input;
        EXPECT_EQ(result.phoneticOverrides[0].wordIndex, c.index) << c.input;
    }
}

// The index is the count over the text before the element, however the
// whole text splits into characters.
TEST(SSMLProcessor, WordIndexEqualsTheCountOverThePrefix) {
    const std::string text = "x\u0600<phoneme ph=\"a\">b</phoneme> it's \U0001F600<phoneme ph=\"c\">d</phoneme>"
                             " e\u0301\u0600<phoneme ph=\"e\">f</phoneme>";
    const auto result = SSMLProcessor::process(text);
    const auto tags = SSMLTagParser::parse(text);
    ASSERT_EQ(result.phoneticOverrides.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Tags run from the last to the first but overrides follow the text, so override 0 belongs
        // to tags[2]. The start is a byte offset into the text.
        const auto start = static_cast<std::size_t>(tags[2 - i].range.start);
        EXPECT_EQ(result.phoneticOverrides[i].wordIndex, SSMLProcessor::countWordsBeforeIndex(text, start)) << i;
    }
}

// Elements are replaced from the last one back, so a later phoneme element
// still sees the earlier ones as raw markup and counts their words.
TEST(SSMLProcessor, EarlierMarkupCountsForLaterElements) {
    const auto two = SSMLProcessor::process("<phoneme ph=\"a\">x</phoneme> and <phoneme ph=\"b\">y</phoneme>");
    EXPECT_EQ(two.text, "x and y");
    ASSERT_EQ(two.phoneticOverrides.size(), 2u);
    EXPECT_EQ(two.phoneticOverrides[0].wordIndex, 0);
    EXPECT_EQ(two.phoneticOverrides[0].raw, "a");
    // The six words are phoneme, ph, a, x, phoneme and and: tag names, attribute names and values
    // count, in the closing tag too.
    EXPECT_EQ(two.phoneticOverrides[1].wordIndex, 6);
    EXPECT_EQ(two.phoneticOverrides[1].raw, "b");

    const auto afterSub = SSMLProcessor::process("<sub alias=\"Doctor\">Dr.</sub> <phoneme ph=\"p\">Who</phoneme>");
    EXPECT_EQ(afterSub.text, "Doctor Who");
    ASSERT_EQ(afterSub.phoneticOverrides.size(), 1u);
    EXPECT_EQ(afterSub.phoneticOverrides[0].wordIndex, 5);  // sub, alias, Doctor, Dr, sub
}

TEST(SSMLProcessor, PhonemeTokensSplitAtBlanks) {
    struct Case {
        std::string ph;
        Tokens tokens;
        std::size_t scalars;
    };
    // Blanks at the ends or in a row give no empty tokens, yet each still counts as a scalar: " a
    // b " has two tokens and six scalars. An empty ph is the exception, giving one empty token and
    // no scalars.
    const Case cases[] = {
        {" a  b ", {"a", "b"}, 6},
        {"həˈloʊ", {"həˈloʊ"}, 6},
        {"", {""}, 0},
        {"\ta b\t", {"a", "b"}, 5},
    };
    for (const auto& c : cases) {
        const auto result = SSMLProcessor::process("one two three <phoneme ph=\"" + c.ph + "\"> c </phoneme>");
        // The text keeps the blanks inside the element, while the override's word is trimmed to
        // "c".
        EXPECT_EQ(result.text, "one two three  c ") << c.ph;
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << c.ph;
        const auto& o = result.phoneticOverrides[0];
        EXPECT_EQ(o.wordIndex, 3);
        EXPECT_EQ(o.tokens, c.tokens) << c.ph;
        EXPECT_EQ(o.scalarTokens.size(), c.scalars) << c.ph;
        EXPECT_EQ(o.raw, c.ph);
        EXPECT_EQ(o.word, "c");
    }
}

TEST(SSMLTagParser, TagsLatestStartFirstWithByteRanges) {
    // Mixes upper and lower case names, both kinds of quotes and either attribute order; the
    // parsed tags must not depend on them.
    const std::string text = "é <say-as interpret-as=\"digits\">1</say-as> <PHONEME ph='p' ALPHABET=\"x-sampa\">w</PHONEME>"
                             " <sub alias=\"A\">B</sub>";
    const auto tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].type, SSMLParsedTag::TagType(SSMLParsedTag::Sub{"A", "B"}));
    EXPECT_EQ(tags[1].type, SSMLParsedTag::TagType(SSMLParsedTag::Phoneme{"x-sampa", "p", "w"}));
    EXPECT_EQ(tags[2].type, SSMLParsedTag::TagType(SSMLParsedTag::SayAs{"digits", std::nullopt, "1"}));
    // Cutting the text by start and length must give an element from its opening "<" to a closing
    // ">", which fails if the range counts characters instead of bytes, as "é" shifts them apart.
    for (const auto& tag : tags) {
        const std::string element = text.substr(static_cast<std::size_t>(tag.range.start),
                                                static_cast<std::size_t>(tag.range.length()));
        EXPECT_EQ(element.front(), '<');
        EXPECT_EQ(element.back(), '>');
    }
    EXPECT_EQ(tags[2].range.start, 3);  // "é" is two bytes
    // Without an alphabet attribute the phoneme is taken as "ipa".
    EXPECT_EQ(SSMLTagParser::parse("<phoneme ph=\"a\">x</phoneme>")[0].type,
              SSMLParsedTag::TagType(SSMLParsedTag::Phoneme{"ipa", "a", "x"}));
}

TEST(SSMLProcessor, EmojiPropertyIncludesDigitsHashAndStar) {
    // Unicode gives digits, "#" and "*" the Emoji property too. The heart is accepted with and
    // without its variation selector U+FE0F.
    for (const char* yes : {"#", "*", "7", "\U0001F600", "\u2764", "\u2764\uFE0F"}) EXPECT_TRUE(velora::isEmoji(yes)) << yes;
    for (const char* no : {"a", "!", " ", ""}) EXPECT_FALSE(velora::isEmoji(no)) << no;
}

TEST(SSMLProcessor, SameResultFromEightThreadsAtOnce) {
    const std::string text = "A <phoneme ph=\"a b\">x</phoneme> <sub alias=\"s\">t</sub> "
                             "<say-as interpret-as=\"ordinal\">3</say-as>";
    const auto expected = SSMLProcessor::process(text);
    // One slot per thread, sized before the threads start, so they never write to the same element
    // and need no lock.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                if (!(SSMLProcessor::process(text) == expected)) ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

// A sign that joins the next character (U+0600 prepends) puts each element's
// start inside a character; thousands of them still count exactly: five
// words of markup per element before it.
TEST(SSMLProcessor, ManyElementsStartingInsideACharacter) {
    std::string markup;
    std::string spoken;
    for (int i = 0; i < 5000; ++i) {
        markup += "\u0600<phoneme ph=\"x\">a</phoneme> ";
        // The U+0600 sign stays in the text; only the element after it shrinks to its word.
        spoken += "\u0600a ";
    }
    const auto result = SSMLProcessor::process(markup);
    EXPECT_EQ(result.text, spoken);
    ASSERT_EQ(result.phoneticOverrides.size(), 5000u);
    for (std::size_t i = 0; i < result.phoneticOverrides.size(); ++i) {
        // The five words are phoneme, ph, x, a and phoneme, and the sign adds none. The third
        // element (i = 2) therefore gets 10 and the last one 24995.
        EXPECT_EQ(result.phoneticOverrides[i].wordIndex, static_cast<std::int64_t>(5 * i)) << i;
        EXPECT_EQ(result.phoneticOverrides[i].tokens, Tokens{"x"}) << i;
    }
}

}  // namespace
