// The pinyin dictionary: both file formats through the table writer, their
// structural faults, and loading from files.

#include "platform/error/FileError.h"
#include "support/rorudivur/PinyinTableWriter.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinDict.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

using namespace rorudivurfixtures;
using PinyinReadings = MandarinPinyinDict::Readings;

// Feeds the dictionary's two parsers well-formed tables from the writer and damaged ones spelled
// out byte by byte. pinyinDictRaw builds the damaged tables, and pinyinDictFailure turns the
// outcome of a parse into a string, so that one loop can compare messages. The file tests write
// into a TemporaryFolder of their own, so no case depends on another.
std::vector<std::byte> pinyinDictRaw(std::initializer_list<int> values) {
    std::vector<std::byte> bytes;
    // The values are ints so that character literals and numbers above 127 can share one list; the
    // cast keeps just the low eight bits.
    for (const int value : values) bytes.push_back(static_cast<std::byte>(value));
    return bytes;
}

// An exception other than LoadError passes through and fails the calling test.
std::string pinyinDictFailure(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const MandarinPinyinDict::LoadError& error) {
        return error.what();
    }
    return "parsed";
}

TEST(MandarinPinyinDictTests, LoadsSinglesAndPhrasesFromFiles) {
    const TemporaryFolder folder;
    writePinyinTables(folder.path(), {{U'你', {"nǐ"}}, {U'好', {"hǎo", "hào"}}},
                      {{"银行", {"yín", "háng"}}, {"北京大学", {"běi", "jīng", "dà", "xué"}}});
    const auto dict = MandarinPinyinDict::load(folder.path() / "pinyin_single.bin", folder.path() / "pinyin_phrases.bin");
    // The 4 comes from 北京大学, which is twelve bytes in UTF-8, so characters are counted and not
    // bytes.
    EXPECT_EQ(dict.maxPhraseCharCount(), 4u);
    EXPECT_EQ(dict.singles().at(U'你'), (PinyinReadings{"nǐ"}));
    EXPECT_EQ(dict.singles().at(U'好'), (PinyinReadings{"hǎo", "hào"}));
    EXPECT_EQ(dict.phrases().at("银行"), (PinyinReadings{"yín", "háng"}));
    EXPECT_EQ(dict.phrases().size(), 2u);
}

TEST(MandarinPinyinDictTests, MissingFileReportsTheFileSystemError) {
    const TemporaryFolder folder;
    // Both tables exist, though empty, so the path to none.bin is the sole cause of each failure.
    writePinyinTables(folder.path(), {}, {});
    EXPECT_THROW(MandarinPinyinDict::load(folder.path() / "none.bin", folder.path() / "pinyin_phrases.bin"),
                 platform::FileError);
    EXPECT_THROW(MandarinPinyinDict::load(folder.path() / "pinyin_single.bin", folder.path() / "none.bin"),
                 platform::FileError);
}

TEST(MandarinPinyinDictTests, OddButValidRecords) {
    // An empty reading list, a repeated code point (the later list wins), an empty phrase key.
    const auto singles =
        MandarinPinyinDict::parseSingles(pinyinSinglesBytes({{U'行', {"xíng"}}, {U'空', {}}, {U'行', {"háng"}}}));
    EXPECT_EQ(singles.at(U'行'), (PinyinReadings{"háng"}));
    // at() throws for an absent key, so this also shows that a character without readings keeps
    // its entry.
    EXPECT_TRUE(singles.at(U'空').empty());
    const auto phrases = MandarinPinyinDict::parsePhrases(pinyinPhrasesBytes({{"", {"a"}}, {"银行", {"yín", "háng"}}}));
    EXPECT_EQ(phrases.at(""), (PinyinReadings{"a"}));
    EXPECT_TRUE(MandarinPinyinDict::parseSingles({}).empty());
    EXPECT_TRUE(MandarinPinyinDict::parsePhrases({}).empty());
}

TEST(MandarinPinyinDictTests, MaxPhraseCharCountCountsCharactersAndIsAtLeastOne) {
    // The constructor takes the phrases first, while load takes the singles file first.
    EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount(), 1u);
    // Three characters, one of them a base letter with a combining accent.
    EXPECT_EQ(MandarinPinyinDict({{"e\u0301银行", {}}, {"银行", {}}}, {}).maxPhraseCharCount(), 3u);
}

TEST(MandarinPinyinDictTests, StructuralFaultsNameThePart) {
    const auto singleYou = pinyinSinglesBytes({{U'你', {"nǐ"}}});
    const struct {
        bool singles;
        // A singles record is a four-byte code point, low byte first (0x60, 0x4F is U+4F60, 你), a
        // count, then a length and bytes for each reading. A phrase record starts with a two-byte
        // key length instead, then the key and the count.
        std::vector<std::byte> bytes;
        const char* part;
    } cases[] = {
        {true, pinyinDictRaw({0x60, 0x4F, 0, 0}), "singles"},
        {true, pinyinDictRaw({0x60, 0x4F, 0, 0, 1}), "singles pinyin"},
        {true, pinyinDictRaw({0x60, 0x4F, 0, 0, 1, 5, 'n', 'i', '3'}), "singles pinyin payload"},
        {true, pinyinDictRaw({0x60, 0x4F, 0, 0, 1, 1, 0xFF}), "singles pinyin utf8"},
        {false, pinyinDictRaw({2, 0}), "phrases"},
        {false, pinyinDictRaw({3, 0, 'a', 'b', 'c'}), "phrases payload"},
        {false, pinyinDictRaw({1, 0, 0xC3, 0}), "phrases utf8"},
        {false, pinyinDictRaw({1, 0, 'a', 1}), "phrases pinyin"},
        {false, pinyinDictRaw({1, 0, 'a', 1, 2, 'x'}), "phrases pinyin payload"},
        {false, pinyinDictRaw({1, 0, 'a', 1, 1, 0x80}), "phrases pinyin utf8"},
    };
    for (const auto& c : cases) {
        const std::string text = pinyinDictFailure([&] {
            if (c.singles)
                MandarinPinyinDict::parseSingles(c.bytes);
            else
                MandarinPinyinDict::parsePhrases(c.bytes);
        });
        // The cases ending in utf8 have all their bytes but cannot be decoded; they share the "is
        // truncated" ending.
        EXPECT_EQ(text, std::string("Mandarin G2P dict ") + c.part + " is truncated");
    }
    // A good record followed by a damaged one still fails as a whole.
    auto damaged = singleYou;
    // One stray byte is too short for a code point and its count.
    damaged.push_back(std::byte{1});
    EXPECT_EQ(pinyinDictFailure([&] { MandarinPinyinDict::parseSingles(damaged); }),
              "Mandarin G2P dict singles is truncated");
}

}  // namespace
}  // namespace velora
