// The English front end over the shipped grammars: the grammar stage reads
// running text, and reads it as the front end's own passes would.

#include "velora/tts/shared/EnglishTextNormalizer.h"

#include "velora/tts/shared/EnglishTextNormalizerPasses.h"
#include "velora/tts/shared/NemoTextNormalizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using velora::EnglishTextNormalizer;
using velora::NemoTextNormalizer;
namespace fe = velora::english_frontend;

struct GrammarFeCase {
    std::string written;
    std::string spoken;
    // The passes read every number in the text the same way (no money,
    // grouping commas or units, which only the grammar reads).
    bool passesAgree;
};

// What the grammar stage gives for a text after the Roman stage; fails the
// test when the grammar gives nothing or leaves the text as it was.
std::string grammarFeStage(const std::string& text) {
    const std::string enumerated = fe::spellRomanEnumerators(text);
    const auto spoken = fe::englishGrammar(enumerated);
    EXPECT_TRUE(spoken.has_value()) << "no grammar output for: " << enumerated;
    if (!spoken) return enumerated;
    EXPECT_NE(*spoken, enumerated) << "the grammar read nothing in: " << enumerated;
    return *spoken;
}

TEST(EnglishFrontEndGrammar, ReadsTheTimeOfTheKeySentence) {
    const std::string text = "Part (iv) starts at 10:07 a.m. sharp";
    const std::string expected = "Part (four) starts at ten oh seven a m sharp";
    EXPECT_EQ(fe::spellRomanEnumerators(text), "Part (four) starts at 10:07 a.m. sharp");
    EXPECT_EQ(grammarFeStage(text), expected);
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), expected);
    // The passes alone give the same words.
    EXPECT_EQ(fe::spellNumericForms(fe::spellRomanEnumerators(text)), expected);
}

TEST(EnglishFrontEndGrammar, ReadsNumbersInRunningText) {
    const GrammarFeCase cases[] = {
        // Decades.
        {"In the 1990s and the '80s prices rose.", "In the nineteen nineties and the eighties prices rose.", true},
        {"The 2000s and the 1900s, then the 10s.", "The two thousands and the nineteen hundreds, then the tens.", true},
        {"the 1800s", "the eighteen hundreds", true},
        // Ordinals.
        {"She came 21st, he came 11th and I came 3rd.", "She came twenty first, he came eleventh and I came third.", true},
        {"on the 22nd and the 103rd day", "on the twenty second and the one hundred third day", true},
        {"the 112th and 1001st", "the one hundred twelfth and one thousand first", true},
        // Years.
        {"Born in 1905, moved in 2007 and left in 1950.", "Born in nineteen oh five, moved in two thousand seven and left in nineteen fifty.", true},
        {"From 2000 to 2010 and 2099; 2100 is no year.", "From two thousand to twenty ten and twenty ninety nine; two thousand one hundred is no year.", true},
        {"In 1000 and 999 and 1066.", "In ten hundred and nine hundred ninety nine and ten sixty six.", true},
        // Money.
        {"It costs $12.50, or \xE2\x82\xAC" "5 and \xC2\xA3" "2.05 today.",
         "It costs twelve dollars fifty cents, or five euros and two pounds five pence today.", false},
        {"Pay $1 now and $0.01 later.", "Pay one dollar now and one cent later.", false},
        {"A 1,234 seat hall", "A one thousand two hundred thirty four seat hall", false},
        // Several kinds at once.
        {"In 1995 the 3rd team paid $3.50 at 9:30 pm for 007 tickets in the '60s style, 2.5 each.",
         "In nineteen ninety five the third team paid three dollars fifty cents at nine thirty p m for zero zero seven "
         "tickets in the sixties style, two point five each.",
         false},
        // The grammar says a whole hour with its day half without "o'clock"; the
        // front end's own passes still say "twelve o'clock a m".
        {"At 12:00 am the 1960s ended; 3.14 and 0 remained.",
         "At twelve a m the nineteen sixties ended; three point one four and zero remained.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(grammarFeStage(c.written), c.spoken);
        EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(c.written), c.spoken);
        if (c.passesAgree) {
            EXPECT_EQ(fe::spellNumericForms(c.written), c.spoken);
        }
    }
}

// A run the grammar cannot read stays as written and costs the text nothing
// else: the grammar reads around it, in the words the passes would use.
TEST(EnglishFrontEndGrammar, RunsTheGrammarCannotReadStayAndTheRestIsRead) {
    const GrammarFeCase cases[] = {
        {"Version 2.0.1 came in the 1990s on the 3rd", "Version 2.0.1 came in the nineteen nineties on the third",
         true},
        {"COVID19 hit in 2020 at 9:30PM", "COVID19 hit in twenty twenty at nine thirty p m", true},
        {"22th of 1995", "22th of nineteen ninety five", true},
        {"COVID19 cases rose 5% to 1,234 in 2021.",
         "COVID19 cases rose five percent to one thousand two hundred thirty four in twenty twenty one.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(fe::englishGrammar(c.written), c.spoken);
        EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(c.written), c.spoken);
    }
    // Nothing else to read: the text goes to the passes as it was.
    EXPECT_EQ(fe::englishGrammar("Version 2.0.1 is out"), "Version 2.0.1 is out");
}

// Clock times without a.m. or p.m., telephone numbers and titles reach the
// phonemiser as words.
TEST(EnglishFrontEndGrammar, ReadsClockTimesTelephoneNumbersAndTitles) {
    const GrammarFeCase cases[] = {
        {"Meet me at 10:30.", "Meet me at ten thirty.", false},
        {"Call me at 555-1234.", "Call me at five five five, one two three four.", false},
        {"Call 1-800-555-1234 today.", "Call one eight hundred, five five five, one two three four today.", false},
        {"Dr. Smith lives at 221 Baker St.", "Doctor Smith lives at two hundred twenty one Baker Street.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(c.written), c.spoken);
    }
}

// The grammar joins its tokens with single spaces. Where that is all it did,
// it read nothing: the text keeps its line breaks, tabs and space runs.
TEST(EnglishFrontEndGrammar, KeepsTheLayoutOfTextsWithoutNumbers) {
    const GrammarFeCase cases[] = {
        {"Hello\nworld", "Hello\nworld", true},
        {"  Two  spaces,\ttab.\r\n", "  Two  spaces,\ttab.\r\n", true},
        {"I. Introduction\nII. Methods", "one. Introduction\ntwo. Methods", true},
        {"(iv)\n(v)", "(four)\n(five)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(c.written), c.spoken);
    }
    // Numbers the grammar reads are read, in its one-space layout.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("Line 1\nLine $2"), "Line one Line two dollars");
    // A line break beside a mark still parts the words.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("Item 1,\nItem (2)\n(3)"), "Item one, Item (two) (three)");
    // With a stand-in grammar: white space alone is no reading, anything else is.
    const auto grammarFeGiving = [](std::string output) {
        return [output](std::string_view) { return std::optional<std::string>(output); };
    };
    EXPECT_EQ(fe::normalizeWithGrammar("a\n 7", grammarFeGiving("a 7")), "a\n seven");
    EXPECT_EQ(fe::normalizeWithGrammar("a\n 7", grammarFeGiving("a seven")), "a seven");
    EXPECT_EQ(fe::normalizeWithGrammar(" \n", grammarFeGiving("")), " \n");
    EXPECT_EQ(fe::normalizeWithGrammar("a\nb", grammarFeGiving("a\u00a0b")), "a\u00a0b");
    std::string grammarFeSeen;
    fe::normalizeWithGrammar("a,\tb\r\n7", [&grammarFeSeen](std::string_view text) {
        grammarFeSeen = std::string(text);
        return std::optional<std::string>();
    });
    EXPECT_EQ(grammarFeSeen, "a, b  7");
}

TEST(NemoTextNormalizerGrammars, SpeaksEachLanguage) {
    using L = NemoTextNormalizer::Language;
    const struct {
        L language;
        std::string written;
        std::string spoken;
    } cases[] = {
        {L::english, "It costs $12.50 at 9:30 pm.", "It costs twelve dollars fifty cents at nine thirty p m."},
        {L::english, "the 1960s", "the nineteen sixties"},
        {L::mandarin, "有23个", "有二十三个"},
        {L::mandarin, "-45", "负四十五"},
        {L::japanese, "3人", "三人"},
        {L::japanese, "10000", "一万"},
        {L::french, "Il a 71 ans.", "Il a soixante-et-onze ans."},
        {L::french, "1001", "mille un"},
        {L::spanish, "Tengo 23 años.", "Tengo veintitrés años."},
        {L::spanish, "2,5", "dos coma cinco"},
        {L::german, "Es sind 21,5 Grad.", "Es sind einundzwanzig Komma fünf Grad."},
        {L::german, "1001", "eintausendeins"},
        {L::hindi, "कुल 23", "कुल तेईस"},
        {L::hindi, "2.5", "दो दशमलव पाँच"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(NemoTextNormalizer::rawValue(c.language) + ": " + c.written);
        EXPECT_EQ(NemoTextNormalizer::normalize(c.written, c.language), c.spoken);
    }
    // Words alone, and digits no grammar reads (a ratio of four parts; zh
    // and ja read a version such as v2.0.1 now), come back as written.
    for (const L language : {L::english, L::mandarin, L::japanese, L::french, L::spanish, L::german, L::hindi}) {
        SCOPED_TRACE(NemoTextNormalizer::rawValue(language));
        EXPECT_EQ(NemoTextNormalizer::normalize("Hello, world!", language), "Hello, world!");
        EXPECT_EQ(NemoTextNormalizer::normalize("1:2:3:4", language), "1:2:3:4");
    }
}

}  // namespace
