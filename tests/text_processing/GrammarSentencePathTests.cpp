// Whole sentences through `nemo_tn_fst`: a token the grammar cannot read
// stays as written while everything around it is read, every line is read on
// its own with its line breaks kept, and the text's own spacing around what
// is not read stays.
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst {
namespace {

std::optional<std::string> sentencePathCall(const std::string& text, const char* language) {
    char* result = nemo_tn_fst(text.c_str(), language);
    if (result == nullptr) return std::nullopt;
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

struct SentencePathCase {
    const char* language;
    const char* text;
    const char* expected;
};

// Each sentence holds a token no grammar reads (a stand, a section, a ratio)
// beside numbers that it does read.
const SentencePathCase unreadTokenSentences[] = {
    {"de", "Wir sind 4 Personen und nehmen Stand 4b f\xC3\xBCr 3 N\xC3\xA4" "chte.",
     "Wir sind vier Personen und nehmen Stand 4b f\xC3\xBCr drei N\xC3\xA4" "chte."},
    {"de", "Abschnitt 3.1.4 hat 12 Fehler.", "Abschnitt 3.1.4 hat zw\xC3\xB6lf Fehler."},
    {"es", "Somos 4 personas en la parcela 5C con 2 camas.", "Somos cuatro personas en la parcela 5C con dos camas."},
    {"fr", "Nous sommes 4 dans le chalet 4b avec 2 lits.", "Nous sommes quatre dans le chalet 4b avec deux lits."},
    {"hi", "\xE0\xA4\x95\xE0\xA4\xAE\xE0\xA4\xB0\xE0\xA4\xBE 4b \xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\x82 3 \xE0\xA4\xB2\xE0\xA5\x8B\xE0\xA4\x97 \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA4\x82",
     "\xE0\xA4\x95\xE0\xA4\xAE\xE0\xA4\xB0\xE0\xA4\xBE 4b \xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\x82 \xE0\xA4\xA4\xE0\xA5\x80\xE0\xA4\xA8 \xE0\xA4\xB2\xE0\xA5\x8B\xE0\xA4\x97 \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA4\x82"},
    // 比率1:2:3:4で3人が来ました。(a ratio of four parts: no class reads it)
    {"ja",
     "\xE6\xAF\x94\xE7\x8E\x87" "1:2:3:4\xE3\x81\xA7" "3\xE4\xBA\xBA\xE3\x81\x8C\xE6\x9D\xA5\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82",
     "\xE6\xAF\x94\xE7\x8E\x87" "1:2:3:4\xE3\x81\xA7\xE4\xB8\x89\xE4\xBA\xBA\xE3\x81\x8C\xE6\x9D\xA5\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82"},
    // 比例1:2:3:4有12个错误。
    {"zh", "\xE6\xAF\x94\xE4\xBE\x8B" "1:2:3:4\xE6\x9C\x89" "12\xE4\xB8\xAA\xE9\x94\x99\xE8\xAF\xAF\xE3\x80\x82",
     "\xE6\xAF\x94\xE4\xBE\x8B" "1:2:3:4\xE6\x9C\x89\xE5\x8D\x81\xE4\xBA\x8C\xE4\xB8\xAA\xE9\x94\x99\xE8\xAF\xAF\xE3\x80\x82"},
};

TEST(SentencePathUnreadTokens, AreKeptAsWrittenWhileTheRestIsRead) {
    for (const auto& c : unreadTokenSentences) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.text);
        EXPECT_EQ(sentencePathCall(c.text, c.language), c.expected);
    }
}

const SentencePathCase lineSentences[] = {
    {"de", "Wir sind 4 Personen.\nTisch 7.", "Wir sind vier Personen.\nTisch sieben."},
    {"en", "I have 3 cats.\nWe have 2 dogs.", "I have three cats.\nWe have two dogs."},
    {"es", "Somos 4 personas.\r\nMesa 7.", "Somos cuatro personas.\r\nMesa siete."},
    {"fr", "Nous sommes 4.\n\nTable 7.", "Nous sommes quatre.\n\nTable sept."},
    {"hi", "\xE0\xA4\xB9\xE0\xA4\xAE 4 \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA4\x82\n7",
     "\xE0\xA4\xB9\xE0\xA4\xAE \xE0\xA4\x9A\xE0\xA4\xBE\xE0\xA4\xB0 \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA4\x82\n\xE0\xA4\xB8\xE0\xA4\xBE\xE0\xA4\xA4"},
    // 4人です。 / 7番
    {"ja", "4\xE4\xBA\xBA\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\n7\xE7\x95\xAA",
     "\xE5\x9B\x9B\xE4\xBA\xBA\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\n\xE4\xB8\x83\xE7\x95\xAA"},
    // 我们有4个人。 / 7号桌
    {"zh", "\xE6\x88\x91\xE4\xBB\xAC\xE6\x9C\x89" "4\xE4\xB8\xAA\xE4\xBA\xBA\xE3\x80\x82\n7\xE5\x8F\xB7\xE6\xA1\x8C",
     "\xE6\x88\x91\xE4\xBB\xAC\xE6\x9C\x89\xE5\x9B\x9B\xE4\xB8\xAA\xE4\xBA\xBA\xE3\x80\x82\n\xE4\xB8\x83\xE5\x8F\xB7\xE6\xA1\x8C"},
    // Spaces and tabs around a break stay too, and a break at either end.
    {"en", "\nI have 3 cats. \n\t2 dogs.\n", "\nI have three cats. \n\ttwo dogs.\n"},
};

TEST(SentencePathLines, EveryLineIsReadOnItsOwnAndItsBreaksStay) {
    for (const auto& c : lineSentences) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.text);
        EXPECT_EQ(sentencePathCall(c.text, c.language), c.expected);
    }
}

// (The spacing between unread tokens inside a line is pinned with fixture
// grammars in the driver's tests.)
TEST(SentencePathSpacing, TheTextsOwnSpacingStaysAroundLineBreaksAndUnreadLines) {
    const SentencePathCase cases[] = {
        {"de", "Stand 4b\t \n  hat 2 Betten", "Stand 4b\t \n  hat zwei Betten"},
        {"fr", "4b\n3.1.4", "4b\n3.1.4"},
        {"es", "\n\n", "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.text);
        EXPECT_EQ(sentencePathCall(c.text, c.language), c.expected);
    }
}

// A comma between words keeps the space after it where the text has one,
// beside commas inside numbers that are read away and commas the reading
// adds between the groups of a telephone number: as many of each, so the
// commas cannot simply be paired in order. `joined` is where the sentence's
// own comma stands in the reading.
TEST(SentencePathSpacing, ACommaBetweenWordsKeepsTheSpaceAfterIt) {
    const struct {
        const char* language;
        const char* text;
        const char* joined;
    } cases[] = {
        {"en", "It costs $1,234.50, call 555-0100 now.", "cents, call"},
        {"en", "We paid $1,000.99, and then 555-0100 rang.", "cents, and"},
        {"de", "Es kostet 3,50 â¬ um 10 Uhr, Telefon 030 1234567.", "Uhr, Telefon"},
        {"de", "Mit 1,5 kg, bitte 030 1234567 anrufen.", "Kilogramm, bitte"},
        {"es", "Cuesta 3,50 â¬ y 1,5 kg, llame al 600 123 456.", "kilogramos, llame"},
        {"fr", "Ã" "a coÃ»te 3,50 â¬ et 1,5 kg, numÃ©ro 0800 123 456.",
         "kilogrammes, numÃ©ro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.text);
        const auto spoken = sentencePathCall(c.text, c.language);
        ASSERT_TRUE(spoken.has_value());
        EXPECT_NE(spoken->find(c.joined), std::string::npos) << *spoken;
        for (std::size_t comma = spoken->find(','); comma != std::string::npos; comma = spoken->find(',', comma + 1)) {
            EXPECT_EQ(spoken->substr(comma, 2), ", ") << *spoken;
        }
    }
}

// One call answers the checks of where a sentence may end once per words
// around the stop: each line, read among the others, reads as it does alone,
// whether the same words around a stop came before or differ only in their
// spacing.
TEST(SentencePathCuts, EachLineReadsAmongOthersAsAlone) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> texts = {
        {"de",
         {"Wir kommen am 5. Januar 2024 an.", "Wir kommen am 5.  Januar 2024 an.",
          "Wir kommen am 5. Januar 2024 an. Wir kommen am 5. Januar 2024 an.", "Wir kommen am 5. Januar 2024 an.",
          "Das kostet ca. 5 Euro. Das kostet ca. 5 Euro.", "Der Zug kommt bald. Januar 2024 ist kalt."}},
        {"en",
         {"Dr. Smith lives at 12 Main St. Since 1995 he works.", "Dr. Smith lives at 12 Main St.  Since 1995 he works.",
          "It is approx. 40 km. It is approx. 40 km."}},
    };
    for (const auto& [language, lines] : texts) {
        std::string text;
        std::string expected;
        for (const auto& line : lines) {
            const auto alone = sentencePathCall(line, language);
            ASSERT_TRUE(alone.has_value());
            text += line + "\n";
            expected += *alone + "\n";
        }
        SCOPED_TRACE(text);
        EXPECT_EQ(sentencePathCall(text, language), expected);
    }
}

// Where a stop ends a sentence is judged by whether the words around it are
// read the same apart as together: a sentence that ends in a telephone
// number, a date, a time zone or an e-mail address keeps the space after its
// stop, and the next sentence reads as it does alone, while an ordinal after
// its article, a title before an initial or a span of centuries still reads
// across the stop.
TEST(SentencePathStops, ASentenceEndsWhereNoClassReadsAcrossItsStop) {
    const SentencePathCase cases[] = {
        {"en", "It starts at 02:00 UTC. Year 7 parents' evening is on Tuesday 12 March.",
         "It starts at two o'clock U T C. Year seven parents' evening is on Tuesday the twelfth of March."},
        {"de", "Fragen bitte an kasse@gartenfreunde.de. Dazu ein viertel Liter Sahne.",
         "Fragen bitte an kasse \xC3\xA4t gartenfreunde Punkt de. Dazu ein viertel Liter Sahne."},
        {"fr", "Il a co\xC3\xBBt\xC3\xA9 3 Md\xE2\x82\xAC. Date d'\xC3\xA9" "ch\xC3\xA9" "ance : 31 janvier.",
         "Il a co\xC3\xBBt\xC3\xA9 trois milliards d'euros. Date d'\xC3\xA9" "ch\xC3\xA9" "ance : trente-et-un janvier."},
        {"en", "Details at www.example.org/swim or call 020 7946 0321. The pool stays open.",
         "Details at w w w dot example dot org slash swim or call zero two zero, seven nine four six, zero three two "
         "one. The pool stays open."},
        {"fr", "Envoyez votre CV \xC3\xA0 recrutement@boulangerie-martin.fr avant le 15 juin. Le dernier m\xC3\xA9tro passe "
               "\xC3\xA0 0h30.",
         "Envoyez votre CV \xC3\xA0 recrutement arobase boulangerie tiret martin point fr avant le quinze juin. Le dernier "
         "m\xC3\xA9tro passe \xC3\xA0 z\xC3\xA9ro heure trente."},
        {"en", "Mr. and Mrs. J. Smith live at 14 Elm St. Their son is 12.",
         "Mister and Missus J Smith live at fourteen Elm Street. Their son is twelve."},
        {"de", "Das Spiel ist am 4. Juli 2025 in Berlin.",
         "Das Spiel ist am vierten Juli zweitausendf\xC3\xBCnfundzwanzig in Berlin."},
        {"de", "Es war der 3. Sieg in Folge. Er wurde im 2. Weltkrieg geboren.",
         "Es war der dritte Sieg in Folge. Er wurde im zweiten Weltkrieg geboren."},
        {"es", "Arte de los ss. XVI y XVII. El libro cuesta 20 euros.",
         "Arte de los siglos diecis\xC3\xA9is y diecisiete. El libro cuesta veinte euros."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.text);
        EXPECT_EQ(sentencePathCall(c.text, c.language), c.expected);
    }
}

// About 20 KB of paragraphs, each with an unread token: none may come back
// unchanged, and the whole text is read as its paragraphs are.
TEST(SentencePathLongText, IsReadParagraphByParagraphAroundUnreadTokens) {
    for (const char* language : {"de", "es", "fr"}) {
        SCOPED_TRACE(language);
        const std::string paragraph = std::string(language) == "de"   ? "Stand 4b hat 2 Betten und 3 St\xC3\xBC" "hle."
                                      : std::string(language) == "es" ? "La parcela 5C tiene 2 camas."
                                                                      : "Le chalet 4b a 2 lits.";
        const auto spokenParagraph = sentencePathCall(paragraph, language);
        ASSERT_TRUE(spokenParagraph.has_value());
        ASSERT_NE(*spokenParagraph, paragraph);
        std::string text;
        std::string expected;
        while (text.size() < 20000) {
            text += paragraph + "\n";
            expected += *spokenParagraph + "\n";
        }
        EXPECT_EQ(sentencePathCall(text, language), expected);
    }
}

// A line longer than the two kilobytes the grammar reads at once, without
// a sentence break, is cut where no class reads across: wherever a token
// stands, even astride the place where the cut is due, it reads as it reads
// alone, in a language written with spaces and in one written without.
struct TokenAcrossCutCase {
    const char* name;
    const char* language;
    const char* filler;  // reads as written, also after a few ASCII letters
    const char* token;   // with the words its reading depends on
};

// Fillers: 好 and あ, a word in the others (शब्द in Hindi).
const TokenAcrossCutCase tokensAcrossTheCut[] = {
    // 共12345678901人
    {"zh number", "zh", "\xE5\xA5\xBD", "\xE5\x85\xB1" "12345678901\xE4\xBA\xBA"},
    {"en amount", "en", "word ", "a $5 million budget"},
    // 编号AB-1234X
    {"zh code", "zh", "\xE5\xA5\xBD", "\xE7\xBC\x96\xE5\x8F\xB7" "AB-1234X"},
    {"en date", "en", "word ", "on March 5, 2024"},
    {"de telephone number", "de", "Wort ", "+49 30 1234567"},
    // 合計12345678円
    {"ja amount", "ja", "\xE3\x81\x82", "\xE5\x90\x88\xE8\xA8\x88" "12345678\xE5\x86\x86"},
    // ₹1.5 लाख करोड़
    {"hi amount in lakh crore", "hi", "\xE0\xA4\xB6\xE0\xA4\xAC\xE0\xA5\x8D\xE0\xA4\xA6 ", "\xE2\x82\xB9" "1.5 \xE0\xA4\xB2\xE0\xA4\xBE\xE0\xA4\x96 \xE0\xA4\x95\xE0\xA4\xB0\xE0\xA5\x8B\xE0\xA4\xA1\xE0\xA4\xBC"},
    // 4:10:25 में
    {"hi span with seconds", "hi", "\xE0\xA4\xB6\xE0\xA4\xAC\xE0\xA5\x8D\xE0\xA4\xA6 ", "4:10:25 \xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\x82"},
    // 10:30:15 बजे
    {"hi clock time with seconds", "hi", "\xE0\xA4\xB6\xE0\xA4\xAC\xE0\xA5\x8D\xE0\xA4\xA6 ", "10:30:15 \xE0\xA4\xAC\xE0\xA4\x9C\xE0\xA5\x87"},
    // ₹40 × 3
    {"hi amount times a count", "hi", "\xE0\xA4\xB6\xE0\xA4\xAC\xE0\xA5\x8D\xE0\xA4\xA6 ", "\xE2\x82\xB9" "40 \xC3\x97 3"},
    // 5 मीटर × 4 मीटर
    {"hi measure by measure", "hi", "\xE0\xA4\xB6\xE0\xA4\xAC\xE0\xA5\x8D\xE0\xA4\xA6 ", "5 \xE0\xA4\xAE\xE0\xA5\x80\xE0\xA4\x9F\xE0\xA4\xB0 \xC3\x97 4 \xE0\xA4\xAE\xE0\xA5\x80\xE0\xA4\x9F\xE0\xA4\xB0"},
    // 六本木5丁目8-2
    {"ja block and house after the district", "ja", "\xE3\x81\x82", "\xE5\x85\xAD\xE6\x9C\xAC\xE6\x9C\xA8" "5\xE4\xB8\x81\xE7\x9B\xAE" "8-2"},
    // 全体の4/9が
    {"ja share before a particle", "ja", "\xE3\x81\x82", "\xE5\x85\xA8\xE4\xBD\x93\xE3\x81\xAE" "4/9\xE3\x81\x8C"},
    // 2003年第7届
    {"zh year before an ordinal", "zh", "\xE5\xA5\xBD", "2003\xE5\xB9\xB4\xE7\xAC\xAC" "7\xE5\xB1\x8A"},
    // The German and French classes read through the shared capital and letter.
    {"de postcode before a town", "de", "Wort ", "10115 Berlin"},
    {"de house number with a letter", "de", "Wort ", "Goethestr. 12a"},
    {"de number after an abbreviation", "de", "Wort ", "Bestellnr. 1998"},
    {"de one before a noun", "de", "Wort ", "1 Tag"},
    // Short forms read with their point, and a postcode after its name.
    {"en circa before a year", "en", "word ", "ca. 1850"},
    {"fr title with its point", "fr", "mot ", "Mme. Durand"},
    {"de title of a lady", "de", "Wort ", "Fr. Dr. Schulz"},
    {"de postcode after its name", "de", "Wort ", "PLZ 80331"},
    {"fr house number before a street", "fr", "mot ", "31 rue"},
    // Durations and clock times with seconds, amounts and ordinals after a
    // dative word, areas, points, pressures, shares of a cup and amounts
    // before a verb or a plural noun.
    {"de duration with seconds", "de", "Wort ", "Er brauchte 4:12:09"},
    {"de clock time with seconds", "de", "Wort ", "Es ist 14:30:15"},
    {"de million after a dative preposition", "de", "Wort ", "mit 1.750.000 Besuchern"},
    {"de ordinals after a dative article", "de", "Wort ", "in der 2. und 3. Klasse"},
    {"es duration with seconds", "es", "palabra ", "en 4:12:09"},
    {"es clock time with seconds", "es", "palabra ", "a las 14:30:15"},
    {"fr duration with seconds", "fr", "mot ", "en 4:12:09"},
    {"fr clock time with seconds", "fr", "mot ", "\xC3\xA0 14:30:15"},  // à 14:30:15
    // 3:05:42で完走
    {"ja duration with seconds", "ja", "\xE3\x81\x82", "3:05:42\xE3\x81\xA7\xE5\xAE\x8C\xE8\xB5\xB0"},
    // 12:00:00に開始
    {"ja clock time with seconds", "ja", "\xE3\x81\x82", "12:00:00\xE3\x81\xAB\xE9\x96\x8B\xE5\xA7\x8B"},
    {"ja points", "ja", "\xE3\x81\x82", "500pt"},
    {"ja blood pressure", "ja", "\xE3\x81\x82", "142/95mmHg"},
    // 1/2カップ
    {"ja share of a cup", "ja", "\xE3\x81\x82", "1/2\xE3\x82\xAB\xE3\x83\x83\xE3\x83\x97"},
    // मैराथन 4:10:25 में
    {"hi duration with seconds", "hi", "\xE0\xA4\xB6\xE0\xA4\xAC\xE0\xA5\x8D\xE0\xA4\xA6 ", "\xE0\xA4\xAE\xE0\xA5\x88\xE0\xA4\xB0\xE0\xA4\xBE\xE0\xA4\xA5\xE0\xA4\xA8 4:10:25 \xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\x82"},
    {"hi square feet", "hi", "\xE0\xA4\xB6\xE0\xA4\xAC\xE0\xA5\x8D\xE0\xA4\xA6 ", "1,100 sq ft"},
    {"hi square metres", "hi", "\xE0\xA4\xB6\xE0\xA4\xAC\xE0\xA5\x8D\xE0\xA4\xA6 ", "200 sq m"},
    // 跑 5 公里 and 東京まで 2 時間: a number between spaces in a language
    // written without them; a cut on either space leaves none between the
    // characters read.
    {"zh count with spaces around its number", "zh", "\xE5\xA5\xBD", "\xE8\xB7\x91 5 \xE5\x85\xAC\xE9\x87\x8C"},
    {"ja count with spaces around its number", "ja", "\xE3\x81\x82", "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xBE\xE3\x81\xA7 2 \xE6\x99\x82\xE9\x96\x93"},
    {"en amount before a plural noun", "en", "word ", "The $5 drinks were"},
    {"en amount before a verb", "en", "word ", "The $45 reflects the fee"},
};

// `size` bytes: a few ASCII letters, then the filler up to the size.
std::string sentencePathFillerOf(const std::string& unit, std::size_t size) {
    std::string text(size % unit.size(), 'x');
    while (text.size() < size) text += unit;
    return text;
}

TEST(SentencePathLongLines, ATokenReadsAsAloneWhereverTheCutFalls) {
    constexpr std::size_t piece = 2048;  // the bytes the grammar reads at once
    for (const auto& c : tokensAcrossTheCut) {
        SCOPED_TRACE(c.name);
        const std::string token = c.token;
        const auto alone = sentencePathCall(token, c.language);
        ASSERT_TRUE(alone.has_value());
        ASSERT_NE(*alone, token);
        // A little filler after the token too, with a space between in a
        // language written with spaces.
        const std::string unit = c.filler;
        std::string tail = sentencePathFillerOf(unit, 8 * unit.size());
        if (unit.back() == ' ') tail = " " + tail.substr(0, tail.size() - 1);
        // From wholly before the place where the cut is due to wholly after it.
        for (std::size_t start = piece - token.size(); start <= piece + 1; ++start) {
            const std::string head = sentencePathFillerOf(c.filler, start);
            EXPECT_EQ(sentencePathCall(head + token + tail, c.language), head + *alone + tail)
                << "the token at byte " << start;
        }
    }
}

// Lists of one item over and over, each item a token of two words: a code
// before or after its amount. With nothing but white space between the
// items, every code could be read with the amount on either side, so the
// reading of the list is settled only by where it begins and ends, and the
// words around a cut between a code and its own amount read the same apart
// as together when they happen to begin with an amount. Each line, cut
// once or several times at varying places in its items, reads as its item
// alone, repeated.
struct ItemListCase {
    const char* name;
    const char* language;
    const char* item;
    const char* separator;
};

const ItemListCase itemListsAcrossCuts[] = {
    {"en code before an amount with cents", "en", "CHF 12.50", " "},
    {"en euro code before an amount", "en", "EUR 12.50", " "},
    {"en dollar code before an amount", "en", "USD 12.50", " "},
    {"en code before a whole amount", "en", "CHF 12", " "},
    {"en code after an amount", "en", "12.50 CHF", " "},
    {"de code after an amount", "de", "12,50 EUR", " "},
    {"de code before an amount", "de", "EUR 12,50", " "},
    {"de franc code before an amount", "de", "CHF 12,50", " "},
    {"fr code before an amount", "fr", "EUR 12,50", " "},
    {"fr franc code before an amount", "fr", "CHF 12,50", " "},
    {"es code before an amount", "es", "EUR 12,50", " "},
    {"es franc code after an amount", "es", "12,50 CHF", " "},
    // ₹1.5 लाख करोड़
    {"hi amount in lakh crore", "hi", "\xE2\x82\xB9" "1.5 \xE0\xA4\xB2\xE0\xA4\xBE\xE0\xA4\x96 \xE0\xA4\x95\xE0\xA4\xB0\xE0\xA5\x8B\xE0\xA4\xA1\xE0\xA4\xBC", " "},
    // 12.50ドル, joined by と
    {"ja amount before its currency", "ja", "12.50\xE3\x83\x89\xE3\x83\xAB", "\xE3\x81\xA8"},
    // 12.50元, joined by 和
    {"zh amount before its currency", "zh", "12.50\xE5\x85\x83", "\xE5\x92\x8C"},
};

TEST(SentencePathLongLines, AListOfTwoWordItemsReadsItemByItemOverEveryCut) {
    constexpr std::size_t piece = 2048;  // the bytes the grammar reads at once
    for (const auto& c : itemListsAcrossCuts) {
        SCOPED_TRACE(c.name);
        const std::string item = c.item;
        const std::string separator = c.separator;
        const auto alone = sentencePathCall(item, c.language);
        const auto pair = sentencePathCall(item + separator + item, c.language);
        ASSERT_TRUE(alone.has_value() && pair.has_value());
        ASSERT_NE(*alone, item);
        // What the reading puts between two items, as short lines show.
        ASSERT_GE(pair->size(), 2 * alone->size());
        ASSERT_TRUE(pair->starts_with(*alone) && pair->ends_with(*alone)) << *pair;
        const std::string joiner = pair->substr(alone->size(), pair->size() - 2 * alone->size());
        const std::size_t shortestOverAPiece = piece / (item.size() + separator.size()) + 1;
        for (const std::size_t count : {shortestOverAPiece, shortestOverAPiece + 1, 4 * shortestOverAPiece + 3}) {
            std::string text = item;
            std::string expected = *alone;
            for (std::size_t i = 1; i < count; ++i) {
                text += separator + item;
                expected += joiner + *alone;
            }
            ASSERT_GT(text.size(), piece);
            EXPECT_EQ(sentencePathCall(text, c.language), expected) << count << " items";
        }
    }
}

}  // namespace
}  // namespace text_processing::fst
