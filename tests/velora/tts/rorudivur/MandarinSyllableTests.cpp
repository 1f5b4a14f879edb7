// The syllable layer of the Mandarin front end: pinyin normalisation, erhua,
// both tone-sandhi variants and the bopomofo encoding.

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinBopomofoMap.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinErhua.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinNormalizer.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinToneSandhi.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinToneSandhiPOS.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

using SyllableRecord = MandarinPinyinNormalizer::Syllable;
using SandhiWordRange = MandarinToneSandhiPOS::WordRange;

// Tests each step of the syllable layer alone, on small records of base, tone, an erhua flag and a
// suffix flag. The normalizer makes such records from readings, the two sandhi variants rewrite
// their tones in place, the erhua code decides whether 儿 is a suffix and folds it into the
// syllable before it, and the bopomofo map turns base, tone and erhua into a string. The helpers
// build records and pull out the tones, so that sandhi cases compare plain lists of numbers.
SyllableRecord syllableRecord(std::string base, int tone, bool erhua = false, bool suffix = false) {
    return SyllableRecord{std::move(base), tone, erhua, suffix};
}

// Leaves both flags false, which suits the sandhi cases, where just the tones matter.
std::vector<SyllableRecord> syllableRecords(std::initializer_list<std::pair<const char*, int>> list) {
    std::vector<SyllableRecord> out;
    for (const auto& [base, tone] : list) out.push_back(syllableRecord(base, tone));
    return out;
}

std::vector<int> syllableTones(const std::vector<SyllableRecord>& syllables) {
    std::vector<int> tones;
    for (const auto& syllable : syllables) tones.push_back(syllable.tone);
    return tones;
}

TEST(MandarinSyllableTests, NormalizeReadsToneMarks) {
    // A reading without a mark gets tone 5, even an empty one, and ü is written v. The case of the
    // letters is kept here, whereas parseDigitForm lowers it.
    const struct {
        const char* reading;
        SyllableRecord expected;
    } cases[] = {
        {"zhōng", syllableRecord("zhong", 1)}, {"ma", syllableRecord("ma", 5)},   {"lǜ", syllableRecord("lv", 4)},
        {"lüè", syllableRecord("lve", 4)},     {"ń", syllableRecord("n", 2)},     {"ḿ", syllableRecord("m", 2)},
        {"Hǎo", syllableRecord("Hao", 3)},     {"", syllableRecord("", 5)},
    };
    for (const auto& c : cases) EXPECT_EQ(MandarinPinyinNormalizer::normalize(c.reading), c.expected) << c.reading;
}

TEST(MandarinSyllableTests, ParseDigitForm) {
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("Zhong1"), syllableRecord("zhong", 1));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("lü4"), syllableRecord("lv", 4));
    // The capital Ü is folded as well, so lowering is not limited to ASCII letters.
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("LÜ4"), syllableRecord("lv", 4));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("ma5"), syllableRecord("ma", 5));
    // The form needs a base of plain letters or ü and exactly one final digit from 1 to 5. The
    // list breaks this at both ends of the range, with a missing digit, a missing base, a foreign
    // sign, a marked vowel and a doubled digit.
    for (const char* bad : {"zi0", "zi6", "zi", "4", "", "z-i4", "zí4", "zi44"})
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(bad), std::nullopt) << bad;
}

TEST(MandarinSyllableTests, EncodeWritesInitialFinalErhuaAndTone) {
    // The same spelling can stand for different finals: i becomes 十 after sh and r but ㄭ after s
    // and c, and un becomes 文 after d but 云 after q. The ue of jue and xue gets the 月 that ve gets
    // in lve.
    const struct {
        const char* base;
        // Tones 0 and 9 leave out the digit but still encode the syllable.
        int tone;
        bool erhua;
        // No value means that the base cannot be split into known parts. The erhua sign ㄦ goes
        // between the final and the tone.
        std::optional<std::string> expected;
    } cases[] = {
        {"zhong", 1, false, "ㄓ中1"}, {"ni", 3, false, "ㄋㄧ3"},  {"shi", 4, false, "ㄕ十4"},
        {"si", 4, false, "ㄙㄭ4"},    {"ri", 4, false, "ㄖ十4"},  {"yu", 2, false, "ㄩ2"},
        {"jue", 2, false, "ㄐ月2"},   {"lve", 4, false, "ㄌ月4"}, {"gui", 4, false, "ㄍ为4"},
        {"dun", 4, false, "ㄉ文4"},   {"liu", 2, false, "ㄌ又2"}, {"er", 2, false, "ㄦ2"},
        {"n", 2, false, "ㄋ2"},       {"hua", 1, true, "ㄏ穵ㄦ1"}, {"yo", 1, false, std::nullopt},
        {"ng", 2, false, std::nullopt}, {"", 1, false, std::nullopt}, {"ma", 0, false, "ㄇㄚ"},
        {"xue", 2, false, "ㄒ月2"},   {"qun", 2, false, "ㄑ云2"}, {"wang", 2, false, "王2"},
        {"yuan", 2, false, "元2"},    {"ci", 2, false, "ㄘㄭ2"},  {"ma", 9, false, "ㄇㄚ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MandarinBopomofoMap::encode(c.base, c.tone, c.erhua), c.expected) << c.base << c.tone;
}

TEST(MandarinSyllableTests, BopomofoTablesAndPunctuation) {
    EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
    // Were z listed ahead of zh, a search for the first matching prefix would split zhong into z
    // and hong.
    EXPECT_EQ(MandarinBopomofoMap::initialMap().front().first, "zh");
    const auto& marks = MandarinBopomofoMap::allowedPunctuation();
    // Must hold before marks[7] is read below.
    ASSERT_EQ(marks.size(), 15u);
    EXPECT_EQ(marks.front(), ";");
    EXPECT_EQ(marks[7], "—");
    EXPECT_EQ(marks.back(), " ");
}

TEST(MandarinSyllableTests, PlainToneSandhi) {
    const struct {
        std::vector<SyllableRecord> syllables;
        // A third tone before another becomes 2, so a run of three gives 2, 2, 3, and a tone 4
        // between two runs keeps them apart. 不 becomes 2 before a 4. 一 becomes 2 before a 4 and 4
        // before a 1 or 3, but keeps its 1 before a neutral 5.
        std::vector<int> tones;
    } cases[] = {
        {syllableRecords({{"ni", 3}, {"hao", 3}}), {2, 3}},
        {syllableRecords({{"wo", 3}, {"ye", 3}, {"hao", 3}}), {2, 2, 3}},
        {syllableRecords({{"wo", 3}, {"ye", 3}, {"shi", 4}, {"ni", 3}, {"hao", 3}}), {2, 3, 4, 2, 3}},
        {syllableRecords({{"bu", 4}, {"shi", 4}}), {2, 4}},
        {syllableRecords({{"bu", 4}, {"hao", 3}}), {4, 3}},
        {syllableRecords({{"yi", 1}, {"ge", 4}}), {2, 4}},
        {syllableRecords({{"yi", 1}, {"tian", 1}}), {4, 1}},
        {syllableRecords({{"yi", 1}, {"ben", 3}}), {4, 3}},
        {syllableRecords({{"yi", 1}, {"ge", 5}}), {1, 5}},
        {syllableRecords({{"hao", 3}}), {3}},
    };
    // Takes a copy, because apply rewrites the syllables in place and the table is const.
    for (auto c : cases) {
        MandarinToneSandhi::apply(c.syllables);
        EXPECT_EQ(syllableTones(c.syllables), c.tones);
    }
}

TEST(MandarinSyllableTests, WordAwareToneSandhi) {
    // 去不去: the 不 of an A-不-A question keeps tone 4.
    auto question = syllableRecords({{"qu", 4}, {"bu", 4}, {"qu", 4}});
    // Ranges are half-open syllable indices, with one tag per word in the same order. Without the
    // exception 不 would become 2 before the tone 4 that follows it.
    MandarinToneSandhiPOS::apply(question, {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"});
    EXPECT_EQ(syllableTones(question), (std::vector<int>{4, 4, 4}));
    // 一 counted alone (tag "m") keeps tone 1; inside a longer word it changes.
    auto counted = syllableRecords({{"yi", 1}, {"tian", 1}});
    MandarinToneSandhiPOS::apply(counted, {{0, 1}, {1, 2}}, {"m", "n"});
    EXPECT_EQ(syllableTones(counted), (std::vector<int>{1, 1}));
    auto inWord = syllableRecords({{"yi", 1}, {"tian", 1}});
    // The tag is still "m", but the range covers both syllables, so the tag alone does not protect
    // 一.
    MandarinToneSandhiPOS::apply(inWord, {{0, 2}}, {"m"});
    EXPECT_EQ(syllableTones(inWord), (std::vector<int>{4, 1}));
    // Third tones: inside a word, then across the boundary of two words.
    auto thirds = syllableRecords({{"ni", 3}, {"hao", 3}, {"xiao", 3}, {"gou", 3}});
    MandarinToneSandhiPOS::apply(thirds, {{0, 2}, {2, 4}}, {"l", "n"});
    // Once each word has become 2, 3, the 3 at the end of the first faces a 2, so the boundary has
    // no pair of third tones left to change.
    EXPECT_EQ(syllableTones(thirds), (std::vector<int>{2, 3, 2, 3}));
    auto across = syllableRecords({{"hao", 3}, {"gou", 3}});
    MandarinToneSandhiPOS::apply(across, {{0, 1}, {1, 2}}, {"a", "n"});
    EXPECT_EQ(syllableTones(across), (std::vector<int>{2, 3}));
}

TEST(MandarinSyllableTests, WordAwareSandhiIgnoresWordsItCannotUse) {
    // No words: only the per-syllable rules apply, nothing is read out of range.
    auto noWords = syllableRecords({{"bu", 4}, {"shi", 4}, {"ni", 3}, {"hao", 3}});
    MandarinToneSandhiPOS::apply(noWords, {}, {});
    // 不 changes before the 4, but the two third tones stay, since that rule works through the
    // words.
    EXPECT_EQ(syllableTones(noWords), (std::vector<int>{2, 4, 3, 3}));
    // A range past the end, a reversed range and a word without a tag are ignored.
    auto outside = syllableRecords({{"yi", 1}, {"ni", 3}, {"hao", 3}});
    MandarinToneSandhiPOS::apply(outside, {{0, 1}, {1, 9}, {3, 1}, {1, 3}}, {"m", "x", "y"});
    // The word {0, 1} with tag "m" keeps 一 at 1. The range {1, 3} would turn 3, 3 into 2, 3, but
    // it is the fourth word and there are three tags.
    EXPECT_EQ(syllableTones(outside), (std::vector<int>{1, 3, 3}));
}

TEST(MandarinSyllableTests, ErhuaSuffixDecision) {
    using Chars = std::vector<std::string>;
    EXPECT_FALSE(MandarinErhua::isSuffix({"花", "儿"}, {}));
    EXPECT_TRUE(MandarinErhua::isSuffix({"小", "院", "儿"}, {}));
    // The second list holds the characters before the word. A word that is just 儿 needs them:
    // after 那 it is a suffix, with nothing before it it is not.
    EXPECT_TRUE(MandarinErhua::isSuffix({"儿"}, {"那"}));
    EXPECT_TRUE(MandarinErhua::isSuffix({"兒"}, {"那"}));
    EXPECT_FALSE(MandarinErhua::isSuffix({"儿"}, {}));
    EXPECT_FALSE(MandarinErhua::isSuffix({"儿"}, Chars{"看", "女"}));     // 女儿 among the last two
    EXPECT_FALSE(MandarinErhua::isSuffix({"婴", "幼", "兒"}, {}));        // 兒 read as 儿
    EXPECT_FALSE(MandarinErhua::isSuffix({"我", "的", "女", "儿"}, {}));  // last two characters
    EXPECT_FALSE(MandarinErhua::isSuffix({"花"}, {"那"}));
    // An empty word has no last character to look at and must give false.
    EXPECT_FALSE(MandarinErhua::isSuffix({}, {"那"}));
    EXPECT_EQ(MandarinErhua::mustErhua().size(), 8u);
    EXPECT_EQ(MandarinErhua::notErhua().size(), 44u);
}

TEST(MandarinSyllableTests, ErhuaMergeFoldsSuffixesIntoThePreviousSyllable) {
    std::vector<SyllableRecord> flower = {syllableRecord("hua", 1), syllableRecord("er", 5, false, true)};
    MandarinErhua::merge(flower);
    // The suffix record is gone and its syllable carries the erhua flag instead, so the list gets
    // shorter.
    EXPECT_EQ(flower, (std::vector<SyllableRecord>{syllableRecord("hua", 1, true)}));
    // Two suffixes in a row, a suffix after "er", and an unmarked "er".
    std::vector<SyllableRecord> mixed = {syllableRecord("na", 4), syllableRecord("er", 5, false, true), syllableRecord("er", 2),
                                   syllableRecord("er", 5, false, true), syllableRecord("wan", 2),
                                   syllableRecord("er", 5, false, true)};
    MandarinErhua::merge(mixed);
    // Six records become four. na and wan each take up the suffix behind them; the er with tone 2
    // is not marked and stays, and the suffix after it stays too, because an er syllable takes no
    // erhua.
    EXPECT_EQ(mixed, (std::vector<SyllableRecord>{syllableRecord("na", 4, true), syllableRecord("er", 2),
                                             syllableRecord("er", 5, false, true), syllableRecord("wan", 2, true)}));
    std::vector<SyllableRecord> alone = {syllableRecord("er", 5, false, true)};
    MandarinErhua::merge(alone);
    // A suffix at the start has no syllable before it to join, so it is kept and not lost.
    EXPECT_EQ(alone.size(), 1u);
}

}  // namespace
}  // namespace velora
