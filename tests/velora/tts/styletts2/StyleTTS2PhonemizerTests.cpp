/*
 * Checks how text becomes IPA: it is split into words and punctuation, each word is resolved by
 * lexicon, letter names or a G2P fallback, and the results are joined with blanks. A scripted G2P
 * stands in for the model and records what it was asked, so a test can tell which route a word
 * took. The fixture captures the log as well, since hit counts and failed lookups are reported
 * there. The last tests call the helper steps directly and check that encoding matches the text
 * cleaner's result for the same IPA.
 */
#include "velora/tts/styletts2/StyleTTS2Phonemizer.h"

#include "velora/shared/AppLogger.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2TextCleaner.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

using PhonemeWords = StyleTTS2Phonemizer::WordMap;
using Tokens = std::vector<std::string>;

// A G2P model that reads every word as "g" + the word in ASCII lower case, or
// gives nothing, or throws.
struct PhonemizerScriptedG2P {
    enum class Mode { tokens, nothing, throws } mode = Mode::tokens;
    // Shared so that the closure held by the phonemizer and the test write to and read from the
    // same list.
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

    StyleTTS2Phonemizer::G2PFallback fallback() const {
        // The mode is copied into the closure here, so a test must set it before calling
        // fallback(); changing it later has no effect on a phonemizer already built.
        return [mode = mode, asked = asked](std::string_view word) -> std::optional<std::vector<std::string>> {
            // Recorded before the mode is looked at, so words that throw or give nothing are
            // listed too.
            asked->emplace_back(word);
            if (mode == Mode::throws) throw std::runtime_error("model on fire");
            if (mode == Mode::nothing) return std::nullopt;
            std::string lower(word);
            for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            return std::vector<std::string>{"g", lower};
        };
    }
};

// Keys are in normalized form, which is why "rock-and-roll" is stored without hyphens. The entry
// without phonemes is there to show that an empty pronunciation counts as a miss and goes on to
// G2P.
const PhonemeWords& phonemizerLower() {
    static const PhonemeWords words = {
        {"hello", {"h", "ə", "l", "ˈ", "O"}},
        {"world", {"w", "ˈ", "ɜ", "ː", "l", "d"}},
        {"us", {"ʌ", "s"}},
        {"house", {"h", "ˈ", "W", "s"}},
        {"don't", {"d", "ˈ", "O", "n", "t"}},
        {"rockandroll", {"ɹ", "ɑ", "k"}},
        {"empty", {}},
    };
    return words;
}

const PhonemeWords& phonemizerLetters() {
    static const PhonemeWords letters = {
        {"A", {"A"}}, {"I", {"I"}}, {"U", {"j", "u"}}, {"S", {"ɛ", "s"}}, {"N", {"ɛ", "n"}},
    };
    return letters;
}

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    // The level is global to the logger, and the hit-count line is logged at debug. Members are
    // initialized before this body runs, so previousLevel_ already holds the old level.
    StyleTTS2PhonemizerTest() { AppLogger::setMinimumLevel(AppLogger::Level::debug); }
    ~StyleTTS2PhonemizerTest() override { AppLogger::setMinimumLevel(previousLevel_); }

    std::vector<CapturedLogEntry> lines() const {
        std::vector<CapturedLogEntry> kept;
        for (const auto& entry : sink_->entries()) {
            if (entry.category == "StyleTTS2Phonemizer") kept.push_back(entry);
        }
        return kept;
    }

    AppLogger::Level previousLevel_ = AppLogger::minimumLevel();
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Declared after sink_ because it is built from it; swapping the two would pass an
    // uninitialized pointer.
    ScopedLogSink scope_{sink_};
    PhonemizerScriptedG2P g2p_;
};

TEST_F(StyleTTS2PhonemizerTest, LexiconWordsAndPunctuation) {
    const StyleTTS2Phonemizer phonemizer({{"hello", {"h", "ə", "l", "ˈ", "O"}}, {"world", {"w", "ˈ", "ɜ", "ː", "l", "d"}}},
                                         {}, g2p_.fallback());
    // Phonemes of one word are joined without blanks and tokens with one, and the shorthand "O" in
    // "hello" comes out as "oʊ".
    EXPECT_EQ(phonemizer.phonemize("Hello, world."), "həlˈoʊ , wˈɜːld .");
    const auto logged = lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].type, LogType::debug);
    // Four tokens are two words and two punctuation marks, but only the words count as lexicon
    // hits.
    EXPECT_EQ(logged[0].message, "Phonemized 4 tokens \u2014 lexicon hits: 2, G2P fallback: 0");
    EXPECT_TRUE(g2p_.asked->empty());
}

TEST_F(StyleTTS2PhonemizerTest, WordsByLexiconLetterNamesOrG2P) {
    const StyleTTS2Phonemizer phonemizer(phonemizerLower(), phonemizerLetters(), g2p_.fallback());
    // Case decides the route: "us" is found in the lexicon, while "US" is spelled by letter names
    // despite that same entry. "Ab" is not spelled and goes to G2P, as does "ABCDEF".
    const std::pair<std::string, std::string> cases[] = {
        {" \n\t", ""},
        {"?!", "? !"},
        {"AI", "eɪ aɪ"},
        {"US", "ju ɛs"},
        {"us", "ʌs"},
        {"NASA", "ɛn eɪ ɛs eɪ"},
        {"ABCDEF", "gabcdef"},
        {"Ab", "gab"},
        {"house", "hˈaʊs"},
        {"Don't", "dˈoʊnt"},
        {"rock-and-roll", "ɹɑk"},
        {"empty", "gempty"},
        {"A", "eɪ"},
        // The grammar reads the amount with its currency.
        {"$5,", "gfive gdollars ,"},
    };
    for (const auto& [text, ipa] : cases) EXPECT_EQ(phonemizer.phonemize(text), ipa) << text;
}

TEST_F(StyleTTS2PhonemizerTest, AnOverrideWithoutLetterEntriesFallsBack) {
    const StyleTTS2Phonemizer phonemizer(phonemizerLower(), {}, g2p_.fallback());
    EXPECT_EQ(phonemizer.phonemize("AI"), "gai");
    // G2P gets the word as written, not its lowercased key; the lower case in "gai" comes from the
    // scripted model.
    EXPECT_EQ(*g2p_.asked, std::vector<std::string>{"AI"});
    const auto logged = lines();
    ASSERT_GE(logged.size(), 1u);
    EXPECT_EQ(logged[0].type, LogType::defaultType);
    EXPECT_EQ(logged[0].message,
              "Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling back to the bundled "
              "pronunciation");
}

TEST_F(StyleTTS2PhonemizerTest, UnreadWordsPassAsWrittenUnlessNothingResolves) {
    // Must come before fallback() on the next line, which copies the mode.
    g2p_.mode = PhonemizerScriptedG2P::Mode::throws;
    const StyleTTS2Phonemizer failing({}, {}, g2p_.fallback());
    try {
        failing.phonemize("hello world");
        ADD_FAILURE() << "nothing resolved";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::phonemizationFailed);
        EXPECT_STREQ(error.what(),
                     "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='hello world')");
    }
    sink_->clear();
    // The same two unread words no longer throw once a comma stands between them: the punctuation
    // counts as resolved output, so the words pass through as written.
    EXPECT_EQ(failing.phonemize("hello, world"), "hello , world");
    const auto warnings = lines();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].type, LogType::error);
    EXPECT_EQ(warnings[0].message, "G2P failed for 'hello': model on fire; passing graphemes");
    EXPECT_EQ(warnings[1].message, "G2P failed for 'world': model on fire; passing graphemes");

    PhonemizerScriptedG2P silent;
    silent.mode = PhonemizerScriptedG2P::Mode::nothing;
    const StyleTTS2Phonemizer nothing(phonemizerLower(), {}, silent.fallback());
    sink_->clear();
    // One lexicon hit is enough to keep the whole text, with the unread word left as it is.
    EXPECT_EQ(nothing.phonemize("zyx hello"), "zyx həlˈoʊ");
    EXPECT_EQ(lines().at(0).message, "G2P returned nil for 'zyx'; passing graphemes");
    EXPECT_EQ(lines().at(0).type, LogType::defaultType);

    // This text is 49 characters long, two blanks and twelve words with eleven gaps; the error
    // quotes its first 40, leading blanks included.
    const std::string longText = "  zyx zyx zyx zyx zyx zyx zyx zyx zyx zyx zyx zyx";
    try {
        nothing.phonemize(longText);
        ADD_FAILURE() << "nothing resolved";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" + longText.substr(0, 40) +
                      "')");
    }
}

TEST_F(StyleTTS2PhonemizerTest, KeysWordsAndShorthand) {
    // Normalizing lowercases the word and drops hyphens and full stops but keeps apostrophes and
    // accented letters, so a word of hyphens alone leaves an empty key.
    EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("Don't"), "don't");
    EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("rock-and-roll"), "rockandroll");
    EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("U.S."), "us");
    EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("Café"), "café");
    EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("--"), "");
    EXPECT_EQ(StyleTTS2Phonemizer::splitWords("$5,"), (Tokens{"$", "5", ","}));
    // The combining accent U+0301 is not a letter by itself, yet it must stay with the word before
    // it and not become a token of its own.
    EXPECT_EQ(StyleTTS2Phonemizer::splitWords(" it's  a-b\ncafe\u0301!"), (Tokens{"it's", "a-b", "cafe\u0301", "!"}));
    // Only the five capitals expand, each to a two-sign diphthong; ordinary IPA signs pass
    // unchanged.
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AIOWY bʌt"), "eɪaɪoʊaʊɔɪ bʌt");
    const StyleTTS2Phonemizer phonemizer({}, phonemizerLetters(), g2p_.fallback());
    EXPECT_EQ(phonemizer.spellAsLetterNames("SUN"), "ɛs ju ɛn");
    // One letter without an entry makes the whole word unspellable; no partial spelling is
    // returned.
    EXPECT_EQ(phonemizer.spellAsLetterNames("SUX"), std::nullopt);
    EXPECT_EQ(phonemizer.spellAsLetterNames(""), std::nullopt);
}

TEST_F(StyleTTS2PhonemizerTest, EncodeLeadsWithThePad) {
    const StyleTTS2Phonemizer phonemizer(phonemizerLower(), {}, g2p_.fallback());
    EXPECT_EQ(phonemizer.encode("hello"), StyleTTS2TextCleaner::encode("həlˈoʊ", true));
    // Blank text is not an error: it encodes like an empty IPA string with the leading pad
    // requested.
    EXPECT_EQ(phonemizer.encode("   "), StyleTTS2TextCleaner::encode("", true));
}

}  // namespace
}  // namespace velora
