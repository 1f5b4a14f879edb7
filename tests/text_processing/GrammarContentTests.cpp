// What the shipped grammars say: numbers in seven languages read as ICU's
// spell-out reads them (ICU is the oracle), and English in the style of the
// English synthesis front end. Each language's grammars load once per
// program; nothing here builds a grammar.
#include "text_processing/fst/embedded_grammar.h"
#include "text_processing/fst/engine.h"
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace text_processing::fst {
namespace {

// Calls the public C entry point, so these tests cover the same path a caller uses. A null result
// becomes nullopt, which compares unequal to any expected string and so fails the case. The words
// are copied before nemo_free_string takes the buffer back.
std::optional<std::string> gcSpoken(const std::string& text, const char* language) {
    char* result = nemo_tn_fst(text.c_str(), language);
    if (result == nullptr) return std::nullopt;
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

// ICU's words, soft hyphens removed; English without hyphens.
class GcIcuSpeller {
public:
    // A null ruleSet keeps the locale's default spell-out rules, which give cardinals; the ordinal
    // test names another set. Errors end up in ok(), which must be checked before whole or real,
    // since those two look at no status.
    GcIcuSpeller(const char* language, const char* ruleSet) : language_(language) {
        UErrorCode status = U_ZERO_ERROR;
        format_ = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(language), status);
        if (ruleSet != nullptr && U_SUCCESS(status)) format_->setDefaultRuleSet(icu::UnicodeString(ruleSet), status);
        ok_ = U_SUCCESS(status);
    }
    bool ok() const { return ok_; }
    std::string whole(std::int64_t value) const {
        icu::UnicodeString text;
        // The cast picks the integer overload, so large values are not routed through a double.
        format_->format(static_cast<int64_t>(value), text);
        return styled(text);
    }
    // Decimals need the double overload, which spells the fraction after the language's decimal
    // word.
    std::string real(double value) const {
        icu::UnicodeString text;
        format_->format(value, text);
        return styled(text);
    }

private:
    // Turns ICU's text into the form the grammars write. The whole-character replacements for
    // Japanese and Chinese come first, then one pass over the bytes deals with hyphens.
    std::string styled(const icu::UnicodeString& text) const {
        std::string bytes;
        text.toUTF8String(bytes);
        // The grammars say Japanese decimals with 点 where ICU writes 「・」.
        for (std::size_t pos; language_ == "ja" && (pos = bytes.find("・")) != std::string::npos;) bytes.replace(pos, 3, "点");
        if (language_ == "zh") bytes = spokenChinese(bytes);
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // C2 AD is the soft hyphen in UTF-8. The extra step skips its second byte and the
            // loop's own step the first. On the last byte the compare sees one byte only and
            // cannot match.
            if (bytes.compare(i, 2, "\xC2\xAD") == 0) {
                ++i;
                continue;
            }
            // English "twenty-one" becomes "twenty one", while the French "quarante-cinq" keeps
            // its hyphen. An ASCII hyphen byte never occurs inside a multi-byte UTF-8 character,
            // so testing single bytes is enough.
            out.push_back(language_ == "en" && bytes[i] == '-' ? ' ' : bytes[i]);
        }
        return out;
    }
    // ICU writes 〇 for every zero of a number and 二 before 千, 万 and 亿; a
    // reader says 零 for each zero (零点五, 一千零五点零五) and 两 before
    // those scales (not in 十二万, nor in the digits after 点).
    static std::string spokenChinese(const std::string& text) {
        // Splits at the decimal point so that the 两 rule touches the whole part alone. Without a
        // point, substr(0, npos) takes the full text and rest stays empty. The offsets of 3 below
        // work because each of these characters takes three bytes in UTF-8.
        const std::size_t point = text.find("点");
        std::string whole = text.substr(0, point);
        std::string rest = point == std::string::npos ? "" : text.substr(point);
        for (std::size_t pos; (pos = rest.find("〇")) != std::string::npos;) rest.replace(pos, 3, "零");
        for (std::size_t pos; (pos = whole.find("〇")) != std::string::npos;) whole.replace(pos, 3, "零");
        // In 二千二百 the first 二 stands before 千 and becomes 两, while the second stands before 百 and
        // stays, giving 两千二百. The search resumes three bytes on whether or not a replacement was
        // made, so a 二 that stays cannot hold the loop.
        for (std::size_t pos = whole.find("二"); pos != std::string::npos; pos = whole.find("二", pos + 3)) {
            // A 二 at the very end makes this an empty string, not an error, because pos + 3 then
            // equals the size.
            const std::string after = whole.substr(pos + 3, 3);
            // The pos >= 3 test comes first so that a leading 二 does not make pos - 3 wrap round.
            const bool afterTen = pos >= 3 && whole.compare(pos - 3, 3, "十") == 0;
            if ((after == "千" || after == "万" || after == "亿") && !afterTen) whole.replace(pos, 3, "两");
        }
        return whole + rest;
    }

    std::string language_;
    std::unique_ptr<icu::RuleBasedNumberFormat> format_;
    bool ok_ = false;
};

struct GcCase {
    const char* language;
    const char* written;
    const char* spoken;
};

TEST(GrammarContent, SpeaksTheKeyNumbersOfEveryLanguage) {
    // Besides plain numbers, the rows cover signs, decimal marks, grouping by dots or spaces, and
    // ordinal marks. Some pin forms that change with their neighbours: 80 is "quatre-vingts", but
    // 80 000 drops the s.
    const GcCase cases[] = {
        {"de", "1001", "eintausendeins"},
        {"de", "-45", "minus fünfundvierzig"},
        {"de", "1.234.567", "eine Million zweihundertvierunddreißigtausendfünfhundertsiebenundsechzig"},
        {"de", "21,05", "einundzwanzig Komma null fünf"},
        {"es", "1001", "mil uno"},
        {"es", "2,5", "dos coma cinco"},
        {"es", "1001000000", "mil un millones"},
        {"es", "3º", "tercero"},
        {"es", "21000", "veintiún mil"},
        {"fr", "1001", "mille un"},
        {"fr", "-45", "moins quarante-cinq"},
        {"fr", "3e", "troisième"},
        {"fr", "1er", "premier"},
        {"fr", "80", "quatre-vingts"},
        {"fr", "80 000", "quatre-vingt mille"},
        {"hi", "1000", "एक हज़ार"},
        {"hi", "2.5", "दो दशमलव पाँच"},
        {"hi", "100000", "एक लाख"},
        {"ja", "10000", "一万"},
        {"ja", "2.5", "二点五"},
        {"ja", "-45", "マイナス四十五"},
        {"zh", "1001", "一千零一"},
        {"zh", "-45", "负四十五"},
        {"zh", "100000001", "一亿零一"},
        {"zh", "3.14", "三点一四"},
        {"de", "999999999999",
         "neunhundertneunundneunzig Milliarden neunhundertneunundneunzig Millionen "
         "neunhundertneunundneunzigtausendneunhundertneunundneunzig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.written);
        EXPECT_EQ(gcSpoken(c.written, c.language), c.spoken);
    }
}

TEST(GrammarContent, SpeaksEnglishInTheFrontEndStyle) {
    // Some literals are split after a byte escape because a hex escape takes in all the hex digits
    // that follow it. Written as one literal, the euro sign's last byte would swallow the 5 of
    // "5.00", and the degree sign's would swallow the F.
    const GcCase cases[] = {
        {"en", "1905", "nineteen oh five"},
        {"en", "2100", "two thousand one hundred"},
        {"en", "2000", "two thousand"},
        {"en", "2005", "two thousand five"},
        {"en", "1,234", "one thousand two hundred thirty four"},
        {"en", "-7", "minus seven"},
        {"en", "0", "zero"},
        {"en", "007", "zero zero seven"},
        {"en", "3.14", "three point one four"},
        {"en", "0.5", "zero point five"},
        {"en", "22nd", "twenty second"},
        {"en", "11th", "eleventh"},
        {"en", "21st", "twenty first"},
        {"en", "1001st", "one thousand first"},
        {"en", "the 1960s", "the nineteen sixties"},
        {"en", "the '80s", "the eighties"},
        {"en", "12:00 am", "twelve a m"},
        {"en", "3:45 P.M.", "three forty five p m"},
        {"en", "7:05pm", "seven oh five p m"},
        {"en", "$12.50", "twelve dollars fifty cents"},
        {"en", "$1", "one dollar"},
        {"en", "$0.01", "one cent"},
        {"en", "$1,000,000", "one million dollars"},
        {"en", "\xE2\x82\xAC" "5.00", "five euros"},
        {"en", "\xC2\xA3" "2.05", "two pounds five pence"},
        {"en", "\xC2\xA3" "1.01", "one pound one penny"},
        {"en", "March 5 2024", "March fifth twenty twenty four"},
        {"en", "March 5, 2024", "March fifth twenty twenty four"},
        {"en", "on Dec. 25", "on December twenty fifth"},
        {"en", "5 March 2024", "the fifth of March twenty twenty four"},
        {"en", "03/15/2024", "March fifteenth twenty twenty four"},
        {"en", "2024-03-15", "March fifteenth twenty twenty four"},
        {"en", "5 kg", "five kilograms"},
        {"en", "1 km", "one kilometer"},
        {"en", "2.5 kg", "two point five kilograms"},
        {"en", "100 km/h", "one hundred kilometers per hour"},
        {"en", "5%", "five percent"},
        {"en", "72\xC2\xB0" "F", "seventy two degrees Fahrenheit"},
        {"en", "1 sq ft", "one square foot"},
        {"en", "999999999999",
         "nine hundred ninety nine billion nine hundred ninety nine million nine hundred ninety nine thousand nine "
         "hundred ninety nine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(gcSpoken(c.written, c.language), c.spoken);
    }
}

TEST(GrammarContent, ReadsWholeSentences) {
    // These rows check that the words and punctuation around a number survive, and that context
    // changes the reading. The scale word moves before the currency in "$2.5 million", and "$5
    // bill" takes the singular "dollar". The thirteen-digit row goes past the twelve digits that
    // the ICU comparisons below stop at.
    const GcCase cases[] = {
        {"de", "Es sind 21,5 Grad.", "Es sind einundzwanzig Komma fünf Grad."},
        {"es", "Tengo 23 años.", "Tengo veintitrés años."},
        {"fr", "Il a 71 ans.", "Il a soixante-et-onze ans."},
        {"hi", "कुल 23", "कुल तेईस"},
        {"zh", "有23个", "有二十三个"},
        {"ja", "3人", "三人"},
        {"ja", "2024年3月", "二千二十四年三月"},
        {"en", "It costs $12.50 at 9:30 pm.", "It costs twelve dollars fifty cents at nine thirty p m."},
        {"en", "We met on March 5, 2024 at 10:15 a.m. in room 7.",
         "We met on March fifth twenty twenty four at ten fifteen a m in room seven."},
        {"en", "(5)", "(five)"},
        {"en", "on the 3rd of May", "on the third of May"},
        {"en", "It raised $2.5 million.", "It raised two point five million dollars."},
        {"en", "A $5 bill and 1,234 apples", "A five dollar bill and one thousand two hundred thirty four apples"},
        {"en", "pages 3-4", "pages three to four"},
        {"en", "it is 9:30", "it is nine thirty"},
        {"en", "1234567890123",
         "one trillion two hundred thirty four billion five hundred sixty seven million eight hundred ninety thousand "
         "one hundred twenty three"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.written);
        EXPECT_EQ(gcSpoken(c.written, c.language), c.spoken);
    }
}

// A run no class reads stays as written; a text with nothing else to read
// comes back exactly, so the English front end can run its own passes on it.
TEST(GrammarContent, GivesBackTextsWithDigitsItCannotRead) {
    // Expected and written text are the same in each row, so reading just part of a run fails too,
    // such as turning the 2 of "2.0.1" into a word. Several rows are near misses of readable
    // forms: "22th" beside "22nd", "1995s" beside "1960s".
    const GcCase cases[] = {
        {"en", "Hello, world! (Really?)", "Hello, world! (Really?)"},
        {"en", "Version 2.0.1 is out", "Version 2.0.1 is out"},
        {"en", "COVID19 and 5G", "COVID19 and 5G"},
        {"en", "22th", "22th"},
        {"en", "13:00 pm", "13:00 pm"},
        {"en", "1234567890123456", "1234567890123456"},
        {"en", "1995s", "1995s"},
        {"de", "Seite 3.4", "Seite 3.4"},
        {"fr", "Il a 71ans", "Il a 71ans"},
        {"zh", "比例1:2:3:4", "比例1:2:3:4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.written);
        EXPECT_EQ(gcSpoken(c.written, c.language), c.spoken);
    }
}

// The mark goes into the text given to the grammars. The value given to ICU is built with a point
// whatever the language.
struct GcLanguage {
    const char* code;
    const char* decimalMark;
};

const GcLanguage gcLanguages[] = {{"de", ","}, {"en", "."}, {"es", ","}, {"fr", ","}, {"hi", "."}, {"ja", "."}, {"zh", "."}};

// Draws the length first, from 1 to 12 digits, so short numbers turn up as often as long ones
// would. A uniform draw below 10^12 would give almost nothing but eleven and twelve digits. The
// result lies between -999999999999 and 999999999999.
std::int64_t gcRandomValue(std::mt19937_64& random) {
    const int digits = 1 + static_cast<int>(random() % 12);
    std::int64_t limit = 1;
    for (int i = 0; i < digits; ++i) limit *= 10;
    auto value = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(limit));
    // Clears the low digits to get numbers with empty groups. With seven digits the limit is
    // 10000000 and the step 10000, so 1234567 becomes 1230000. Up to three digits the step is 1,
    // which changes nothing and also avoids a division by zero.
    if (random() % 3 == 0) value -= value % (limit / 1000 > 0 ? limit / 1000 : 1);  // zero groups
    return random() % 5 == 0 ? -value : value;
}

// Each number costs milliseconds through the grammars, so each language gets
// the values where number words change form (teens, tens, the French
// seventies and nineties, round hundreds, thousands and millions, the
// largest, negatives) and a seeded random sample of every length besides.
const std::int64_t gcEdgeValues[] = {
    0,    1,     2,     7,      10,     11,      12,      13,      15,         16,           17, 19, 20, 21, 22, 30, 31,
    70,   71,    77,    80,     81,     90,      91,      99,      100,        101,          111, 121, 200, 999, 1000,
    1001, 2000,  2100,  9999,   10000,  21000,   100000,  999999,  1000000,    1000001,      2000000, -1, -21,
    -1000000, 1000000000, 999999999999};

TEST(GrammarContentIcuWholeNumbers, ReadRandomValuesAsIcuSpellsThem) {
    // The fixed seed gives the same values on each run, so a failure can be repeated. One
    // generator serves all the languages in turn, so reordering gcLanguages, or adding a draw,
    // changes the values that later languages get.
    std::mt19937_64 random(6801);
    for (const auto& language : gcLanguages) {
        const GcIcuSpeller icu(language.code, nullptr);
        ASSERT_TRUE(icu.ok()) << language.code;
        // The edge values come first, and the sample is then filled up with 120 random ones.
        std::vector<std::int64_t> values(std::begin(gcEdgeValues), std::end(gcEdgeValues));
        while (values.size() < std::size(gcEdgeValues) + 120) values.push_back(gcRandomValue(random));
        int faults = 0;
        for (const std::int64_t value : values) {
            // English reads a lone 1000 to 2099 as a year, German and Hindi 1100
            // to 2099; ten Hindi digits from 6 on are a mobile number.
            if (std::string(language.code) == "en" && value >= 1000 && value <= 2099) continue;
            // Starting at 1100 keeps the edge values 1000 and 1001 in the German and Hindi
            // comparison, while 2000 is left out. Negative numbers fall outside all these ranges
            // and are still compared.
            if (std::string(language.code) == "de" && value >= 1100 && value <= 2099) continue;
            if (std::string(language.code) == "hi" && value >= 1100 && value <= 2099) continue;
            if (std::string(language.code) == "hi" && value >= 6000000000 && value <= 9999999999) continue;
            // Eleven Chinese digits from 1 on are a mobile number.
            if (std::string(language.code) == "zh" && value >= 10000000000 && value <= 19999999999) continue;
            const auto spoken = gcSpoken(std::to_string(value), language.code);
            // The counter moves only on a mismatch, because && stops early otherwise. The first
            // five mismatches are printed in full, and later ones just add to the total checked
            // after the loop.
            if (spoken != icu.whole(value) && ++faults <= 5) {
                ADD_FAILURE() << language.code << " " << value << ": " << spoken.value_or("(null)") << " / ICU "
                              << icu.whole(value);
            }
        }
        EXPECT_EQ(faults, 0) << language.code;
    }
}

TEST(GrammarContentIcuDecimalsOrdinals, ReadRandomDecimalsAsIcuSpellsThem) {
    std::mt19937_64 random(6802);
    for (const auto& language : gcLanguages) {
        const GcIcuSpeller icu(language.code, nullptr);
        int faults = 0;
        for (int i = 0; i < 50; ++i) {
            // The first two: no whole part and a one-digit fraction.
            const std::int64_t whole = i == 0 ? 0 : static_cast<std::int64_t>(random() % 1000000);
            // The fraction is drawn from 1 to 999 and written without leading zeros, so forms like
            // "0,05" do not arise here. They are covered by fixed rows such as "21,05".
            std::int64_t fraction = i == 1 ? 5 : 1 + static_cast<std::int64_t>(random() % 999);
            // A fraction of 120 becomes 121. Otherwise the grammar would be given a final zero
            // that the double cannot carry to ICU. The largest case, 990, becomes 991, so the
            // length stays the same.
            if (fraction % 10 == 0) ++fraction;  // ICU drops trailing zeros
            const std::string digits = std::to_string(fraction);
            const std::string written = std::to_string(whole) + language.decimalMark + digits;
            // For German with whole 21 and fraction 5, the grammar reads "21,5" while ICU gets
            // 21.5.
            const double value = std::stod(std::to_string(whole) + "." + digits);
            const auto spoken = gcSpoken(written, language.code);
            // Spanish and French readers say two digits after the mark as a number.
            const std::string code = language.code;
            // For "3,14" in Spanish the expected words are ICU's 3, then "coma", then ICU's 14 as
            // a cardinal: "tres coma catorce". Fractions of one or three digits still go through
            // icu.real.
            const bool two_as_number = (code == "es" || code == "fr") && digits.size() == 2;
            const std::string expected = two_as_number ? icu.whole(whole) + (code == "es" ? " coma " : " virgule ") + icu.whole(fraction)
                                                       : icu.real(value);
            if (spoken != expected && ++faults <= 5) {
                ADD_FAILURE() << language.code << " " << written << ": " << spoken.value_or("(null)") << " / ICU "
                              << expected;
            }
        }
        EXPECT_EQ(faults, 0) << language.code;
    }
}

TEST(GrammarContentIcuDecimalsOrdinals, ReadOrdinalsAsIcuSpellsThem) {
    // The largest value bounds the random draws and is itself tested. The rule set makes
    // GcIcuSpeller::whole return ordinals here instead of cardinals.
    struct OrdinalLanguage {
        const char* code;
        const char* ruleSet;
        std::int64_t largest;
    };
    const OrdinalLanguage languages[] = {
        {"en", "%spellout-ordinal", 999999999999}, {"fr", "%spellout-ordinal-masculine", 999},
        {"es", "%spellout-ordinal-masculine", 999}};
    std::mt19937_64 random(6803);
    for (const auto& language : languages) {
        const GcIcuSpeller icu(language.code, language.ruleSet);
        ASSERT_TRUE(icu.ok());
        std::vector<std::int64_t> values{1, 2, 3, 4, 10, 11, 12, 13, 21, 22, 23, 100, 101, 111, 112, 113, language.largest};
        while (values.size() < 80) {
            // Odd sizes draw up to 999 and even sizes up to the language's largest, so English
            // gets short ordinals as well as very long ones. For French and Spanish both bounds
            // are 999.
            const std::int64_t bound = std::min<std::int64_t>(language.largest, values.size() % 2 ? 999 : language.largest);
            // The remainder runs from 0 to bound - 1, so adding 1 keeps zero out and lets the
            // bound itself occur.
            values.push_back(1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(bound)));
        }
        int faults = 0;
        for (const std::int64_t value : values) {
            std::string suffix;
            const std::string code = language.code;
            if (code == "en") {
                const char* endings[] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};
                // The last two digits are tested before the last one: 112 leaves 12 and takes
                // "th", while 22 falls through to endings[2], "nd". The grammars leave a wrong
                // ending such as "22th" unread, so a slip here would show up as a mismatch.
                suffix = (value % 100 >= 11 && value % 100 <= 13) ? "th" : endings[value % 10];
            } else if (code == "fr") {
                // Only 1 itself takes "er"; 21 and 101 are written "21e" and "101e".
                suffix = value == 1 ? "er" : "e";
            } else {
                // This is the masculine sign º, in line with the masculine rule set chosen above.
                suffix = "\xC2\xBA";
            }
            const std::string written = std::to_string(value) + suffix;
            const auto spoken = gcSpoken(written, language.code);
            if (spoken != icu.whole(value) && ++faults <= 5) {
                ADD_FAILURE() << written << ": " << spoken.value_or("(null)") << " / ICU " << icu.whole(value);
            }
        }
        EXPECT_EQ(faults, 0) << language.code;
    }
}

TEST(GrammarContent, PostProcessingKeepsAnyText) {
    std::mt19937 random(6804);
    // Each piece is a whole character of one to four UTF-8 bytes, so any joining of them is valid
    // UTF-8. The draw below uses % 10, which has to match the number of pieces.
    const char* pieces[] = {"a", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "9", "\"", "}", "\xE0\xA4\x95", "\t"};
    for (const auto* post : {&en::POST, &hi::POST}) {
        const Grammar& grammar = post->get();
        for (int i = 0; i < 50; ++i) {
            std::string text;
            // At least one piece is added, so the empty text is not tried.
            for (int n = 1 + static_cast<int>(random() % 12); n > 0; --n) text += pieces[random() % 10];
            // Compares with the input itself: a changed byte fails, and so does an absent result.
            EXPECT_EQ(engine::apply(grammar, text), text);
        }
    }
}

}  // namespace
}  // namespace text_processing::fst
