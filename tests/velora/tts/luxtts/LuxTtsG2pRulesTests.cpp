#include "velora/tts/luxtts/LuxTtsG2p.h"

#include "LuxTtsG2pFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velora {
namespace {

struct LuxRulesCase {
    std::string input;
    // Compared as a whole string, so spaces, punctuation and stress marks count as much as the
    // sounds.
    std::string output;
};

class LuxTtsG2pRulesTests : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The order matters: both files must be written
    // before the converter is built, because its constructor reads them.
    static void SetUpTestSuite() {
        folder_ = new luxg2ptest::ResourceFolder();
        folder_->write(luxg2ptest::ruleRows(), luxg2ptest::ruleAux());
        g2p_ = new LuxTtsG2p(folder_->lexicon(), folder_->aux());
    }
    static void TearDownTestSuite() {
        // The converter goes before the folder whose files it was built from, the reverse of the
        // set-up order.
        delete g2p_;
        delete folder_;
        g2p_ = nullptr;
        folder_ = nullptr;
    }
    static void expectPhonemes(const std::vector<LuxRulesCase>& cases) {
        // EXPECT lets the remaining cases run after a mismatch. The quotes in the message make an
        // empty or blank input visible.
        for (const auto& c : cases) EXPECT_EQ(g2p_->phonemize(c.input), c.output) << "\"" << c.input << "\"";
    }

    static luxg2ptest::ResourceFolder* folder_;
    static LuxTtsG2p* g2p_;
};

// Static members need this definition outside the class; the objects themselves are created in
// SetUpTestSuite.
luxg2ptest::ResourceFolder* LuxTtsG2pRulesTests::folder_ = nullptr;
LuxTtsG2p* LuxTtsG2pRulesTests::g2p_ = nullptr;

TEST_F(LuxTtsG2pRulesTests, ClausesAndTheirPunctuation) {
    // The same mark reads differently by what follows it. In "cat, dog" the comma is written, in
    // "cat,dog" it only parts the words, and in "cat!dog" the mark is spoken as a word. A dash
    // between words becomes a semicolon, while a hyphen joins "well-known" without a space unless
    // blanks stand beside it.
    expectPhonemes({
        {"Hello, world.", "h\u0259l\u02c8o\u028a, w\u02c8\u025c\u02d0ld."},
        {"Hello. World.", "h\u0259l\u02c8o\u028a.w\u02c8\u025c\u02d0ld."},
        {"", ""},
        {"  \t ", ""},
        {"example.com", "\u026a\u0261z\u02c8\u00e6mp\u0259l d\u02c8\u0251\u02d0t k\u02c8\u0251\u02d0m"},
        {"cat.dog.", "k\u02c8\u00e6t d\u02c8\u0251\u02d0t d\u02c8\u0254\u0261."},
        {"cat!dog", "k\u02c8\u00e6t \u02c8\u025bkskl\u0259m\u02cce\u026a\u0283\u0259n d\u02c8\u0254\u0261"},
        {"cat?dog", "k\u02c8\u00e6t d\u02c8\u0254\u0261"},
        {"cat,dog", "k\u02c8\u00e6t d\u02c8\u0254\u0261"},
        {"cat, dog", "k\u02c8\u00e6t, d\u02c8\u0254\u0261"},
        {"cat\u2014dog", "k\u02c8\u00e6t; d\u02c8\u0254\u0261"},
        {"cat \u2013 dog", "k\u02c8\u00e6t; d\u02c8\u0254\u0261"},
        {"cat ; dog : cat !", "k\u02c8\u00e6t; d\u02c8\u0254\u0261: k\u02c8\u00e6t!"},
        {"well-known", "w\u02c8\u025bln\u02c8o\u028an"},
        {"well - known", "w\u02c8\u025bl n\u02c8o\u028an"},
        {"well -known", "w\u02c8\u025bl n\u02c8o\u028an"},
        {"cat-dog", "KATDAWG"},
        {"cat's", "k\u02c8\u00e6ts"},
        {"cat\u2019s", "k\u02c8\u00e6ts"},
        {"(cat) [dog]", "k\u02c8\u00e6t d\u02c8\u0254\u0261"},
    });
    // A run of full stops reads as the ellipsis: the clause closes, no mark is written,
    // and the words on either side stay apart.
    const std::string wait = g2p_->phonemize("Wait");
    // The expected text is put together from separate calls, so it holds whatever the fixture
    // gives as the sounds of these words.
    EXPECT_EQ(g2p_->phonemize("Wait\u2026 what"), wait + " " + g2p_->phonemize("what"));
    EXPECT_EQ(g2p_->phonemize("Wait\u2026what"), wait + " " + g2p_->phonemize("what"));
    EXPECT_EQ(g2p_->phonemize("Wait... what"), g2p_->phonemize("Wait\u2026 what"));
    // Compare "well-known" above, where the hyphen joins its two halves without a space.
    EXPECT_EQ(g2p_->phonemize("3-d"), g2p_->phonemize("3 d")) << "a digit starts no compound";
}

TEST_F(LuxTtsG2pRulesTests, RawTokensCountCodePoints) {
    using Token = LuxTtsG2p::RawToken;
    // Each token carries its start and its end, the end being one past the last code point. The
    // accented letter at 21 takes two bytes in UTF-8 but moves the count by one. An apostrophe
    // between letters stays in its word, while the one before x is a token of its own, and the
    // digits split from the letter after them.
    EXPECT_EQ(LuxTtsG2p::rawTokens("don't rock'n'roll 'x \u00e9 e\u0301 12a\u0663\u0664"),
              (std::vector<Token>{{"don't", 0, 5},
                                  {"rock'n'roll", 6, 17},
                                  {"'", 18, 19},
                                  {"x", 19, 20},
                                  {"\u00e9", 21, 22},
                                  {"e", 23, 24},
                                  {"\u0301", 24, 25},
                                  {"12", 26, 28},
                                  {"a", 28, 29},
                                  {"\u0663\u0664", 29, 31}}));
    EXPECT_EQ(LuxTtsG2p::rawTokens("a\u2028b\u0085c\u00a0d").size(), 4u) << "line and space separators are skipped";
}

TEST_F(LuxTtsG2pRulesTests, UnknownWordsAndSpelling) {
    // Spelled letters take secondary stress except the last, which takes primary, as in NASA.
    // HTMLParser is cut in two first: HTML is spelled, Parser is read as a word, and a space parts
    // them.
    expectPhonemes({
        {"NASA", "\u02cc\u025bn\u02cce\u026a\u02cc\u025bs\u02c8e\u026a"},
        {"cats", "k\u02c8\u00e6ts"},
        {"Cats", "k\u02c8\u00e6ts"},
        {"dogs'", "d\u02c8\u0254\u0261z"},
        {"bus's", "b\u02c8\u028cs\u026az"},
        {"xs", "\u02ccks\u02c8\u025bs"},
        {"OK", "o\u028ak\u02c8e\u026a"},
        {"I", "\u02c8a\u026a"},
        {"HTMLParser", "\u02cce\u026at\u0283t\u02cci\u02d0\u02cc\u025bm\u02c8\u025bl p\u02c8\u0251\u02d0\u0279s\u025a"},
    });
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and leaves the sounds of the second part open.
    EXPECT_EQ(g2p_->oovPron("iPhone").rfind("\u02c8a\u026a ", 0), 0u) << "the lone i is its letter name";

    // A capital followed by a small letter opens a new part even inside a run of capitals, which
    // is why ABCs gives AB and Cs, not ABC and s. Digits and the letters after an apostrophe also
    // start a part.
    for (const auto& [word, parts] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"HTMLParser", {"HTML", "Parser"}},
             {"iPhone", {"i", "Phone"}},
             {"McDonald", {"Mc", "Donald"}},
             {"ABC1", {"ABC", "1"}},
             {"ABCs", {"AB", "Cs"}},
             {"O'Neil", {"O'", "Neil"}},
             {"hello", {"hello"}},
             {"", {}},
         }) {
        EXPECT_EQ(LuxTtsG2p::camelParts(word), parts) << word;
    }
    // The requested mark replaces the one in the name where it stands, so a consonant before it
    // stays in front. A name without a mark gets it at the beginning, and two marks in a row
    // shrink to one.
    for (const auto& [name, mark, result] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"", "\u02c8", "\u02c8"},
             {"ks", "\u02cc", "\u02ccks"},
             {"\u02c8\u025bn", "\u02cc", "\u02cc\u025bn"},
             {"t\u02c8i\u02d0", "\u02c8", "t\u02c8i\u02d0"},
             {"\u02cc\u02c8e\u026a", "\u02cc", "\u02cce\u026a"},
         }) {
        EXPECT_EQ(LuxTtsG2p::letterNameWithStress(name, mark), result) << name;
    }
    // The last sound decides the ending: plain s after the t of "cat", z after the voiced end of
    // "dog", and a vowel with z after the hissing end of "bus". An empty pronunciation stays empty
    // instead of becoming a lone ending.
    for (const auto& [pronunciation, result] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"k\u02c8\u00e6t", "k\u02c8\u00e6ts"},
             {"b\u02c8\u028cs", "b\u02c8\u028cs\u026az"},
             {"\u0283", "\u0283\u026az"},
             {"d\u02c8\u0254\u0261", "d\u02c8\u0254\u0261z"},
             {"\u02c8\u0254\u02d0", "\u02c8\u0254\u02d0z"},
         }) {
        EXPECT_EQ(LuxTtsG2p::suffixS(pronunciation), result) << pronunciation;
    }
    // One mark comes back for two characters: it belongs to q, and the 7 adds nothing.
    EXPECT_EQ(g2p_->spellLetters("q7"), "\u02c8") << "a letter without a name leaves its mark";
    // The dropped digits leave no blanks behind at either end of the result.
    EXPECT_EQ(g2p_->phonemizeNormalized("123 cat 45"), "k\u02c8\u00e6t") << "digit runs left over vanish";
}

TEST_F(LuxTtsG2pRulesTests, ContextVariantsFollowWhatComesNext) {
    // The sound that follows counts: a vowel, an r or another consonant each select a variant, and
    // the end of the text selects the final one. "at" and "or" are reduced before the unstressed
    // "it" but keep their full vowel before the stressed "egg". A pause word gives tPAUSE only
    // with words on both sides: "cat to and egg" has them, "to and egg" and "cat to and" do not.
    expectPhonemes({
        {"to", "tFINAL"},
        {"to egg", "tVOWEL \u02c8\u025b\u0261"},
        {"to red", "tRVAR \u0279\u02c8\u025bd"},
        {"to cat", "tSTART k\u02c8\u00e6t"},
        {"cat to cat", "k\u02c8\u00e6t t\u0259 k\u02c8\u00e6t"},
        {"cat to and egg", "k\u02c8\u00e6t tPAUSE \u00e6nd \u02c8\u025b\u0261"},
        {"cat to \"egg\"", "k\u02c8\u00e6t tPAUSE \u02c8\u025b\u0261"},
        {"cat to and", "k\u02c8\u00e6t tVOWEL \u00e6nd"},
        {"to and egg", "tVOWEL \u00e6nd \u02c8\u025b\u0261"},
        {"or egg", "\u02c8\u0254\u02d0\u0279 \u02c8\u025b\u0261"},
        {"or it", "\u0259\u02d0\u0279 \u026at"},
        {"or cat", "\u02c8\u0254\u02d0 k\u02c8\u00e6t"},
        {"at it", "\u0259\u027e \u026at"},
        {"at egg", "\u00e6\u027e \u02c8\u025b\u0261"},
        {"at the", "\u0259t \u00f0\u0259"},
    });
}

TEST_F(LuxTtsG2pRulesTests, CueWordsChooseHomographReadings) {
    // A cue reaches past the next word but wears off: after "had" two reads are past and the third
    // is back to the default. A later cue replaces an earlier one, so "had to read" takes the
    // verb. "not" keeps the cue of "to" alive, while "cat", "i" or a comma ends it.
    expectPhonemes({
        {"to read", "tSTART READVERB"},
        {"read", "READMID"},
        {"had read read read", "h\u02c8\u00e6d READPAST READPAST READMID"},
        {"had to read", "h\u02c8\u00e6d t\u0259 READVERB"},
        {"don't read", "d\u02c8o\u028ant READVERB"},
        {"she'll read", "\u0283\u02c8i\u02d0l READVERB"},
        {"it's read", "\u026ats READVERB"},
        {"won't read", "w\u02c8o\u028ant READVERB"},
        {"the read", "\u00f0\u0259 READNOUN"},
        {"to i read", "tVOWEL \u02c8a\u026a READMID"},
        {"to not read", "tSTART n\u02c8\u0251\u02d0t READVERB"},
        {"to cat read", "tSTART k\u02c8\u00e6t READMID"},
        {"to, read", "tFINAL, READMID"},
    });
    // With the second count alone set, the form in s gets the verb and the bare word gets no
    // reading.
    const LuxTtsG2p::Counters verbS{0, 1, 0, 0};
    EXPECT_EQ(verbS.homographKey("Reads"), "verb");
    EXPECT_EQ(verbS.homographKey("read"), std::nullopt);
    // The fourth count gives the past. The extra parentheses keep the commas inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ((LuxTtsG2p::Counters{0, 1, 0, 1}.homographKey("read")), "past");
    // With several cues live at once, the verb wins over the past.
    EXPECT_EQ((LuxTtsG2p::Counters{1, 0, 1, 1}.homographKey("read")), "verb");
}

// Readings the words around a homograph call for: its named words after it
// (also over a link word and up to two more), its "prev_" words before it,
// its "prevend_" words before it at a clause's end or before a "nextend_"
// word, never after a "noprev_" word; the noun after a possessive; and the
// verb before a verbnext word when no cue came first.
TEST_F(LuxTtsG2pRulesTests, NeighbouringWordsChooseHomographReadings) {
    luxg2ptest::ResourceFolder folder;
    nlohmann::json aux = luxg2ptest::minimalAux();
    // "metal" has no rule of its own in the code's fixed cues; the words that call for it come
    // from the flag sets below, whose names end in the reading's name.
    aux["homographs"]["lead"] = {{"verb", "LEADVERB"}, {"noun", "LEADNOUN"}, {"metal", "LEADMETAL"}};
    aux["homographs"]["wind"] = {{"verb", "WINDVERB"}, {"noun", "WINDNOUN"}};
    aux["homographs"]["read"] = {{"verb", "READVERB"}, {"past", "READPAST"}};
    // "unused" names no reading of any homograph here, so its words must have no effect.
    aux["flag_sets"] = {{"metal", {"pipe"}},       {"prev_metal", {"of"}},     {"contextlink", {"in"}},
                        {"verbnext", {"the", "up"}}, {"nounf", {"the"}},       {"pastf", {"is"}},
                        {"verbf", {"let's"}},        {"unused", {"cat"}},      {"prevend_metal", {"with"}},
                        {"nextend_metal", {"sank"}}, {"noprev_metal", {"up"}}};
    // A result ending in MID is the plain lexicon entry, which shows that no homograph reading was
    // chosen.
    folder.write({{"lead", "LEADMID"}, {"wind", "WINDMID"}, {"read", "READMID"}, {"pipe", "PIPE"}, {"of", "OF"},
                  {"in", "IN"}, {"the", "THE"}, {"up", "UP"}, {"cat", "CAT"}, {"let's", "LETS"}, {"with", "WITH"},
                  {"sank", "SANK"}},
                 aux);
    const LuxTtsG2p g2p(folder.lexicon(), folder.aux());
    // After the link word "in", "the cat" may stand before "pipe", but "the cat cat" is one word
    // too many. Without a link word a single "cat" already breaks the tie. Where cues compete,
    // "pipe" beats the noun cue of "the", and "the" before "wind" beats the verb cue of the "the"
    // after it.
    for (const auto& [text, phonemes] : std::vector<std::pair<std::string, std::string>>{
             {"lead pipe", "LEADMETAL PIPE"},
             {"cat of lead", "CAT OF LEADMETAL"},
             {"lead in the cat pipe", "LEADMETAL IN THE CAT PIPE"},
             {"lead in the cat cat pipe", "LEADMID IN THE CAT CAT PIPE"},
             {"lead cat pipe", "LEADMID CAT PIPE"},
             {"the lead pipe", "THE LEADMETAL PIPE"},
             {"lead cat", "LEADMID CAT"},
             // A "prevend_" word calls for the reading only when the homograph ends its clause.
             {"cat with lead", "CAT WITH LEADMETAL"},
             {"with lead, cat", "WITH LEADMETAL, CAT"},
             {"with lead cat", "WITH LEADMID CAT"},
             {"cat with the lead", "CAT WITH THE LEADNOUN"},
             {"cat with wind", "CAT WITH WINDMID"},
             {"wind the cat", "WINDVERB THE CAT"},
             {"wind up", "WINDVERB UP"},
             {"the wind the cat", "THE WINDNOUN THE CAT"},
             {"wind cat", "WINDMID CAT"},
             {"let's read", "LETS READVERB"},
             // Or before a "nextend_" word, where the noun ends as at the clause's end.
             {"with lead sank", "WITH LEADMETAL SANK"},
             {"cat lead sank", "CAT LEADMID SANK"},
             // A "noprev_" word before it rules the reading out, whatever follows.
             {"up lead pipe", "UP LEADMID PIPE"},
             {"up lead in the pipe", "UP LEADMID IN THE PIPE"},
             // After an article and a possessive, the noun, not the reading "is" would give.
             {"the cat's lead", "THE CATz LEADNOUN"},
             {"cat's lead", "CATz LEADMID"},
             {"the cat's wind", "THE CATz WINDNOUN"},
             {"the cat's read", "THE CATz READPAST"},
         }) {
        EXPECT_EQ(g2p.phonemize(text), phonemes) << "\"" << text << "\"";
    }
    // Only "metal" counts, although the flag sets hold eleven names.
    EXPECT_EQ(g2p.contextReadings.size(), 1u) << "a reading without words of its own is none";
}

TEST_F(LuxTtsG2pRulesTests, PhrasesMatchWhereTheirVariantsApply) {
    // A phrase is used only if it has a variant for its place; otherwise its words are converted
    // one by one. "of course" has one for the end but none before "it", so the latter falls back.
    // A quotation mark between the words also breaks the phrase, and "New York" has separate
    // variants for its capitals.
    expectPhonemes({
        {"of course", "OFCOURSEFINAL"},
        {"of course it", "\u0259v k\u02c8\u0254\u02d0\u0279s \u026at"},
        {"of \"course", "\u0259v k\u02c8\u0254\u02d0\u0279s"},
        {"thank you", "THANKYOUSTART"},
        {"thank you cat", "\u03b8\u02c8\u00e6\u014bk j\u02c8u\u02d0 k\u02c8\u00e6t"},
        {"cat thank you", "k\u02c8\u00e6t \u03b8\u02c8\u00e6\u014bk j\u02c8u\u02d0"},
        {"a lot", "\u0259 LOTFINAL"},
        {"a lot cat", "ALOTMID k\u02c8\u00e6t"},
        {"New York", "NEWYORKSTARTCAP"},
        {"cat New York cat", "k\u02c8\u00e6t NEWYORKMIDCAP k\u02c8\u00e6t"},
        {"cat new york cat", "k\u02c8\u00e6t NEWYORKMID k\u02c8\u00e6t"},
        {"cat new york egg", "k\u02c8\u00e6t NEWYORKVOWEL \u02c8\u025b\u0261"},
        {"cat new york red", "k\u02c8\u00e6t NEWYORKR \u0279\u02c8\u025bd"},
        {"cat new york", "k\u02c8\u00e6t n\u02c8u\u02d0 j\u02c8\u0254\u02d0\u0279k"},
    });
}

TEST_F(LuxTtsG2pRulesTests, LookupPrefersTheWordAsWritten) {
    luxg2ptest::ResourceFolder folder;
    folder.write({{"Hello", "CAP"}, {"hello", "low"}, {"don't", "dont"}});
    const LuxTtsG2p g2p(folder.lexicon(), folder.aux());
    EXPECT_EQ(g2p.lookup("Hello")->mid, "CAP");
    // No key is spelled in full capitals, so the small-letter form answers.
    EXPECT_EQ(g2p.lookup("HELLO")->mid, "low");
    // The curly apostrophe finds the key written with a straight one.
    EXPECT_EQ(g2p.lookup("don\u2019t")->mid, "dont");
    // An unknown word gives a null pointer, so callers must test the result before reading a
    // variant.
    EXPECT_EQ(g2p.lookup("cat"), nullptr);
    // Stress marks are not sounds: both are passed over to reach the r, and a string of marks
    // alone has no first phone.
    EXPECT_EQ(LuxTtsG2p::firstPhone("\u02c8\u02cc\u0279a"), "\u0279");
    EXPECT_EQ(LuxTtsG2p::firstPhone("\u02c8"), std::nullopt);
}

TEST_F(LuxTtsG2pRulesTests, NonAsciiLettersAndMarksAreItemsOfTheirOwn) {
    // "é" is a one-character word item, spelled as a letter without a name; a
    // lone combining mark is an item too, but has no letter to spell.
    EXPECT_EQ(g2p_->phonemize("\u00e9"), "\u02c8");
    // The combining mark does not alter or split off the sounds of "cat"; only the bare stress
    // mark of the accented letter follows.
    EXPECT_EQ(g2p_->phonemize("cat\u0301 \u00e9"), "k\u02c8\u00e6t \u02c8");
}

}  // namespace
}  // namespace velora
