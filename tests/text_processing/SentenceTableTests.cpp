// Whole everyday sentences through the C interface: the parsers are judged
// on running text, where a span they cannot read with confidence must stay
// as it was (no glued words, no swallowed full stops, no invented numbers).
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace text_processing {
namespace {

// Turns a result of the C interface into a value the tests can compare. The order matters: the
// text is copied first and the buffer then goes back through nemo_free_string, once for each
// non-null result. Null becomes an empty optional, which differs from an optional holding an empty
// string, so a refused input cannot pass as a blank one.
std::optional<std::string> sentence_table_take(char* result) {
    if (result == nullptr) return std::nullopt;
    std::string text(result);
    nemo_free_string(result);
    return text;
}

// Tells which function of the C interface a row is sent through. The three dictated ones take
// spoken words to written text and the other three take written text to words. The two expression
// ones hand over the text as one whole, while the rest read running text and look for parts to
// replace. A new value needs a case in both switches below: without it the row gets no result and
// its failure message has no name.
enum class Path { dictated, dictated_keeping_second, written, grammar, dictated_expression, written_expression };

// Keeps the table free of function pointers and options: a row names a path, and this function
// picks the call and its arguments. The input goes on unchanged, and the caller gets a copy it
// owns.
std::optional<std::string> sentence_table_run(Path path, const char* input) {
    switch (path) {
        case Path::dictated:
            // Context decides between readings of the same words. After "at", "ten to five" is ten
            // minutes before five, 04:50; in "five to ten minutes" two counts make the range 5 to
            // 10; in "it is ten to five" the words stay. A scale or unit said once serves both
            // ends of a range, so "two to three hundred" gives 200 to 300 and "ten to fifteen
            // dollars" gives $10 to $15. Digit strings are grouped by length: seven make 555-1234,
            // ten make 555-123-4567, and the five of a zip code stay together as 10001.
            return sentence_table_take(nemo_normalize_sentence(input));
        case Path::dictated_keeping_second:
            // The two zeros leave the digit-group reader off and the span length at its default;
            // the final 1 keeps a lone "second" in words. With it, "the second floor" stays where
            // the plain path writes 2nd, and "the second of May" stays where the plain path writes
            // 2 May. Other ordinals are not held back, so "the third of June" is still 3 June. Nor
            // is "second" inside a larger number: "twenty second" gives 22nd, because there it is
            // part of 22 and does not stand alone.
            return sentence_table_take(nemo_normalize_sentence_with_options(input, 0, 0, 1));
        case Path::written:
            // In slash dates the number above 12 shows which side is the day: 1/31 is read month
            // first as "january thirty first" and 31/1 day first as "the thirty first of january".
            // The same shape before a measure is a fraction, so "3/4 cup" is three quarters. Short
            // units depend on their neighbours too: "12in wide" is in inches, "20 in the room" is
            // not. Changing one of these rules means checking the rows that share its shape.
            return sentence_table_take(nemo_tn_normalize_sentence(input));
        case Path::grammar:
            // The "en" selects the English grammar. Its wording differs from the rule parsers in
            // places, which is why it has rows of its own: "Mrs." is Missus here and misses there,
            // and "7-9pm" ends in "p m" here and "PM" there. Position tells abbreviations apart,
            // so "Dr. Smith" is Doctor, "Oak Dr." is Drive and "The Dr. said" stays as written.
            // Tokens such as 2.0.1, 22th and COVID19 are left whole rather than read in part.
            return sentence_table_take(nemo_tn_fst(input, "en"));
        case Path::dictated_expression:
            // The text is taken as one expression, so "a hundred and five" must be read from end
            // to end as 100 + 5. "one to two" has no such reading and comes back as words.
            return sentence_table_take(nemo_normalize(input));
        case Path::written_expression:
            // Without a sentence around it a text gives fewer hints: "1/31" alone is the fraction
            // "one thirty first", but "on 1/31" is a date, since "on" calls for one. An
            // abbreviation alone is still expanded, "ext." to extension, and its full stop goes
            // with it.
            return sentence_table_take(nemo_tn_normalize(input));
    }
    // Each case above returns, so this is reached just for a value outside the enum. An empty
    // optional is unequal to every expected string, so such a row fails instead of passing unseen.
    return std::nullopt;
}

// Serves the failure messages. The names are string literals, which live as long as the program,
// so the bare pointer stays valid and nobody frees it.
const char* sentence_table_path_name(Path path) {
    switch (path) {
        case Path::dictated:
            return "dictated sentence";
        case Path::dictated_keeping_second:
            return "dictated sentence keeping a lone second";
        case Path::written:
            return "written sentence";
        case Path::grammar:
            return "grammar";
        case Path::dictated_expression:
            return "dictated expression";
        case Path::written_expression:
            return "written expression";
    }
    return "";
}

// One call and its exact answer. Rows are filled in by position, and input and expected have the
// same type, so the compiler cannot catch a swapped pair.
struct SentenceCase {
    Path path;
    // A zero-terminated UTF-8 text. Characters outside ASCII are given as byte escapes, and the
    // literal is broken where a hex digit follows: in "\xE2\x82\xAC" "5." the 5 would otherwise be
    // read into the escape as \xAC5, which does not fit in one char. "Tue\xE2\x80\x93Sun" needs no
    // break, as S is not a hex digit.
    const char* input;
    // The full answer, compared character for character: spaces as in "20 %", small letters as in
    // "january", and the sentence's own full stop. A row meant to stay untouched repeats its input
    // here, which also catches a reader that drops or joins words on the way. It may not be null,
    // because the test builds a std::string from it.
    const char* expected;
};

// Many rows work against each other: one shows a reading and a near twin shows where that reading
// must not happen. "she came in second place" becomes 2nd while "in the first place" stays; "at
// gate c nine" becomes C9 while "bus nine a day ago" keeps its "a" apart from the 9. A parser made
// more eager for one row can easily break its twin, so a new reading is best added with both kinds
// of row.
const SentenceCase SENTENCE_TABLE[] = {
    // Dictation: spoken forms written out, prose left alone.
    {Path::dictated, "please send the report to john at gmail dot com today",
     "please send the report to john@gmail.com today"},
    {Path::dictated, "email me at john at gmail dot com", "email me at john@gmail.com"},
    {Path::dictated, "his address is john dot smith at example dot com", "his address is john.smith@example.com"},
    {Path::dictated, "visit google dot com for details", "visit google.com for details"},
    {Path::dictated, "go to w w w dot example dot com now", "go to www.example.com now"},
    {Path::dictated, "meet me at the station", "meet me at the station"},
    {Path::dictated, "the ratio was one to two", "the ratio was one to two"},
    {Path::dictated, "wait a second", "wait a second"},
    {Path::dictated, "give me one second please", "give me one second please"},
    {Path::dictated, "she is one of the best", "she is one of the best"},
    {Path::dictated, "one day we will go", "one day we will go"},
    {Path::dictated, "my number is five five five one two three four", "my number is 555-1234"},
    {Path::dictated, "call five five five one two three four five six seven tomorrow", "call 555-123-4567 tomorrow"},
    {Path::dictated, "i have twenty one apples", "i have 21 apples"},
    {Path::dictated, "we need two hundred and fifty chairs", "we need 250 chairs"},
    {Path::dictated, "it costs five dollars today", "it costs $5 today"},
    {Path::dictated, "the box weighs five kilograms", "the box weighs 5 kg"},
    {Path::dictated, "add two thirds cup of flour", "add 2/3 cup of flour"},
    {Path::dictated, "the meeting is at ten to five", "the meeting is at 04:50"},
    {Path::dictated, "the dog ran to the park and back", "the dog ran to the park and back"},
    {Path::dictated, "the doctor has twenty one patients", "the doctor has 21 patients"},
    {Path::dictated, "Doctor Smith has twenty one patients", "Dr. Smith has 21 patients"},
    {Path::dictated, "the meeting is on march second", "the meeting is on march 2"},
    {Path::dictated, "she finished twenty first in the race", "she finished 21st in the race"},
    // Ordinals before a noun are written as numbers, and the day of a month
    // as a date; "second" as a length of time stays a word, and the option
    // keeps it a word.
    {Path::dictated, "my office is on the third floor", "my office is on the 3rd floor"},
    {Path::dictated, "we arrive on the second of May", "we arrive on 2 May"},
    {Path::dictated, "she came in second place again", "she came in 2nd place again"},
    {Path::dictated, "we live on the second floor", "we live on the 2nd floor"},
    {Path::dictated, "hold on a second please", "hold on a second please"},
    {Path::dictated, "this is the first time i have seen it", "this is the first time i have seen it"},
    {Path::dictated_keeping_second, "we live on the second floor", "we live on the second floor"},
    {Path::dictated_keeping_second, "we live on the third floor", "we live on the 3rd floor"},
    {Path::dictated_keeping_second, "wait a second", "wait a second"},
    {Path::dictated_keeping_second, "one second please", "one second please"},
    {Path::dictated_keeping_second, "she finished twenty second", "she finished 22nd"},
    {Path::dictated_keeping_second, "we arrive on the second of May", "we arrive on the second of May"},
    {Path::dictated_keeping_second, "we arrive on May second", "we arrive on May second"},
    {Path::dictated_keeping_second, "we leave on the third of June", "we leave on 3 June"},
    // Toll-free and spelled-out telephone numbers keep their groups.
    {Path::dictated, "call one eight hundred two two two three three four four", "call 1-800-222-3344"},
    {Path::dictated, "dial eight hundred five five five one two three four now", "dial 800-555-1234 now"},
    {Path::dictated, "call one eight zero zero two two two three three four four today",
     "call 1-800-222-3344 today"},
    {Path::dictated, "her number is two two two three three four four", "her number is 222-3344"},
    {Path::dictated, "call plus one two zero two five five five one two three four", "call +1 202-555-1234"},
    {Path::dictated, "we need eight hundred chairs", "we need 800 chairs"},
    // A range of hours before a.m. or p.m. is two numbers, not minutes to the hour.
    {Path::dictated, "we meet from nine to ten am", "we meet from 09:00 to 10:00 a.m."},
    {Path::dictated, "the shop is open from nine thirty to five p m", "the shop is open from 09:30 to 05:00 p.m."},
    {Path::dictated, "call me between two and three p m", "call me between 02:00 and 03:00 p.m."},
    {Path::dictated, "the bus leaves at ten to five p m", "the bus leaves at 04:50 p.m."},
    // Numbers after room, suite, flight, apartment and unit are numbers, not times.
    {Path::dictated, "she lives in apartment three oh five", "she lives in apartment 305"},
    {Path::dictated, "the meeting moved to room two oh one", "the meeting moved to room 201"},
    {Path::dictated, "our flight seven forty seven leaves at nine p m", "our flight 747 leaves at 09:00 p.m."},
    {Path::dictated, "the box is in unit four twelve", "the box is in unit 412"},
    // Clock times, the hour padded to two digits.
    {Path::dictated, "it is six forty five p m", "it is 06:45 p.m."},
    {Path::dictated, "the train leaves at nine a m", "the train leaves at 09:00 a.m."},
    {Path::dictated, "lunch is at half past twelve", "lunch is at 12:30"},
    // The address is the span around the last "at".
    {Path::dictated, "write to me at anna dot lee at example dot org", "write to me at anna.lee@example.org"},
    {Path::dictated, "send it to me at bob at example dot com please", "send it to me at bob@example.com please"},
    {Path::dictated, "we are at home dot com", "we are at home.com"},
    // Punctuation words used as words.
    {Path::dictated, "the grace period ends on friday", "the grace period ends on friday"},
    {Path::dictated, "he wrote a comma splice", "he wrote a comma splice"},
    {Path::dictated, "she used a dash of salt", "she used a dash of salt"},
    {Path::dictated, "the price is a big plus", "the price is a big plus"},
    // Percentages.
    {Path::dictated, "sales rose by twenty percent", "sales rose by 20 %"},
    {Path::dictated, "they offered a five point five percent raise", "they offered a 5.5 % raise"},
    {Path::dictated, "i am a hundred percent sure", "i am 100 % sure"},
    {Path::dictated, "prices rose a few percent", "prices rose a few percent"},
    // Two counts joined by "to" before what they count are a range; minutes
    // to the hour need a time around them.
    {Path::dictated, "it takes five to ten minutes", "it takes 5 to 10 minutes"},
    {Path::dictated, "we need ten to twenty chairs", "we need 10 to 20 chairs"},
    {Path::dictated, "about twenty to thirty percent of them agreed", "about 20 to 30 % of them agreed"},
    {Path::dictated, "add one to two cups of flour", "add 1 to 2 cups of flour"},
    {Path::dictated, "the walk is five to ten kilometers", "the walk is 5 to 10 km"},
    {Path::dictated, "we leave at ten to five tomorrow", "we leave at 04:50 tomorrow"},
    {Path::dictated, "the bus comes ten to five tomorrow", "the bus comes 04:50 tomorrow"},
    {Path::dictated, "wait until five to six", "wait until 05:55"},
    {Path::dictated, "it is ten to five", "it is ten to five"},
    {Path::dictated, "lunch is at twelve thirty", "lunch is at 12:30"},
    {Path::dictated, "we open until eleven fifteen tonight", "we open until 11:15 tonight"},
    {Path::dictated, "there were two to three hundred people", "there were 200 to 300 people"},
    {Path::dictated, "it costs ten to fifteen dollars", "it costs $10 to $15"},
    {Path::dictated, "we won two to one in the final", "we won two to one in the final"},
    // House numbers, codes and digit strings.
    {Path::dictated, "ship it to three fifteen elm street", "ship it to 315 elm street"},
    {Path::dictated, "she lives at twelve oak drive now", "she lives at 12 oak drive now"},
    {Path::dictated, "our office is on forty second street", "our office is on 42nd street"},
    {Path::dictated, "the zip code is one zero zero zero one", "the zip code is 10001"},
    {Path::dictated, "my pin is zero four five six", "my pin is 0456"},
    {Path::dictated, "board at gate c nine", "board at gate C9"},
    {Path::dictated, "i am in seat fourteen a", "i am in seat 14A"},
    {Path::dictated, "we sit in row b twelve tonight", "we sit in row B12 tonight"},
    // Ordinal words in set phrases stay words; a lone second is 2nd unless
    // it is a length of time or the option keeps it.
    {Path::dictated, "why did you go in the first place", "why did you go in the first place"},
    {Path::dictated, "it was love at first sight", "it was love at first sight"},
    {Path::dictated, "we bought a second hand car", "we bought a second hand car"},
    {Path::dictated, "first of all we eat", "first of all we eat"},
    {Path::dictated, "she took first place", "she took 1st place"},
    {Path::dictated, "she finished second", "she finished 2nd"},
    {Path::dictated, "second, we eat", "second, we eat"},
    {Path::dictated, "it is a one way street", "it is a one way street"},
    {Path::dictated, "we took bus nine a day ago", "we took bus 9 a day ago"},
    {Path::dictated, "he came in second again", "he came in 2nd again"},
    {Path::dictated, "i will be there in a second", "i will be there in a second"},
    {Path::dictated, "every second counts", "every second counts"},
    {Path::dictated, "give it a second chance", "give it a second chance"},
    {Path::dictated, "they rent a second floor flat", "they rent a 2nd floor flat"},
    {Path::dictated_keeping_second, "she finished second", "she finished second"},
    // Money read whole, an address starting at its prefix, a quarter with the words said around it.
    {Path::dictated, "the rent is one thousand two hundred dollars a month", "the rent is $1200 a month"},
    {Path::dictated, "visit w w w dot example dot com for details", "visit www.example.com for details"},
    {Path::dictated, "please visit example dot com today", "please visit example.com today"},
    {Path::dictated, "results come in the second quarter of twenty twenty five",
     "results come in the Q2 2025"},
    {Path::dictated_expression, "a hundred and five", "105"},
    {Path::dictated_expression, "one to two", "one to two"},

    // Written text read aloud by the rule parsers.
    {Path::written, "There were 20 in the room.", "There were twenty in the room."},
    {Path::written, "The board is 12in wide.", "The board is twelve inches wide."},
    {Path::written, "Call (555) 123-4567.", "Call five five five, one two three, four five six seven."},
    {Path::written, "Call me at 555-1234.", "Call me at five five five, one two three four."},
    {Path::written, "The IP is 192.168.0.1.", "The IP is one nine two dot one six eight dot zero dot one."},
    {Path::written, "Prices held from 1990-2000.", "Prices held from nineteen ninety to two thousand."},
    {Path::written, "That is $5.", "That is five dollars."},
    {Path::written, "Sales rose 5% last year.", "Sales rose five percent last year."},
    {Path::written, "It is 5 km away.", "It is five kilometers away."},
    {Path::written, "She finished 1st in the race.", "She finished first in the race."},
    {Path::written, "We ordered 3 pizzas.", "We ordered three pizzas."},
    {Path::written, "Hello, how are you?", "Hello, how are you?"},
    {Path::written, "The quick brown fox jumps over the lazy dog.", "The quick brown fox jumps over the lazy dog."},
    {Path::written_expression, "555-1234", "five five five, one two three four"},
    {Path::written, "Mr. Brown and Mrs. Green met Ms. White.", "mister Brown and misses Green met miz White."},
    {Path::written, "We toured St. Louis in May.", "We toured saint Louis in May."},
    {Path::written, "The party is 7-9pm on Friday.", "The party is seven to nine PM on Friday."},
    // Slash dates need a word that makes them dates; 50/50 and 24/7 are idioms.
    {Path::written, "We meet on 1/31 at noon.", "We meet on january thirty first at noon."},
    {Path::written, "Rent is due by 31/1 this year.", "Rent is due by the thirty first of january this year."},
    {Path::written, "The sale ends Fri 3/14.", "The sale ends Friday march fourteenth."},
    {Path::written, "Pay by 31/01/2026 please.", "Pay by the thirty first of january twenty twenty six please."},
    {Path::written, "It is a 50/50 chance.", "It is a fifty fifty chance."},
    {Path::written, "Add 3/4 cup and 1/2 tsp of salt.", "Add three quarters cup and one half teaspoon of salt."},
    {Path::written, "About 2/3 of them came.", "About two thirds of them came."},
    {Path::written, "Prices rose by 1/4 last year.", "Prices rose by one quarter last year."},
    {Path::written, "Cut it from 3/4 to 1/2 cup.", "Cut it from three quarters to one half cup."},
    // Measures, scales, day ranges and the abbreviations of everyday documents.
    {Path::written, "He is 5 ft 10 in tall.", "He is five feet ten inches tall."},
    {Path::written, "He is 6 ft. tall.", "He is six feet tall."},
    {Path::written, "Net weight 16 oz., price $4.99.", "Net weight sixteen ounces, price four dollars ninety nine cents."},
    {Path::written, "There were 20 in the room.", "There were twenty in the room."},
    {Path::written, "They raised 1.5M in May and 3.4bn by June.",
     "They raised one point five million in May and three point four billion by June."},
    {Path::written, "Views passed 2.4M today.", "Views passed two point four million today."},
    {Path::written, "3M makes tape.", "three M makes tape."},
    {Path::written, "It was 15 in. long.", "It was fifteen inches long."},
    {Path::written, "Use a 2B pencil.", "Use a two B pencil."},
    {Path::written, "Open Tue\xE2\x80\x93Sun, closed Mon.", "Open Tuesday to Sunday, closed Monday."},
    {Path::written, "Call ext. 23 for help.", "Call extension twenty three for help."},
    {Path::written, "Price incl. tax, approx. 5 mins away.", "Price including tax, approximately five minutes away."},
    {Path::written, "Your appt. with the dept. head is at 3.",
     "Your appointment with the department head is at three."},
    {Path::written, "Add 2 tbsp oil and 1 tsp salt, bake 2 hrs.",
     "Add two tablespoons oil and one teaspoon salt, bake two hours."},
    {Path::written, "Order No. 5 or #6 today.", "Order number five or number six today."},
    {Path::written, "Sen. Smith met Gov. Brown.", "senator Smith met governor Brown."},
    {Path::written, "The flat is 85 m\xC2\xB2 in all.", "The flat is eighty five square meters in all."},
    {Path::written, "The box is 40x30 cm.", "The box is forty by thirty centimeters."},
    // A Roman numeral counts only after a name or a heading word.
    {Path::written, "Henry VIII and Louis XIV ruled.", "Henry the Eighth and Louis the Fourteenth ruled."},
    {Path::written, "Read Section IV before World War II.", "Read Section four before World War two."},
    {Path::written, "Give IV fluids now.", "Give IV fluids now."},
    {Path::written, "The IV line is in.", "The IV line is in."},
    {Path::written_expression, "1.5M", "one point five million"},
    {Path::written_expression, "Tue\xE2\x80\x93Sun", "Tuesday to Sunday"},
    {Path::written_expression, "5 ft 10 in", "five feet ten inches"},
    {Path::written_expression, "on 1/31", "on january thirty first"},
    {Path::written_expression, "1/31", "one thirty first"},
    {Path::written_expression, "50/50", "fifty fifty"},
    {Path::written_expression, "#5", "number five"},
    {Path::written_expression, "ext.", "extension"},
    {Path::written_expression, "Mrs.", "misses"},

    // Written text read aloud by the English grammar.
    {Path::grammar, "Call me at 555-1234.", "Call me at five five five, one two three four."},
    {Path::grammar, "1-800-555-1234", "one eight hundred, five five five, one two three four"},
    {Path::grammar, "Call (555) 123-4567 now.", "Call five five five, one two three, four five six seven now."},
    {Path::grammar, "Call 555-123-4567.", "Call five five five, one two three, four five six seven."},
    {Path::grammar, "Dial +1 (555) 123-4567.", "Dial plus one, five five five, one two three, four five six seven."},
    {Path::grammar, "Meet me at 10:30.", "Meet me at ten thirty."},
    {Path::grammar, "The train leaves at 9:05 tomorrow.", "The train leaves at nine oh five tomorrow."},
    {Path::grammar, "COVID19 cases rose 5% to 1,234 in 2021.",
     "COVID19 cases rose five percent to one thousand two hundred thirty four in twenty twenty one."},
    {Path::grammar, "Version 2.0.1 shipped with 3 fixes.", "Version 2.0.1 shipped with three fixes."},
    {Path::grammar, "5G use grew 10% in 2020.", "5G use grew ten percent in twenty twenty."},
    {Path::grammar, "Q4 sales hit $5 million.", "Q four sales hit five million dollars."},
    {Path::grammar, "The 22th item costs \xE2\x82\xAC" "5.", "The 22th item costs five euros."},
    {Path::grammar, "It costs $3.50.", "It costs three dollars fifty cents."},
    {Path::grammar, "Dr. Smith lives at 221 Baker St.", "Doctor Smith lives at two hundred twenty one Baker Street."},
    {Path::grammar, "We met on St. Patrick's Day.", "We met on Saint Patrick's Day."},
    {Path::grammar, "Turn left at 12 Oak Dr. after the bridge.", "Turn left at twelve Oak Drive after the bridge."},
    {Path::grammar, "The Dr. said no.", "The Dr. said no."},
    {Path::grammar, "St. Louis is on the river.", "Saint Louis is on the river."},
    {Path::grammar, "The debt passed 1,000,000,000,000 dollars.", "The debt passed one trillion dollars."},
    {Path::grammar, "It holds 999999999999999 bytes.",
     "It holds nine hundred ninety nine trillion nine hundred ninety nine billion nine hundred ninety nine million "
     "nine hundred ninety nine thousand nine hundred ninety nine bytes."},
    {Path::grammar, "Nothing to read here.", "Nothing to read here."},
    {Path::grammar, "Mr. Brown and Mrs. Green met Ms. White.", "Mister Brown and Missus Green met Miz White."},
    {Path::grammar, "Dinner is at 7pm tonight.", "Dinner is at seven p m tonight."},
    {Path::grammar, "Doors open at 9 a.m. sharp.", "Doors open at nine a m sharp."},
    {Path::grammar, "Open 9am-5pm daily.", "Open nine a m to five p m daily."},
    {Path::grammar, "The party is 7-9pm on Friday.", "The party is seven to nine p m on Friday."},
};

// One test walks the whole table, so rows need no names of their own. The answers hold for the
// library without custom rules: this test neither adds nor clears them, and a rule for a phrase in
// a sentence would change what comes back.
TEST(SentenceTable, EverydaySentencesReadAsAReaderExpects) {
    for (const SentenceCase& c : SENTENCE_TABLE) {
        // EXPECT, not ASSERT, lets the loop go on after a mismatch, so one run shows which rows a
        // change has broken. The left side is an optional, and an empty one equals no string, so a
        // null result counts as a failure. The path name and the input go into the message because
        // the table gives a row no number.
        EXPECT_EQ(sentence_table_run(c.path, c.input), std::string(c.expected))
            << sentence_table_path_name(c.path) << ": " << c.input;
    }
}

// A row without a path, since the one expected string has to hold for the rule parsers and for the
// grammar. A sentence belongs here when the two agree to the letter; where they differ, as with
// "Mr." read mister by one and Mister by the other, it takes two rows in SENTENCE_TABLE with a
// path on each.
struct BothWrittenPathsCase {
    // The same reading is tried in more than one shape: ranges come with a hyphen and with an en
    // dash, streets with "St." and with "St". A full stop after a short form needs care: in "Tue.
    // at noon" it belongs to the abbreviation and goes, in "Tue. The rest" it also ends the
    // sentence and stays.
    const char* input;
    // Some answers are more than a word for each sign. "USD 1,200" moves the currency behind the
    // amount, "$5-$10" says dollars at both ends, "2 1/2" becomes "two and a half", and the 0 in
    // 6'0" is left out, giving "six foot". Spaces between the groups of a telephone number become
    // commas, so the groups are heard apart.
    const char* expected;
};

// Written text that the rule parsers and the English grammar read alike:
// ranges, fractions, abbreviations, money with codes and rates, units,
// international numbers and regnal numerals.
const BothWrittenPathsCase BOTH_WRITTEN_PATHS_TABLE[] = {
    {"The trip takes 4-6 days.", "The trip takes four to six days."},
    {"He served from 2010\xE2\x80\x93" "2014 in office.", "He served from twenty ten to twenty fourteen in office."},
    {"Pages 10\xE2\x80\x93" "20 are missing.", "Pages ten to twenty are missing."},
    {"Tickets cost $5-$10 each.", "Tickets cost five dollars to ten dollars each."},
    {"The walk is 5-10 km long.", "The walk is five to ten kilometers long."},
    {"We talked from 10:00-11:00 today.", "We talked from ten o'clock to eleven o'clock today."},
    {"Add 3/4 cup of sugar.", "Add three quarters cup of sugar."},
    {"Mix in 1/2 cup of milk.", "Mix in one half cup of milk."},
    {"Mix 2 1/2 cups of flour.", "Mix two and a half cups of flour."},
    {"The store is open 24/7 all year.", "The store is open twenty four seven all year."},
    {"She lives in Apt. 12 on Fifth Ave. now.", "She lives in apartment twelve on Fifth Avenue now."},
    {"The parade goes down Fifth Ave.", "The parade goes down Fifth Avenue."},
    {"The class is on Tue. at noon.", "The class is on Tuesday at noon."},
    {"We open Mon. to Fri. and close on Sun.", "We open Monday to Friday and close on Sunday."},
    {"We met on Tue. The rest is history.", "We met on Tuesday. The rest is history."},
    {"Bring pens, paper, etc. The rest we have.", "Bring pens, paper, et cetera. The rest we have."},
    {"They live on Elm St.", "They live on Elm Street."},
    {"They live on Elm St near the park.", "They live on Elm Street near the park."},
    {"Meet me on Elm St. Then we walk.", "Meet me on Elm Street. Then we walk."},
    {"He said \"go to Elm St.\"", "He said \"go to Elm Street.\""},
    {"The shop is on Main St. near the bank.", "The shop is on Main Street near the bank."},
    {"Our office is at 12 Oak Dr. after the bridge.", "Our office is at twelve Oak Drive after the bridge."},
    {"The fee is USD 1,200 per year.", "The fee is one thousand two hundred dollars per year."},
    {"He paid 200 GBP for it.", "He paid two hundred pounds for it."},
    {"Rent is $1,800/month here.", "Rent is one thousand eight hundred dollars per month here."},
    {"The sitter asks $25/hr for two kids.", "The sitter asks twenty five dollars per hour for two kids."},
    {"The tour is $50/person and 30 EUR for kids.", "The tour is fifty dollars per person and thirty euros for kids."},
    {"He is 5'11\" tall.", "He is five foot eleven tall."},
    {"He is 6'0\" and she is 5'4\".", "He is six foot and she is five foot four."},
    {"She ran 400m in under a minute.", "She ran four hundred meters in under a minute."},
    {"The line gives 100 Mbps at peak.", "The line gives one hundred megabits per second at peak."},
    {"Call +44 20 7946 0958 today.", "Call plus four four, two zero, seven nine four six, zero nine five eight today."},
    {"In London call 020 7946 0958.", "In London call zero two zero, seven nine four six, zero nine five eight."},
    {"Sales hit USD 2.5 million.", "Sales hit two point five million dollars."},
    {"Henry VIII had six wives.", "Henry the Eighth had six wives."},
    {"Elizabeth II was crowned in 1953.", "Elizabeth the Second was crowned in nineteen fifty three."},
    {"Pope John XXIII died in 1963.", "Pope John the Twenty Third died in nineteen sixty three."},
    {"Read Chapter IV tonight.", "Read Chapter four tonight."},
    {"World War II ended in 1945.", "World War two ended in nineteen forty five."},
    {"We watched Episode IV after Apollo XI landed.", "We watched Episode four after Apollo eleven landed."},
    {"I think I can, so I will.", "I think I can, so I will."},
    {"We met in Washington DC last year.", "We met in Washington DC last year."},
    {"Call me at 555-1234.", "Call me at five five five, one two three four."},
    {"The car goes 0-60 in 4 seconds.", "The car goes zero to sixty in four seconds."},
};

// Runs each row twice, once on each written path, so the two readers are held to one wording for
// everyday text. A change to either that alters a shared reading fails here even if its own rows
// in the first table still pass.
TEST(SentenceTable, WrittenTextReadsAlikeOnBothWrittenPaths) {
    for (const BothWrittenPathsCase& c : BOTH_WRITTEN_PATHS_TABLE) {
        // The two checks stand apart so that the second runs even when the first fails, and the
        // words at the front of each message tell which reader gave the wrong answer. Comparing
        // both with the table, and not with each other, keeps a mistake made by both from passing.
        EXPECT_EQ(sentence_table_run(Path::written, c.input), std::string(c.expected)) << "written sentence: " << c.input;
        EXPECT_EQ(sentence_table_run(Path::grammar, c.input), std::string(c.expected)) << "grammar: " << c.input;
    }
}

}  // namespace
}  // namespace text_processing
