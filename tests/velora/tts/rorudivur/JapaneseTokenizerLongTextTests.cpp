// A long text through the Japanese tokenizer: the lattice keeps only what can
// still matter (cheapest node per end and right context, nodes some path runs
// through), and the words are those of the same text cut short and repeated.
// The words come back as compact records read into words on demand.
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseTokenizer.h"

#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

using namespace rorudivurfixtures;
using Word = JapaneseTokenizer::Word;

enum LongTextCategory : std::uint32_t { longDefault, longKanji, longSymbol, longNumeric, longHiragana };

// Kanji one at a time, kana, symbols and digits in runs; a few words, every
// category with an unknown entry, no connection costs.
MecabDictionaryFiles longTextDictionary() {
    const auto record = [](std::uint32_t category, bool group) {
        return charInfoBits(1u << category, category, 0, group, false);
    };
    MecabDictionaryFiles files;
    files.categoryNames = {"DEFAULT", "KANJI", "SYMBOL", "NUMERIC", "HIRAGANA"};
    files.system.surfaces = {
        {"今日", {{0, 0, 100, "名詞,キョー,キョウ"}}, std::nullopt},
        {"は", {{0, 0, 100, "助詞,ワ,ハ"}}, std::nullopt},
        {"晴れ", {{0, 0, 100, "名詞,ハレ,ハレ"}}, std::nullopt},
        // Equal totals with あ + い: the word added first (あい) wins.
        {"あい", {{0, 0, 10, "名詞,アイ,アイ"}}, std::nullopt},
        {"あ", {{0, 0, 5, "名詞,ア,ア"}}, std::nullopt},
        {"い", {{0, 0, 5, "名詞,イ,イ"}}, std::nullopt},
    };
    for (const auto& name : files.categoryNames) {
        files.unknown.surfaces.push_back({name, {{0, 0, 5000, "名詞,*,*"}}, std::nullopt});
    }
    for (char32_t c = 0x3041; c <= 0x309F; ++c) files.charRecords[c] = record(longHiragana, true);
    for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) files.charRecords[c] = record(longKanji, false);
    files.charRecords[U'。'] = record(longSymbol, true);
    for (char32_t c = '0'; c <= '9'; ++c) files.charRecords[c] = record(longNumeric, true);
    return files;
}

std::string repeatedText(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

class JapaneseTokenizerLongText : public ::testing::Test {
protected:
    JapaneseTokenizerLongText() { writeMecabDictionary(folder_.path(), longTextDictionary()); }

    JapaneseTokenizer tokenizer() const {
        return JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(folder_.path()));
    }

    TemporaryFolder folder_;
};

TEST_F(JapaneseTokenizerLongText, ARepeatedSentenceGivesItsWordsRepeated) {
    struct Case {
        const char* name;
        std::string unit;
        std::size_t count;
    };
    const std::vector<Case> cases{
        {"a sentence between spaces", "今日は晴れ。 ", 40000},
        {"equal totals, the first word kept", "あい ", 60000},
        {"kanji without spaces", "今日は晴れ。", 40000},
    };
    const JapaneseTokenizer japanese = tokenizer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto one = japanese.tokenize(c.unit);
        ASSERT_FALSE(one.empty());
        std::size_t nodes = 0;
        const auto words = japanese.tokenize(repeatedText(c.unit, c.count), nodes);
        // Far more nodes than the lattice keeps at once: it was pruned on the way.
        EXPECT_GT(nodes, std::size_t{1} << 17);
        ASSERT_EQ(words.size(), one.size() * c.count);
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] != one[i % one.size()]) {
                ADD_FAILURE() << "word " << i << " is " << words[i].surface;
                break;
            }
        }
    }
}

TEST_F(JapaneseTokenizerLongText, OneLongRunIsOneWord) {
    const JapaneseTokenizer japanese = tokenizer();
    const std::string digits(300000, '7');
    EXPECT_EQ(japanese.tokenize("今日" + digits + "は"),
              (std::vector<Word>{{"今日", "キョー", "キョウ", longKanji, false},
                                 {digits, "", "", longNumeric, true},
                                 {"は", "ワ", "ハ", longHiragana, false}}));
    // Invalid bytes each read as U+FFFD, a character of no category: one word each.
    const auto replaced = japanese.tokenize(std::string(50000, '\xff'));
    ASSERT_EQ(replaced.size(), 50000u);
    EXPECT_EQ(replaced.back(), (Word{"\uFFFD", "", "", longDefault, true}));
}

TEST_F(JapaneseTokenizerLongText, WordsOutliveTheTokenizerAndReadTheSameEachTime) {
    const auto words = tokenizer().tokenize("今日は\xff晴れ 7");
    const std::vector<Word> expected{{"今日", "キョー", "キョウ", longKanji, false},
                                     {"は", "ワ", "ハ", longHiragana, false},
                                     {"\uFFFD", "", "", longDefault, true},
                                     {"晴れ", "ハレ", "ハレ", longKanji, false},
                                     {"7", "", "", longNumeric, true}};
    EXPECT_EQ(words, expected);
    EXPECT_EQ(std::vector<Word>(words.begin(), words.end()), expected);
    EXPECT_EQ(words[3], expected[3]);
    EXPECT_THROW(words[5], std::out_of_range);
}

}  // namespace
}  // namespace velora
