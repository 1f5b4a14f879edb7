// Everyday English sentences (e-mails, notes, recipes, travel, addresses,
// money) with the readings a native reader expects, written down before the
// normaliser read them: written text through the written sentence path,
// dictation through the dictated sentence path with its default options.
// " || " separates readings that are all acceptable; runs of whitespace
// compare as one space. Rows the normaliser still reads wrongly are listed
// as known wrong and checked to stay wrong, so the table shows the truth and
// a row that starts to pass is moved over.
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing {
namespace {

// One table row: an id, the text handed to the normaliser and the readings accepted for it. Rows
// are filled by position and all three fields have the same type, so an input and a reading
// written in the wrong order still compile and show up only as a failing test. The pointers refer
// to string literals, which live as long as the program, so nothing here owns or frees memory.
struct HeldOutRow {
    // Printed with each failure and used as the key into the known-wrong sets. Ids should stay
    // unique across a table: if two rows shared one, a single entry in the set would mark both as
    // expected to fail.
    const char* id;
    // Passed to the normaliser exactly as written, as a null-terminated string. Only the output
    // and the accepted readings have their whitespace folded, never this text.
    const char* input;
    // Each alternative is a whole sentence, not just the part that varies, because the output is
    // compared with complete readings. Two independent choices therefore need all their
    // combinations: fw-15 has two spellings of the title, three ways to say the pence and two
    // spellings of the month, so it lists 2 x 3 x 2 = 12 sentences. Letter case and punctuation
    // count. The pointer must not be null, since it is turned into a string_view.
    const char* readings;
};

// Written text to spoken words. Case is part of the expectation, so w-01 accepts "march fifth"
// with a small m and nothing else, while w-07 accepts both "doctor Patel" and "Doctor Patel"
// because both are listed. A new row should list a variant only if a reader would really accept
// it, as each extra alternative loosens the check.
const HeldOutRow WRITTEN_ROWS[] = {
    {"w-01", "The meeting is on March 5, 2024 at 10:30 am.",
     "The meeting is on march fifth, twenty twenty four at ten thirty AM."},
    {"w-02", "Your total comes to $1,234.56, payable by 25/12/2024.",
     "Your total comes to one thousand two hundred and thirty four dollars fifty six cents, payable by the twenty fifth of december twenty twenty four."},
    {"w-03", "Preheat the oven to 180°C and bake for 25 minutes.",
     "Preheat the oven to one hundred and eighty degrees Celsius and bake for twenty five minutes."},
    {"w-04", "Add 250 g flour, 1/2 tsp salt and 2 eggs.",
     "Add two hundred and fifty grams flour, one half teaspoon salt and two eggs. || Add two hundred and fifty grams flour, half a teaspoon salt and two eggs. || Add two hundred and fifty grams flour, a half teaspoon salt and two eggs."},
    {"w-05", "Call us on +44 20 7946 0958 between 9am and 5pm.",
     "Call us on plus four four, two zero, seven nine four six, zero nine five eight between nine AM and five PM."},
    {"w-06", "Flight BA287 departs from Gate 14 at 07:45.",
     "Flight BA two eight seven departs from Gate fourteen at seven forty five. || Flight BA two eighty seven departs from Gate fourteen at seven forty five. || Flight BA two eight seven departs from Gate fourteen at oh seven forty five."},
    {"w-07", "Dr. Patel can see you on Tuesday at 3:15 pm.",
     "doctor Patel can see you on Tuesday at three fifteen PM. || Doctor Patel can see you on Tuesday at three fifteen PM."},
    {"w-08", "Mrs. Green paid £45.99 for the two tickets.",
     "misses Green paid forty five pounds ninety nine pence for the two tickets. || Misses Green paid forty five pounds ninety nine pence for the two tickets."},
    {"w-09", "The flat is 85 m² and costs €1,200/mo.",
     "The flat is eighty five square meters and costs one thousand two hundred euros per month. || The flat is eighty five square metres and costs one thousand two hundred euros per month."},
    {"w-10", "We drove 350 km in just over 4 hours.",
     "We drove three hundred and fifty kilometers in just over four hours. || We drove three hundred and fifty kilometres in just over four hours."},
    {"w-11", "The 3rd floor meeting room seats 12 people.",
     "The third floor meeting room seats twelve people."},
    {"w-12", "Please reply to jane.doe@example.com by Friday.",
     "Please reply to jane dot doe at example dot com by Friday."},
    {"w-13", "Tickets are available at www.cityzoo.org/tickets.",
     "Tickets are available at WWW dot cityzoo dot org slash tickets. || Tickets are available at WWW dot city zoo dot org slash tickets. || Tickets are available at w w w dot city zoo dot org slash tickets."},
    {"w-14", "The store opens at 9:00 and closes at 17:30.",
     "The store opens at nine o'clock and closes at seventeen thirty. || The store opens at nine and closes at seventeen thirty."},
    {"w-15", "Ship to 1600 Elm St, Austin, TX 78701.",
     "Ship to sixteen hundred Elm Street, Austin, Texas seven eight seven zero one."},
    {"w-16", "Your appointment is confirmed for 2024-06-14 at 11:20.",
     "Your appointment is confirmed for june fourteenth twenty twenty four at eleven twenty."},
    {"w-17", "Sale: 30% off all items until Sunday!",
     "Sale: thirty percent off all items until Sunday!"},
    {"w-18", "I was born in 1987 and moved to London in the 90s.",
     "I was born in nineteen eighty seven and moved to London in the nineties."},
    {"w-19", "Invoice No. 4471 is now 14 days overdue.",
     "Invoice number four four seven one is now fourteen days overdue. || Invoice number forty four seventy one is now fourteen days overdue. || Invoice number four thousand four hundred and seventy one is now fourteen days overdue."},
    {"w-20", "It's about 72°F outside, so bring a light jacket.",
     "It's about seventy two degrees Fahrenheit outside, so bring a light jacket."},
    {"w-21", "The box weighs 2.5 kg and measures 40x30 cm.",
     "The box weighs two point five kilograms and measures forty by thirty centimeters. || The box weighs two point five kilograms and measures forty by thirty centimetres. || The box weighs two point five kilograms and measures forty x thirty centimeters."},
    {"w-22", "The city approved a $3 billion budget for 2025.",
     "The city approved a three billion dollar budget for twenty twenty five. || The city approved a three billion dollars budget for twenty twenty five."},
    {"w-23", "Take 2 tablets every 6 hours, max 8 per day.",
     "Take two tablets every six hours, max eight per day. || Take two tablets every six hours, maximum eight per day."},
    {"w-24", "The train leaves at 6:05 p.m. from platform 9.",
     "The train leaves at six oh five PM from platform nine."},
    {"w-25", "Rent is $1,450/mo, utilities included.",
     "Rent is one thousand four hundred and fifty dollars per month, utilities included."},
    {"w-26", "Our office is at 221 Baker St., London.",
     "Our office is at two twenty one Baker Street, London. || Our office is at two hundred and twenty one Baker Street, London."},
    {"w-27", "The conference runs 9am-5pm on 12 September.",
     "The conference runs nine AM to five PM on the twelfth of september."},
    {"w-28", "The call is at 11:45 a.m. EST on Jan 8.",
     "The call is at eleven forty five AM EST on january eighth."},
    {"w-29", "Net weight 16 oz., price $4.99.",
     "Net weight sixteen ounces, price four dollars ninety nine cents."},
    {"w-30", "The speed limit here is 30 mph, not 50.",
     "The speed limit here is thirty miles per hour, not fifty."},
    {"w-31", "Acme Inc. raised $2.5 million in 2023, approx. 40% more than expected.",
     "Acme incorporated raised two point five million dollars in twenty twenty three, approximately forty percent more than expected."},
    {"w-32", "Text or call (555) 123-4567 if you're running late.",
     "Text or call five five five, one two three, four five six seven if you're running late."},
    {"w-33", "The file is 2 GB, so the download may take 10-15 minutes.",
     "The file is two gigabytes, so the download may take ten to fifteen minutes. || The file is two gigabytes, so the download may take ten - fifteen minutes."},
    {"w-34", "Temperatures will drop to -5°C overnight.",
     "Temperatures will drop to minus five degrees Celsius overnight."},
    {"w-35", "She finished 2nd out of 150 runners.",
     "She finished second out of one hundred and fifty runners."},
    {"w-36", "Mix 1 1/2 cups of milk with 3/4 cup of sugar.",
     "Mix one and a half cups of milk with three quarters cup of sugar. || Mix one and a half cups of milk with three quarters of a cup of sugar. || Mix one and a half cups of milk with three quarter cup of sugar."},
    {"w-37", "Call 1-800-FLOWERS to order a bouquet.",
     "Call one, eight hundred, FLOWERS to order a bouquet. || Call one eight hundred FLOWERS to order a bouquet. || Call one eight hundred flowers to order a bouquet."},
    {"w-38", "The U.S. team won 3-1 in the final.",
     "The US team won three to one in the final. || The US team won three one in the final. || The US team won three - one in the final."},
    {"w-39", "Lunch is at 12:30 pm in Room 204.",
     "Lunch is at twelve thirty PM in Room two oh four. || Lunch is at twelve thirty PM in Room two zero four. || Lunch is at twelve thirty PM in Room two hundred and four."},
    {"w-40", "Save 20% with code SPRING24 at checkout.",
     "Save twenty percent with code SPRING twenty four at checkout. || Save twenty percent with code SPRING two four at checkout."},
};

// The opposite direction, spoken words to written text. Spacing inside a result matters: folding
// turns runs of whitespace into one space but never adds or removes a lone one, so d-06 accepts
// "20 %" and would reject "20%". Times are expected with two-digit hours, as in "03:30 p.m.". In
// d-32 the output equals the input: "second" there is a length of time and must not become an
// ordinal or a unit.
const HeldOutRow DICTATED_ROWS[] = {
    {"d-01", "the meeting is at three thirty p m on thursday",
     "the meeting is at 03:30 p.m. on thursday"},
    {"d-02", "please send me the report by may fifth",
     "please send me the report by may 5 || please send me the report by May 5"},
    {"d-03", "the total came to twelve dollars and fifty cents",
     "the total came to $12.50"},
    {"d-04", "my flat is on the third floor",
     "my flat is on the 3rd floor || my flat is on the third floor"},
    {"d-05", "we drove about two hundred kilometers today",
     "we drove about 200 km today"},
    {"d-06", "the shop is offering twenty percent off everything this weekend",
     "the shop is offering 20 % off everything this weekend"},
    {"d-07", "my email is john dot smith at gmail dot com",
     "my email is john.smith@gmail.com"},
    {"d-08", "call me at five five five one two three four",
     "call me at 555-1234"},
    {"d-09", "the flight leaves at seven fifteen a m",
     "the flight leaves at 07:15 a.m."},
    {"d-10", "dinner is booked for eight p m on the twenty first of june",
     "dinner is booked for 08:00 p.m. on 21 june || dinner is booked for 08:00 p.m. on 21 June"},
    {"d-11", "the package weighs two point five kilograms",
     "the package weighs 2.5 kg"},
    {"d-12", "it was minus five degrees celsius this morning",
     "it was -5 °C this morning"},
    {"d-13", "add one half cup of sugar and two eggs",
     "add 1/2 cup of sugar and 2 eggs || add 1/2 cup of sugar and two eggs"},
    {"d-14", "the rent is one thousand two hundred dollars a month",
     "the rent is $1200 a month || the rent is $1,200 a month"},
    {"d-15", "i was born in nineteen eighty four.",
     "i was born in 1984."},
    {"d-16", "the project started in twenty twenty two",
     "the project started in 2022"},
    {"d-17", "we have twenty five people coming to the party",
     "we have 25 people coming to the party"},
    {"d-18", "doctor jones will see you at half past nine",
     "dr. jones will see you at 09:30 || Dr. jones will see you at 09:30"},
    {"d-19", "the speed limit is sixty five miles per hour",
     "the speed limit is 65 mph"},
    {"d-20", "my appointment is on march tenth twenty twenty five at ten a m",
     "my appointment is on march 10 2025 at 10:00 a.m. || my appointment is on March 10 2025 at 10:00 a.m."},
    {"d-21", "it only costs five dollars fifty",
     "it only costs $5.50"},
    {"d-22", "the coffee was seventy five cents",
     "the coffee was $0.75"},
    {"d-23", "she won first prize in the nineteen nineties",
     "she won first prize in the 1990s || she won 1st prize in the 1990s"},
    {"d-24", "the room is about twelve square meters",
     "the room is about 12 m²"},
    {"d-25", "please transfer two point five million dollars by friday",
     "please transfer $2.5 million by friday"},
    {"d-26", "meet me at quarter to six outside the station",
     "meet me at 05:45 outside the station"},
    {"d-27", "the bottle holds one point five liters",
     "the bottle holds 1.5 l"},
    {"d-28", "my address is one twenty three main street",
     "my address is 123 main street || my address is 123 Main Street"},
    // The quarter is written Q2 2025 and the words said around it stay ("in the").
    {"d-29", "the results will be out in the second quarter of twenty twenty five",
     "the results will be out in the Q2 2025 || the results will be out in Q2 2025 || the results will be out in the second quarter of 2025"},
    {"d-30", "visit w w w dot example dot com for details",
     "visit www.example.com for details"},
    {"d-31", "set a timer for forty five minutes",
     "set a timer for 45 min || set a timer for 45 minutes"},
    {"d-32", "i'll be there in a second",
     "i'll be there in a second"},
    {"d-33", "our sales grew by one hundred and fifty percent",
     "our sales grew by 150 %"},
    {"d-34", "you can reach me at two one two five five five zero one nine eight",
     "you can reach me at 212-555-0198"},
    {"d-35", "there are about two million people in the city",
     "there are about 2 million people in the city"},
    {"d-36", "the recipe needs two hundred and fifty grams of flour",
     "the recipe needs 250 g of flour"},
    {"d-37", "mister brown called about the order",
     "mr. brown called about the order || Mr. brown called about the order"},
    {"d-38", "our office is on forty second street",
     "our office is on 42nd street || our office is on 42nd Street"},
    {"d-39", "the interest rate is four point two five percent",
     "the interest rate is 4.25 %"},
    {"d-40", "the match kicks off at quarter past three",
     "the match kicks off at 03:15"},
};

// A second set of everyday sentences, written later, after the fixes the
// set above led to.
const HeldOutRow LATER_WRITTEN_ROWS[] = {
    {"fw-01", "The meeting moved to 3:45 pm on Thursday, so please don't be late.",
     "The meeting moved to three forty five PM on Thursday, so please don't be late. || The meeting moved to three forty five p m on Thursday, so please don't be late."},
    {"fw-02", "Order No. 48213 ships on Jan 9, 2025.",
     "Order number four eight two one three ships on january ninth, twenty twenty five. || Order number four eight two one three ships on January ninth, twenty twenty five."},
    {"fw-03", "Total due: $1,249.99 including tax.",
     "Total due: one thousand two hundred and forty nine dollars ninety nine cents including tax. || Total due: one thousand two hundred and forty nine dollars and ninety nine cents including tax. || Total due: one thousand two hundred forty nine dollars and ninety nine cents including tax. || Total due: twelve hundred forty nine dollars and ninety nine cents including tax."},
    {"fw-04", "Flight BA 287 leaves at 18:20 from gate 14.",
     "Flight BA two eighty seven leaves at eighteen twenty from gate fourteen. || Flight BA two eight seven leaves at eighteen twenty from gate fourteen. || Flight BA two hundred and eighty seven leaves at eighteen twenty from gate fourteen."},
    {"fw-05", "Preheat the oven to 180 °C and bake for 25 min.",
     "Preheat the oven to one hundred and eighty degrees Celsius and bake for twenty five minutes. || Preheat the oven to one hundred eighty degrees Celsius and bake for twenty five minutes."},
    {"fw-06", "Call me on (555) 201-7788 after 6pm.",
     "Call me on five five five, two zero one, seven seven eight eight after six PM. || Call me on five five five, two zero one, seven seven eight eight after six p m. || Call me on five five five, two oh one, seven seven eight eight after six PM. || Call me on five five five, two oh one, seven seven eight eight after six p m. || Call me on five five five two zero one seven seven eight eight after six PM. || Call me on five five five two zero one seven seven eight eight after six p m."},
    {"fw-07", "Dr. Patel's clinic is at 742 Elm St, Springfield, IL 62704.",
     "doctor Patel's clinic is at seven forty two Elm Street, Springfield, Illinois six two seven zero four. || doctor Patel's clinic is at seven hundred and forty two Elm Street, Springfield, Illinois six two seven zero four. || doctor Patel's clinic is at seven hundred forty two Elm Street, Springfield, Illinois six two seven zero four. || Doctor Patel's clinic is at seven forty two Elm Street, Springfield, Illinois six two seven zero four. || Doctor Patel's clinic is at seven hundred and forty two Elm Street, Springfield, Illinois six two seven zero four. || Doctor Patel's clinic is at seven hundred forty two Elm Street, Springfield, Illinois six two seven zero four."},
    {"fw-08", "About 2.5 million people visited the fair in 2019.",
     "About two point five million people visited the fair in twenty nineteen."},
    {"fw-09", "The bedroom is 12 ft by 15 ft, approx. 180 sq ft.",
     "The bedroom is twelve feet by fifteen feet, approximately one hundred and eighty square feet. || The bedroom is twelve feet by fifteen feet, approximately one hundred eighty square feet."},
    {"fw-10", "Battery at 15%, please charge it before 10:00.",
     "Battery at fifteen percent, please charge it before ten o'clock. || Battery at fifteen percent, please charge it before ten."},
    {"fw-11", "We're celebrating her 21st birthday on 14/06/2025.",
     "We're celebrating her twenty first birthday on the fourteenth of june twenty twenty five. || We're celebrating her twenty first birthday on the fourteenth of June twenty twenty five."},
    {"fw-12", "Mix 1/2 cup of milk with 2 eggs, then add 1 1/2 cups of flour.",
     "Mix one half cup of milk with two eggs, then add one and a half cups of flour. || Mix half a cup of milk with two eggs, then add one and a half cups of flour. || Mix a half cup of milk with two eggs, then add one and a half cups of flour."},
    {"fw-13", "Visit www.greenleaf.com or email help@greenleaf.org for details.",
     "Visit WWW dot greenleaf dot com or email help at greenleaf dot org for details. || Visit w w w dot greenleaf dot com or email help at greenleaf dot org for details."},
    {"fw-14", "Chapter IV covers the years 1914-1918.",
     "Chapter four covers the years nineteen fourteen to nineteen eighteen."},
    {"fw-15", "Mr. Jones paid £45.20 for 3 kg of apples on Sept. 5.",
     "mister Jones paid forty five pounds twenty pence for three kilograms of apples on september fifth. || mister Jones paid forty five pounds twenty pence for three kilograms of apples on September fifth. || mister Jones paid forty five pounds twenty for three kilograms of apples on september fifth. || mister Jones paid forty five pounds twenty for three kilograms of apples on September fifth. || mister Jones paid forty five pounds and twenty pence for three kilograms of apples on september fifth. || mister Jones paid forty five pounds and twenty pence for three kilograms of apples on September fifth. || Mister Jones paid forty five pounds twenty pence for three kilograms of apples on september fifth. || Mister Jones paid forty five pounds twenty pence for three kilograms of apples on September fifth. || Mister Jones paid forty five pounds twenty for three kilograms of apples on september fifth. || Mister Jones paid forty five pounds twenty for three kilograms of apples on September fifth. || Mister Jones paid forty five pounds and twenty pence for three kilograms of apples on september fifth. || Mister Jones paid forty five pounds and twenty pence for three kilograms of apples on September fifth."},
};

// Only the combinations spelled out are accepted. In fd-09 "12 %" may go with "the Q3 2024" or
// "the third quarter of 2024", but "12%" is listed only with the latter, so "12% in the Q3 2024"
// would fail although each half appears in some reading. When the output format changes, check the
// whole sentence against the list and not just the changed part.
const HeldOutRow LATER_DICTATED_ROWS[] = {
    {"fd-01", "hi tom can we move the call to three thirty p m tomorrow",
     "hi tom can we move the call to 03:30 p.m. tomorrow || hi tom can we move the call to 3:30 p.m. tomorrow"},
    {"fd-02", "the rent of twelve hundred fifty dollars is due on the first of june",
     "the rent of $1250 is due on 1 june || the rent of $1,250 is due on 1 june || the rent of $1250 is due on the 1st of june || the rent of $1250 is due on june 1st"},
    {"fd-03", "i ran five point two kilometers this morning in twenty eight minutes",
     "i ran 5.2 km this morning in 28 minutes || i ran 5.2 km this morning in 28 min"},
    {"fd-04", "please send the report to sarah dot jones at acme dot com by friday",
     "please send the report to sarah.jones@acme.com by friday"},
    {"fd-05", "my flight lands at gate twenty two at seven forty five in the evening",
     "my flight lands at gate 22 at 07:45 p.m. || my flight lands at gate 22 at 7:45 p.m."},
    {"fd-06", "the package weighs three point five kilograms and shipping costs nineteen dollars ninety nine",
     "the package weighs 3.5 kg and shipping costs $19.99"},
    {"fd-07", "our new address is four twenty one oak street apartment six",
     "our new address is 421 oak street apartment 6"},
    {"fd-08", "the meeting is on march twenty first twenty twenty five at ten a m",
     "the meeting is on march 21 2025 at 10:00 a.m. || the meeting is on march 21, 2025 at 10:00 a.m. || the meeting is on march 21st 2025 at 10:00 a.m."},
    {"fd-09", "sales grew by twelve percent in the third quarter of twenty twenty four",
     "sales grew by 12 % in the Q3 2024 || sales grew by 12 % in the third quarter of 2024 || sales grew by 12% in the third quarter of 2024"},
    {"fd-10", "call me back on five five five zero one nine nine",
     "call me back on 555-0199 || call me back on 5550199"},
    {"fd-11", "we need two dozen eggs half a cup of sugar and about three hundred grams of butter",
     "we need 2 dozen eggs half a cup of sugar and about 300 g of butter || we need two dozen eggs half a cup of sugar and about 300 g of butter"},
    {"fd-12", "your appointment with doctor martin is on may fifth at quarter past two",
     "your appointment with dr. martin is on may 5 at 02:15 || your appointment with dr. martin is on may 5 at 2:15 || your appointment with Dr. martin is on may 5 at 02:15 || your appointment with Dr. martin is on may 5 at 2:15"},
    {"fd-13", "happy fortieth birthday dad see you on the twenty third",
     "happy 40th birthday dad see you on the 23rd"},
    {"fd-14", "the invoice total is two thousand four hundred dollars and thirty cents",
     "the invoice total is $2400.30 || the invoice total is $2,400.30"},
    {"fd-15", "turn the thermostat down to sixty eight degrees fahrenheit before you leave",
     "turn the thermostat down to 68 °F before you leave || turn the thermostat down to 68°F before you leave"},
};

// Rows still read wrongly.
const std::set<std::string_view> KNOWN_WRONG_LATER_WRITTEN = {};
// One set belongs to each table and is passed along with it. Empty means that every row of the
// table must be accepted.
const std::set<std::string_view> KNOWN_WRONG_LATER_DICTATED = {};
// To record a row as known wrong, put its id here, for example "w-05". The views must point at
// text that outlives the set, which string literals do. An id that matches no row is ignored
// without a message, because the check only asks about the ids of existing rows; a misspelt entry
// therefore leaves the intended row still expected to pass.
const std::set<std::string_view> KNOWN_WRONG_WRITTEN = {};
// Takes the "d-" ids of the first dictated table; the later dictated rows have their own set, so
// an "fd-" id entered here would have no effect.
const std::set<std::string_view> KNOWN_WRONG_DICTATED = {};

// Folds each run of spaces, tabs and newlines into one space and drops such runs at both ends, so
// "  a \t b " becomes "a b". It is applied to the output and to each accepted reading, which keeps
// the comparison even-handed. Other characters, a carriage return or a non-breaking space among
// them, are kept and do count as differences. Empty or all-blank text gives an empty string.
std::string with_single_spaces(std::string_view text) {
    std::string result;
    // Remembers that a gap has been seen but not yet written. Writing is put off until another
    // character arrives, which is what keeps a trailing gap out of the result.
    bool space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            // While nothing has been written yet this stays false, so leading whitespace leaves no
            // space behind. Later characters of the same run just set it to true again, which is
            // how a run of any length counts once.
            space = !result.empty();
            continue;
        }
        // Reached only for a character that is not whitespace, so a pending space always stands
        // between two written characters.
        if (space) result.push_back(' ');
        space = false;
        // Copies byte by byte. Signs such as "°" and "²" come through whole, because in UTF-8 the
        // bytes of a multi-byte character all lie above the ASCII range and cannot be taken for a
        // space, tab or newline.
        result.push_back(c);
    }
    return result;
}

// Splits a row's readings at the separator and folds the whitespace of each piece. The result
// holds at least one entry: text without a separator comes back as a single reading, and empty
// text as one empty reading. A separator left at the very end adds an empty reading, which would
// make the row accept empty output.
std::vector<std::string> acceptable_readings(std::string_view readings) {
    // The spaces on both sides are part of the separator, so "a||b" stays one reading.
    // Alternatives have to be joined with exactly one space on each side of the bars, as the split
    // happens before whitespace is folded.
    static constexpr std::string_view SEPARATOR = " || ";
    std::vector<std::string> result;
    // The loop has no end condition of its own; it leaves through the return once no further
    // separator is found, after the last piece has been stored.
    for (std::size_t at = 0;;) {
        const std::size_t next = readings.find(SEPARATOR, at);
        // For the last piece there is no next separator, and npos as the length takes the rest of
        // the text. With "ab || cd" the first pass finds the separator at 2 and stores the two
        // characters "ab"; the second starts at 6, finds none and stores "cd".
        result.push_back(with_single_spaces(readings.substr(at, next == std::string_view::npos ? next : next - at)));
        if (next == std::string_view::npos) return result;
        // Steps over the whole separator, here from 2 to 2 + 4 = 6. As the separator was found
        // complete, the new start is at most the length of the text, which substr accepts and
        // answers with an empty piece.
        at = next + SEPARATOR.size();
    }
}

// Takes over a string returned by the library: copies it, releases the original and hands back the
// copy, so the caller must not use or free the pointer afterwards. A null result becomes an empty
// optional, which keeps a call that gave nothing apart from one that gave an empty string.
std::optional<std::string> taken(char* result) {
    if (result == nullptr) return std::nullopt;
    // The copy has to be made before the release on the next line, since the pointer is not valid
    // after it.
    std::string text(result);
    // The library's own release function is used rather than free or delete, because memory has to
    // go back to the allocator it came from. This line is not reached for null.
    nemo_free_string(result);
    return text;
}

// Runs each row of a table through one normaliser and checks the outcome against the readings and
// the known-wrong set. Taking the array by reference lets the compiler deduce N, so rows can be
// added without keeping a count. Both directions share this code through the function pointer;
// whatever is passed must return either null or a string that nemo_free_string can release.
template <std::size_t N>
void expectReadings(const HeldOutRow (&rows)[N], const std::set<std::string_view>& known_wrong,
                    char* (*normalise)(const char*)) {
    // Rows are checked one by one and independently of each other. A wrong reading is reported and
    // the loop goes on, so one run shows all the wrong rows of a table, provided no call returns
    // null.
    for (const HeldOutRow& row : rows) {
        // The library's string is copied and released within this line, so no later exit from the
        // loop can leak it.
        const std::optional<std::string> spoken = taken(normalise(row.input));
        // A null result ends the check of this table at once, because ASSERT returns from the
        // function; the rows after it are not tried. It must stay ahead of the uses of *spoken
        // below, which need a value. It also requires this function to return void.
        ASSERT_TRUE(spoken.has_value()) << row.id;
        const std::vector<std::string> readings = acceptable_readings(row.readings);
        // Accepted means equal to one whole reading, byte for byte after folding; a partial match
        // is not enough. The readings were folded when they were split, so only the output is
        // folded here.
        const bool accepted = std::find(readings.begin(), readings.end(), with_single_spaces(*spoken)) != readings.end();
        // Looks the id up by its characters and not by its address, since the set holds string
        // views.
        const bool expected_wrong = known_wrong.contains(row.id);
        // Fails in both directions. A row not listed must be accepted: a rejected one compares
        // false with true. A listed row must be rejected: once it is accepted, true is compared
        // with false and the test fails until its id is taken out of the set. The message shows
        // the output as it came, before folding, so stray whitespace can be seen there even though
        // it is not what made the row fail.
        EXPECT_EQ(accepted, !expected_wrong) << row.id << ": " << row.input << "\n  gives: " << *spoken
                                             << "\n  wants: " << row.readings;
    }
}

// The table, its known-wrong set and the entry point have to match. All tables have the same row
// type and both entry points the same signature, so a wrong pairing would compile.
TEST(EnglishEverydaySentences, WrittenTextReadsAsANativeReaderExpects) {
    expectReadings(WRITTEN_ROWS, KNOWN_WRONG_WRITTEN, nemo_tn_normalize_sentence);
}

// Uses the entry point without "tn" in its name, which turns dictated words into written text; the
// written tables go through the other one.
TEST(EnglishEverydaySentences, DictationIsWrittenAsANativeWriterExpects) {
    expectReadings(DICTATED_ROWS, KNOWN_WRONG_DICTATED, nemo_normalize_sentence);
}

// The separate suite name allows the same test names as above and lets the later rows be run alone
// with a filter on LaterEnglishEverydaySentences.
TEST(LaterEnglishEverydaySentences, WrittenTextReadsAsANativeReaderExpects) {
    expectReadings(LATER_WRITTEN_ROWS, KNOWN_WRONG_LATER_WRITTEN, nemo_tn_normalize_sentence);
}

// A test of its own, so a null result that cuts another table short does not keep these rows from
// being checked.
TEST(LaterEnglishEverydaySentences, DictationIsWrittenAsANativeWriterExpects) {
    expectReadings(LATER_DICTATED_ROWS, KNOWN_WRONG_LATER_DICTATED, nemo_normalize_sentence);
}

}  // namespace
}  // namespace text_processing
