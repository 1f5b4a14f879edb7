// The Spanish phonemizer: whole texts, single words, acronyms, the lexicon,
// joining, and the index walks on short and empty inputs.

#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"
#include "velora/tts/rorudivur/G2P/Spanish/SpanishG2P.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velora {
namespace {

struct SpanishG2PTextCase {
    const char* text;
    const char* phones;
};

// EXPECT_EQ does not stop the loop, so one run reports every row that differs, together with its
// input.
void spanishG2pExpectAll(const std::vector<SpanishG2PTextCase>& cases, const RorudiVurLexicon& lexicon) {
    for (const auto& c : cases) EXPECT_EQ(SpanishG2P::phonemize(c.text, lexicon), c.phones) << "input: " << c.text;
}

// Many rows pin how neighbouring words change each other. In "un beso" the n becomes m before b,
// and the b stays hard after it; in "el BBC" the b follows l and softens to β. Function words
// depend on their place: "para" alone has primary stress but only secondary in "para ti", and "de"
// alone is stressed while in "de la" the stress falls on "la".
TEST(SpanishG2PTests, TextsWithAnEmptyLexicon) {
    spanishG2pExpectAll({{"hola", "ˈola"},
                         {"¿Qué tal?", "¿kˈe tˈal?"},
                         {"«hola», dijo", "“ˈola”, dˈixo"},
                         {"un beso", "ˈum bˈeso"},
                         {"en grande", "eŋ ɡɾˈande"},
                         {"banco", "bˈaŋko"},
                         {"un café", "ˈuŋ kafˈe"},
                         {"naranja", "naɾˈaŋxa"},
                         {"caldo", "kˈaldo"},
                         {"el dedo", "el dˈeðo"},
                         {"nada", "nˈaða"},
                         {"Madrid es", "maðɾˈið ˈes"},
                         {"rápidamente", "rˈapiðamˈente"},
                         {"septiembre", "sepːtjˈembɾe"},
                         {"el agua", "el ˈaɣwa"},
                         {"para ti", "pˌaɾa tˈi"},
                         {"para", "pˈaɾa"},
                         {"el BBC y la ONU", "el βˌeβˌeθˈe i la ˈonu"},
                         {"—ya—", "— ʝˈa —"},
                         {"de", "dˈe"},
                         {"de la", "de lˈa"},
                         {"y", "i"},
                         {"y.", "i."},
                         {"Y", "i"},
                         {"PSOE", "psˈoe"},
                         {"X", "ˈekis"},
                         {"l'agua", "l ˈaɣwa"}},
                        RorudiVurLexicon::empty());
}

// A word of -mente suffixes reads each one after the rest of the word, at
// any length.
TEST(SpanishG2PTests, EveryMenteSuffixOfALongWordIsRead) {
    std::string word = "rápida";
    std::string phones = "rˈapiða";
    for (int suffix = 0; suffix < 10000; ++suffix) {
        // Alternating the case checks that the suffix is recognised in capitals too. The expected
        // phones grow in step, with a stress of their own for each suffix, while the stem keeps
        // its stress on the first syllable.
        word += suffix % 2 == 0 ? "mente" : "MENTE";
        phones += "mˈente";
    }
    EXPECT_EQ(SpanishG2P::phonemize(word, RorudiVurLexicon::empty()), phones);
}

TEST(SpanishG2PTests, TextWithoutLettersGivesNothing) {
    // An underscore parts words and is not itself read, so the last text comes out as empty as the
    // blank ones.
    for (const char* text : {"", "   ", "_ _"}) EXPECT_EQ(SpanishG2P::phonemize(text, RorudiVurLexicon::empty()), "");
}

// A number the text normaliser did not read is read digit by digit, never lost.
TEST(SpanishG2PTests, DigitsLeftInTheTextAreReadOneByOne) {
    const auto& lexicon = RorudiVurLexicon::empty();
    // A digit is separated from a letter beside it, so "5C" reads as "cinco C". The superscript in
    // "m²" counts as a digit, and the dots of "3.1.4" stay as punctuation between the digit words.
    const struct {
        const char* written;
        const char* read;
    } rows[] = {
        {"123 456", "uno dos tres cuatro cinco seis"},
        {"_ 7", "siete"},
        {"Tengo 2 gatos y vivo en el 5C", "Tengo dos gatos y vivo en el cinco C"},
        {"la versión 3.1.4", "la versión tres. uno. cuatro"},
        {"10 m²", "uno cero m dos"},
        {"Piso 4b", "Piso cuatro b"},
    };
    for (const auto& row : rows) {
        // Both sides go through the phonemizer, so this pins which words the digits become and not
        // how those words sound.
        EXPECT_EQ(SpanishG2P::phonemize(row.written, lexicon), SpanishG2P::phonemize(row.read, lexicon)) << row.written;
    }
}

// Several rows form pairs. The u of "guitarra" is silent but the ü of "pingüino" sounds as w; the
// i of "riada" is a vowel of its own while that of "Ariel" is a glide. A small "x" gives its sound
// "ks", whereas a capital X in the text table gives the letter's name. "façade" is read with a
// plain c, hence the k.
TEST(SpanishG2PTests, WordsFollowTheSpellingRules) {
    spanishG2pExpectAll({{"él", "ˈel"},         {"tú", "tˈu"},           {"muy", "mˈuj"},
                         {"rey", "rˈA"},         {"hoy", "ˈoɪ"},          {"ruido", "rwˈiðo"},
                         {"cliente", "kliˈɛnte"}, {"riada", "riˈaða"},    {"Ariel", "aɾjˈel"},
                         {"instante", "instˈante"}, {"hombre", "ˈombɾe"}, {"atleta", "atlˈeta"},
                         {"niño", "nˈiɲo"},       {"lluvia", "ʎˈuβja"},    {"canción", "kanθjˈon"},
                         {"Ángel", "ˈaŋxel"},     {"huevo", "wˈeβo"},      {"cigüeña", "θiɣwˈeɲa"},
                         {"gente", "xˈɛnte"},     {"tren", "tɾˈen"},       {"obtener", "ˌobtenˈeɾ"},
                         {"pingüino", "piŋɡwˈino"}, {"guitarra", "ɡitˈara"}, {"camping", "kampˈiŋ"},
                         {"ahora", "aˈoɾa"},       {"honra", "ˈonra"},     {"examen", "eksˈamen"},
                         {"x", "ks"},             {"ß", ""},  {"façade", "fakˈaðe"}},
                        RorudiVurLexicon::empty());
}

TEST(SpanishG2PTests, LexiconIsConsultedForStressedWordsByTheirLowerCase) {
    RorudiVurLexicon lexicon;
    lexicon.lower["méxico"] = "mˈexiko";
    // The entry is trusted as written except for its first phone.
    lexicon.lower["bonito"] = "bonˈito";
    // Unstressed function words never look the lexicon up.
    lexicon.lower["la"] = "WRONG";
    // "bonito" keeps its entry except that the b softens to β after "es". The planted entry for
    // "la" must not show up in the output.
    spanishG2pExpectAll({{"México", "mˈexiko"}, {"es bonito", "ˈes βonˈito"}, {"la casa", "la kˈasa"}}, lexicon);
    // Without an entry the spelling rules read the x as ks, which proves that the other reading
    // came from the lexicon.
    EXPECT_EQ(SpanishG2P::phonemize("México", RorudiVurLexicon::empty()), "mˈeksiko");

    RorudiVurLexicon caseSensitive;
    // Both maps hold the lower-case key, so the result shows that this one wins over lower.
    caseSensitive.caseSensitive["méxico"] = "mˈeçiko";
    caseSensitive.lower["méxico"] = "mˈexiko";
    EXPECT_EQ(SpanishG2P::phonemize("México", caseSensitive), "mˈeçiko");
}

TEST(SpanishG2PTests, AcronymsAreTheAllCapitalWordsWithoutVowels) {
    struct Case {
        const char* word;
        bool acronym;
    };
    // Length matters too: six consonants are no longer an acronym, while one to three are. Y
    // counts as a vowel here, a small letter rules a word out, and so does Ç.
    for (const Case c : {Case{"PP", true}, Case{"PSC", true}, Case{"B", true}, Case{"BCDFGH", false},
                         Case{"ONU", false}, Case{"PSOE", false}, Case{"A", false}, Case{"Y", false},
                         Case{"Pp", false}, Case{"pp", false}, Case{"ÇB", false}, Case{"", false}})
        EXPECT_EQ(SpanishG2P::isAcronym(c.word), c.acronym) << c.word;
    // The letter names are run together with primary stress on the last and secondary stress on
    // those before it.
    EXPECT_EQ(SpanishG2P::spell("PP"), "pˌepˈe");
    EXPECT_EQ(SpanishG2P::spell("ç"), "");
}

TEST(SpanishG2PTests, TokensAreLetterRunsAndSinglePunctuation) {
    using T = SpanishG2P::Token;
    // The flag is true for words and false for punctuation. The underscore leaves no token, and
    // "3x" splits into the word for the digit and the letter.
    EXPECT_EQ(SpanishG2P::tokenize("¡Hola_mundo 3x!"),
              (std::vector<T>{{"¡", false}, {"Hola", true}, {"mundo", true}, {"tres", true}, {"x", true}, {"!", false}}));
    EXPECT_EQ(SpanishG2P::foldForeign("façade"), "facade");
    // ß is dropped instead of becoming "ss", and so is the Greek letter below, while ñ is kept as
    // a Spanish letter.
    EXPECT_EQ(SpanishG2P::foldForeign("straße"), "strae");
    EXPECT_EQ(SpanishG2P::foldForeign("añoα"), "año");
}

TEST(SpanishG2PTests, ShortAndEmptyInputsStayInBounds) {
    std::vector<SpanishG2P::Segment> none;
    EXPECT_FALSE(SpanishG2P::syllabify(none).has_value());
    // These words leave a letter without the neighbour that a spelling rule may want to look at.
    // Only the absence of an exception is checked, so the result is discarded.
    for (const char* word : {"", "h", "y", "u", "g", "q", "c", "hh", "yy", "ü", "uy"})
        EXPECT_NO_THROW((void)SpanishG2P::phonemizeWord(word, SpanishG2P::Stress::primary)) << word;
    EXPECT_EQ(SpanishG2P::phonemizeWord("u", SpanishG2P::Stress::primary), "ˈu");
    EXPECT_EQ(SpanishG2P::applyAllophones("", std::nullopt, false), "");
    // A stress mark with no phone after it has nothing to change and comes back as it is.
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈ", U'a', true), "ˈ");
    EXPECT_EQ(SpanishG2P::applyAllophones("b", U'a', false), "β");
    EXPECT_EQ(SpanishG2P::applyAllophones("d", U'a', false), "d");
    // With the last argument true only the first phone adapts to the sound before it: the second b
    // stays hard although it stands between vowels. With false, as in the next line, the inner b
    // softens and the first stays hard after m.
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈbabo", U'a', true), "ˈβabo");
    EXPECT_EQ(SpanishG2P::applyAllophones("babo", U'm', false), "baβo");
    EXPECT_EQ(SpanishG2P::nucleus(SpanishG2P::Syllable{}, none), (std::pair<std::string, std::string>{}));
}

TEST(SpanishG2PTests, ConcurrentCallsAgree) {
    const std::string expected = SpanishG2P::phonemize("el BBC y la ONU", RorudiVurLexicon::empty());
    // Sized before the threads start, because each thread writes through a reference to its own
    // element and growing the vector would leave those references dangling.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result] { result = SpanishG2P::phonemize("el BBC y la ONU", RorudiVurLexicon::empty()); });
    // The results may be read only after the joins, and destroying a thread that was not joined
    // would end the program.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace velora
