// The jieba HMM tables (file parsing, writing, loading) and the Viterbi
// segmenter, on tables built in the test and written through encoded().

#include "platform/error/FileError.h"
#include "support/rorudivur/PinyinTableWriter.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinJiebaHmm.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace velora {
namespace {

using namespace rorudivurfixtures;
using HmmTables = MandarinJiebaHmmTables;
using HmmVector = MandarinJiebaHmmTables::Vector;

constexpr double jiebaNo = -10.0;

// Start in begin; begin→end and end→begin cost nothing, every other allowed
// move −10, so the best path pairs characters into two-character words.
HmmTables jiebaPairingTables(std::map<char32_t, HmmVector> emit) {
    return HmmTables({0, jiebaNo, jiebaNo, jiebaNo},
                     {{jiebaNo, jiebaNo, 0, jiebaNo},
                      {jiebaNo, jiebaNo, jiebaNo, jiebaNo},
                      {0, jiebaNo, jiebaNo, jiebaNo},
                      {jiebaNo, jiebaNo, jiebaNo, jiebaNo}},
                     std::move(emit));
}

std::map<char32_t, HmmVector> jiebaZeroEmissions(std::u32string_view characters) {
    std::map<char32_t, HmmVector> emit;
    for (const char32_t c : characters) emit[c] = {0, 0, 0, 0};
    return emit;
}

std::vector<std::byte> jiebaBytes(std::size_t size) { return std::vector<std::byte>(size); }

void jiebaPutU32(std::vector<std::byte>& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

void jiebaPutFloat(std::vector<std::byte>& bytes, std::size_t offset, float value) {
    jiebaPutU32(bytes, offset, std::bit_cast<std::uint32_t>(value));
}

std::string jiebaLoadErrorText(const std::vector<std::byte>& start, const std::vector<std::byte>& trans,
                               const std::vector<std::byte>& emit) {
    try {
        HmmTables tables(start, trans, emit);
    } catch (const HmmTables::LoadError& error) {
        return error.what();
    }
    return "parsed";
}

TEST(MandarinJiebaHmmTests, PairsCharactersByTheTransitionTable) {
    const MandarinJiebaHmm hmm(jiebaPairingTables(jiebaZeroEmissions(U"甲乙丙丁")));
    EXPECT_EQ(hmm.segment("甲乙丙丁"), (std::vector<std::string>{"甲乙", "丙丁"}));
    // Characters missing from the emission table still get cut by start and
    // transitions: tables that favour single characters cut the same text apart,
    // and a known character beside unknown ones does not swamp them.
    EXPECT_EQ(hmm.segment("子丑寅卯"), (std::vector<std::string>{"子丑", "寅卯"}));
    EXPECT_EQ(hmm.segment("甲子丑乙"), (std::vector<std::string>{"甲子", "丑乙"}));
    const MandarinJiebaHmm singles(HmmTables({jiebaNo, jiebaNo, jiebaNo, 0},
                                             {{jiebaNo, jiebaNo, 0, jiebaNo},
                                              {jiebaNo, jiebaNo, jiebaNo, jiebaNo},
                                              {jiebaNo, jiebaNo, jiebaNo, 0},
                                              {jiebaNo, jiebaNo, jiebaNo, 0}},
                                             {}));
    EXPECT_EQ(singles.segment("子丑寅卯"), (std::vector<std::string>{"子", "丑", "寅", "卯"}));
    // An odd count: the last character cannot end a pair, so the best path ends in single.
    const auto odd = hmm.segment("甲乙丙");
    std::string joined;
    for (const auto& word : odd) joined += word;
    EXPECT_EQ(joined, "甲乙丙");
}

TEST(MandarinJiebaHmmTests, EmptyAndOneCharacterTexts) {
    const MandarinJiebaHmm hmm(jiebaPairingTables({}));
    EXPECT_TRUE(hmm.segment("").empty());
    EXPECT_EQ(hmm.segment("甲"), (std::vector<std::string>{"甲"}));
}

TEST(MandarinJiebaHmmTests, EmissionsDecideBetweenWordsAndSingles) {
    // Start single or begin alike; staying single and begin→end cost nothing.
    HmmTables tables({0, jiebaNo, jiebaNo, 0},
                     {{jiebaNo, jiebaNo, 0, jiebaNo},
                      {jiebaNo, jiebaNo, jiebaNo, jiebaNo},
                      {0, jiebaNo, jiebaNo, 0},
                      {0, jiebaNo, jiebaNo, 0}},
                     jiebaZeroEmissions(U"甲乙"));
    // A tie at the last character closes the two-character word.
    EXPECT_EQ(MandarinJiebaHmm(tables).segment("甲乙"), (std::vector<std::string>{"甲乙"}));
    // A character that prefers being alone is a word of its own.
    tables.emit[U'乙'] = {0, 0, -1, 0};
    EXPECT_EQ(MandarinJiebaHmm(tables).segment("甲乙"), (std::vector<std::string>{"甲", "乙"}));
    tables.emit[U'丙'] = {-5, -5, -5, 0};
    EXPECT_EQ(MandarinJiebaHmm(tables).segment("丙甲乙"), (std::vector<std::string>{"丙", "甲", "乙"}));
}

TEST(MandarinJiebaHmmTests, EncodedTablesParseBackEqual) {
    std::map<char32_t, HmmVector> emit = {{U'乙', {-1.5, -2.25, -3, -4}},
                                          {U'甲', {0, -0.5, -7, -8}},
                                          {U'𠀀', {-1, -1, -1, -1}}};
    const HmmTables tables({-0.25, -1, -2, -3},
                           {{-1, -2, -3, -4}, {-5, -6, -7, -8}, {-9, -10, -11, -12}, {-13, -14, -15, -16}}, emit);
    const auto encoded = tables.encoded();
    ASSERT_EQ(encoded.start.size(), 16u);
    ASSERT_EQ(encoded.trans.size(), 64u);
    ASSERT_EQ(encoded.emit.size(), 60u);
    EXPECT_EQ(HmmTables(encoded.start, encoded.trans, encoded.emit), tables);
    // Records in ascending code-point order: 甲 U+7532, 乙 U+4E59, 𠀀 U+20000.
    EXPECT_EQ(std::to_integer<int>(encoded.emit[0]), 0x59);
    EXPECT_EQ(std::to_integer<int>(encoded.emit[20]), 0x32);
    EXPECT_EQ(std::to_integer<int>(encoded.emit[42]), 0x02);
    // The trans layout: the float at 16 × from + 4 × to.
    std::vector<std::byte> trans = encoded.trans;
    jiebaPutFloat(trans, 16 * 2 + 4 * 1, 0.1f);
    EXPECT_EQ(HmmTables(encoded.start, trans, encoded.emit).trans[2][1], static_cast<double>(0.1f));
}

TEST(MandarinJiebaHmmTests, LaterEmissionRecordWinsAndEmptyEmitParses) {
    auto emit = jiebaBytes(40);
    jiebaPutU32(emit, 0, 0x7532);
    jiebaPutFloat(emit, 4, -1);
    jiebaPutU32(emit, 20, 0x7532);
    jiebaPutFloat(emit, 24, -2);
    const HmmTables tables(jiebaBytes(16), jiebaBytes(64), emit);
    ASSERT_EQ(tables.emit.size(), 1u);
    EXPECT_EQ(tables.emit.at(U'甲')[0], -2.0);
    EXPECT_TRUE(HmmTables(jiebaBytes(16), jiebaBytes(64), {}).emit.empty());
}

TEST(MandarinJiebaHmmTests, DamagedFilesNameTheTable) {
    auto surrogate = jiebaBytes(20);
    jiebaPutU32(surrogate, 0, 0xD800);
    auto beyond = jiebaBytes(40);
    jiebaPutU32(beyond, 20, 0x110000);
    const struct {
        std::size_t start, trans;
        std::vector<std::byte> emit;
        const char* text;
    } cases[] = {
        {15, 64, {}, "Jieba HMM table start has size 15 bytes, expected 16"},
        {17, 64, {}, "Jieba HMM table start has size 17 bytes, expected 16"},
        {16, 63, {}, "Jieba HMM table trans has size 63 bytes, expected 64"},
        {16, 64, jiebaBytes(41), "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {16, 64, surrogate, "Jieba HMM table emit codepoint U+d800 is truncated"},
        {16, 64, beyond, "Jieba HMM table emit codepoint U+110000 is truncated"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jiebaLoadErrorText(jiebaBytes(c.start), jiebaBytes(c.trans), c.emit), c.text);
}

TEST(MandarinJiebaHmmTests, MemberwiseTablesNeedFourStatesEverywhere) {
    EXPECT_THROW(HmmTables({0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {}),
                 std::invalid_argument);
    EXPECT_THROW(HmmTables({0, 0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {}), std::invalid_argument);
    EXPECT_THROW(HmmTables({0, 0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0}}, {}),
                 std::invalid_argument);
}

TEST(MandarinJiebaHmmTests, LoadsTheThreeFilesFromAFolder) {
    const TemporaryFolder folder;
    const HmmTables tables = jiebaPairingTables(jiebaZeroEmissions(U"甲乙"));
    const auto encoded = tables.encoded();
    writeBytesFile(folder.path() / "jieba_hmm_start.bin", encoded.start);
    writeBytesFile(folder.path() / "jieba_hmm_trans.bin", encoded.trans);
    EXPECT_THROW(HmmTables::load(folder.path()), platform::FileError);
    writeBytesFile(folder.path() / "jieba_hmm_emit.bin", encoded.emit);
    EXPECT_EQ(HmmTables::load(folder.path()), tables);
}

}  // namespace
}  // namespace velora
