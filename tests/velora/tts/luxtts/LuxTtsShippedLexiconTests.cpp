// The English pronunciation data that ships with the library, read through
// the converter's public entry exactly as the manager does: no variable set,
// the files found beside the program or in the build's source tree.
#include "LuxTtsShippedG2p.h"
#include "velora/tts/luxtts/LuxTtsG2p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velora {
namespace {

struct ShippedLexiconCase {
    std::string text;
    std::string phonemes;
};

class LuxTtsShippedLexiconTests : public luxg2ptest::ShippedG2pTest {
protected:
    static void expectPhonemes(const std::vector<ShippedLexiconCase>& cases) {
        for (const auto& c : cases) EXPECT_EQ(g2p_->phonemize(c.text), c.phonemes) << "\"" << c.text << "\"";
    }
};

TEST_F(LuxTtsShippedLexiconTests, ReadsOrdinaryProse) {
    EXPECT_GT(g2p_->entries.size(), 120000u);
    expectPhonemes({
        {"The meeting starts at nine.", "ðə mˈiːɾɪŋ stˈɑːɹts ɐt nˈaɪn."},
        {"We will review the budget and the timeline for the next quarter.", "wiː wɪl ɹˌiːvjˈuː ðə bˈʌdʒɪt ænd ðə tˈaɪmlaɪn fɚ ðə nˈɛkst kwˈɔːɹɾɚ."},
        {"Thank you for joining, everyone!", "θˈæŋk juː fɚ dʒˈɔɪnɪŋ, ˈɛvɹiwˌʌn!"},
        {"What are you looking at?", "wʌɾ ɑːɹ juː lˈʊkɪŋ ˈæt?"},
        {"Let's get it done.", "lˈɛts ɡˈɛɾ ɪt dˈʌn."},
        {"The agenda is on the screen; the other items can wait.", "ðɪ ədʒˈɛndə ɪz ɑːn ðə skɹˈiːn; ðɪ ˈʌðɚ ˈaɪɾəmz kæn wˈeɪt."},
        {"She has been working on the new website since 2019.", "ʃiː hæz bɪn wˈɜːkɪŋ ɑːn ðə nˈuː wˈɛbsˌaɪt sˈɪns twˈɛnti nˈaɪntˈiːn."},
        {"Give it to him.", "ɡˈɪv ɪt tuː hɪm."},
        {"Preheat the oven.", "pɹihˈiːt ðɪ ˈʌvən."},
        {"Meet me at 10am on 12/24, it costs $1,250.", "mˈiːt miː ɐt tˈɛn ˌeɪˈɛm ɑːn dɪsˈɛmbɚ twˈɛntifˈɔːɹθ, ɪt kˈɑːsts wˈʌn θˈaʊzənd, tˈuː hˈʌndɹəd fˈɪfti dˈɑːlɚz."},
        {"Email jane@example.com on track\u2026 etc. Then the 1990s.", "ˈiːmˌeɪl dʒˈeɪn ɐɾ ɪɡzˈæmpəl dˈɑːt kˈɑːm ɑːn tɹˈæk ˈɛt sˈɛɾɚə.ðˈɛn ðə nˈaɪntˈiːn nˈaɪntiz."},
    });
}

TEST_F(LuxTtsShippedLexiconTests, HomographsFollowTheirCues) {
    expectPhonemes({
        {"I will read the report.", "aɪ wɪl ɹˈiːd ðə ɹipˈɔːɹt."},
        {"I have read the report.", "aɪ hæv ɹˈɛd ðə ɹipˈɔːɹt."},
        {"We record every call.", "wiː ɹɪkˈɔːɹd ˈɛvɚi kˈɔːl."},
        {"The record is clear.", "ðə ɹˈɛkɚd ɪz klˈɪɹ."},
        {"She will present the plan.", "ʃiː wɪl pɹizˈɛnt ðə plˈæn."},
        {"It was a present.", "ɪt wʌz ɐ pɹˈɛzənt."},
        {"I object to that.", "aɪ əbdʒˈɛkt tə ðˈæt."},
        {"The object is heavy.", "ðɪ ˈɑːbdʒɛkt ɪz hˈɛvi."},
        {"Please wind the clock.", "plˈiːz wˈaɪnd ðə klˈɑːk."},
        {"The wind is strong.", "ðə wˈɪnd ɪz stɹˈɔːŋ."},
        {"Don't tear the page.", "dˈoʊnt tˈɛɹ ðə pˈeɪdʒ."},
        {"A tear fell.", "ɐ tˈɪɹ fˈɛl."},
        {"We live here.", "wiː lˈɪv hˈiːɹ."},
        {"We are live.", "wiː ɑːɹ lˈaɪv."},
        {"The live demo went well.", "ðə lˈaɪv dˈɛmoʊ wˈɛnt wˈɛl."},
        {"They lead the team.", "ðeɪ lˈiːd ðə tˈiːm."},
        {"Lead poisoning is rare.", "lˈɛd pˈɔɪzənɪŋ ɪz ɹˈɛɹ."},
        {"She presents it.", "ʃiː pɹizˈɛnts ɪt."},
        {"We have already read it.", "wiː hæv ɔːlɹˈɛdi ɹˈɛd ɪt."},
        {"It is close to the station.", "ɪɾ ɪz klˈoʊs tə ðə stˈeɪʃən."},
        {"The bar is close by.", "ðə bˈɑːɹ ɪz klˈoʊs bˈaɪ."},
    });
}

TEST_F(LuxTtsShippedLexiconTests, HomographsReadFromTheWordsAroundThem) {
    struct Case {
        std::string text;
        std::string reading;
    };
    for (const auto& c : std::vector<Case>{
             {"We read it last week.", "ɹˈɛd"},
             {"They read the news yesterday.", "ɹˈɛd"},
             {"I read that book two years ago.", "ɹˈɛd"},
             {"We read it every day.", "ɹˈiːd"},
             {"Did you read it yesterday?", "ɹˈiːd"},
             {"I will read the last chapter.", "ɹˈiːd"},
             {"A lead pipe burst.", "lˈɛd"},
             {"The old lead roof leaks.", "lˈɛd"},
             {"The lead singer left.", "lˈiːd"},
             {"They hired a live band.", "lˈaɪv"},
             {"We watched live coverage.", "lˈaɪv"},
             {"Where do you live?", "lˈɪv"},
             // The metal after "of", and before its nouns, directly or over "in".
             {"The pipe was made of lead.", "lˈɛd"},
             {"A ton of lead sank.", "lˈɛd"},
             {"Lead paint peels.", "lˈɛd"},
             {"They found lead in the paint.", "lˈɛd"},
             {"She took the lead in the play.", "lˈiːd"},
             // The metal after a preposition at a clause's end; the race's lead takes an article.
             {"Lined with lead, the box blocks the signal.", "lˈɛd"},
             {"Old water pipes were often made from lead!", "lˈɛd"},
             {"Have the children been tested for lead?", "lˈɛd"},
             {"My legs felt like lead; I sat down.", "lˈɛd"},
             {"Gold is heavier than lead.", "lˈɛd"},
             {"The church roof is clad in lead", "lˈɛd"},
             {"Our team is in the lead.", "lˈiːd"},
             {"Who will take the lead?", "lˈiːd"},
             {"He was chosen to lead, and he did.", "lˈiːd"},
             {"Follow my lead.", "lˈiːd"},
             {"She sang with lead guitarists.", "lˈiːd"},
             // With no cue before it, a verb before the, up, down or it.
             {"Wind the clock.", "wˈaɪnd"},
             {"Wind it slowly.", "wˈaɪnd"},
             {"The wind the storm brought was cold.", "wˈɪnd"},
             {"Read the report first.", "ɹˈiːd"},
             {"Close the door.", "klˈoʊz"},
             {"Let's record a song.", "ɹɪkˈɔːɹd"},
             // A tear in cloth is a rip; a bass before its music words is the low register.
             {"There is a tear in her dress.", "tˈɛɹ"},
             {"A tear in her eye.", "tˈɪɹ"},
             {"The bass player is late.", "bˈeɪs"},
             {"He plays double bass.", "bˈeɪs"},
             {"We caught a bass.", "bˈæs"},
             // The injury, and the past of wind; a bow tied, and a bow taken.
             {"The wound healed.", "wˈuːnd"},
             {"The clock was wound.", "wˈaʊnd"},
             {"He wound up late.", "wˈaʊnd"},
             {"Tie a bow on it.", "bˈoʊ"},
             {"Please bow now.", "bˈaʊ"},
             {"She took a bow.", "bˈaʊ"},
             // A past-time word before the verb makes it past too.
             {"Yesterday I read the news.", "ɹˈɛd"},
             {"Last week we read it.", "ɹˈɛd"},
             {"Yesterday I said I will read it.", "ɹˈiːd"},
             // A question's participle after have and its subject.
             {"Have you read it?", "ɹˈɛd"},
             {"Hasn't she read the memo?", "ɹˈɛd"},
             {"Have you had to read it?", "ɹˈiːd"},
             // On air after a verb of broadcasting.
             {"We will go live at noon.", "lˈaɪv"},
             {"The show was streamed live.", "lˈaɪv"},
             {"Where does it live?", "lˈɪv"},
             // More words read by their cues.
             {"Please upload your resume.", "ɹˈɛzəmˌeɪ"},
             {"We will resume the meeting.", "ɹɪzˈuːm"},
             {"She is content with it.", "kəntˈɛnt"},
             {"The content was brief.", "kˈɑːntɛnt"},
             {"The hall can house ten people.", "hˈaʊz"},
             {"Your ticket is invalid.", "ɪnvˈælɪd"},
             {"The buffet opens at noon.", "bəfˈeɪ"},
         }) {
        const std::string phonemes = g2p_->phonemize(c.text);
        EXPECT_NE(phonemes.find(c.reading), std::string::npos) << "\"" << c.text << "\" read " << phonemes;
    }
}

// "invalid" the person who is ill and the adjective, "wound" the past of wind
// and the injury, each read from the words around it.
TEST_F(LuxTtsShippedLexiconTests, InvalidAndWoundReadByTheWordsAroundThem) {
    const std::string patient = "\u02c8\u026anv\u0259l\u026ad";   // ˈɪnvəlɪd
    const std::string notValid = "\u026anv\u02c8\u00e6l\u026ad";  // ɪnvˈælɪd
    const std::string wind = "w\u02c8a\u028and";                     // wˈaʊnd
    const std::string injury = "w\u02c8u\u02d0nd";                   // wˈuːnd
    struct Case {
        const char* text;
        const std::string& reading;
        const std::string& other;
    };
    for (const auto& c : std::vector<Case>{
             {"After the accident he lived as an invalid for years.", patient, notValid},
             {"The nurse carried a tray of tea up to the invalid.", patient, notValid},
             {"Your password is invalid, please try again.", notValid, patient},
             {"The court declared the contract invalid.", notValid, patient},
             {"She wound the old clock before going to bed.", wind, injury},
             {"The narrow road wound through the hills.", wind, injury},
             {"The soldier's wound healed slowly.", injury, wind},
             {"Clean the wound with warm water and cover it.", injury, wind},
             {"The invalid rested in bed.", patient, notValid},
             {"Her mother had been an invalid since the war.", patient, notValid},
             {"The poor invalid could not sleep.", patient, notValid},
             {"An invalid password locks the account.", notValid, patient},
             {"The invalid entries were removed.", notValid, patient},
             {"That ticket is invalid for travel.", notValid, patient},
             {"This is an invalid date.", notValid, patient},
             {"She wound the yarn into a ball.", wind, injury},
             {"He wound it tightly around the spool.", wind, injury},
             {"The path wound its way down to the river.", wind, injury},
             {"They wound the rope around the post.", wind, injury},
             {"The clock was wound last night.", wind, injury},
             {"The wound the doctor stitched is healing.", injury, wind},
             {"He has a deep wound in his arm.", injury, wind},
             {"A bullet wound through the shoulder.", injury, wind},
             {"The dog's wound needs care.", injury, wind},
             {"The wound healed.", injury, wind},
         }) {
        const std::string phonemes = g2p_->phonemize(c.text);
        EXPECT_NE(phonemes.find(c.reading), std::string::npos) << "\"" << c.text << "\" read " << phonemes;
        EXPECT_EQ(phonemes.find(c.other), std::string::npos) << "\"" << c.text << "\" read " << phonemes;
    }
}

TEST_F(LuxTtsShippedLexiconTests, NumbersSymbolsAndShortFormsReadAsTheirWords) {
    struct Case {
        std::string text;
        std::string spoken;
    };
    for (const auto& c : std::vector<Case>{
             {"12/24 students passed.", "twelve twenty-fourths students passed."},
             {"The party is on 12/24.", "The party is on December twenty-fourth."},
             {"The train leaves at 4:45.", "The train leaves at four forty-five."},
             {"It costs about \u20ac30, or \u00a325.", "It costs about thirty euros, or twenty-five pounds."},
             {"It is -3 degrees outside.", "It is minus three degrees outside."},
             {"Call 555-0134 today.", "Call five five five, oh one three four today."},
             {"Bring fruit, e.g. apples, vs. sweets.", "Bring fruit, for example apples, versus sweets."},
             {"We met on Feb. 3, etc.", "We met on February third, et cetera."},
             // The normaliser writes "misess" for Mrs.; the lexicon says it.
             {"Mrs. Lee is here.", "Missus Lee is here."},
             {"We arrive Jan. 5th.", "We arrive January fifth."},
             {"Reduce it from 3/4 to 1/2 cup.", "Reduce it from three quarters to one half cup."},
             {"It costs 5,50 \u20ac.", "It costs five euros fifty."},
             {"Write 250-1000 words.", "Write two hundred fifty to one thousand words."},
             {"The shelf is 6 ft. wide.", "The shelf is six feet wide."},
             {"Preheat to 350\u00b0F, add 2 1/2 cups and 1 tsp. salt.",
              "Preheat to three hundred fifty degrees Fahrenheit, add two and a half cups and one teaspoon salt."},
             {"Ms. Lee lives at 12 Elm Ave., Austin, TX 78701.",
              "Ms Lee lives at twelve Elm avenue, Austin, TX seven eight seven oh one."},
         }) {
        EXPECT_EQ(g2p_->phonemize(c.text), g2p_->phonemize(c.spoken)) << "\"" << c.text << "\"";
    }
}

// After a clock time the half of the day is its two letter names, never the article a.
TEST_F(LuxTtsShippedLexiconTests, TheHalfOfTheDayIsSaidAsItsLetters) {
    expectPhonemes({
        {"Meet me at 7 AM.", "mˈiːt miː ɐt sˈɛvən ˌeɪˈɛm."},
        {"At 7 PM, we eat.", "ɐt sˈɛvən pˌiːˈɛm, wiː ˈiːt."},
        {"11:30 AM works for me.", "ɪlˈɛvən θˈɜːdˌiː ˌeɪˈɛm wˈɜːks fɔːɹ miː."},
        {"The 8 a.m. bus is late.", "ðɪ ˈeɪɾ ˌeɪˈɛm bˈʌs ɪz lˈeɪt."},
        {"We close at 7:30PM", "wiː klˈoʊz ɐt sˈɛvən θˈɜːdˌiː pˌiːˈɛm"},
    });
}

TEST_F(LuxTtsShippedLexiconTests, PluralsAndPossessivesOfKnownWords) {
    expectPhonemes({
        {"The teammate's laptop.", "ðə tˈiːmˌeɪts lˈæptˌɑːp."},
        {"Two podcasts.", "tˈuː pˈɔːdkˌæsts."},
        {"Our roadmaps.", "aʊɚ ɹˈoʊdmˌæps."},
        {"The bus's door.", "ðə bˈʌsɪz dˈɔːɹ."},
        {"The dogs' toys.", "ðə dˈɔːɡz tˈɔɪz."},
    });
}

TEST_F(LuxTtsShippedLexiconTests, CapitalsAreSpelledUnlessReadAsWords) {
    expectPhonemes({
        {"The CEO met NASA and the FBI.", "ðə sˌiːˌiːˈoʊ mˈɛt nˈæsə ænd ðɪ ˌɛfbˌiːˈaɪ."},
        {"THIS IS URGENT.", "ðˈɪs ɪz ˈɜːdʒənt."},
        {"Please STOP NOW.", "plˈiːz stˈɑːp nˈaʊ."},
        {"IT fixed it.", "ˌaɪtˈiː fˈɪkst ɪt."},
        {"I think so.", "aɪ θˈɪŋk sˈoʊ."},
    });
}

TEST_F(LuxTtsShippedLexiconTests, UnknownWordsAreSpelled) {
    expectPhonemes({
        {"The zorblax is here.", "ðə zˌiːˌoʊˌɑːɹbˌiːˌɛlˌeɪˈɛks ɪz hˈiːɹ."},
        {"Open myTeamNotes.", "ˈoʊpən maɪ tˈiːm nˈoʊts."},
        {"HTMLParser", "ˌeɪtʃtˌiːˌɛmˈɛl pˈɑːɹsɚ"},
    });
}

// Dotted capitals are initials, said as their letter names, and the word
// after them keeps its space; their last point ends the sentence only before
// a capital or at the end of the text.
TEST_F(LuxTtsShippedLexiconTests, DottedInitialsAreSaidAsLetterNames) {
    expectPhonemes({
        {"the U.S., the U.K., the E.U.", "ðə jˌuːˈɛs, ðə jˌuːkˈeɪ, ðɪ ˌiːjˈuː."},
        {"The U.S. now leads.", "ðə jˌuːˈɛs nˈaʊ lˈiːdz."},
        {"We left the U.S. Then we ate.", "wiː lˈɛft ðə jˌuːˈɛs.ðˈɛn wiː ˈeɪt."},
    });
    EXPECT_EQ(g2p_->phonemize("U.S.A. now"), g2p_->spellLetters("USA") + " " + g2p_->phonemize("now"));
}

// Capitals and points run together and followed by a letter are no initials:
// each capital reads as its word and each point as "dot", however long the run.
TEST_F(LuxTtsShippedLexiconTests, ARunOfCapitalsAndPointsReadsTokenByToken) {
    const std::string dot = "d\u02c8\u0251\u02d0t";
    const std::string unit = g2p_->lookup("u")->mid + " " + dot + " " + g2p_->lookup("s")->mid + " " + dot + " ";
    for (const int count : {1, 2, 3, 700}) {
        std::string text;
        std::string expected;
        for (int k = 0; k < count; ++k) {
            text += "U.S.";
            expected += unit;
        }
        EXPECT_EQ(g2p_->phonemize(text + "x"), expected + g2p_->lookup("x")->mid) << count;
    }
    EXPECT_EQ(g2p_->phonemize("U.S.U.S. now"), g2p_->spellLetters("USUS") + " " + g2p_->phonemize("now"));
    EXPECT_EQ(g2p_->phonemize("U.S.Ux, U.K. now"), g2p_->phonemize("U.S.Ux") + ", " + g2p_->phonemize("U.K. now"));
}

// A text longer than a piece the converter reads at once gives the phonemes
// of its sentences read one by one.
TEST_F(LuxTtsShippedLexiconTests, ALongTextReadsAsItsSentences) {
    const std::string sentence = "The team met at noon, and the notes were read twice. ";
    const std::string alone = g2p_->phonemize(sentence);
    std::string text;
    std::string expected;
    while (text.size() < 40000) {
        text += sentence;
        expected += alone;
    }
    EXPECT_TRUE(g2p_->phonemize(text) == expected);
}

// A clause longer than a piece is cut at a blank: the words on either side of
// the cut stay two words. The list has one item a line and no mark, so the
// cut falls between two items; blanks before it move the cut through the list
// one byte at a time.
TEST_F(LuxTtsShippedLexiconTests, ACutInALongClauseKeepsTheWordsApart) {
    const std::vector<std::string> items{"apple", "banana", "cherry", "grape", "lemon", "melon", "peach", "plum"};
    std::size_t cycle = 0;  // bytes of one round of the items
    for (const auto& item : items) cycle += item.size() + 1;
    std::string list;
    std::vector<std::string> words;
    while (list.size() < 17000) {
        for (const auto& item : items) {
            list += item + "\n";
            words.push_back(item);
        }
    }
    // The readings a word may take in some context.
    const auto readingsOf = [](const std::string& word) {
        const LuxTtsG2p::Row* row = g2p_->lookup(word);
        std::vector<std::string> readings{row->mid};
        for (const auto& variant : {row->final, row->unstr, row->vowel, row->pause, row->start, row->rvar}) {
            if (variant) readings.push_back(*variant);
        }
        return readings;
    };
    for (std::size_t shift = 0; shift < cycle; ++shift) {
        SCOPED_TRACE("blanks before the list: " + std::to_string(shift));
        const std::string phonemes = g2p_->phonemize(std::string(shift, ' ') + list);
        std::vector<std::string> spoken;
        for (std::size_t at = 0; at < phonemes.size();) {
            const std::size_t end = std::min(phonemes.find(' ', at), phonemes.size());
            spoken.push_back(phonemes.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(spoken.size(), words.size());
        for (std::size_t k = 0; k < words.size(); ++k) {
            const auto readings = readingsOf(words[k]);
            ASSERT_NE(std::find(readings.begin(), readings.end(), spoken[k]), readings.end())
                << words[k] << " read " << spoken[k];
        }
    }
    // Only a word longer than a piece is cut inside, and it stays one word.
    EXPECT_EQ(g2p_->phonemize(std::string(17000, 'x')).find(' '), std::string::npos);
}

}  // namespace
}  // namespace velora
