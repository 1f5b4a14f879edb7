// The French phonemizer: the rules over a small lexicon (elision, phrases,
// stress before pauses, hyphenated forms, liaison), acronyms, the IPA mapping,
// and the front end that asks a fallback once per unknown word.

#include "velora/tts/rorudivur/G2P/French/FrenchG2P.h"
#include "velora/tts/rorudivur/G2P/French/FrenchPhonology.h"
#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velora {
namespace {

// Entries carry their own stress marks, and function words such as "les" and "de" have none, so
// the cases below can show stress being kept, dropped or added. The words "est", "ce", "que", "un"
// and "six" are not set here, yet the cases expect sounds for them.
RorudiVurLexicon frenchPhonologyLexicon() {
    RorudiVurLexicon lexicon;
    lexicon.lower = {{"les", "le"},  {"amis", "amˈi"}, {"haricots", "aʁikˈo"}, {"de", "də"},   {"chats", "ʃˈa"},
                     {"homme", "ˈɔm"}, {"vont", "vˈɔ̃"}, {"ils", "il"},            {"tu", "ty"},    {"viens", "vjˈɛ̃"},
                     {"aujourd'hui", "oʒuʁdˈɥi"}, {"oui", "wˈi"}, {"non", "nˈɔ̃"}, {"qu'il", "kˈil"}};
    // The phonemes of "haricots" start with a vowel, so this entry is what keeps "les haricots" at
    // "le" where "les amis" gives "lez".
    lexicon.hAspireWords = {"haricots"};
    return lexicon;
}

// Runs the rules without the front end and its fallback: the first callback says whether a word is
// known, the second gives its phonemes. The known check compares exact spellings in both maps and
// folds no case itself.
std::string frenchPhonologyRun(const std::string& text, const RorudiVurLexicon& lexicon) {
    return FrenchPhonology::phonemize(
        text,
        [&](const std::string& word) {
            return lexicon.caseSensitive.count(word) != 0 || lexicon.lower.count(word) != 0;
        },
        [&](const std::string& word) { return FrenchPhonology::lookup(word, lexicon); });
}

TEST(FrenchPhonologyTests, TextsOverASmallLexicon) {
    const RorudiVurLexicon lexicon = frenchPhonologyLexicon();
    struct Case {
        const char* text;
        const char* phonemes;
    };
    // Stress depends on what follows: "de" stays "də" before "chats" but becomes "dˈə" at the end
    // of the text or before a comma. A word with no sounds leaves no gap behind, so "2 chats"
    // yields just "ʃˈa" because "deux" is unknown.
    for (const Case& c : {Case{"les amis", "lez amˈi"}, Case{"les haricots", "le aʁikˈo"}, Case{"l'homme", "lˈɔm"},
                          Case{"l’homme", "lˈɔm"}, Case{"Vont-ils", "vˈɔ̃til"}, Case{"de chats", "də ʃˈa"},
                          Case{"chats de", "ʃˈa dˈə"}, Case{"de, chats", "dˈə, ʃˈa"},
                          Case{"Est-ce que tu viens ?", "ɛs kə ty vjˈɛ̃ ?"}, Case{"aujourd'hui", "oʒuʁdˈɥi"},
                          Case{"Oui, non.", "wˈi, nˈɔ̃."}, Case{"2 chats", "ʃˈa"}, Case{"", ""},
                          // Digits are read one by one; this lexicon knows only un and six of them.
                          Case{"123 456", "œ̃ sˈis"},
                          Case{"SNCF", "ˌɛsˌɛnsˌeˈɛf"}, Case{"tout le monde", "tulmˈɔ̃d"}, Case{"l' homme", "l ˈɔm"},
                          Case{"inconnu", ""}, Case{"«chats»", "“ʃˈa”"},
                          // Known whole, but stressed by its base word: "il" takes no stress mid-sentence.
                          Case{"qu'il chats", "kil ʃˈa"}, Case{"qu'il", "kˈil"}})
        EXPECT_EQ(frenchPhonologyRun(c.text, lexicon), c.phonemes) << "input: " << c.text;
}

// The first flag of a token is true for words and false for a mark such as "-". The second is true
// where a space stood before it, which is how "l' homme" and "l'homme" stay different.
TEST(FrenchPhonologyTests, TokensKeepElisionsAndHyphensTogether) {
    using T = FrenchPhonology::Token;
    EXPECT_EQ(FrenchPhonology::tokenize("3 chats"), (std::vector<T>{{"trois", true, false}, {"chats", true, true}}));
    EXPECT_EQ(FrenchPhonology::tokenize("l' homme"), (std::vector<T>{{"l'", true, false}, {"homme", true, true}}));
    // A hyphen or apostrophe inside a word keeps it in one token, while the final hyphen, with
    // nothing after it, becomes a token of its own.
    EXPECT_EQ(FrenchPhonology::tokenize("peut-être l'homme-"),
              (std::vector<T>{{"peut-être", true, false}, {"l'homme", true, true}, {"-", false, false}}));
}

TEST(FrenchPhonologyTests, OnlyCapitalsWithoutVowelsAreSpelled) {
    struct Case {
        const char* word;
        bool spelled;
    };
    // Length counts besides vowels and case: four capitals pass with "SNCF", but the six of
    // "BCDFGH" do not.
    for (const Case& c : {Case{"A", false}, Case{"Y", false}, Case{"B", true}, Case{"SNCF", true}, Case{"ONU", false},
                          Case{"BCDFGH", false}, Case{"Sn", false}, Case{"", false}, Case{"É", false}})
        EXPECT_EQ(FrenchPhonology::isSpelledAcronym(c.word), c.spelled) << c.word;
    // Takes lower-case letters and joins their names, the last with primary stress and those
    // before it with secondary. A character without a letter name adds nothing.
    EXPECT_EQ(FrenchPhonology::spell("b"), "bˈe");
    EXPECT_EQ(FrenchPhonology::spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
    EXPECT_EQ(FrenchPhonology::spell("ç"), "");
}

TEST(FrenchPhonologyTests, MapsGenericIpaToTheVocabulary) {
    struct Case {
        const char* phonemes;
        const char* word;
        const char* mapped;
    };
    // The spelling steers the repair: "pti" regains its schwa because "petit" is written with an
    // e, and "samədi" loses one. With an empty word the symbol changes still apply, so the leading
    // mark of "ʼaʁiko" goes.
    for (const Case& c : {Case{"pti", "petit", "pəti"}, Case{"apsɑ̃", "absent", "absɑ̃"}, Case{"bel", "belle", "bɛl"},
                          Case{"samədi", "samedi", "samdi"}, Case{"ɔtɛl", "hôtel", "otɛl"}, Case{"kot", "côte", "koːt"},
                          Case{"ɡaɲ", "gagne", "ɡanj"}, Case{"gʁɑ̃", "grand", "ɡʁɑ̃"}, Case{"ʼaʁiko", "", "aʁiko"},
                          Case{"", "", ""}, Case{"", "petit", ""}, Case{"p", "pe", "p"}, Case{"ə", "", "ə"}})
        EXPECT_EQ(FrenchPhonology::mapToEspeak(c.phonemes, c.word), c.mapped) << c.phonemes << " / " << c.word;
}

TEST(FrenchPhonologyTests, StressGoesBeforeTheLastFullVowel) {
    using S = FrenchPhonology::Stress;
    // The final schwa of "tablə" is passed over in favour of the a, but "də" has no other vowel
    // and so takes the mark on its schwa. Without a vowel the text comes back unchanged.
    EXPECT_EQ(FrenchPhonology::addStress("tablə", S::primary), "tˈablə");
    EXPECT_EQ(FrenchPhonology::addStress("də", S::primary), "dˈə");
    EXPECT_EQ(FrenchPhonology::addStress("ami", S::secondary), "amˌi");
    EXPECT_EQ(FrenchPhonology::addStress("ami", S::none), "ami");
    EXPECT_EQ(FrenchPhonology::addStress("pst", S::primary), "pst");
    EXPECT_EQ(FrenchPhonology::addStress("", S::primary), "");
    EXPECT_EQ(FrenchPhonology::stripStress("ˌɛsˈɛf"), "ɛsɛf");
    EXPECT_EQ(FrenchPhonology::lastVowelIndex(U""), -1);
    // A leading stress mark is skipped before the test, and the glide in "jø" counts as a vowel.
    EXPECT_TRUE(FrenchPhonology::startsWithVowel("ˈami"));
    EXPECT_TRUE(FrenchPhonology::startsWithVowel("jø"));
    EXPECT_FALSE(FrenchPhonology::startsWithVowel("ˈ"));
    EXPECT_FALSE(FrenchPhonology::startsWithVowel(""));
}

TEST(FrenchPhonologyTests, LiaisonConsonants) {
    struct Case {
        const char* word;
        const char* phonemes;
        const char* linked;
    };
    // Some words gain a consonant ("petit" adds t) and others change their last one ("neuf" turns
    // f into v). "mɔn" already ends in its n and is not given a second. The function sees no
    // following word, so its caller has to decide whether a link is due.
    for (const Case& c : {Case{"les", "le", "lez"}, Case{"six", "sis", "siz"}, Case{"neuf", "nœf", "nœv"},
                          Case{"petit", "pəti", "pətit"}, Case{"grand", "ɡʁɑ̃", "ɡʁɑ̃t"}, Case{"mon", "mɔ̃", "mɔ̃n"},
                          Case{"mon", "mɔn", "mɔn"}, Case{"trop", "tʁo", "tʁop"}, Case{"amis", "ami", "ami"},
                          Case{"parlent", "paʁl", "paʁlt"}, Case{"six", "sˈis", "sˈiz"}, Case{"", "le", "le"},
                          Case{"les", "", ""}, Case{"les", "ˈ", "ˈ"}, Case{"l'", "l", "l"}})
        EXPECT_EQ(FrenchPhonology::applyLiaison(c.word, c.phonemes), c.linked) << c.word << " / " << c.phonemes;
}

struct FrenchG2PCountingFallback {
    std::atomic<int> calls{0};
    std::vector<std::string> asked;
    std::unordered_map<std::string, std::string> answers;

    // The returned function holds a pointer to this object, so the object must outlive the
    // FrenchG2P that uses it. The tests declare it first for that reason.
    FrenchG2P::Fallback operation() {
        return [this](const std::string& word) -> std::optional<std::string> {
            ++calls;
            asked.push_back(word);
            // Thrown after the call has been counted and recorded, so a failed request shows up in
            // the count too.
            if (word == "boum") throw std::runtime_error("G2P model missing");
            const auto found = answers.find(word);
            if (found == answers.end()) return std::nullopt;
            return found->second;
        };
    }
};

TEST(FrenchG2PTests, FallbackIsAskedOncePerUnknownWord) {
    FrenchG2PCountingFallback fallback;
    fallback.answers["chats"] = "ʃa";
    FrenchG2P g2p(RorudiVurLexicon{}, fallback.operation());
    EXPECT_EQ(g2p.phonemize("chats"), "ʃˈa");
    EXPECT_EQ(fallback.calls, 1);
    EXPECT_EQ(g2p.phonemize("chats"), "ʃˈa");
    EXPECT_EQ(fallback.calls, 1);
    // An answer of nullopt is cached as an empty string, which is why the two further "xyz" below
    // cause no call.
    EXPECT_EQ(g2p.phonemize("xyz"), "");
    EXPECT_EQ(g2p.phonemize("xyz xyz"), "");
    EXPECT_EQ(fallback.calls, 2);
    EXPECT_EQ(g2p.fallbackCache().at("xyz"), "");
    // Digits are read one by one like words; elided or hyphenated pieces are never sent whole.
    EXPECT_EQ(g2p.phonemize("42"), "");
    EXPECT_EQ(g2p.phonemize("l'xyz"), "l");
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"chats", "xyz", "quatre", "deux"}));
}

TEST(FrenchG2PTests, FallbackErrorReachesTheCallerAndEarlierAnswersStay) {
    FrenchG2PCountingFallback fallback;
    fallback.answers["chiens"] = "ʃjɛ̃";
    FrenchG2P g2p(frenchPhonologyLexicon(), fallback.operation());
    // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                (void)g2p.phonemize("chiens chats xyz boum");
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "G2P model missing");
                throw;
            }
        },
        std::runtime_error);
    // "chats" is in the lexicon, so the calls are "chiens", "xyz" and "boum". The first two
    // answers are stored and the one that threw is not.
    EXPECT_EQ(g2p.fallbackCache().size(), 2u);
    EXPECT_EQ(g2p.phonemize("les chiens xyz"), "le ʃjˈɛ̃");
    EXPECT_EQ(fallback.calls, 3);
}

TEST(FrenchG2PTests, ConcurrentCallsShareOneCache) {
    std::atomic<int> calls{0};
    FrenchG2P g2p(RorudiVurLexicon{}, [&](const std::string& word) -> std::optional<std::string> {
        ++calls;
        return word == "chats" ? std::optional<std::string>("ʃa") : std::nullopt;
    });
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    // The result slots exist before the first thread starts and the vector is not resized, so each
    // thread writes to its own element without a lock.
    for (auto& result : results) threads.emplace_back([&] { result = g2p.phonemize("chats"); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, "ʃˈa");
    EXPECT_EQ(g2p.fallbackCache().size(), 1u);
    // Several threads may miss the cache before the first answer is stored, so the exact number of
    // calls is left open.
    EXPECT_GE(calls, 1);
}

}  // namespace
}  // namespace velora
