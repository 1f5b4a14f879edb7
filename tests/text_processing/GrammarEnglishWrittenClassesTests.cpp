// Classes of written English the grammar reads in everyday sentences, each a
// table of sentences with the reading a native reader gives them: other
// numbers, other words, the class at the start, middle and end of a sentence.
#include "HeldOutReadings.h"

#include <gtest/gtest.h>

#include <string>

namespace text_processing::fst {
namespace english_written_classes {

// One row of a reading table. Both members are plain pointers to string literals, so a row owns
// nothing and the tables need no cleanup. The order matters: the two types are the same, so
// swapped columns would still compile and would test the spoken form as input.
struct WrittenCase {
    // UTF-8 bytes are written as hex escapes, and a hex escape swallows every hex digit after it.
    // Where a digit or a letter from A to F follows, the literal is split, as in "\x93" "6 June"
    // or "\x93" "Fri."; joined, the escape would read on into the 6 or the F. A space or a letter
    // such as S ends the escape by itself.
    const char* written;
    // The whole reading, compared exactly: capitals, commas and the closing stop count as much as
    // the words do.
    const char* spoken;
};

// Taking the table by reference to an array lets the compiler deduce N, so a table grows by adding
// a row, with no count or end marker to keep in step. A bare pointer would not compile here.
template <std::size_t N>
void expectReadings(const WrittenCase (&cases)[N]) {
    // EXPECT_EQ doesn't stop at a mismatch, so one run reports every failing row of a table. The
    // written sentence is added to the message because all rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(held_out::spoken(c.written, "en"), c.spoken) << c.written;
}

// The point of an abbreviation that ends a sentence is its full stop too;
// a time alone keeps its point as the abbreviation's.
const WrittenCase sentenceStops[] = {
    {"We close at 7 p.m.", "We close at seven p m."},
    {"The shop opens at 9:30 a.m.", "The shop opens at nine thirty a m."},
    {"Doors open at 6 p.m. Please arrive early.", "Doors open at six p m. Please arrive early."},
    {"See you at 7 p.m. We'll talk then.", "See you at seven p m. We'll talk then."},
    {"The party ends at 11 p.m.!", "The party ends at eleven p m!"},
    {"Open 9 a.m. to 5 p.m. Monday to Friday, till 8 p.m. Eastern time.",
     "Open nine a m to five p m Monday to Friday, till eight p m Eastern time."},
    {"We meet at 7 p.m. and eat at 8 p.m. tonight.", "We meet at seven p m and eat at eight p m tonight."},
    {"Lunch at 12:30 p.m., then tea.", "Lunch at twelve thirty p m, then tea."},
    {"Open 9 a.m. - 5 p.m.", "Open nine a m to five p m."},
    {"Is it at 7 p.m.?", "Is it at seven p m?"},
    {"3:45 P.M.", "three forty five p m"},
    {"Bring pens, paper, etc.", "Bring pens, paper, et cetera."},
    {"Interest: 5.25% p.a.", "Interest: five point two five percent per annum."},
    {"Interest is 5% p.a. for new savers, 6% p.a. Terms apply.",
     "Interest is five percent per annum for new savers, six percent per annum. Terms apply."},
    {"We live on Fifth Ave.", "We live on Fifth Avenue."},
    {"The deadline is 5 Jan.", "The deadline is the fifth of January."},
    {"The season starts on Sat 16 Aug.", "The season starts on Saturday the sixteenth of August."},
    {"Rent is due 1 Sept. Pay on time.", "Rent is due the first of September. Pay on time."},
};

// A capital after the abbreviation doesn't settle the matter: "7 p.m. We'll talk" keeps a stop as
// "seven p m. We'll talk", while "5 p.m. Monday to Friday" and "8 p.m. Eastern time" run on
// without one. Where another mark follows, only that mark is left: "11 p.m.!" gives "eleven p m!"
// and "12:30 p.m., then" gives "twelve thirty p m, then".
TEST(GrammarEnglishWrittenClasses, AnAbbreviationEndingASentenceKeepsItsFullStop) { expectReadings(sentenceStops); }

// A dash between two days with their dates, or between two clock times, is
// read "to", whichever dash is written and whether or not spaces part it.
const WrittenCase datedRanges[] = {
    {"Tue, Jun 4 \xE2\x80\x93 Thu, Jun 6", "Tuesday, June fourth to Thursday, June sixth"},
    {"We are away Fri, Aug 9 - Mon, Aug 12.", "We are away Friday, August ninth to Monday, August twelfth."},
    {"Booked Mon 3 June \xE2\x80\x94 Wed 5 June, two nights.",
     "Booked Monday the third of June to Wednesday the fifth of June, two nights."},
    {"Sat., Nov. 30th\xE2\x80\x93Sun., Dec. 1st", "Saturday, November thirtieth to Sunday, December first"},
    {"Jun 4 \xE2\x80\x94 Jun 6", "June fourth to June sixth"},
    {"Term runs 6 Jan \xE2\x80\x93 28 Mar 2025.", "Term runs the sixth of January to the twenty eighth of March twenty twenty five."},
    {"The fair runs Jun 4, 2024 \xE2\x80\x93 Jul 6, 2024.",
     "The fair runs June fourth, twenty twenty four to July sixth, twenty twenty four."},
    {"We close 24 Dec - 2 Jan.", "We close the twenty fourth of December to the second of January."},
    {"We're away 4\xE2\x80\x93" "6 June and 10 - 12 Aug.", "We're away the fourth to the sixth of June and the tenth to the twelfth of August."},
    {"Open 9:00\xE2\x80\x94" "17:00 daily.", "Open nine o'clock to seventeen o'clock daily."},
    {"Shifts run 7:30 \xE2\x80\x93 15:45.", "Shifts run seven thirty to fifteen forty five."},
    {"Warehouse Operative \xE2\x80\x93 immediate start.", "Warehouse Operative \xE2\x80\x93 immediate start."},
    {"Parents' evening is 4.30-7pm.", "Parents' evening is four thirty to seven p m."},
    {"Open 9.30am\xE2\x80\x93" "5.30pm daily.", "Open nine thirty a m to five thirty p m daily."},
    {"Lunch 12.15-1.45 p.m. only", "Lunch twelve fifteen to one forty five p m only"},
    {"Scores rose from 1.15-2.30 points.", "Scores rose from one point one five-two point three zero points."},
};

// Some rows guard against reading too much as a range. The dash in "Warehouse Operative –
// immediate start" stays as written, and "1.15-2.30 points" is two decimals with the hyphen kept,
// though "12.15-1.45 p.m." is two times. A month written once is also said once: "4–6 June"
// becomes "the fourth to the sixth of June". Word order follows the writing, so "Jun 4" is "June
// fourth" but "3 June" is "the third of June".
TEST(GrammarEnglishWrittenClasses, ADashBetweenDatedDaysOrTimesReadsTo) { expectReadings(datedRanges); }

// Tracking numbers, booking references, number plates and long numbers after
// the word that names them are codes, said character by character.
const WrittenCase codes[] = {
    {"Your tracking number is 1Z999AA10123456784.",
     "Your tracking number is one Z nine nine nine A A one zero one two three four five six seven eight four."},
    {"Booking reference XK7P2Q confirmed.", "Booking reference X K seven P two Q confirmed."},
    {"Your booking ref is ABC123.", "Your booking ref is A B C one two three."},
    {"Order number 123456789012 shipped.", "Order number one two three four five six seven eight nine zero one two shipped."},
    {"Policy no. 88217: renewed", "Policy number eight eight two one seven: renewed"},
    {"Your order #112-3345567-8890123 has shipped.",
     "Your order number one one two dash three three four five five six seven dash eight eight nine zero one two three has shipped."},
    {"Booking ref: QX4-77B2; invoice INV-20431.", "Booking ref: Q X four dash seven seven B two; invoice I N V two zero four three one."},
    {"Your account no. is 12345678.", "Your account number is one two three four five six seven eight."},
    {"Call ext. 4421 or Ext. 23.", "Call extension four four two one or extension twenty three."},
    {"Tracking #: 9400111899", "Tracking number: nine four zero zero one one one eight nine nine"},
    {"Card ending 1234, expiry 09/27.", "Card ending one two three four, expiry September twenty twenty seven."},
    {"Seat 14C, flight EZY8461.", "Seat fourteen C, flight E Z Y eight four six one."},
    {"Ref: 12345678, customer number: 9876543210.",
     "Ref: one two three four five six seven eight, customer number: nine eight seven six five four three two one zero."},
    {"The card ending in 4471 was charged.", "The card ending in four four seven one was charged."},
    {"Plate AB12 CDE was seen near TW9 4PL.", "Plate A B one two C D E was seen near T W nine four P L."},
    {"Zoom ID 842 1937 5520", "Zoom ID eight four two one nine three seven five five two zero"},
    {"Call +61 2 9374 4000.", "Call plus six one, two, nine three seven four, four zero zero zero."},
    {"Order 3 pizzas and 12 drinks.", "Order three pizzas and twelve drinks."},
    {"The population is 7800000000.", "The population is seven billion eight hundred million."},
};

// The last two rows are the counterweight: "Order 3 pizzas" has no naming word for a code, and the
// ten digits of 7800000000 stay a quantity. Short codes can be numbers too: "ext. 4421" is read
// digit by digit, but "Ext. 23" is "twenty three" and seat 14C is "fourteen C". Hyphens inside an
// order number are said as "dash", while the spaces of the phone number +61 2 9374 4000 turn into
// commas.
TEST(GrammarEnglishWrittenClasses, CodesAreSaidCharacterByCharacter) { expectReadings(codes); }

// A country's ending of a web or e-mail address is said letter by letter.
const WrittenCase countryEndings[] = {
    {"Write to help@shop.co.uk today.", "Write to help at shop dot co dot U K today."},
    {"Visit www.bahn.de for tickets.", "Visit w w w dot bahn dot D E for tickets."},
    {"See gov.uk or example.com.au.", "See gov dot U K or example dot com dot A U."},
    {"Try https://example.io/help now.", "Try h t t p s colon slash slash example dot io slash help now."},
    {"Visit www.cityparks.org for more.", "Visit w w w dot cityparks dot org for more."},
};

// Only some endings are spelled: uk, de and au become "U K", "D E" and "A U", while co, com, org
// and io are said as words. The stop that closes a sentence must not be taken into the address, so
// "example.com.au." ends in "A U." and not in another "dot".
TEST(GrammarEnglishWrittenClasses, ACountrysAddressEndingIsSpelled) { expectReadings(countryEndings); }

// Measures and units of everyday bills, recipes and health notes.
const WrittenCase measures[] = {
    {"You used 312 kWh at 24.5p per kWh.", "You used three hundred twelve kilowatt hours at twenty four point five pence per kilowatt hour."},
    {"Fuel was 99.9p today, parking 80p per hour.", "Fuel was ninety nine point nine pence today, parking eighty pence per hour."},
    {"My car gets 32 mpg and the heater uses 2 kW.", "My car gets thirty two miles per gallon and the heater uses two kilowatts."},
    {"Pulse 72 bpm; she works 20 hrs/week.", "Pulse seventy two beats per minute; she works twenty hours per week."},
    {"It is $40,000-$50,000/yr.", "It is forty thousand dollars to fifty thousand dollars per year."},
    {"It costs $5.99/lb, rent \xC2\xA3" "15/sq ft, tickets \xC2\xA3" "25pp.",
     "It costs five dollars ninety nine cents per pound, rent fifteen pounds per square foot, tickets twenty five pounds per person."},
    {"A 90 cm door and a 2 m window.", "A ninety centimeter door and a two meter window."},
    {"About a 20-min walk, a 5-km run or a 2-hr drive.", "About a twenty minute walk, a five kilometer run or a two hour drive."},
    {"The box measures 12\" x 8\" x 4\".", "The box measures twelve inches by eight inches by four inches."},
    {"She weighs 9st 12lb and I lost 1st 4lb.", "She weighs nine stone twelve pounds and I lost one stone four pounds."},
    {"Blood pressure 128/82; BP: 105/70.", "Blood pressure one twenty eight over eighty two; BP: one oh five over seventy."},
    {"He ran 3:42:17, then 1:05:00 and 0:45:09.",
     "He ran three hours forty two minutes seventeen seconds, then one hour five minutes and forty five minutes nine seconds."},
    {"Put 6% in your 401(k).", "Put six percent in your four oh one k."},
};

// The same shape can need different words. A unit before a noun stays singular, "a two meter
// window", where a plain amount is "two kilowatts". Three-part times are durations and drop their
// zero parts: 1:05:00 is "one hour five minutes" and 0:45:09 is "forty five minutes nine seconds".
// In blood pressure 105/70 the hundreds are split, giving "one oh five over seventy".
TEST(GrammarEnglishWrittenClasses, MeasuresOfEverydayNotesReadInFull) { expectReadings(measures); }

// Scores, age groups, pages and dates written as numbers.
const WrittenCase numbersInContext[] = {
    {"Leeds drew 1-1 with Hull; it ended 0-0.", "Leeds drew one all with Hull; it ended zero to zero."},
    {"Expect between 5\xE2\x80\x93" "10 people between 1-2pm.", "Expect between five and ten people between one and two p m."},
    {"Call between 2-4 p.m.", "Call between two and four p m."},
    {"Between 9-11 a.m. Staff test the alarms.", "Between nine and eleven a m. Staff test the alarms."},
    {"A 2\xE2\x80\x93" "2 draw, but they won 3-1.", "A two all draw, but they won three to one."},
    {"Free for under-18s and over-65s.", "Free for under-eighteens and over-sixty fives."},
    {"Chapter IV starts on p. 58.", "Chapter four starts on page fifty eight."},
    {"He moved in '95, left in '08; the 2024/25 season.",
     "He moved in ninety five, left in oh eight; the twenty twenty four to twenty five season."},
    {"Reserved 3/22\xE2\x80\x93" "3/25 and 4/14-4/18.",
     "Reserved March twenty second to March twenty fifth and April fourteenth to April eighteenth."},
};

// The joining word comes from the surroundings: "between 1-2pm" takes "and", the season 2024/25
// and the dates 3/22–3/25 take "to". Level scores differ as well, with 1-1 after "drew" read "one
// all" but 0-0 after "ended" read "zero to zero".
TEST(GrammarEnglishWrittenClasses, NumbersReadAsTheirContextSaysThem) { expectReadings(numbersInContext); }

// Titles, initials and short forms of letters and forms.
const WrittenCase namesAndShortForms[] = {
    {"Mr & Mrs J. Smith, 14 Elm Grove", "Mister and Missus J Smith, fourteen Elm Grove"},
    {"Meet me outside St Mary's Church on Church St at 6.", "Meet me outside Saint Mary's Church on Church Street at six."},
    {"We met Sally St John on Elm St.", "We met Sally Saint John on Elm Street."},
    {"Ship to: 4150 W Maple Ave, Apt 12C", "Ship to: four thousand one hundred fifty West Maple Avenue, Apartment twelve C"},
    {"Apt to forget, he wrote Apt 7 down.", "Apt to forget, he wrote Apartment seven down."},
    {"Dentist appt: bring approx 3 kg incl the bag.", "Dentist appointment: bring approximately three kilograms including the bag."},
    {"Total: \xC2\xA3" "12.99 (inc. VAT)", "Total: twelve pounds ninety nine pence (including VAT)"},
    {"The store is at 350 5th Ave., open Mon.\xE2\x80\x93" "Fri., 8 a.m.\xE2\x80\x93" "6 p.m.",
     "The store is at three hundred fifty fifth Avenue, open Monday to Friday, eight a m to six p m."},
};

// Position decides the ambiguous forms. In "St Mary's Church on Church St" the first St is "Saint"
// and the last "Street", and "Apt" is an apartment before 7 or 12C but an ordinary word in "Apt to
// forget". The house number 4150 isn't a round hundred, so it is read in full.
TEST(GrammarEnglishWrittenClasses, TitlesAndShortFormsReadInFull) { expectReadings(namesAndShortForms); }

// A room, suite or unit number of three digits reads as its first digit and
// the last two as a number; a round hundred and longer numbers stay numbers.
const WrittenCase roomNumbers[] = {
    {"Our office is in Suite 410, Philadelphia.", "Our office is in Suite four ten, Philadelphia."},
    {"Ste. 215 and Ste 390 share a door.", "Suite two fifteen and Suite three ninety share a door."},
    {"Unit 127 is next to unit 806.", "Unit one twenty seven is next to unit eight oh six."},
    {"Lunch in Room 214, then room 999.", "Lunch in Room two fourteen, then room nine ninety nine."},
    {"Suite 400 and Suite 1200 are upstairs.", "Suite four hundred and Suite twelve hundred are upstairs."},
};

// A zero in the middle is said "oh", so 806 is "eight oh six". The round numbers are the edge: 400
// is "four hundred" and 1200 is "twelve hundred", not "one thousand two hundred". The room word
// keeps its own case, as in "unit 806".
TEST(GrammarEnglishWrittenClasses, ARoomOrSuiteNumberReadsInTwoParts) { expectReadings(roomNumbers); }

// A house number of round hundreds before its street reads as hundreds;
// other house numbers read as numbers.
const WrittenCase houseNumbers[] = {
    {"Our new office is at 1600 Market St, Suite 410.", "Our new office is at sixteen hundred Market Street, Suite four ten."},
    {"Send it to 2300 W Oak Ave, Denver.", "Send it to twenty three hundred West Oak Avenue, Denver."},
    {"The shop at 9900 Elm Rd, Austin is closed.", "The shop at ninety nine hundred Elm Road, Austin is closed."},
    {"They moved to 3000 Lake Dr and 1650 Pine St.",
     "They moved to three thousand Lake Drive and one thousand six hundred fifty Pine Street."},
};

// Whole thousands are left out of the rule: 1600 is "sixteen hundred" and 9900 "ninety nine
// hundred", but 3000 is "three thousand". 1650 isn't a round hundred and is read in full. The
// first row also checks that the suite number in the same sentence keeps its own two-part reading.
TEST(GrammarEnglishWrittenClasses, AHouseNumberOfRoundHundredsReadsAsHundreds) { expectReadings(houseNumbers); }

// A short form the written sentence path reads too says the same words on
// the grammar ("Approx." is "approximately" on both, also starting a sentence).
const WrittenCase sharedShortForms[] = {
    {"Approx. 20 guests came.", "approximately twenty guests came."},
    {"The Dept. of Health called.", "The department of Health called."},
    {"Incl. tax, it is $5.", "including tax, it is five dollars."},
    {"It is approx. 5 km.", "It is approximately five kilometers."},
};

// Both paths are held to the same expected string, so a change to a short form on one side alone
// fails here. The expansions are lower case even at the start of a sentence, as in "approximately
// twenty guests came."
TEST(GrammarEnglishWrittenClasses, AShortFormReadsAsTheWrittenSentencePathReadsIt) {
    // The grammar goes first; its mismatches are not fatal, so the loop below still runs and shows
    // whether the other path differs too.
    expectReadings(sharedShortForms);
    for (const auto& c : sharedShortForms) {
        // Unlike the grammar call, this one takes no language. It hands back a C string that this
        // loop has to release, one for each row.
        char* sentence = nemo_tn_normalize_sentence(c.written);
        // This check must be fatal, since building a std::string from a null pointer is undefined.
        // A null ends the test here with nothing to free, and later rows are not tried.
        ASSERT_NE(sentence, nullptr) << c.written;
        // Wrapping the result in std::string compares the text; two char pointers would be
        // compared by address. It stays an EXPECT so that a mismatch still reaches the release
        // below, where an ASSERT would return and leak the buffer.
        EXPECT_EQ(std::string(sentence), c.spoken) << c.written;
        // Comes last because the comparison above still reads the buffer.
        nemo_free_string(sentence);
    }
}

}  // namespace english_written_classes
}  // namespace text_processing::fst
