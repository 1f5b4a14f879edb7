/*
 * Checks how English text becomes one phoneme string, and how the lexicon files behind such
 * lookups are read. Text is split into words and marks, and a word is tried against custom
 * entries, letter spelling, the lexicon, its possessive stem and its hyphenated parts before a
 * fallback function is asked. The tests share two small lexicon maps, and a log object records
 * which keys reached the fallback and in what order, so they check the route as well as the
 * phonemes. Failures are covered too: what is skipped with a warning, what throws, and how the
 * input is quoted in the message.
 */
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/rorudivur/G2P/English/RorudiVurEnglishPhonemizer.h"
#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

using EnglishWordMap = RorudiVurEnglishPhonemizer::WordMap;

// Keys are lower-case. Some entries are there to compete with another rule: "us" and "ai" are
// ordinary words here but are spelled out when written in capitals, and "blank" is known but has
// no phonemes.
const EnglishWordMap englishPhonemizerLower = {
    {"hello", {"h", "ə", "l", "ˈ", "O"}}, {"world", {"w", "ˈ", "ɜ", "ɹ", "l", "d"}}, {"cat", {"k", "ˈ", "æ", "t"}},
    {"judge", {"ʤ", "ˈ", "ʌ", "ʤ"}},      {"dog", {"d", "ˈ", "ɔ", "ɡ"}},            {"self", {"s", "ˈ", "ɛ", "l", "f"}},
    {"aware", {"ə", "w", "ˈ", "ɛ", "ɹ"}}, {"us", {"ˈ", "ʌ", "s"}},                  {"ai", {"ˈ", "a", "i"}},
    {"jess", {"ʤ", "ˈ", "ɛ", "s"}},       {"blank", {}},
};
// Single capital letters, used to spell out short words in capitals. Only these nine have a name,
// so a test word that is meant to be spelled must be made from them.
const EnglishWordMap englishPhonemizerCaseSensitive = {
    {"A", {"ˈ", "A"}},     {"I", {"ˈ", "I"}},          {"U", {"j", "ˈ", "u"}},     {"S", {"ˈ", "ɛ", "s"}},
    {"Z", {"z", "ˈ", "i"}}, {"Q", {"k", "j", "ˈ", "u"}}, {"X", {"ˈ", "ɛ", "k", "s"}}, {"W", {"d", "ˈ", "ʌ", "b"}},
    {"V", {"v", "ˈ", "i"}},
};

// Records every word the fallback is asked for and answers from a table.
struct EnglishPhonemizerFallbackLog {
    // Holds each key in the order it was asked, including those without an answer, so a test can
    // also prove that the fallback was left alone.
    std::vector<std::string> asked;
    EnglishWordMap answers;

    // The returned function keeps a pointer to this object, so the log must outlive it and must
    // not be moved meanwhile. Answers are looked up at the time of the call, and a key without one
    // gives an empty optional.
    RorudiVurEnglishPhonemizer::Fallback fallback() {
        return [this](const std::string& key) -> std::optional<std::vector<std::string>> {
            asked.push_back(key);
            const auto found = answers.find(key);
            if (found == answers.end()) return std::nullopt;
            return found->second;
        };
    }
};

// Passing {} as the marks gives an empty set, not these defaults, and then every mark is dropped
// from the output.
RorudiVurEnglishPhonemizer englishPhonemizer(std::unordered_set<std::string> marks = {",", "!", "?", "'"},
                                             std::unordered_map<std::string, std::string> custom = {}) {
    return RorudiVurEnglishPhonemizer(englishPhonemizerLower, englishPhonemizerCaseSensitive, std::move(custom),
                                      std::move(marks));
}

TEST(RorudiVurEnglishPhonemizerTest, ResolvesWordsThroughTheLexiconChain) {
    struct Case {
        std::string text;
        std::string phonemes;
    };
    // The possessive ending follows the last sound of the stem: "cat" ends in t and takes s, "dog"
    // ends in ɡ and takes z, while "judge" and "Jess" end in ʤ and s and take ᵻz. Spelled letters
    // and hyphenated parts are separated by spaces, and a mark follows its word without one. A
    // curly apostrophe counts as a straight one.
    const std::vector<Case> cases = {
        {"Hello, world!", "həlˈO, wˈɜɹld!"},
        {"AI", "ˈA ˈI"},
        {"US", "jˈu ˈɛs"},
        {"us", "ˈʌs"},
        {"ZQX", "zˈi kjˈu ˈɛks"},
        {"ZQXWV", "zˈi kjˈu ˈɛks dˈʌb vˈi"},
        {"cat's", "kˈæts"},
        {"judge's", "ʤˈʌʤᵻz"},
        {"dog's", "dˈɔɡz"},
        {"Jess's", "ʤˈɛsᵻz"},
        {"self-aware", "sˈɛlf əwˈɛɹ"},
        {"?", "?"},
        {"  hello\n", "həlˈO"},
        {"hello\u2019s", "həlˈOz"},
    };
    EnglishPhonemizerFallbackLog log;
    const auto phonemizer = englishPhonemizer();
    for (const auto& c : cases) {
        EXPECT_EQ(phonemizer.phonemize(c.text, log.fallback()), c.phonemes) << c.text;
    }
    // One log serves all the cases, so this single check shows that none of them needed the
    // fallback.
    EXPECT_TRUE(log.asked.empty());
}

// A word of stacked possessives, however long, takes one suffix per "'s";
// one whose stem is unknown goes to the fallback whole.
TEST(RorudiVurEnglishPhonemizerTest, LongPossessiveChainsResolveFromTheStem) {
    std::string suffixes;
    // Already includes the first suffix, s after the t of "cat". After that the word ends in s or
    // z, so each of the other 19999 suffixes adds ᵻz, whether written 's or 'S.
    std::string known = "kˈæts";
    for (int count = 0; count < 20000; ++count) {
        suffixes += count % 2 == 0 ? "'s" : "'S";
        if (count > 0) known += "ᵻz";
    }
    EnglishPhonemizerFallbackLog log;
    // The key is lower-cased but keeps its apostrophes, so the mixed 's and 'S of the text all
    // arrive as 's.
    std::string unknownKey = "zorp";
    for (int count = 0; count < 20000; ++count) unknownKey += "'s";
    log.answers[unknownKey] = {"z", "ˈɔ", "ɹ", "p", "s"};
    const auto phonemizer = englishPhonemizer();
    EXPECT_EQ(phonemizer.phonemize("cat" + suffixes, log.fallback()), known);
    EXPECT_TRUE(log.asked.empty());
    EXPECT_EQ(phonemizer.phonemize("zorp" + suffixes, log.fallback()), "zˈɔɹps");
    EXPECT_EQ(log.asked, std::vector<std::string>{unknownKey});
    // After a hyphen and an unknown piece the word is no compound at any length.
    log.asked.clear();
    // Cutting the first four characters removes "zorp" and leaves the 20000 suffixes. The key has
    // no hyphen, since normalising takes it out. The log shows that "cat" with its suffixes is not
    // tried once "zorp" has failed: the next request is for the whole word.
    const std::string compoundKey = "zorpcat" + unknownKey.substr(4);
    log.answers[compoundKey] = {"k", "ˈæ", "t", "s"};
    EXPECT_EQ(phonemizer.phonemize("zorp-cat" + suffixes, log.fallback()), "kˈæts");
    EXPECT_EQ(log.asked, (std::vector<std::string>{"zorp", compoundKey}));
}

// A dropped mark does not glue its neighbours together: "Hello; world…" still has a space between
// the two words.
TEST(RorudiVurEnglishPhonemizerTest, MarksOutsideTheAllowedSetVanish) {
    EnglishPhonemizerFallbackLog log;
    EXPECT_EQ(englishPhonemizer({","}).phonemize("Hello, world!", log.fallback()), "həlˈO, wˈɜɹld");
    EXPECT_EQ(englishPhonemizer({}).phonemize("Hello; world…", log.fallback()), "həlˈO wˈɜɹld");
}

TEST(RorudiVurEnglishPhonemizerTest, SplitsWordsAndApostrophes) {
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    // An apostrophe between letters belongs to the word. At the start it stays with "twas" but is
    // split from "n" and "tisn", and at the end, as in "James'", it is a token of its own. A
    // hyphen holds a word together, while a long dash or a full stop separates.
    const std::vector<Case> cases = {
        {"don't stop", {"don't", "stop"}},
        {"\u2019twas night", {"'twas", "night"}},
        {"rock 'n' roll", {"rock", "'", "n", "'", "roll"}},
        {"James' car", {"James", "'", "car"}},
        {"'tisn ok", {"'", "tisn", "ok"}},
        {"well-known 3rd—best", {"well-known", "3rd", "—", "best"}},
        {"a.b", {"a", ".", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RorudiVurEnglishPhonemizer::splitWords(RorudiVurEnglishPhonemizer::normalizeApostrophes(c.text)),
                  c.tokens)
            << c.text;
    }
    // The key drops hyphens, full stops and spaces and lowers the case, but keeps digits and
    // apostrophes. Because of this "U.S." and "us" share one key.
    EXPECT_EQ(RorudiVurEnglishPhonemizer::normalizeKey("Well-Known"), "wellknown");
    EXPECT_EQ(RorudiVurEnglishPhonemizer::normalizeKey("U.S."), "us");
    EXPECT_EQ(RorudiVurEnglishPhonemizer::normalizeKey("Don't 42"), "don't42");
}

TEST(RorudiVurEnglishPhonemizerTest, ShapeRulesAndFallbackOrder) {
    EnglishPhonemizerFallbackLog log;
    // The table is keyed by the normalised form, so "A1" is found under "a1". "blank" is in the
    // lexicon as well, where its entry is empty.
    log.answers = {{"a1", {"ˈ", "A", "w", "ʌ", "n"}}, {"zqxwvut", {"z", "u"}}, {"blank", {"b", "l"}}};
    const auto phonemizer = englishPhonemizer();
    // A digit is no uppercase letter; seven letters are too many to spell.
    EXPECT_EQ(phonemizer.phonemize("A1", log.fallback()), "ˈAwʌn");
    EXPECT_EQ(phonemizer.phonemize("ZQXWVUT", log.fallback()), "zu");
    // An empty lexicon entry ends the lookup; the word goes on to the fallback.
    EXPECT_EQ(phonemizer.phonemize("blank", log.fallback()), "bl");
    EXPECT_EQ(log.asked, (std::vector<std::string>{"a1", "zqxwvut", "blank"}));

    // An unknown half is asked for first, then the whole key.
    log.asked.clear();
    // "self" is in the lexicon and is not asked for. Neither request gets an answer, so no
    // phonemes come out and the call throws.
    EXPECT_THROW(phonemizer.phonemize("self-awareish", log.fallback()), RorudiVurError);
    EXPECT_EQ(log.asked, (std::vector<std::string>{"awareish", "selfawareish"}));

    // Possessive stems never reach the fallback.
    log.asked.clear();
    // "kokoro" is not in the lexicon; only the whole word with its suffix is asked for, and just
    // once.
    EXPECT_THROW(phonemizer.phonemize("kokoro's", log.fallback()), RorudiVurError);
    EXPECT_EQ(log.asked, (std::vector<std::string>{"kokoro's"}));
}

// "Hello" is matched as written and beats the lexicon entry, while "Kokoro" is found through its
// lower-case key. A custom entry also serves as a possessive stem: "mother-in-law" ends in ɚ, so z
// is added.
TEST(RorudiVurEnglishPhonemizerTest, CustomEntriesWinThroughWordOrKey) {
    EnglishPhonemizerFallbackLog log;
    EXPECT_EQ(englishPhonemizer({}, {{"Hello", "hˈi"}}).phonemize("Hello", log.fallback()), "hˈi");
    EXPECT_EQ(englishPhonemizer({}, {{"kokoro", "kˈOkəɹO"}}).phonemize("Kokoro", log.fallback()), "kˈOkəɹO");
    EXPECT_EQ(englishPhonemizer({}, {{"mother-in-law", "mˈʌðɚ"}}).phonemize("mother-in-law's", log.fallback()),
              "mˈʌðɚz");
    EXPECT_TRUE(log.asked.empty());
}

TEST(RorudiVurEnglishPhonemizerTest, LettersMissingForAnOverrideWarnAndUseTheLexicon) {
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);
    // The letter map holds A but no I, so "AI" cannot be spelled in full. The word then takes its
    // ordinary entry "ai" instead of coming out half spelled.
    RorudiVurEnglishPhonemizer phonemizer(englishPhonemizerLower, {{"A", {"ˈ", "A"}}}, {}, {});
    EnglishPhonemizerFallbackLog log;
    EXPECT_EQ(phonemizer.phonemize("AI", log.fallback()), "ˈai");
    EXPECT_TRUE(sink->contains("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling "
                               "back to the bundled pronunciation"));
}

// Errors quote an input by its first forty characters, never cutting one.
TEST(RorudiVurErrorTest, AnInputIsQuotedByItsStartInWholeCharacters) {
    // Repeats whole characters, so a count of 41 means 41 characters even where each takes several
    // bytes.
    const auto repeated = [](const std::string& part, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += part;
        return text;
    };
    // Exactly forty characters stay as they are, and the forty-first brings the "…". In the last
    // row 39 letters and 漢 make forty, so 字 is replaced by the ellipsis and 漢 is kept whole.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {repeated("a", 40), repeated("a", 40)},
        {repeated("a", 41), repeated("a", 40) + "…"},
        {repeated("é", 40), repeated("é", 40)},
        {repeated("é", 41), repeated("é", 40) + "…"},
        {repeated("a", 39) + "漢字", repeated("a", 39) + "漢…"},
    };
    for (const auto& [text, excerpt] : cases) EXPECT_EQ(RorudiVurError::inputExcerpt(text), excerpt) << text;
}

TEST(RorudiVurEnglishPhonemizerTest, BadInputAndFallbackFailures) {
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);
    EnglishPhonemizerFallbackLog log;
    const auto phonemizer = englishPhonemizer({});
    // Catches only RorudiVurError; an exception of another type leaves the lambda and fails the
    // test. The whole message is compared, so the quoting of the input is checked too.
    const auto expectMessage = [&](const std::string& text, const std::string& message) {
        try {
            phonemizer.phonemize(text, log.fallback());
            ADD_FAILURE() << "no error for " << text;
        } catch (const RorudiVurError& error) {
            EXPECT_EQ(error.kind(), RorudiVurError::Kind::inputProcessingFailed);
            EXPECT_EQ(error.errorDescription(), message);
        }
    };
    // Text of nothing but white space gets a message of its own, and other input is trimmed before
    // it is quoted, as " zzz " shows.
    expectMessage(" \n\t ", "RorudiVur input processing failed: (empty input)");
    expectMessage("%%%", "RorudiVur input processing failed: produced no phonemes for input '%%%'");
    expectMessage(" zzz ", "RorudiVur input processing failed: produced no phonemes for input 'zzz'");
    // A long text that gives nothing is quoted by its start only.
    expectMessage(std::string(100000, '%'),
                  "RorudiVur input processing failed: produced no phonemes for input '" + std::string(40, '%') + "…'");
    EXPECT_TRUE(sink->contains("G2P returned nil for word 'zzz' — skipping"));

    // An exception from the fallback is not treated like a missing answer: it is logged with the
    // word and still reaches the caller, even though "hello" had already been found in the
    // lexicon.
    const auto throwing = [](const std::string&) -> std::optional<std::vector<std::string>> {
        throw std::runtime_error("model broke");
    };
    EXPECT_THROW(phonemizer.phonemize("hello zzz", throwing), std::runtime_error);
    EXPECT_TRUE(sink->contains("G2P failed on word 'zzz': model broke"));
}

TEST(RorudiVurLexiconTest, LoadsJoinedEntriesAndRejectsFilesWithoutLower) {
    rorudivurfixtures::TemporaryFolder folder;
    const auto full = folder.path() / "fr_lexicon_cache.json";
    // Phoneme arrays are joined into one string on loading, so five symbols become "bɔ̃ʒuʁ". The
    // unknown key "other" does no harm.
    rorudivurfixtures::writeText(full, R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"]},
        "caseSensitive": {"Paris": ["p", "a"]}, "hAspire": ["haricot"], "other": 1})");
    const auto lexicon = RorudiVurLexicon::load(full);
    EXPECT_EQ(lexicon.lower.at("bonjour"), "bɔ̃ʒuʁ");
    EXPECT_EQ(lexicon.caseSensitive.at("Paris"), "pa");
    EXPECT_TRUE(lexicon.hAspireWords.count("haricot"));

    const auto minimal = folder.path() / "min.json";
    rorudivurfixtures::writeText(minimal, R"({"lower": {}})");
    // Only "lower" is required; the other two sections are left empty when the file lacks them.
    const auto small = RorudiVurLexicon::load(minimal);
    EXPECT_TRUE(small.caseSensitive.empty());
    EXPECT_TRUE(small.hAspireWords.empty());

    struct Case {
        std::string name;
        std::string content;
    };
    // Three ways to fail: valid JSON without "lower", text that is not JSON, and an entry whose
    // value is a string where an array is expected.
    for (const Case& c : std::vector<Case>{{"es_lexicon_cache.json", R"({"caseSensitive": {}})"},
                                           {"bad.json", "{not json"},
                                           {"typed.json", R"({"lower": {"a": "b"}})"}}) {
        rorudivurfixtures::writeText(folder.path() / c.name, c.content);
        try {
            RorudiVurLexicon::load(folder.path() / c.name);
            ADD_FAILURE() << c.name;
        } catch (const RorudiVurError& error) {
            EXPECT_EQ(error.kind(), RorudiVurError::Kind::inputProcessingFailed);
            // Only the beginning is compared, up to the file name and colon, since the rest
            // depends on what went wrong in each file. The message names the file without its
            // folder.
            EXPECT_TRUE(error.errorDescription().starts_with(
                "RorudiVur input processing failed: Failed to load lexicon cache " + c.name + ": "))
                << error.errorDescription();
        }
    }
    EXPECT_THROW(RorudiVurLexicon::load(folder.path() / "absent.json"), RorudiVurError);
    EXPECT_TRUE(RorudiVurLexicon::empty().lower.empty());
}

}  // namespace
}  // namespace velora
