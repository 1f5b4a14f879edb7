/*
 * Checks the way from raw text to model input in Supertonic3UnicodeProcessor. preprocess()
 * normalises the text, closes it with a period where one is due and wraps it in language tags;
 * encode() then looks up the code points of that result in the indexer table and gives a row of
 * 128 ids and a mask for each text. The tests use a shifted indexer, whose entry for code point c
 * is c + 1, so expected ids can be worked out by hand. Unsupported languages and the clamping of
 * mask lengths are covered as well.
 */
#include "velora/tts/supertonic3/Supertonic3Error.h"
#include "velora/tts/supertonic3/Supertonic3UnicodeProcessor.h"

#include "platform/text/Unicode.h"
#include "velora/tts/supertonic3/Supertonic3Fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velora {
namespace {

namespace fx = supertonic3_fixtures;

// One row of the table: preprocess(text, lang) must give `expected` byte for byte, tags included
// and with letters in decomposed form.
struct Supertonic3PreprocessCase {
    const char* name;
    const char* text;
    const char* lang;
    const char* expected;
};

TEST(Supertonic3UnicodeProcessorTest, PreprocessNormalisesAndTags) {
    // Some rows show rules meeting each other. A blank before an apostrophe goes even when the
    // apostrophe comes from a curly quote, so the second half of that row ends as or'single',
    // while the blank before a double quote stays in the `say "hi"` row. No period is added after
    // an existing end mark, a closing bracket or a closing quote, nor to text that is empty or
    // blank.
    const Supertonic3PreprocessCase cases[] = {
        {"period added", "Hello", "en", "<en>Hello.</en>"},
        {"empty text keeps the tags", "", "en", "<en></en>"},
        {"blank text keeps the tags", " \n\t ", "ko", "<ko></ko>"},
        {"at sign", "a @ b", "en", "<en>a at b.</en>"},
        {"emoji removed", "Hi \U0001F600 there", "en", "<en>Hi there.</en>"},
        {"flags and pictographs removed", "Go\U0001F1EB\U0001F1F7 \u2600\U0001F680!", "en", "<en>Go!</en>"},
        {"ellipsis gives three stops", "Wait\u2026", "en", "<en>Wait...</en>"},
        {"question mark kept", "Really?", "en", "<en>Really?</en>"},
        {"closing bracket kept", "(see above)", "en", "<en>(see above)</en>"},
        {"closing CJK quote kept", "\u300C\u306F\u3044\u300D", "ja", "<ja>\u300C\u306F\u3044\u300D</ja>"},
        {"dashes and separators", "a\u2014b_c/d#e", "en", "<en>a-b c d e.</en>"},
        {"brackets and arrows", "[x]\u2192y|z", "en", "<en>x y z.</en>"},
        {"space before comma", "yes , no", "en", "<en>yes, no.</en>"},
        {"space before each mark", "a ; b : c ! d ? e .", "en", "<en>a; b: c! d? e.</en>"},
        {"curly quotes fold", "\u201Cquoted\u201D or \u2018single\u2019", "en", "<en>\"quoted\" or'single'</en>"},
        {"space before an apostrophe goes", "rock 'n roll", "en", "<en>rock'n roll.</en>"},
        {"doubled quotes collapse", "say \"\"\"\"hi\"\"", "en", "<en>say \"hi\"</en>"},
        {"grave accents become apostrophes", "``x``", "en", "<en>'x'</en>"},
        {"decorative symbols removed", "a\\b\u00A9c\u2661", "en", "<en>abc.</en>"},
        {"expressions spelled out", "fruit, e.g., apples i.e., food", "en",
         "<en>fruit, for example, apples that is, food.</en>"},
        {"separator runs collapse", "a\t\t b\u2028\u2029c\u3000\u00A0d", "en", "<en>a b c d.</en>"},
        {"compatibility decomposition", "\uFB01ne \u2460", "en", "<en>fine 1.</en>"},
        {"accents decompose", "\u00E9", "fr", "<fr>e\u0301.</fr>"},
        {"invalid bytes become replacement characters", "a\xFF", "en", "<en>a\uFFFD.</en>"},
        {"Korean syllables decompose", "\uD55C", "ko", "<ko>\u1112\u1161\u11AB.</ko>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(c.text, c.lang), c.expected) << c.name;
}

TEST(Supertonic3UnicodeProcessorTest, EncodesHelloThroughAShiftedIndexer) {
    const Supertonic3UnicodeProcessor processor(fx::shiftedIndexer(256));
    const auto encoded = processor.encode({"Hello"}, {"en"});
    ASSERT_EQ(encoded.ids.size(), 1u);
    ASSERT_EQ(encoded.ids[0].size(), 128u);
    // The 15 code points of "<en>Hello.</en>", each plus one: '<' is 60 and gives 61, 'H' is 72
    // and gives 73. The remaining 113 places are padded with 0.
    std::vector<std::int64_t> expected = {61, 102, 111, 63, 73, 102, 109, 109, 112, 47, 61, 48, 102, 111, 63};
    expected.resize(128, 0);
    EXPECT_EQ(encoded.ids[0], expected);
    ASSERT_EQ(encoded.mask.size(), 1u);
    // The mask is nested one level deeper than the ids, with a middle level of size 1.
    ASSERT_EQ(encoded.mask[0].size(), 1u);
    std::vector<float> mask(128, 0.0f);
    std::fill_n(mask.begin(), 15, 1.0f);
    EXPECT_EQ(encoded.mask[0][0], mask);
}

TEST(Supertonic3UnicodeProcessorTest, EncodeEdgeCases) {
    // The indexer read from its file as the manager would, holding a negative entry.
    fx::TemporaryFolder folder;
    auto written = fx::shiftedIndexer(200);
    // A negative entry must come through both the JSON file and the lookup unchanged; the letter b
    // in `beyond` reads it back.
    written['b'] = -7;
    std::ifstream in(fx::writeUnicodeIndexer(folder.path(), written));
    std::stringstream bytes;
    bytes << in.rdbuf();
    const Supertonic3UnicodeProcessor processor(nlohmann::json::parse(bytes.str()).get<std::vector<std::int64_t>>());

    const auto empty = processor.encode({""}, {"en"});
    // The bare tags "<en></en>" are 9 code points, so index 8 is the closing '>' and index 9 the
    // first padding.
    EXPECT_EQ(std::count(empty.mask[0][0].begin(), empty.mask[0][0].end(), 1.0f), 9);
    EXPECT_NE(empty.ids[0][8], 0);
    EXPECT_EQ(empty.ids[0][9], 0);

    // U+00D7 (215) and U+0127 (295) have no decomposition and lie past the table.
    const auto beyond = processor.encode({"\u00D7\u0127b"}, {"en"});
    // Indices 0 to 3 hold the tag "<en>", so the text starts at 4. A code point past the table
    // gives -1 instead of an error and still counts as real input in the mask.
    EXPECT_EQ(beyond.ids[0][4], -1);
    EXPECT_EQ(beyond.ids[0][5], -1);
    EXPECT_EQ(beyond.ids[0][6], -7);
    EXPECT_EQ(beyond.mask[0][0][4], 1.0f);
    EXPECT_EQ(beyond.mask[0][0][5], 1.0f);

    // 200 processed code points: cut after 128, closing tag lost, mask all ones.
    const auto longText = std::string(190, 'x') + ".";
    const auto processed = platform::text::unicodeScalars(Supertonic3UnicodeProcessor::preprocess(longText, "en"));
    // 190 letters and their period are 191 code points, and the tags add 4 + 5. The text already
    // ends in a period, so none is added.
    ASSERT_EQ(processed.size(), 200u);
    const auto cut = processor.encode({longText}, {"en"});
    EXPECT_EQ(cut.ids[0].size(), 128u);
    // The last place kept is still text: index 127 holds the 124th x, after the 4 code points of
    // the opening tag.
    EXPECT_EQ(cut.ids[0][127], 'x' + 1);
    EXPECT_EQ(std::count(cut.mask[0][0].begin(), cut.mask[0][0].end(), 1.0f), 128);

    const auto two = processor.encode({"a", "b"}, {"en", "ko"});
    ASSERT_EQ(two.ids.size(), 2u);
    // Each text gets the tag of the language at the same position, so the second row starts with
    // "<ko>".
    EXPECT_EQ(two.ids[1][1], 'k' + 1);
    // Texts and languages are paired by position; two texts with one language are refused, and the
    // one language is not reused.
    EXPECT_THROW(processor.encode({"a", "b"}, {"en"}), std::invalid_argument);
}

TEST(Supertonic3UnicodeProcessorTest, UnsupportedLanguageFailsBeforeAnyId) {
    const Supertonic3UnicodeProcessor processor(fx::shiftedIndexer(256));
    // Codes must match exactly: upper case is not folded, and an empty code does not fall back to
    // a default.
    for (const char* code : {"xx", "EN", "zh", ""}) {
        try {
            // The bad code stands second, behind a valid pair, so one unsupported language must
            // fail the whole batch.
            processor.encode({"fine", "text"}, {"en", code});
            ADD_FAILURE() << code << " accepted";
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.kind(), Supertonic3Error::Kind::unsupportedLanguage);
            EXPECT_EQ(error.subject(), code);
        }
    }
    // The loop above covers the refusal itself; here the wording counts, with the codes in their
    // fixed order and `na` last.
    try {
        processor.encode({"x"}, {"xx"});
    } catch (const Supertonic3Error& error) {
        EXPECT_STREQ(error.what(),
                     "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, "
                     "fr, hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
    }
}

TEST(Supertonic3UnicodeProcessorTest, MaskClampsLengths) {
    // Lengths are held to the range 0 to 5: 9 fills its row with five ones, and -2 gives the same
    // zeros as 0.
    const auto rows = Supertonic3UnicodeProcessor::mask({0, 3, 9, -2}, 5);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], (std::vector<float>{0, 0, 0, 0, 0}));
    EXPECT_EQ(rows[1][0], (std::vector<float>{1, 1, 1, 0, 0}));
    EXPECT_EQ(rows[2][0], (std::vector<float>{1, 1, 1, 1, 1}));
    EXPECT_EQ(rows[3][0], (std::vector<float>{0, 0, 0, 0, 0}));
    // No lengths give no rows at all, not one row of zeros.
    EXPECT_TRUE(Supertonic3UnicodeProcessor::mask({}, 128).empty());
}

TEST(Supertonic3UnicodeProcessorTest, SamplesEncodeWithoutLosingLetters) {
    // A table of 0x110000 entries covers the whole Unicode range, so a -1 among the ids below
    // could not be put down to a short table.
    const Supertonic3UnicodeProcessor processor(fx::shiftedIndexer(0x110000));
    for (const auto& sample : fx::textSamples()) {
        const auto processed = Supertonic3UnicodeProcessor::preprocess(sample.text, sample.language);
        EXPECT_EQ(processed.find("\U0001F600"), std::string::npos) << sample.name;
        EXPECT_EQ(processed.find("  "), std::string::npos) << sample.name;
        const auto encoded = processor.encode({sample.text}, {sample.language});
        // Index 0 is '<', so index 1 holds the first letter of the language code, shifted by one.
        EXPECT_EQ(encoded.ids[0][1], sample.language[0] + 1) << sample.name;
        EXPECT_EQ(std::count(encoded.ids[0].begin(), encoded.ids[0].end(), -1), 0) << sample.name;
    }
}

}  // namespace
}  // namespace velora
