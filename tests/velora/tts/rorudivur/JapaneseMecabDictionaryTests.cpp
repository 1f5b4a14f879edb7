// The Japanese dictionary files: structural checks, the double-array prefix
// search, token records, feature strings and character records, all on
// files written by the fixture writers.

#include "platform/error/ErrorChain.h"
#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseMecabDictionary.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <climits>

namespace velora {
namespace {

using namespace rorudivurfixtures;
using Entry = JapaneseMecabDictionary::Entry;
using Feature = JapaneseMecabDictionary::Feature;
using Lexicon = JapaneseMecabDictionary::Lexicon;

// The text of the modelNotLoaded error that `action` throws.
std::string loadFailure(const std::function<void()>& action) {
    // Only a RorudiVurError is caught, so an exception of another type leaves this helper and
    // fails the calling test by itself. The kind is checked here, which leaves callers just the
    // text to compare.
    try {
        action();
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::modelNotLoaded);
        return error.text();
    }
    // Reached when the action returns without throwing. The empty string returned next also
    // differs from the message a caller expects, so the failure shows up at the call as well.
    ADD_FAILURE() << "no error";
    return "";
}

// Keeps the matches in the order they were found, so comparing the result with a list checks the
// search order as well as the lengths.
std::vector<std::size_t> lengths(const std::vector<Lexicon::Match>& matches) {
    std::vector<std::size_t> result;
    for (const auto& match : matches) result.push_back(match.length);
    return result;
}

// Four surfaces that begin inside one another, so that a search at one place has several answers.
// A record is left context, right context, cost and feature text. The feature texts differ on
// purpose: one has a star, one has two fields, one has four.
MecabDictionaryFiles tokyoDictionary() {
    MecabDictionaryFiles files;
    // The matrix is three left by two right contexts. The records below stay within it, with left
    // contexts 0 to 2 and right contexts 0 to 1.
    files.leftSize = 3;
    files.rightSize = 2;
    files.system.surfaces = {
        {"東", {{1, 1, 300, "名詞,ヒガシ,ひがし"}}, std::nullopt},
        {"東京", {{2, 1, -200, "名詞,*,トウキョウ"}}, std::nullopt},
        {"東京都", {{2, 0, 50, "名詞,トーキョート"}}, std::nullopt},
        {"京都", {{1, 0, 10, "名詞,キョート,きょうと"}, {0, 1, 20, "名詞,キョウト,きょうと,地名"}}, std::nullopt},
    };
    files.unknown.surfaces = {
        {"DEFAULT", {{0, 0, 1000, "記号,*,*"}}, std::nullopt},
        {"KANJI", {{1, 1, 7000, "名詞,*,*"}, {2, 1, 8000, "名詞,*,*"}}, std::nullopt},
    };
    files.categoryNames = {"DEFAULT", "KANJI"};
    // U+6771 is 東. The arguments are category mask, default category, length, group and invoke, so
    // this character belongs to category 1, KANJI, with length 2.
    files.charRecords = {{0x6771, charInfoBits(0b10, 1, 2, false, false)}};
    return files;
}

// Holds just the folder. A test must write its files there before it constructs a dictionary,
// since the constructor loads them from that path.
class JapaneseMecabDictionaryTests : public ::testing::Test {
protected:
    const std::filesystem::path& dir() const { return folder_.path(); }
    TemporaryFolder folder_;
};

TEST_F(JapaneseMecabDictionaryTests, PrefixSearchFindsEverySurfaceShortestFirst) {
    writeMecabDictionary(dir(), tokyoDictionary());
    const JapaneseMecabDictionary dictionary(dir());
    const auto& system = dictionary.system();
    // Records are counted, not surfaces: 東, 東京 and 東京都 have one each and 京都 has two.
    EXPECT_EQ(system.tokenCount(), 5u);
    // The double-array starts right after the 72-byte header.
    EXPECT_EQ(system.dartsOffset(), 72u);
    EXPECT_EQ(system.leftSize(), 3u);

    // Each of these characters takes three bytes in UTF-8, so the offsets 0, 3 and 6 below stand
    // at 東, 京 and 都, and the text ends at 12. Offsets and match lengths are bytes, not characters.
    const std::string text = "東京都庁";
    EXPECT_EQ(lengths(system.commonPrefixSearch(text, 0)), (std::vector<std::size_t>{3, 6, 9}));
    // 京都 has two records but is one match. The records are told apart later, by entries().
    EXPECT_EQ(lengths(system.commonPrefixSearch(text, 3)), (std::vector<std::size_t>{6}));  // 京都
    EXPECT_TRUE(system.commonPrefixSearch(text, 6).empty());
    EXPECT_TRUE(system.commonPrefixSearch(text, text.size()).empty());
    // An offset beyond the end is a permitted argument and gives no matches, just like the end
    // itself.
    EXPECT_TRUE(system.commonPrefixSearch(text, text.size() + 5).empty());
    // A prefix of a surface is not a match; the surface must end inside the text.
    EXPECT_EQ(lengths(system.commonPrefixSearch("東京", 0)), (std::vector<std::size_t>{3, 6}));

    const auto entries = system.entries(text, 0);
    ASSERT_EQ(entries.size(), 3u);
    // The fields are byte length, left context, right context, cost and feature offset. The offset
    // is 0 because this record's text comes first in the feature area.
    EXPECT_EQ(entries[0], (Entry{3, 1, 1, 300, 0}));
    EXPECT_EQ(entries[1].byteLength, 6);
    // The cost is a signed 16-bit field: -200 is stored as 0xFF38, which would read as 65336 if
    // taken as unsigned.
    EXPECT_EQ(entries[1].cost, -200);  // sign-extended
    EXPECT_EQ(entries[2].leftID, 2);
    EXPECT_EQ(system.feature(entries[0].featureOffset), (Feature{"名詞", "ヒガシ", "ひがし"}));
    // A star field reads as an empty string, the same result as the missing third field of 東京都
    // below. Callers cannot tell the two apart.
    EXPECT_EQ(system.feature(entries[1].featureOffset), (Feature{"名詞", "", "トウキョウ"}));
    EXPECT_EQ(system.feature(entries[2].featureOffset), (Feature{"名詞", "トーキョート", ""}));

    // Two records of one surface, in record order.
    const auto kyoto = system.entries(text, 3);
    ASSERT_EQ(kyoto.size(), 2u);
    EXPECT_EQ(system.feature(kyoto[0].featureOffset).pronunciation, "キョート");
    // The fourth field of this record, 地名, is dropped: a Feature keeps the first three.
    EXPECT_EQ(system.feature(kyoto[1].featureOffset), (Feature{"名詞", "キョウト", "きょうと"}));
}

TEST_F(JapaneseMecabDictionaryTests, ExactKeysCategoriesAndCharacterRecords) {
    auto files = tokyoDictionary();
    // Four names instead of two, to cover a name that fills its whole slot and one that starts
    // with a byte invalid in UTF-8.
    files.categoryNames = {"DEFAULT", "KANJI", std::string(32, 'N'), "\xFFX"};
    writeMecabDictionary(dir(), files);
    const JapaneseMecabDictionary dictionary(dir());

    const auto kanji = dictionary.unknown().entriesForExactKey("KANJI");
    ASSERT_EQ(kanji.size(), 2u);
    // The length is that of the key, five bytes for KANJI. The feature offset is taken from the
    // entry itself, so this line compares the other four fields.
    EXPECT_EQ(kanji[0], (Entry{5, 1, 1, 7000, kanji[0].featureOffset}));
    EXPECT_EQ(kanji[1].cost, 8000);
    EXPECT_EQ(dictionary.unknown().entriesForExactKey("DEFAULT").size(), 1u);
    // Unlike the prefix search, the whole key must match: neither a shorter nor a longer key finds
    // KANJI, and an empty key finds nothing.
    EXPECT_TRUE(dictionary.unknown().entriesForExactKey("KANJ").empty());
    EXPECT_TRUE(dictionary.unknown().entriesForExactKey("KANJIX").empty());
    EXPECT_TRUE(dictionary.unknown().entriesForExactKey("").empty());

    // A name fills its 32 bytes when it has no zero byte; bad bytes become U+FFFD.
    EXPECT_EQ(dictionary.categoryNames(),
              (std::vector<std::string>{"DEFAULT", "KANJI", std::string(32, 'N'), "\xEF\xBF\xBDX"}));
    // The character table follows a four-byte count and four names of 32 bytes each, so it starts
    // at 132.
    EXPECT_EQ(dictionary.charMapOffset(), 4u + 32 * 4);
    EXPECT_EQ(dictionary.leftSize(), 3u);
    EXPECT_EQ(dictionary.rightSize(), 2u);
}

TEST_F(JapaneseMecabDictionaryTests, CharacterRecordsBeyondTheTableUseCodePointZero) {
    auto files = tokyoDictionary();
    // The record for code point 0 is given bits unlike the others, so that a fallback to it can be
    // recognised from the raw value.
    const auto zeroRecord = charInfoBits(0b1, 0, 1, true, false);
    const auto lastRecord = charInfoBits(0b100, 2, 0, false, true);
    files.charRecords = {{0x0000, zeroRecord}, {0x6771, charInfoBits(0b10, 1, 2, false, true)}, {0xFFFE, lastRecord}};
    writeMecabDictionary(dir(), files);
    const JapaneseMecabDictionary dictionary(dir());

    const auto east = dictionary.charInfo(U'東');
    EXPECT_EQ(east.categoryMask(), 0b10u);
    EXPECT_EQ(east.defaultCategory(), 1u);
    EXPECT_EQ(east.length(), 2u);
    EXPECT_FALSE(east.group());
    EXPECT_TRUE(east.invoke());
    EXPECT_EQ(dictionary.charInfo(0xFFFE).raw, lastRecord);
    // The table has 65535 records, so 0xFFFE is the last index and 0xFFFF the first one outside.
    // The other values cover characters above the 16-bit range, the highest Unicode code point and
    // a value that is no code point at all.
    for (char32_t scalar : {char32_t{0xFFFF}, char32_t{0x1F600}, char32_t{0x10FFFF}, char32_t{0xFFFFFFFF}}) {
        EXPECT_EQ(dictionary.charInfo(scalar).raw, zeroRecord) << std::hex << static_cast<std::uint32_t>(scalar);
    }
    EXPECT_TRUE(dictionary.charInfo(0).group());
}

TEST(JapaneseMecabLexiconTests, TerminalValueNamesARunOfRecords) {
    TemporaryFolder folder;
    // The surface brings no records of its own, so the extra ones are numbered from 0 and carry
    // left contexts from 10 up. The value 515 is 2 * 256 + 3: the low byte is the count and the
    // rest the first index. With five records, indices 2, 3 and 4 give 12, 13 and 14.
    for (std::uint16_t extra : {5, 4}) {
        SCOPED_TRACE(extra);
        MecabLexiconTable table;
        table.surfaces = {{"x", {}, 515u}};  // 0x203: three records from index 2
        for (std::uint16_t i = 0; i < extra; ++i) table.extraRecords.push_back({static_cast<std::uint16_t>(10 + i), 0, 0, "f"});
        writeBytes(folder.path() / "sys.dic", mecabLexiconBytes(table));
        const Lexicon lexicon(folder.path() / "sys.dic");
        std::vector<std::int64_t> lefts;
        for (const auto& entry : lexicon.entries("x", 0)) lefts.push_back(entry.leftID);
        // Index 4 lies beyond four records and is skipped.
        EXPECT_EQ(lefts, extra == 5 ? (std::vector<std::int64_t>{12, 13, 14}) : (std::vector<std::int64_t>{12, 13}));
    }
}

TEST(JapaneseMecabLexiconTests, FeatureStringsAreReadWithinTheirArea) {
    TemporaryFolder folder;
    MecabLexiconSections sections;
    sections.units = {{0, 0}};
    sections.tokens = mecabTokenBytes(0, 0, 0, 0);
    // The zero bytes are appended as single characters, because a string built from a literal
    // would stop at an embedded zero. The first text takes bytes 0 to 6, which puts its zero byte
    // at offset 7.
    const std::string features = std::string("a,b,c,d") + '\0' + "x,y" + '\0' + "\xE6\x9D,*," + '\0' + ",,k" + '\0' +
                                 "end,no,zero";  // the last string has no zero byte
    for (char c : features) sections.features.push_back(static_cast<std::byte>(c));
    writeBytes(folder.path() / "unk.dic", mecabLexiconBytes(sections));
    const Lexicon lexicon(folder.path() / "unk.dic");
    ASSERT_EQ(lexicon.featuresLength(), features.size());

    struct Case {
        std::int64_t offset;
        Feature expected;
    };
    const auto at = [&](const char* text) { return static_cast<std::int64_t>(features.find(text)); };
    // An offset may point into the middle of a text: offset 2 starts at b, so d, the fourth field
    // from offset 0, becomes the third. The cut-off sequence E6 9D gives one replacement
    // character. Offsets at or past the end, and negative ones, give three empty fields.
    const Case cases[] = {
        {0, {"a", "b", "c"}},
        {2, {"b", "c", "d"}},
        {at("x,y"), {"x", "y", ""}},
        {at("\xE6"), {"\xEF\xBF\xBD", "", ""}},
        {at(",,k"), {"", "", "k"}},
        {at("end"), {"end", "no", "zero"}},
        {7, {"", "", ""}},  // the zero byte itself: an empty string
        {static_cast<std::int64_t>(features.size()), {"", "", ""}},
        {static_cast<std::int64_t>(features.size()) + 100, {"", "", ""}},
        {-1, {"", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(lexicon.feature(c.offset), c.expected) << c.offset;
}

// Hand-made double-arrays that a sound builder never writes: the search stops
// with what it found and reads nothing outside the units.
TEST(JapaneseMecabLexiconTests, MalformedDoubleArraysEndTheSearch) {
    TemporaryFolder folder;
    // The section sizes are sound, so the lexicon loads: loading does not look into the units, and
    // a bad base comes to light only when a search reaches it.
    const auto lexiconWith = [&](std::vector<MecabUnit> units) {
        MecabLexiconSections sections;
        sections.units = std::move(units);
        sections.tokens = mecabTokenBytes(0, 0, 0, 0);
        sections.features = {std::byte{0}};
        writeBytes(folder.path() / "sys.dic", mecabLexiconBytes(sections));
        return Lexicon(folder.path() / "sys.dic");
    };
    constexpr std::int32_t rootBase = 1;
    // A byte leads from a unit to base + byte + 1, here 1 + 97 + 1, and the unit reached must hold
    // that base as its check value.
    const std::size_t afterA = rootBase + 'a' + 1;  // 99
    std::vector<MecabUnit> units(afterA + 1);
    units[0] = {rootBase, 0};
    // A terminal stores -1 minus its value, which keeps its base negative. The value 0x101 means a
    // count of 1 and a first index of 1.
    units[rootBase] = {-1 - 0x101, rootBase};  // the empty surface: one record at index 1

    struct Case {
        const char* fault;
        std::int32_t baseAfterA;
    };
    // These are bases for the unit reached after a. With -98 the next byte, b, would lead to -98 +
    // 98 + 1 = 1, a unit that exists, so a check of the resulting index alone is not enough. With
    // INT32_MAX the addition would overflow 32 bits.
    const Case cases[] = {
        {"negative base", -5},
        {"negative base whose transitions would land inside", -98},
        {"base at the last 32-bit value", INT32_MAX},
        {"base far beyond the units", 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        units[afterA] = {c.baseAfterA, rootBase};
        const auto lexicon = lexiconWith(units);
        const auto matches = lexicon.commonPrefixSearch("abc", 0);
        // The empty surface was found before the bad base was reached, and that match is kept.
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0], (Lexicon::Match{0x101, 0}));
        EXPECT_TRUE(lexicon.entries("abc", 0).empty());  // record 1 is beyond the one record
    }

    // A root with a negative base finds nothing.
    const auto negativeRoot = lexiconWith({{-3, 0}, {0, 0}});
    EXPECT_TRUE(negativeRoot.commonPrefixSearch("a", 0).empty());
    // Direct access to a unit is bounds-checked: two units exist, so index 2 throws.
    EXPECT_THROW(negativeRoot.unit(2), std::out_of_range);
    EXPECT_EQ(negativeRoot.unit(0).base, -3);
}

TEST(JapaneseMecabValidationTests, LexiconChecksInOrder) {
    MecabLexiconTable table;
    table.surfaces = {{"a", {{0, 0, 0, "x"}}, std::nullopt}};
    const auto good = mecabLexiconBytes(table);
    ASSERT_NO_THROW(JapaneseMecabDictionary::validateLexicon(good, "sys.dic"));

    // Changes one 32-bit header field in a copy of the good bytes. The offsets used below are 4
    // for the version, 12 for the entry count, 16 and 20 for the contexts, and 24, 28 and 32 for
    // the byte sizes of the double-array, tokens and features.
    const auto with = [&](std::size_t offset, std::uint32_t value) {
        auto bytes = good;
        putU32(bytes, offset, value);
        return bytes;
    };
    // The last case below relies on this size: it replaces these 2 bytes with 0xFFFFFFFF in the
    // sum that the header implies.
    ASSERT_EQ(buildMecabLexicon(table).features.size(), 2u);  // "x" and its zero byte
    auto longer = good;
    longer.push_back(std::byte{0});
    struct Case {
        std::string fault;
        std::vector<std::byte> bytes;
        std::string message;
    };
    // The sizes 12 and 20 are not empty, but they are no whole number of 8-byte units or 16-byte
    // tokens and get the same message. They also upset the total size, so their message shows that
    // the sections are checked before the total.
    const Case cases[] = {
        {"empty", {}, "MeCab dictionary sys.dic is truncated"},
        {"71 bytes", {good.begin(), good.begin() + 71}, "MeCab dictionary sys.dic is truncated"},
        {"version 101", with(4, 101), "MeCab dictionary sys.dic has version 101, expected 102"},
        {"no entries", with(12, 0), "MeCab dictionary sys.dic has an empty section"},
        {"no left contexts", with(16, 0), "MeCab dictionary sys.dic has an empty section"},
        {"no right contexts", with(20, 0), "MeCab dictionary sys.dic has an empty section"},
        {"D = 12", with(24, 12), "MeCab dictionary sys.dic has an empty section"},
        {"T = 20", with(28, 20), "MeCab dictionary sys.dic has an empty section"},
        {"no features", with(32, 0), "MeCab dictionary sys.dic has an empty section"},
        {"one byte more", longer,
         "MeCab dictionary sys.dic is " + std::to_string(good.size() + 1) + " bytes, header implies " +
             std::to_string(good.size())},
        // The implied size is summed in 64 bits: in 32 it would wrap round.
        {"huge feature area", with(32, 0xFFFFFFFFu),
         "MeCab dictionary sys.dic is " + std::to_string(good.size()) + " bytes, header implies " +
             std::to_string(good.size() - 2 + 0xFFFFFFFFull)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateLexicon(c.bytes, "sys.dic"); }), c.message);
    }
    // With a wrong version and six zeroed fields at once, the version is what gets reported, so it
    // is checked before the sections.
    auto noSections = with(4, 101);
    for (std::size_t offset = 12; offset <= 32; offset += 4) putU32(noSections, offset, 0);
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateLexicon(noSections, "unk.dic"); }),
              "MeCab dictionary unk.dic has version 101, expected 102");
}

TEST(JapaneseMecabValidationTests, CharCategoriesAndMatrixSizes) {
    const auto oneCategory = charCategoryBytes({"DEFAULT"}, {});
    // The size is 4 bytes of count, 32 for one name and 65535 records of 4 bytes.
    ASSERT_EQ(oneCategory.size(), 262176u);
    EXPECT_NO_THROW(JapaneseMecabDictionary::validateCharCategories(oneCategory));
    auto twoCategories = oneCategory;
    // Only the count changes. Two names would need 262208 bytes, so the unchanged length no longer
    // fits.
    putU32(twoCategories, 0, 2);
    auto noCategories = oneCategory;
    putU32(noCategories, 0, 0);
    // Three bytes are too few for the four-byte header of either file, so this one buffer serves
    // both truncation checks.
    const std::vector<std::byte> three(3);
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateCharCategories(twoCategories); }),
              "MeCab char.bin is 262176 bytes with 2 categories");
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateCharCategories(noCategories); }),
              "MeCab char.bin is 262176 bytes with 0 categories");
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateCharCategories(three); }),
              "MeCab char.bin is truncated");
    auto hugeCount = oneCategory;
    // The count is treated as unsigned, so the message shows 4294967295 and not -1.
    putU32(hugeCount, 0, 0xFFFFFFFFu);
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateCharCategories(hugeCount); }),
              "MeCab char.bin is 262176 bytes with 4294967295 categories");

    const auto matrix = connectionMatrixBytes(3, 2);
    // Two 16-bit sizes and 3 * 2 costs of 16 bits: 4 + 12 bytes.
    ASSERT_EQ(matrix.size(), 16u);
    EXPECT_NO_THROW(JapaneseMecabDictionary::validateConnectionMatrix(matrix));
    auto longer = matrix;
    longer.resize(18);
    // Four bytes are exactly what 0 by 2 contexts would take, so the length agrees and the zero
    // dimension itself is the reason for refusal.
    const std::vector<std::byte> noLeft = connectionMatrixBytes(0, 2);
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateConnectionMatrix(longer); }),
              "MeCab matrix.bin is 18 bytes for 3\u00D72 contexts");
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateConnectionMatrix(noLeft); }),
              "MeCab matrix.bin is 4 bytes for 0\u00D72 contexts");
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateConnectionMatrix(three); }),
              "MeCab matrix.bin is truncated");
}

TEST_F(JapaneseMecabDictionaryTests, LoadingStopsAtTheFirstBadFile) {
    auto files = tokyoDictionary();
    writeMecabDictionary(dir(), files);
    // Lexicons written for 2×3 contexts against a 3×2 matrix.
    files.system.leftSize = 2;
    // Only sys.dic is rewritten after this, so matrix.bin keeps its 3 by 2 contexts. Both hold six
    // pairs, which means the sizes have to be compared one by one and not by their product.
    files.system.rightSize = 3;
    writeBytes(dir() / "sys.dic", mecabLexiconBytes(files.system));
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary{dir()}; }),
              "MeCab dictionary contexts 2\u00D73 do not match matrix.bin 3\u00D72");

    // The system dictionary is checked before the unknown one, and both before char.bin.
    writeBytes(dir() / "char.bin", std::vector<std::byte>(3));
    // At this point sys.dic still has the swapped contexts. That the version of unk.dic is
    // reported instead shows that the contexts are compared with the matrix after both
    // dictionaries have passed their own checks.
    auto badUnknown = mecabLexiconBytes(files.unknown);
    putU32(badUnknown, 4, 101);
    writeBytes(dir() / "unk.dic", badUnknown);
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary{dir()}; }),
              "MeCab dictionary unk.dic has version 101, expected 102");
    writeBytes(dir() / "sys.dic", std::vector<std::byte>(71));
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary{dir()}; }), "MeCab dictionary sys.dic is truncated");

    // A file that cannot be read comes through as the file system's error.
    std::filesystem::remove(dir() / "sys.dic");
    try {
        // The braces matter: with parentheses this statement would declare a local function named
        // dir and load nothing.
        JapaneseMecabDictionary{dir()};
        FAIL() << "loaded without sys.dic";
    } catch (const RorudiVurError& error) {
        // A missing file must not be turned into a model error, since callers could then no longer
        // recognise it with isMissingFile.
        FAIL() << error.what();
    } catch (const std::exception& error) {
        EXPECT_TRUE(platform::isMissingFile(error)) << error.what();
    }
}

TEST_F(JapaneseMecabDictionaryTests, ValidateAssetChecksByName) {
    // The cases share one file with a neutral name, so the check can be chosen only by the name
    // passed as an argument.
    const auto file = dir() / "asset";
    struct Case {
        std::string name;
        std::vector<std::byte> bytes;
        std::string message;  // empty: accepted
    };
    MecabLexiconTable table;
    table.surfaces = {{"a", {{0, 0, 0, "x"}}, std::nullopt}};
    const auto lexicon = mecabLexiconBytes(table);
    const std::vector<std::byte> words = {std::byte{0xFF}};
    // For char.bin the lexicon's first four bytes are read as the category count and give 0. An
    // empty matrix.bin is called truncated by its own check, while the message about an empty
    // asset is for names without a structural check, including unknown ones.
    const Case cases[] = {
        {"sys.dic", lexicon, ""},
        {"unk.dic", {lexicon.begin(), lexicon.begin() + 10}, "MeCab dictionary unk.dic is truncated"},
        {"char.bin", charCategoryBytes({"DEFAULT"}, {}), ""},
        {"char.bin", lexicon, "MeCab char.bin is " + std::to_string(lexicon.size()) + " bytes with 0 categories"},
        {"matrix.bin", connectionMatrixBytes(1, 1), ""},
        {"matrix.bin", {}, "MeCab matrix.bin is truncated"},
        {"ja_words.txt", words, ""},  // any content
        {"ja_words.txt", {}, "Japanese G2P asset ja_words.txt is empty"},
        {"other.bin", {}, "Japanese G2P asset other.bin is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.message);
        writeBytes(file, c.bytes);
        if (c.message.empty()) {
            EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset(c.name, file));
        } else {
            EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateAsset(c.name, file); }), c.message);
        }
    }
    try {
        writeText(file, "");
        JapaneseMecabDictionary::validateAsset("ja_words.txt", file);
        FAIL() << "accepted an empty word list";
    } catch (const RorudiVurError& error) {
        // text() gives the bare message, as compared above, while what() wraps it in the sentence
        // for a model that is not loaded.
        EXPECT_EQ(std::string(error.what()),
                  "RorudiVur model 'Japanese G2P asset ja_words.txt is empty' not loaded. Call initialize() first.");
    }
    // An absent file is an error too, even for a name whose content is not examined. The exact
    // exception type is left open here.
    EXPECT_THROW(JapaneseMecabDictionary::validateAsset("ja_words.txt", dir() / "missing.txt"), std::exception);
}

}  // namespace
}  // namespace velora
