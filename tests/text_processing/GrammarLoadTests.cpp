/*
 * Checks the way from a compressed grammar member to a Grammar the engine can apply. Small
 * grammars are built by the fixtures, compressed and given to load_gz, and their states and arcs
 * are then read back. Damaged members must end the process, so those cases are death tests that
 * match the message. The grammars stored in the program are walked through one table, first for
 * their raw bytes, then for the content rules, then for what each role does to a sample text. The
 * last test covers the messages of the content rules themselves.
 */
#include "support/fst_grammars/GrammarFixtures.h"
#include "text_processing/fst/embedded_grammar.h"
#include "text_processing/fst/engine.h"
#include "text_processing/fst/load_gz.h"
#include "text_processing/fst/openfst/member_checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst {
namespace {

// The compressed member is a local that dies on return, so the Grammar handed back must not depend
// on those bytes.
Grammar grammarLoadFile(const std::string& file) {
    const auto member = fstfixtures::gzipMember(file);
    return load_gz(member.data(), member.size());
}

TEST(GrammarLoading, ReadsStatesFinalWeightsAndArcsInFileOrder) {
    const Grammar grammar = grammarLoadFile(fstfixtures::rewriteGrammarFile({{"ab", "x", 1.5f}, {"b", "yz", -5.0f}}));
    // Start 0; path one: states 1, 2 (final); path two: states 3, 4 (final).
    ASSERT_EQ(grammar.stateCount(), 5);
    EXPECT_EQ(grammar.start(), 0);
    // Each path has two arcs: "ab" needs one per input letter, and "b" needs one per output letter
    // of "yz".
    EXPECT_EQ(grammar.arcCount(), 4);
    // A state where no reading may end has no final weight at all. Zero would not do as the mark,
    // since it is the weight of the real final states 2 and 4.
    EXPECT_FALSE(grammar.finalWeight(0).has_value());
    EXPECT_FALSE(grammar.finalWeight(1).has_value());
    EXPECT_EQ(grammar.finalWeight(2), 0.0f);
    EXPECT_EQ(grammar.finalWeight(4), 0.0f);
    const auto start = grammar.arcs(0);
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(start[0].input, 'a');
    EXPECT_EQ(start[0].output, 'x');
    EXPECT_EQ(start[0].weight, 1.5f);
    EXPECT_EQ(start[0].target, 1);
    EXPECT_EQ(start[1].input, 'b');
    EXPECT_EQ(start[1].weight, -5.0f);
    EXPECT_EQ(start[1].target, 3);
    const auto second = grammar.arcs(1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].input, 'b');
    // The output "x" is used up on the first arc, so the second letter of "ab" is read with label
    // 0, which writes nothing.
    EXPECT_EQ(second[0].output, 0);
}

TEST(GrammarLoading, ReadsALargeMemberThroughManyInputBuffers) {
    // Well over 32 KiB compressed, so decoding refills its input many times.
    const std::string file = fstfixtures::syntheticGrammarFile(20000, 20);
    const auto member = fstfixtures::gzipMember(file);
    // Guards the fixture: if the synthetic file compressed to 131072 bytes or less, the test could
    // pass without the many refills it is meant to force.
    ASSERT_GT(member.size(), 4u * 32 * 1024);
    const Grammar grammar = load_gz(member.data(), member.size());
    EXPECT_EQ(grammar.stateCount(), 20000);
    EXPECT_EQ(grammar.arcCount(), 20000 * 20);
    // The last state is looked at as well, because an error in the arc positions that adds up over
    // the file would show there first.
    EXPECT_EQ(grammar.arcs(19999).size(), 20u);
}

// Loading takes the members' checksum itself, folding 64 bytes at a time
// where the processor can and leaving the rest to zlib: around each of those
// steps, from every start within 16 bytes, and continued piece by piece, it
// gives zlib's value.
TEST(GrammarLoading, ChecksumAgreesWithZlibAcrossLengthsStartsAndPieces) {
    // Sixteen spare bytes leave room for the longest length from the last start: 15 + 4096 = 4111,
    // within 4112.
    std::vector<unsigned char> bytes(4096 + 16);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    for (std::size_t start = 0; start < 16; ++start) {
        // The lengths lie on and next to the steps of 16 and 64 and their sums, such as 80 = 64 +
        // 16. Length 0 must hand back the starting value unchanged.
        for (const std::size_t length : {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 1000, 4096}) {
            const unsigned char* piece = bytes.data() + start;
            EXPECT_EQ(member_checksum(0, piece, length), crc32_z(0, piece, length)) << "start " << start << ", length " << length;
        }
    }
    std::uint32_t continued = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 100) {
        // Each result is the starting value of the next call. The 4112 bytes make 41 pieces of 100
        // and a last one of 12, which std::min keeps from running past the end.
        continued = member_checksum(continued, bytes.data() + at, std::min<std::size_t>(100, bytes.size() - at));
    }
    EXPECT_EQ(continued, crc32_z(0, bytes.data(), bytes.size()));
}

struct GrammarLoadDamageCase {
    fstfixtures::Damage damage;
    const char* message;
};

class GrammarLoadDamage : public ::testing::TestWithParam<GrammarLoadDamageCase> {};

// EXPECT_DEATH runs the load in a child process, so the test program itself survives, and searches
// the child's error output for the message as a pattern.
TEST_P(GrammarLoadDamage, StopsTheProcessWithTheMessageOfTheFault) {
    const auto member = fstfixtures::damagedMember(GetParam().damage);
    EXPECT_DEATH(load_gz(member.data(), member.size()), GetParam().message);
}

// The two messages tell apart the layers of a member: this one is for the gzip wrapping, the next
// for the grammar file inside it.
constexpr const char* grammarLoadGzipMessage = "bundled grammar is valid gzip";
constexpr const char* grammarLoadFileMessage = "bundled grammar is valid OpenFST binary";

// The first three kinds of damage concern the gzip wrapping. The other seven must get through
// decompression and be stopped only when the file inside is parsed, which the second message
// proves.
INSTANTIATE_TEST_SUITE_P(
    Members, GrammarLoadDamage,
    ::testing::Values(GrammarLoadDamageCase{fstfixtures::Damage::flippedCrc, grammarLoadGzipMessage},
                      GrammarLoadDamageCase{fstfixtures::Damage::wrongLength, grammarLoadGzipMessage},
                      GrammarLoadDamageCase{fstfixtures::Damage::truncatedDeflate, grammarLoadGzipMessage},
                      GrammarLoadDamageCase{fstfixtures::Damage::constantFst, grammarLoadFileMessage},
                      GrammarLoadDamageCase{fstfixtures::Damage::logArcs, grammarLoadFileMessage},
                      GrammarLoadDamageCase{fstfixtures::Damage::version1, grammarLoadFileMessage},
                      GrammarLoadDamageCase{fstfixtures::Damage::bodyCutShort, grammarLoadFileMessage},
                      GrammarLoadDamageCase{fstfixtures::Damage::stateCountBeyondData, grammarLoadFileMessage},
                      GrammarLoadDamageCase{fstfixtures::Damage::arcCountBeyondData, grammarLoadFileMessage},
                      GrammarLoadDamageCase{fstfixtures::Damage::targetBeyondStates, grammarLoadFileMessage}));

TEST(GrammarLoading, StopsOnBytesAfterTheMemberAndOnAnEmptyMember) {
    auto member = fstfixtures::gzipMember(fstfixtures::rewriteGrammarFile({{"a", "b"}}));
    // One byte behind an intact member is enough: the member has to fill the given size exactly,
    // even if the extra byte is zero.
    member.push_back(0);
    EXPECT_DEATH(load_gz(member.data(), member.size()), grammarLoadGzipMessage);
    EXPECT_DEATH(load_gz(member.data(), 0), grammarLoadGzipMessage);
}

TEST(GrammarLoading, AnUnsortedGrammarIsNeverMisread) {
    // Arcs of state 0 stored as 'b' then 'a': the second swaps them on disk.
    std::string file = fstfixtures::rewriteGrammarFile({{"a", "x"}, {"b", "y"}});
    // The first arc follows the 66-byte file header, the 4-byte final weight of state 0 and its
    // 8-byte arc count, so it starts at 78. An arc takes 16 bytes, which puts the second at 94.
    const std::size_t firstArc = 66 + 4 + 8;
    // Both replacements read from the untouched file. Swapping within one string would copy the
    // second arc over the first and then back again, losing the first.
    std::string swapped = file;
    swapped.replace(firstArc, 16, file, firstArc + 16, 16);
    swapped.replace(firstArc + 16, 16, file, firstArc, 16);
    const auto member = fstfixtures::gzipMember(swapped);
    const Grammar grammar = load_gz(member.data(), member.size());
    EXPECT_EQ(grammar.arcs(0)[0].input, 'b');
    // Composition either looks the labels up in the text's side or refuses the
    // grammar; it never follows the wrong arc.
    for (const auto& [text, output] : {std::pair{"a", "x"}, std::pair{"b", "y"}}) {
        // An empty result counts as a refusal and passes; only a wrong output fails.
        const auto result = engine::apply(grammar, text);
        if (result) {
            EXPECT_EQ(*result, output);
        }
    }
}

// The stored members as the build writes them.
struct GrammarLoadStored {
    const char* language;
    Role role;
    const char* storedName;
};

// The tests below see just the grammars listed here, so a new stored grammar needs a row. Only en
// and hi have a post role, and its stored name ends in "postprocess".
const GrammarLoadStored grammarLoadStored[] = {
    {"de", Role::classify, "de_classify.fst"}, {"de", Role::verbalize, "de_verbalize.fst"},
    {"en", Role::classify, "en_classify.fst"}, {"en", Role::verbalize, "en_verbalize.fst"},
    {"en", Role::post, "en_postprocess.fst"},  {"es", Role::classify, "es_classify.fst"},
    {"es", Role::verbalize, "es_verbalize.fst"}, {"fr", Role::classify, "fr_classify.fst"},
    {"fr", Role::verbalize, "fr_verbalize.fst"}, {"hi", Role::classify, "hi_classify.fst"},
    {"hi", Role::verbalize, "hi_verbalize.fst"}, {"hi", Role::post, "hi_postprocess.fst"},
    {"ja", Role::classify, "ja_classify.fst"}, {"ja", Role::verbalize, "ja_verbalize.fst"},
    {"zh", Role::classify, "zh_classify.fst"}, {"zh", Role::verbalize, "zh_verbalize.fst"},
};

// Copies the bytes out because the offsets used, such as 26, need not be aligned for T. Nothing
// checks the range here, so the caller must first make sure the file is long enough.
template <class T>
T grammarLoadRead(const std::string& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST(StoredGrammars, MembersCarryTheirNameAndAVectorFileWithoutSymbols) {
    for (const auto& stored : grammarLoadStored) {
        SCOPED_TRACE(stored.storedName);
        const EmbeddedGrammar* grammar = embeddedGrammar(stored.language, stored.role);
        ASSERT_NE(grammar, nullptr);
        const unsigned char* member = grammar->member();
        const std::size_t nameLength = std::strlen(stored.storedName);
        // Ten header bytes, the name, its closing zero and an eight-byte trailer are the least a
        // member holds besides its data: 34 for "de_classify.fst". The check also keeps the reads
        // below within the member.
        ASSERT_GT(grammar->memberSize(), 10 + nameLength + 1 + 8);
        // The flag byte 0x08 announces a stored name, and the four zeros are the time field, left
        // empty so that the member does not change with the time of the build.
        const unsigned char fixedHeader[] = {0x1f, 0x8b, 8, 0x08, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(member, fixedHeader, sizeof fixedHeader), 0);
        EXPECT_EQ(member[9], 3);  // Unix
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(member) + 10), stored.storedName);

        const std::string file = fstfixtures::gunzipMember(member, grammar->memberSize());
        ASSERT_GE(file.size(), 66u);
        EXPECT_EQ(grammarLoadRead<std::int32_t>(file, 0), 2125659606);
        // The explicit length is needed because the literal contains zero bytes, at which a plain
        // conversion would stop. Four length bytes and six letters end at 14, where the next field
        // begins.
        EXPECT_EQ(file.substr(4, 10), std::string("\x06\0\0\0vector", 10));
        EXPECT_EQ(file.substr(14, 12), std::string("\x08\0\0\0standard", 12));
        EXPECT_EQ(grammarLoadRead<std::int32_t>(file, 26), 2);
        EXPECT_EQ(grammarLoadRead<std::int32_t>(file, 30), 0);  // no symbol tables
    }
    // A language without the role and an unknown language both give null.
    EXPECT_EQ(embeddedGrammar("de", Role::post), nullptr);
    EXPECT_EQ(embeddedGrammar("xx", Role::classify), nullptr);
}

TEST(StoredGrammars, MeetTheContentRulesApplicationReliesOn) {
    for (const auto& stored : grammarLoadStored) {
        SCOPED_TRACE(stored.storedName);
        const Grammar& grammar = embeddedGrammar(stored.language, stored.role)->get();
        ASSERT_GE(grammar.start(), 0);
        int finals = 0;
        for (std::int64_t state = 0; state < grammar.stateCount(); ++state) {
            if (const auto weight = grammar.finalWeight(state)) {
                EXPECT_EQ(*weight, 0.0f);
                ++finals;
            }
            // Starting from 0 makes the first comparison reject negative labels too. Equal
            // neighbours are allowed: 0, 97, 97, 98 passes, while 98, 97 fails.
            std::int32_t previous = 0;
            for (const auto& arc : grammar.arcs(state)) {
                EXPECT_GE(arc.input, previous);
                previous = arc.input;
                EXPECT_LE(arc.input, 244);
                EXPECT_GE(arc.output, 0);
                EXPECT_LE(arc.output, 244);
            }
        }
        // Without a final state no reading could ever end, and the grammar would refuse every
        // text.
        EXPECT_GT(finals, 0);
        EXPECT_TRUE(grammar.start() >= 0 && grammar.start() < grammar.stateCount());
    }
}

TEST(StoredGrammars, EachRoleDoesItsJob) {
    for (const auto& stored : grammarLoadStored) {
        SCOPED_TRACE(stored.storedName);
        const Grammar& grammar = embeddedGrammar(stored.language, stored.role)->get();
        switch (stored.role) {
            case Role::classify:
                EXPECT_EQ(engine::apply(grammar, "Hi, you"),
                          "tokens { name: \"Hi\" } tokens { name: \",\" } tokens { name: \"you\" } ");
                break;
            case Role::verbalize:
                // The spacing is part of the input: the same token without the leading blank and
                // the doubled one before the brace is refused just below.
                EXPECT_EQ(engine::apply(grammar, " tokens { name: \"you\"  } "), "you");
                EXPECT_FALSE(engine::apply(grammar, "tokens { name: \"you\" }").has_value());
                break;
            case Role::post:
                // Ordinary text must come through unchanged, including characters of two and three
                // bytes.
                EXPECT_EQ(engine::apply(grammar, "any text, \xC3\xA9t\xC3\xA9 \xE2\x82\xAC"),
                          "any text, \xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
                break;
        }
    }
}

}  // namespace
}  // namespace text_processing::fst

namespace text_processing::fst {
namespace {

TEST(GrammarBuilderRules, NameTheGrammarTheStateAndTheBrokenRule) {
    struct Case {
        fstfixtures::ContentBreach breach;
        const char* message;
    };
    // A cycle that reads no input is accepted at cost zero but not below: each further round would
    // make the reading cheaper, so no cheapest one would exist.
    const Case cases[] = {
        {fstfixtures::ContentBreach::none, ""},
        {fstfixtures::ContentBreach::zeroCostEpsilonCycle, ""},
        {fstfixtures::ContentBreach::unsortedArcs, "test.fst: state 0: arcs not sorted by input label"},
        {fstfixtures::ContentBreach::labelAbove244, "test.fst: state 1: label outside 0 to 244"},
        {fstfixtures::ContentBreach::finalWeightNotZero, "test.fst: state 2: final weight is not 0"},
        {fstfixtures::ContentBreach::negativeEpsilonCycle, "a cycle reading no input has a negative cost"},
        {fstfixtures::ContentBreach::startOutsideStates, "test.fst: state 7: no valid start state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string message = fstfixtures::contentRuleMessage(c.breach);
        // The empty message needs its own comparison, since a search for an empty string succeeds
        // in any text and would hide an unexpected complaint.
        if (std::string(c.message).empty()) {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace text_processing::fst
