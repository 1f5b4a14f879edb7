// Reading "vocab.json" and turning phoneme strings into framed token ids.

#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/tts/rorudivur/Assets/RorudiVurVocab.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

using rorudivurfixtures::jsonObject;
using rorudivurfixtures::TemporaryFolder;
using rorudivurfixtures::writeText;
using Ids = std::vector<std::int32_t>;

// One visible character but two scalars and three bytes, so the loader, which goes by characters,
// and the encoder, which goes by scalars, treat it differently.
const std::string eAcute = "e\xCC\x81";  // "e" + U+0301

class RorudiVurVocabTests : public ::testing::Test {
protected:
    // Each call overwrites the same file, so a path returned earlier then leads to the newest
    // text.
    std::filesystem::path write(const std::string& text) {
        const auto file = folder_.path() / "vocab.json";
        writeText(file, text);
        return file;
    }

    TemporaryFolder folder_;
};

// Four members are dropped without an error: "ab" has two characters, "" has none, "c" holds a
// string and "d" a fraction. The whole map is compared, so one that slipped through would fail
// here.
TEST_F(RorudiVurVocabTests, LoadsOnlyOneCharacterIntegerMembers) {
    const auto vocab = RorudiVurVocab::load(write(jsonObject({
        {"a", "1"}, {"b", "2"}, {"ˈ", "3"}, {"ab", "5"}, {"c", "\"x\""}, {"", "9"}, {eAcute, "7"}, {"d", "2.5"},
    })));
    EXPECT_EQ(vocab.map(), (RorudiVurVocab::Map{{"a", 1}, {"b", 2}, {"ˈ", 3}, {eAcute, 7}}));
    // Id 0 frames the sequence at both ends.
    EXPECT_EQ(vocab.encode("ˈab"), (Ids{0, 3, 1, 2, 0}));
    // An unknown scalar such as "z" leaves no id behind, not even a placeholder.
    EXPECT_EQ(vocab.encode("abz"), (Ids{0, 1, 2, 0}));
    // Each scalar is looked up on its own: the two-scalar key never matches.
    EXPECT_EQ(vocab.encode(eAcute), (Ids{0, 0}));
    EXPECT_EQ(vocab.encode("zzz"), (Ids{0, 0}));
}

TEST_F(RorudiVurVocabTests, IdsOutside32BitsAreIgnoredNotTruncated) {
    const auto vocab = RorudiVurVocab::load(write(jsonObject({
        {"a", "4294967297"},    // would truncate to 1
        {"b", "-2147483649"},   // would truncate to INT32_MAX
        {"c", "2147483647"},
        {"d", "-2147483648"},
        {"e", "18446744073709551615"},
        {"f", "true"},
        {"g", "[1]"},
    })));
    // Both ends of the 32-bit range are kept. The value of "e" is 2^64 - 1, which fits only an
    // unsigned 64-bit integer and would turn into -1 in a signed cast.
    EXPECT_EQ(vocab.map(), (RorudiVurVocab::Map{{"c", 2147483647}, {"d", INT32_MIN}}));
    EXPECT_EQ(vocab.encode("abcdefg"), (Ids{0, 2147483647, INT32_MIN, 0}));
}

TEST_F(RorudiVurVocabTests, BadFilesReportWhatAndWhere) {
    // The folder "none" is never created, so the path cannot exist.
    const auto missing = folder_.path() / "none" / "vocab.json";
    try {
        RorudiVurVocab::load(missing);
        FAIL() << "loaded a missing vocabulary";
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::vocabMissing);
        EXPECT_EQ(std::string(error.what()), "RorudiVur vocab.json not found at " + missing.string() + ".");
    }

    const auto array = write("[\"a\", \"b\"]");
    try {
        RorudiVurVocab::load(array);
        FAIL() << "loaded an array";
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "RorudiVur vocab.json at " + array.string() + " is malformed: expected top-level JSON object");
    }

    // The JSON reader's own error comes through unwrapped; so does a bare value,
    // which the reader does not take as a document here.
    for (const char* text : {"{\"a\": 1", "", "5", "\"a\""}) {
        SCOPED_TRACE(text);
        const auto file = write(text);
        try {
            RorudiVurVocab::load(file);
            FAIL() << "loaded broken JSON";
        } catch (const RorudiVurError& error) {
            // This handler has to come before the general one, which could otherwise accept a
            // wrapped error as well. FAIL() returns from the test, so the texts after a failing
            // one are not tried.
            FAIL() << "wrapped: " << error.what();
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("parse_error"), std::string::npos) << error.what();
        }
    }
}

TEST(RorudiVurVocabEncodingTests, LengthLimitCountsEveryScalar) {
    const RorudiVurVocab vocab(RorudiVurVocab::Map{{"a", 1}, {"中", 40}, {"😀", 41}, {eAcute, 99}});
    EXPECT_EQ(vocab.encode(""), (Ids{0, 0}));
    EXPECT_EQ(vocab.encode("a中😀"), (Ids{0, 1, 40, 41, 0}));

    std::string full;
    for (int i = 0; i < 510; ++i) full += "a";
    // 510 scalars plus the two framing zeros give 512, the longest sequence accepted.
    EXPECT_EQ(vocab.encode(full).size(), 512u);

    struct Case {
        std::string text;
        std::size_t scalars;
    };
    std::string emoji;  // 4 bytes per scalar
    for (int i = 0; i < 510; ++i) emoji += "😀";
    const Case cases[] = {
        {full + "z", 511},           // unknown scalars count too
        {"a" + std::string(510, 'z'), 511},
        {emoji + "x", 511},
        {std::string(600, '?'), 600},
    };
    for (const auto& c : cases) {
        // The limit applies to the scalars of the text, not to the ids that survive the lookup:
        // 600 question marks would encode to just two zeros, yet they are refused.
        EXPECT_EQ(RorudiVurVocab::phonemeLength(c.text), c.scalars);
        try {
            vocab.encode(c.text);
            FAIL() << "encoded " << c.scalars << " scalars";
        } catch (const RorudiVurError& error) {
            EXPECT_EQ(error.kind(), RorudiVurError::Kind::phonemeSequenceTooLong);
            EXPECT_EQ(error.count(), static_cast<std::int64_t>(c.scalars));
        }
    }
    // 510 emoji take 2040 bytes and still fit, which a limit counted in bytes would not allow.
    EXPECT_EQ(vocab.encode(emoji).size(), 512u);
    EXPECT_EQ(RorudiVurVocab::phonemeLength(eAcute), 2u);
    // A stray byte is one scalar (U+FFFD) and matches nothing.
    EXPECT_EQ(RorudiVurVocab::phonemeLength("a\xFF" "a"), 3u);
    // The literal is split because "a" is a hex digit: written in one piece, the escape would run
    // on and take it in.
    EXPECT_EQ(vocab.encode("a\xFF" "a"), (Ids{0, 1, 1, 0}));
}

}  // namespace
}  // namespace velora
