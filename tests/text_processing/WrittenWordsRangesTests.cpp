/*
 * Checks the readers for Roman numerals, equations, ranges, fixed abbreviations, number signs and
 * tokens that mix letters with symbols or digits. One checker runs their tables, taking the parser
 * as a function pointer. Many rows are refusals, because these readers work on short, ambiguous
 * text and must leave ordinary words alone. One test calls the abbreviation reader from several
 * threads at once, since its table is shared.
 */
#include "text_processing/tn/en/cardinal.h"
#include "text_processing/tn/en/math.h"
#include "text_processing/tn/en/range.h"
#include "text_processing/tn/en/roman.h"
#include "text_processing/tn/en/whitelist.h"
#include "text_processing/tn/en/word.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace text_processing::tn::en {
namespace {

// The pointers refer to literals, so the initializer lists can be built and passed without any
// cleanup.
struct WordsRangesCase {
    const char* written;
    const char* spoken;  // nullptr: the parser gives nothing
};

// Accepts any function with this exact signature, which lets six readers share the same pass and
// fail rules.
void words_ranges_check(std::optional<std::string> (*parse)(std::string_view),
                        std::initializer_list<WordsRangesCase> cases) {
    for (const WordsRangesCase& c : cases) {
        const auto result = parse(c.written);
        if (c.spoken == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.written << " read as " << result.value_or("");
        } else {
            // A missing result is replaced by a marker that no table expects, so it is reported as
            // a mismatch.
            EXPECT_EQ(result.value_or("<nothing>"), c.spoken) << c.written;
        }
    }
}

// Heading words give a cardinal and keep their own case, while names give "the" and an ordinal.
// After a name the rules are stricter: a lone V, the irregular IIII and the large XLII are
// refused. After a heading irregular forms are summed, with smaller symbols before a larger one
// taken away: IIX is 10 - 1 - 1 = 8 and IM is 1000 - 1 = 999.
TEST(WrittenRoman, HeadingsReadCardinalsAndNamesOrdinals) {
    words_ranges_check(roman::parse, {
        {"Chapter IV", "Chapter four"},
        {"part ii", "part two"},
        {"SECTION xii", "SECTION twelve"},
        {"Chapter V", "Chapter five"},
        {"Part IIII", "Part four"},
        {"article IIX", "article eight"},
        {"class IM", "class nine hundred ninety nine"},
        {"Henry VIII", "Henry the Eighth"},
        {"Louis XIV", "Louis the Fourteenth"},
        {"Henry V", nullptr},
        {"John XXIII", "John the Twenty Third"},
        {"War II", "War two"},
        {"Washington DC", nullptr},
        {"Henry XLII", nullptr},
        {"Henry IIII", nullptr},
        {"World War II", nullptr},
        {"Mr. XI", nullptr},
        {"A II", nullptr},
        {"Chapter 4", nullptr},
        {"Chapter IV.", nullptr},
        {"Chapter", nullptr},
        {"Chapter  ", nullptr},
        // A capitalised word that names no one is no name: the numeral is an abbreviation.
        {"Give IV", nullptr},
        {"The XI", nullptr},
        {"Rocky IV", "Rocky the Fourth"},
    });
}

// Roman numerals have no length limit.
TEST(WrittenRoman, LongNumeralsAreSummed) {
    // A thousand symbols worth 1000 each add up to exactly one million.
    const std::string large = "Chapter " + std::string(1000, 'M');
    EXPECT_EQ(roman::parse(large), "Chapter one million");
}

// An equals sign is required, so "2+2" gives nothing. Each operand is a whole number or a letter:
// "2x", decimals and the accented letter are refused. Numbers are read by value, so 007 becomes
// "seven", and one past the signed 64-bit maximum is refused.
TEST(WrittenMath, EquationsOfWholeNumbersAndLetters) {
    words_ranges_check(math::parse, {
        {"2+2=4", "two plus two equals four"},
        {"x = 5", "x equals five"},
        {"10 / 2 = 5", "ten divided by two equals five"},
        {"3*4=12", "three times four equals twelve"},
        {"a-b=c", "a minus b equals c"},
        {"x = -5", "x equals minus five"},
        {"007=7", "seven equals seven"},
        {"2x=4", nullptr},
        {"1.5+1=2.5", nullptr},
        {"2+2", nullptr},
        {"x = \xC3\xA9", nullptr},
        {"x = 9223372036854775808", nullptr},
    });
}

// What is written only on the second side can serve both: "5-10 km" and "7-9pm" read, but "13-9pm"
// does not, as 13 is no twelve-hour time. A currency sign is not shared in this way, so "$5-10"
// and "5-$10" are refused. A short second year or decade, as in "1990-95", is read as written and
// not expanded.
TEST(WrittenRange, MidSumProductAndDashSteps) {
    words_ranges_check(range::parse, {
        {"1-5", "one to five"},
        {"10-20", "ten to twenty"},
        {"3x4", "three x four"},
        {"2+3", "two plus three"},
        {"$5-$10", "five dollars to ten dollars"},
        {"10am-2pm", "ten AM to two PM"},
        {"10:00-11:00", "ten o'clock to eleven o'clock"},
        {"5-10 km", "five to ten kilometers"},
        {"1960s-70s", "nineteen sixties to seventies"},
        {"1990-95", "nineteen ninety to ninety five"},
        {"2020-2024", "twenty twenty to twenty twenty four"},
        {"1920x1080", "one thousand nine hundred and twenty x one thousand eighty"},
        {"10000-20000", "one zero zero zero zero to two zero zero zero zero"},
        {"2010\xE2\x80\x93" "2014", "twenty ten to twenty fourteen"},
        {"4\xE2\x80\x93" "6", "four to six"},
        {"7-9pm", "seven to nine PM"},
        {"13-9pm", nullptr},
        {"mid-2020", "mid twenty twenty"},
        {"mid-March 5", "mid march fifth"},
        {"mid-afternoon", nullptr},
        {"-5", nullptr},
        {"1-2-3", nullptr},
        {"1+a", nullptr},
        {"5-$10", nullptr},
        {"$5-10", nullptr},
        {"1985s-1990s", nullptr},
        {"a-b", nullptr},
        {"5", nullptr},
        // Days of the week, as a timetable abbreviates them.
        {"Tue\xE2\x80\x93Sun", "Tuesday to Sunday"},
        {"Mon.-Fri.", "Monday to Friday"},
        {"Thurs-Saturday", "Thursday to Saturday"},
        {"Mon-Foo", nullptr},
        {"Sunday-", nullptr},
    });
}

// Entries match by exact case and punctuation once outer blanks are trimmed. "Sun" without a dot
// is refused because it is also a plain word. Initials need at least two single capitals parted by
// dots, so "U.S" reads while "A." and "U.SA." do not.
TEST(WrittenWhitelist, AbbreviationsAndInitials) {
    words_ranges_check(whitelist::parse, {
        {"Dr.", "doctor"},
        {"Mrs", "misses"},
        {"Ms.", "miz"},
        {"Tue.", "Tuesday"},
        {"Apt.", "apartment"},
        {"Sun", nullptr},
        {"e.g.", "for example"},
        {"401(k)", "four oh one k"},
        {"tv", "TV"},
        {" etc. ", "et cetera"},
        {"U.S.A.", "USA"},
        {"J. R. R.", "JRR"},
        {"U.S", "US"},
        {"dr.", nullptr},
        {"TV", nullptr},
        {"A.", nullptr},
        {"u.s.", nullptr},
        {"U.SA.", nullptr},
        {"USA", nullptr},
    });
    // Pins the table size, so adding or removing an entry means changing this number too.
    EXPECT_EQ(whitelist::WHITELIST().size(), 86u);
}

// The dot is part of the key, so "ext" alone is refused. "50/50" is a fixed idiom, and its
// neighbour "50/51" shows that fractions in general are not read here.
TEST(WrittenWhitelist, EverydayAbbreviationsAndIdioms) {
    words_ranges_check(whitelist::parse, {
        {"incl.", "including"},
        {"Approx.", "approximately"},
        {"appt.", "appointment"},
        {"dept.", "department"},
        {"ext.", "extension"},
        {"Sen.", "senator"},
        {"Rep.", "representative"},
        {"50/50", "fifty fifty"},
        {"ext", nullptr},
        {"50/51", nullptr},
    });
}

// Digits must follow the sign directly. This is a separate reading from the word parser, which
// turns "#1" into "hash one".
TEST(WrittenCardinal, NumberSignBeforeANumber) {
    words_ranges_check(cardinal::parse_number_sign, {
        {"#5", "number five"},
        {"#1,000", "number one thousand"},
        {"#", nullptr},
        {"#-5", nullptr},
        {"#a5", nullptr},
        {"5#", nullptr},
    });
}

TEST(WrittenWhitelist, TableIsBuiltOnceForConcurrentFirstUse) {
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes to its own element and the vector
    // never reallocates beneath them.
    std::vector<std::string> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&results, i] { results[i] = whitelist::parse("Prof.").value_or(""); });
    }
    // Joining comes before the results are read, and it must happen anyway: destroying a joinable
    // std::thread ends the program.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "professor");
}

// Digits in a mixed token are spelled singly, so 123 is "one two three" and the zeros of a007 are
// kept. Known symbols become words set off by spaces. Lower-case "mp3" reads, but "ABC123" and the
// digit-first "3D" are refused, as are plain words, plain numbers and text with an inner space. An
// accented letter also refuses the token.
TEST(WrittenWord, SymbolsAndMixedTokens) {
    words_ranges_check(word::parse, {
        {"AT&T", "AT and T"},
        {"C#", "C hash"},
        {"I/O", "I slash O"},
        {"#1", "hash one"},
        {"mp3", "mp three"},
        {"abc123", "abc one two three"},
        {"x^2", "x circumflex two"},
        {"\xC2\xA9" "2024", "copyright two zero two four"},
        {"a007", "a zero zero seven"},
        {"##", "hash hash"},
        {"%", "percent"},
        {"Brand\xE2\x84\xA2", "Brand trademark"},
        {"3D", nullptr},
        {"ABC123", nullptr},
        {"e-mail", nullptr},
        {"and/or", nullptr},
        {"AND/OR", nullptr},
        {"abc", nullptr},
        {"123", nullptr},
        {"a b#", nullptr},
        {"caf\xC3\xA9" "1", nullptr},
        {"", nullptr},
    });
}

}  // namespace
}  // namespace text_processing::tn::en
