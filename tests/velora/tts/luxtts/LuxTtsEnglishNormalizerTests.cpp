/*
 * Pins what the normalizer makes of English text before it is spoken: money, years, fractions,
 * dates, clock times, telephone numbers and short forms. Most tests are a table of inputs and
 * expected readings fed through normalize in a loop, while a few call the single steps and the
 * number helpers directly. Expected readings come in two forms: exact output, where spacing is
 * part of the result, and words joined by luxNormWords, where it is not. The tests share no state,
 * so their order does not matter. Many rows are near pairs that differ in a word or a digit but
 * read differently, so a rule changed for one row should be checked against its neighbours.
 */
#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velora {
namespace {

namespace Normalizer = LuxTtsEnglishNormalizer;

// The words of a text joined by single spaces.
std::string luxNormWords(const std::string& text) {
    // Extraction with >> skips whitespace, so spaces, tabs and newlines count alike, and leading
    // or trailing ones vanish. Text that is empty or all whitespace gives an empty string.
    std::istringstream in(text);
    std::string word;
    // The separator goes before a word only once something has been joined, so the result never
    // starts or ends with a space.
    std::string joined;
    while (in >> word) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// These rows compare the raw output, because spacing is what they check. A number, fraction or
// amount is replaced by words with a space on each side, even at the start or end of the text,
// while punctuation and short forms are replaced without added spaces. The whitespace already in
// the text is kept, tabs and newlines included.
TEST(LuxTtsEnglishNormalizerTests, TheThreeStepsKeepTheirOwnSpacing) {
    struct Case {
        std::string input;
        std::string output;
    };
    // Three edges are easy to break here. In 21ST the capital suffix is not taken as an ordinal,
    // so the number is read alone and ST stays. Stops are consumed in threes from the left, so
    // four give an ellipsis and one stop. Two middle dots stay as they are, and only three become
    // an ellipsis. The emoji rows check that multi-byte characters beside digits come through
    // whole.
    for (const auto& c : std::vector<Case>{
             {"$2.50", " two dollars, fifty cents "},
             {"21ST", " twenty-one ST"},
             {"2/3", " two thirds "},
             {"...", "\u2026"},
             {"\u201cHi\u201d", "\"Hi\""},
             {"Dr. Smith", "doctor Smith"},
             {"plain  text,\twith\nspaces ", "plain  text,\twith\nspaces "},
             {"caf\u00e9 \u00b7\u00b7 \u30fb\u30fb\u30fb", "caf\u00e9 \u00b7\u00b7 \u2026"},
             {"\uff0c\u3002\uff01\uff1f\uff1b\uff1a\u3001\u2018\u2019\u22ef", ",.!?;:,''\u2026"},
             {"a\u00b7\u00b7\u00b7b....", "a\u2026b\u2026."},
             {"\U0001F600" "12\U0001F600$3", "\U0001F600 twelve \U0001F600 three dollars "},
         }) {
        EXPECT_EQ(Normalizer::normalize(c.input), c.output) << c.input;
    }
    // The full stop stands apart from "five" because the year's words end in a space. Many
    // expected readings below have a detached comma or stop for the same reason.
    EXPECT_EQ(luxNormWords(Normalizer::normalize("It cost $1,250.75 in 1905.")),
              "It cost one thousand, two hundred fifty dollars, seventy-five cents in nineteen oh five .");
}

// Each row isolates one reading rule, mostly without a sentence around it, so these are the
// readings used when no context helps. A bare 12/24 is therefore a fraction here and becomes
// December twenty-fourth only once a year follows it.
TEST(LuxTtsEnglishNormalizerTests, NumbersMoneyFractionsAndOrdinalsAreRead) {
    // Twenty digits are more than a signed 64-bit integer can hold, since its largest value has
    // nineteen. The rows at the end of the table use this to fix the fallback: the number reads as
    // zero, and as "first" when it is the denominator.
    const std::string nines(20, '9');
    struct Case {
        std::string input;
        std::string words;
    };
    // Four digits without a comma read as a year in pairs: 1984 is nineteen eighty-four, 1905
    // takes an "oh", and 1900 ends in "hundred". 2005 reads as two thousand five but 2010 as
    // twenty ten, and 1000, 2000 and 3000 read as plain counts. A currency sign or a grouping
    // comma switches the year reading off, so $1999 is one thousand, nine hundred ninety-nine
    // dollars. Commas are dropped wherever they stand between digits, which makes 1,2,3 read as
    // 123. 13pm keeps its "pm" because thirteen is no hour of a twelve-hour clock.
    for (const auto& c : std::vector<Case>{
             {"$1", "one dollar"},
             {"$0.01", "one cent"},
             {"$0", "zero dollars"},
             {"$1.5", "one dollar, fifty cents"},
             {"$1.2.3", "one point two point three dollars"},
             // Money is never read as a year; scales belong to the amount.
             {"$1,250.75", "one thousand, two hundred fifty dollars, seventy-five cents"},
             {"$1999", "one thousand, nine hundred ninety-nine dollars"},
             {"$3.5M", "three point five million dollars"},
             {"$2 million", "two million dollars"},
             {"$40K", "forty thousand dollars"},
             {"\u00a31,500", "one thousand, five hundred pounds"},
             {"\u00a31", "one pound"},
             // A number grouped by commas is a count, not a year.
             {"1,250 people", "one thousand, two hundred fifty people"},
             {"1,250.5", "one thousand, two hundred fifty point five"},
             {"\u00a31,000", "one thousand pounds"},
             {"1/2, 3/4, 5/8", "one half , three quarters , five eighths"},
             {"2/3 1/3 3/16", "two thirds one third three sixteenths"},
             // Month and day: a date when a year follows; alone, a fraction (dates need their context).
             {"12/24", "twelve twenty-fourths"},
             {"7/4/1776", "July fourth, seventeen seventy-six"},
             {"12/24/2025", "December twenty-fourth, twenty twenty-five"},
             {"13/24", "thirteen twenty-fourths"},
             {"3/2 5/4 1/1 3/0", "three halves five quarters one first three zeroth"},
             {"3.14", "three point one four"},
             {"7.25", "seven point two five"},
             {"2.0.1", "two point zero point one"},
             {"0.5%", "zero point five percent"},
             {"12.5%", "twelve point five percent"},
             {"21st, 2nd, 101st, 40th, 1th", "twenty-first , second , one hundred first , fortieth , first"},
             {"1984 1905 1900 2005 2010 1001", "nineteen eighty-four nineteen oh five nineteen hundred two thousand five "
                                               "twenty ten ten oh one"},
             {"2000 3000 999 1000", "two thousand three thousand nine hundred ninety-nine one thousand"},
             {"123456", "one hundred twenty-three thousand, four hundred fifty-six"},
             {"1,2,3", "one hundred twenty-three"},
             {"007", "seven"},
             // Clock times and decades.
             {"10am", "ten a m"},
             {"7:05 p.m. today", "seven oh five p m today"},
             {"12:30 PM", "twelve thirty p m"},
             {"13pm", "thirteen pm"},
             {"the 1990s", "the nineteen nineties"},
             {"the '80s", "the eighties"},
             {"the 1800s", "the eighteen hundreds"},
             {"jane.doe@example.com", "jane.doe at example.com"},
             {"@home", "@home"},
             {nines, "zero"},
             {nines + "/3", "zero thirds"},
             {"3/" + nines, "three first"},
             {nines + "th", "zero th"},
         }) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row, and
        // the streamed input tells which row it was.
        EXPECT_EQ(luxNormWords(Normalizer::normalize(c.input)), c.words) << c.input;
    }
}

// Whole sentences are used because the words around a number decide its reading. The text that is
// not expanded is part of the expected result too, so a rule that reaches too far into its
// neighbours also fails here.
TEST(LuxTtsEnglishNormalizerTests, EverydaySentencesReadAsAListenerExpects) {
    struct Case {
        std::string input;
        std::string words;
    };
    // The same sign reads differently by its surroundings. A hyphen before a lone number is
    // "minus", between two numbers it is "to", inside a telephone number it becomes a comma pause,
    // and after the letters of COVID- it stays. Likewise 12/24 is a fraction before "students" but
    // a date after "is on", and x means "by" between two numbers but not in 0x10 or before
    // xylophones. In telephone numbers the digits are said one by one with zero as "oh", except
    // that 800 is said as eight hundred.
    for (const auto& c : std::vector<Case>{
             // A slash pair is a date only where a date is meant.
             {"12/24 students passed.", "twelve twenty-fourths students passed."},
             {"Only 3/4 of the team came.", "Only three quarters of the team came."},
             {"The party is on 12/24.", "The party is on December twenty-fourth ."},
             {"Submit it by 3/15, please.", "Submit it by March fifteenth , please."},
             {"Monday 12/5 works for me.", "Monday December fifth works for me."},
             {"See you 6/7 (Friday).", "See you June seventh (Friday)."},
             {"We met on Feb. 3 in Rome.", "We met on February third in Rome."},
             // Clock times without am or pm.
             {"The train leaves at 4:45.", "The train leaves at four forty-five ."},
             {"Call at 9:05 or 12:00.", "Call at nine oh five or twelve o'clock ."},
             // Pounds, euros and yen.
             {"It costs about \u20ac30.", "It costs about thirty euros ."},
             {"Tickets are \u20ac1.50 each.", "Tickets are one euro, fifty cents each."},
             {"Lunch was \u00a312.99.", "Lunch was twelve pounds, ninety-nine pence ."},
             {"A bowl costs \u00a5800.", "A bowl costs eight hundred yen ."},
             {"It was 30 \u20ac in total.", "It was thirty euros in total."},
             {"The budget is \u20ac2.5M.", "The budget is two point five million euros ."},
             // Minus signs, telephone numbers and ranges.
             {"It is -3 degrees outside.", "It is minus three degrees outside."},
             {"Temperatures fell to \u221212 overnight.", "Temperatures fell to minus twelve overnight."},
             {"Call 555-0134 today.", "Call five five five, oh one three four today."},
             {"Call (212) 555-0134.", "Call two one two, five five five, oh one three four ."},
             {"Dial 1-800-555-0134 now.", "Dial one, eight hundred, five five five, oh one three four now."},
             {"Pages 4-6 are missing.", "Pages four to six are missing."},
             {"From 2010\u20132014 she lived there.", "From twenty ten to twenty fourteen she lived there."},
             {"Between 100-1000 people came.", "Between one hundred to one thousand people came."},
             {"COVID-19 cases rose.", "COVID- nineteen cases rose."},
             // Short forms read as words; a name is not a month.
             {"Bring fruit, e.g. apples.", "Bring fruit, for example apples."},
             {"The files, i.e. the drafts, are gone.", "The files, that is the drafts, are gone."},
             {"Cats vs. dogs.", "Cats versus dogs."},
             {"It is due Tue. morning.", "It is due Tuesday morning."},
             {"We launched in Oct.", "We launched in October."},
             {"Jan said hi.", "Jan said hi."},
             // Pages and the sides of a size; a hexadecimal number and a word are neither.
             {"See p. 7 for details.", "See page seven for details."},
             {"Read pp. 40-45 tonight.", "Read pages forty to forty-five tonight."},
             {"The tarp measures 8 x 10 ft.", "The tarp measures eight by ten feet."},
             {"A 2x3 grid of 4\u00d76 photos.", "A two by three grid of four by six photos."},
             {"Set it to 0x10 and step up.", "Set it to zero x ten and step up."},
             {"Buy 3 xylophones.", "Buy three xylophones."},
         }) {
        // Words are compared here, not raw output, so a row stays valid if only the padding around
        // an expansion changes. A detached stop still counts as a word of its own, so whether it
        // touches the word before it does matter.
        EXPECT_EQ(luxNormWords(Normalizer::normalize(c.input)), c.words) << c.input;
    }
}

// Holds the ambiguous cases, mostly as close pairs. "Cut the sugar by 1/3" is a share while "The
// deadline is by 3/4" is a date, so the word before the pair is not enough to choose by. The rest
// of the sentence, such as "of", "cup", "full", "deadline" or a clock time, has to take part.
TEST(LuxTtsEnglishNormalizerTests, DatesFractionsMoneyAndRangesReadByTheirContext) {
    struct Case {
        std::string input;
        std::string words;
    };
    // With a euro sign, the digits after the last comma decide: 5,50 has two and reads five euros
    // fifty, while 1,500 has three and stays one thousand, five hundred. In 1.234,50 the point
    // groups thousands and the comma starts the cents. For three digits, a hyphen and four,
    // 555-1234 is a telephone number but 250-1000 a range. A whole number joins a proper fraction
    // with "and", so 2 1/2 is two and a half, but 3/2 is improper, so 5 3/2 stays five three
    // halves. In Dec. 20-27 the month covers both days, so 27 becomes an ordinal as well.
    for (const auto& c : std::vector<Case>{
             // A month then a day with its suffix: the suffix is part of the ordinal.
             {"We arrive Jan. 5th.", "We arrive January fifth ."},
             {"The fair opens May 1st, at noon.", "The fair opens May first , at noon."},
             {"Due on March 15th, so hurry.", "Due on March fifteenth , so hurry."},
             {"See you Dec 22nd 2025.", "See you December twenty-second twenty twenty-five ."},
             {"On June 2nd, 2025 we left.", "On June second , twenty twenty-five we left."},
             {"May 3pm works.", "May three p m works."},
             // After by, from, before, after or until a pair that looks like a fraction stays one
             // unless a date is meant.
             {"Reduce it from 3/4 to 1/2 cup.", "Reduce it from three quarters to one half cup."},
             {"Sales may increase by 1/4 next year.", "Sales may increase by one quarter next year."},
             {"Cut the sugar by 1/3.", "Cut the sugar by one third ."},
             {"Stir until 1/2 of it melts.", "Stir until one half of it melts."},
             {"Fill it from 1/4 to 1/2 full.", "Fill it from one quarter to one half full."},
             {"Shift it from 1/4 to 1/2.", "Shift it from one quarter to one half ."},
             {"Submit it by 3/15, please.", "Submit it by March fifteenth , please."},
             {"The deadline is by 3/4.", "The deadline is by March fourth ."},
             {"Pay before 3/4 this year.", "Pay before March fourth this year."},
             {"We are away from 5/1 to 5/7.", "We are away from May first to May seventh ."},
             {"Closed from 3/4 to 3/8.", "Closed from March fourth to March eighth ."},
             {"Open from 12/20 - 1/3 daily.", "Open from December twentieth to January third daily."},
             // "on" names no date: before "of" the pair is a share.
             {"It is on 1/2 of the list.", "It is on one half of the list."},
             {"Since 2/3 of the votes were in, we knew.", "Since two thirds of the votes were in, we knew."},
             {"The rent is due on 3/4.", "The rent is due on March fourth ."},
             {"Submit it by 7/8 at 5 pm.", "Submit it by July eighth at five p m ."},
             // A decimal comma beside a euro sign.
             {"It costs 5,50 \u20ac.", "It costs five euros fifty ."},
             {"It costs \u20ac5,50 now.", "It costs five euros fifty now."},
             {"Only 1,05 \u20ac each.", "Only one euro five each."},
             {"Just 0,99 \u20ac.", "Just ninety-nine cents ."},
             {"Rent is 1.234,50 \u20ac.", "Rent is one thousand, two hundred thirty-four euros fifty ."},
             {"Pay 1,500 \u20ac now.", "Pay one thousand, five hundred euros now."},
             // Three digits, a hyphen and four: a range of counts unless it is a telephone number.
             {"Write 250-1000 words.", "Write two hundred fifty to one thousand words."},
             {"Expect 120-1500 guests.", "Expect one hundred twenty to fifteen hundred guests."},
             {"Call 555-1234 today.", "Call five five five, one two three four today."},
             {"My number is 555-1234.", "My number is five five five, one two three four ."},
             {"Tel. 555-1234", "Tel. five five five, one two three four"},
             {"Ring (212) 555-1234.", "Ring two one two, five five five, one two three four ."},
             {"It is 555-0134.", "It is five five five, oh one three four ."},
             {"Call +44 20 7946 0958 now.", "Call plus four four, two oh, seven nine four six, oh nine five eight now."},
             {"Ring 07700 900123 or 020 7946 0958.",
              "Ring oh seven seven oh oh, nine oh oh one two three or oh two oh, seven nine four six, oh nine five eight ."},
             {"Dial +1-212-555-0134.", "Dial plus one, two one two, five five five, oh one three four ."},
             {"Agent 007 is back.", "Agent seven is back."},
             {"Try 900-1000 first.", "Try nine hundred to one thousand first."},
             {"The population grew by 1/5.", "The population grew by one fifth ."},
             {"Stir until 2/5 of it melts.", "Stir until two fifths of it melts."},
             {"Pay by 2/5, please.", "Pay by February fifth , please."},
             // A whole number and a proper fraction; a ZIP code after its state; a number sign.
             {"Add 2 1/2 cups of flour.", "Add two and a half cups of flour."},
             {"It takes 1 3/4 hours.", "It takes one and three quarters hours."},
             {"Use 1 1/3 cups and 3 2/3 more.", "Use one and a third cups and three and two thirds more."},
             {"Rest 5 3/2 min.", "Rest five three halves minutes."},
             {"Austin, TX 78701 is warm.", "Austin, TX seven eight seven oh one is warm."},
             {"Send it to NY 10001-2345.", "Send it to NY one oh oh oh one, two three four five ."},
             {"Order #12345 shipped.", "Order number twelve thousand, three hundred forty-five shipped."},
             {"Smith & Sons fixed R&D.", "Smith and Sons fixed R&D."},
             {"Is it 9 p.m.?", "Is it nine p m ?"},
             // Ranges of days, dates and times read "to".
             {"Open Mon-Fri, 9am-5pm.", "Open Monday to Friday, nine a m to five p m ."},
             {"Open Tue\u2013Sun, 10 a.m.\u20136 p.m. daily.", "Open Tuesday to Sunday, ten a m to six p m daily."},
             {"We are away Dec. 20-27.", "We are away December twentieth to twenty-seventh ."},
             {"Held Jan 3rd to 5th, then May 9 to 2 more.", "Held January third to fifth , then May ninth to two more."},
         }) {
        // A failing row here often means that a rule for its opposite reading was widened. Run the
        // whole table after touching any rule on slashes, hyphens or commas.
        EXPECT_EQ(luxNormWords(Normalizer::normalize(c.input)), c.words) << c.input;
    }
}

// However the half of the day is written after a clock time (its minutes after a
// colon or a point), it reads as its two letters; the same capitals anywhere
// else are left as written.
TEST(LuxTtsEnglishNormalizerTests, TheHalfOfTheDayAfterATimeIsSaidAsItsLetters) {
    struct Case {
        std::string input;
        std::string words;
    };
    // The hour has to fit a twelve-hour clock, so 9 AM becomes "a m" but 13 PM keeps its capitals.
    // A point may stand for the colon, as in 8.15 p.m., yet the same shape is refused when a
    // currency sign comes before it or when it is the tail of a longer chain: $7.30 stays money
    // and 2.10.30 stays a version. The letters must also follow the time, which is why "AM radio
    // at 7" is untouched.
    for (const auto& c : std::vector<Case>{
             {"7 AM works for me.", "seven a m works for me."},
             {"Lunch is at 11:30 AM, in the hall.", "Lunch is at eleven thirty a m , in the hall."},
             {"The call moved to 7 PM.", "The call moved to seven p m ."},
             {"Doors open at 6:45 PM; bring a coat.", "Doors open at six forty-five p m ; bring a coat."},
             {"Is it 9 AM?", "Is it nine a m ?"},
             {"Wake me at 6AM!", "Wake me at six a m !"},
             {"Set it for 5am, 5 a.m., 5 A.M., 5 AM or 5:00AM.",
              "Set it for five a m , five a m , five a m , five a m or five a m ."},
             {"Shops shut at 10:15pm, 10:15 p.m., 10:15 P.M. and 10:15 PM.",
              "Shops shut at ten fifteen p m , ten fifteen p m , ten fifteen p m and ten fifteen p m ."},
             {"From 9 AM to 5 PM daily.", "From nine a m to five p m daily."},
             {"Open 8AM-6PM.", "Open eight a m to six p m ."},
             {"Dinner at 8.15 p.m., then bed.", "Dinner at eight fifteen p m , then bed."},
             {"Open 9.30am-5.30pm.", "Open nine thirty a m to five thirty p m ."},
             // No clock time before them: a word or an initialism, as written.
             {"I AM here.", "I AM here."},
             {"AM radio at 7 is old.", "AM radio at seven is old."},
             {"The PM spoke at 3.", "The PM spoke at three ."},
             {"It ran 13 PM.", "It ran thirteen PM."},
             // An amount of money or a version's parts before them is no clock time.
             {"It costs $7.30 pm.", "It costs seven dollars, thirty cents pm."},
             {"Version 2.10.30pm", "Version two point ten point thirty pm"},
         }) {
        // The closing stop of "p.m." and the sentence's own stop look the same. In the expected
        // words a mark that ends the sentence survives as a separate token, while the stop inside
        // a sentence, as in "10:15 p.m. and", leaves nothing behind.
        EXPECT_EQ(luxNormWords(Normalizer::normalize(c.input)), c.words) << c.input;
    }
}

// Calls applyAbbreviations alone, so most numbers keep their digits and the comparison covers
// spacing and stops exactly. The exception is a suite's number, which this step itself turns into
// words.
TEST(LuxTtsEnglishNormalizerTests, AbbreviationsNeedWordBoundaries) {
    struct Case {
        std::string input;
        std::string output;
    };
    // One short form can have several readings, chosen by its neighbours. St. is a saint before a
    // name but a street after one, Dr. is a doctor or a drive in the same way, and ft is a length
    // only after a number. No. needs a number after it, so "No more" is left alone. Units follow
    // the amount: 1 ft and 1/2 tsp are singular, while 5.5ft and 1 1/2 tsp are plural. The short
    // form's stop is dropped in mid-sentence but kept where it also ends the sentence, as in "on
    // Main St."
    for (const auto& c : std::vector<Case>{
             {"Dr. Smith", "doctor Smith"},
             {"ST", "saint"},
             {"St. Louis", "saint Louis"},
             {"Baker St. yesterday", "Baker street yesterday"},
             {"on Main St.", "on Main street."},
             {"and so on, etc. Then", "and so on, et cetera. Then"},
             {"tools, etc., and", "tools, et cetera, and"},
             {"Acme Co. announced", "Acme company announced"},
             {"1st first stop", "1st first stop"},
             {"MRS Mr drs", "misess mister doctors"},
             {"btw Gen. Co Ltd etc", "by the way general company limited et cetera"},
             {"Sgt.Capt", "sergeant.captain"},
             // Measures and degrees after a number: a length is no fort.
             {"6 ft. wide and 2 ft. deep.", "6 feet wide and 2 feet deep."},
             {"a 1 ft board, 5.5ft tall", "a 1 foot board, 5.5 feet tall"},
             {"It is 8 ft.", "It is 8 feet."},
             {"Ft. Lauderdale", "fort Lauderdale"},
             {"1 tsp. salt, 2 tbsp oil, 1/2 tsp pepper, 1 1/2 tsp sugar",
              "1 teaspoon salt, 2 tablespoons oil, 1/2 teaspoon pepper, 1 1/2 teaspoons sugar"},
             {"8 oz, 2 lbs, 500 g, 1 kg, 250 ml", "8 ounces, 2 pounds, 500 grams, 1 kilogram, 250 milliliters"},
             {"5 km at 65 mph for 10 min. then 2 hrs", "5 kilometers at 65 miles per hour for 10 minutes then 2 hours"},
             {"Bake at 350\u00b0F, or 180 \u00b0C; 1\u00b0 warmer, 90\u00b0 turn",
              "Bake at 350 degrees Fahrenheit, or 180 degrees Celsius; 1 degree warmer, 90 degrees turn"},
             {"the g string", "the g string"},
             {"Add 1 (14 oz.) can, etc.) and 60 km/h at 30 mpg",
              "Add 1 (14 ounces) can, et cetera) and 60 kilometers per hour at 30 miles per gallon"},
             {"He is 6'2\" tall, she is 5' 4''.", "He is 6 foot 2 tall, she is 5 foot 4."},
             {"Rent is $1,500/month or 20 \u20ac/night, 3/4 cup", "Rent is $1,500 per month or 20 \u20ac per night, 3/4 cup"},
             // Addresses: a street's kind after its name, a flat or suite before its number (read as a room's).
             {"12 Elm Ave., Apt. 4B", "12 Elm avenue, apartment 4B"},
             {"Main Rd, Ste 200", "Main road, suite two hundred"},
             {"Sunset Blvd. is long", "Sunset boulevard is long"},
             {"Mulholland Dr. today", "Mulholland drive today"},
             {"Call Dr. Jones", "Call doctor Jones"},
             {"on 5th Ave. today, rest 1 hr. and 30 sec", "on 5th avenue today, rest 1 hour and 30 seconds"},
             // An e-mail or web address is left as written.
             {"Mail info@st-mary.co.uk or see www.acme.co.uk, acme.co.uk and the Co. site, etc.",
              "Mail info@st-mary.co.uk or see www.acme.co.uk, acme.co.uk and the company site, et cetera."},
             {"Ms. Lee and Mx. Kay", "Ms Lee and Mx Kay"},
             // Short forms of everyday notes.
             {"It takes approx. 20 min. incl. setup; see the dept.", "It takes approximately 20 minutes including setup; see the department."},
             {"Tax included, approximate inclusion, department", "Tax included, approximate inclusion, department"},
             {"Your appt. is No. 4, bring w/ you No more.", "Your appointment is number 4, bring with you No more."},
         }) {
        // No luxNormWords here: a doubled space or a lost stop left by a replacement has to fail
        // the row.
        EXPECT_EQ(Normalizer::applyAbbreviations(c.input), c.output) << c.input;
    }
    // Pins the size of the table, so adding or removing an entry means changing this number in the
    // same edit.
    EXPECT_EQ(Normalizer::abbreviations().size(), 20u);
}

// Digits grouped by commas and run together lose their commas and read as
// one number, after a dollar sign too; a run of full stops becomes as many
// ellipses, however long the run; an abbreviation's letters after case
// folding still count.
TEST(LuxTtsEnglishNormalizerTests, RunsReadAsTheirParts) {
    std::string groupedRun;
    std::string stops;
    // The loop leaves 3,000 groups of "1,000," and 9,000 full stops. With the closing "1" the
    // grouped run holds 12,001 digits once its commas are gone, far beyond 64 bits, which is why
    // its expected reading is zero. Runs this long also exercise matching that would recurse or
    // backtrack once per repeat.
    for (int k = 0; k < 3000; ++k) {
        groupedRun += "1,000,";
        stops += "...";
    }
    // Without this digit the run would end in a comma, and the text after the last group would not
    // be part of the number.
    groupedRun += "1";
    struct Case {
        std::string input;
        std::string output;
    };
    // Short groups do not split the number: 1,000,1 loses its commas, becomes 10001 and reads ten
    // thousand, one. In the same way 12,345,6,7 becomes 1234567. The last row puts letters
    // directly against the run to show that it needs no word boundary.
    for (const auto& c : std::vector<Case>{
             {"1,000,1", " ten thousand, one "},
             {"12,345,6,7", " one million, two hundred thirty-four thousand, five hundred sixty-seven "},
             {"$1,000,1", " ten thousand, one dollars "},
             {groupedRun, " zero "},
             {"$" + groupedRun, " zero dollars "},
             {"x" + groupedRun + "x", "x zero x"},
         }) {
        // Only the first 40 characters are streamed, since some inputs are over 18,000 characters
        // long.
        EXPECT_EQ(Normalizer::normalize(c.input), c.output) << c.input.substr(0, 40);
    }
    std::string ellipses;
    for (int k = 0; k < 3000; ++k) ellipses += "\u2026";
    // Compared with == inside EXPECT_TRUE so that a failure does not print two strings of
    // thousands of characters, as EXPECT_EQ would.
    EXPECT_TRUE(Normalizer::mapPunctuations(stops) == ellipses);
    // U+017F is the long s, which folds to a plain s. The match must therefore work on folded
    // letters and still replace the right bytes, as this character takes two bytes in UTF-8 where
    // s takes one.
    EXPECT_EQ(Normalizer::applyAbbreviations("\u017ft. Louis"), "saint Louis");
}

// Tests the number helpers without the text scanning around them. Here cardinalWords, ordinalize
// and ordinalWords return bare words, while expandNumber and expandDollars add the surrounding
// spaces seen in the output of normalize.
TEST(LuxTtsEnglishNormalizerTests, CardinalAndOrdinalWords) {
    // Tens and units are hyphenated, and a comma follows each named scale when more comes after
    // it, even for a small rest: 1000001 is "one million, one". Nothing joins hundreds to the
    // rest, so 105 is "one hundred five".
    for (const auto& [value, words] : std::vector<std::pair<std::int64_t, std::string>>{
             {0, "zero"},
             {19, "nineteen"},
             {20, "twenty"},
             {99, "ninety-nine"},
             {105, "one hundred five"},
             {1200, "one thousand, two hundred"},
             {1000001, "one million, one"},
             {2000000000000, "two trillion"},
             {-42, "minus forty-two"},
         }) {
        EXPECT_EQ(Normalizer::cardinalWords(value), words) << value;
    }
    // The smallest 64-bit value has no positive counterpart in the same type, so its magnitude
    // cannot be had by plain negation. It is 9,223,372 trillion and more, hence the opening "nine
    // million". Calling rfind with position 0 tests only the start of the string, which makes it a
    // prefix check.
    EXPECT_EQ(Normalizer::cardinalWords(std::numeric_limits<std::int64_t>::min()).rfind("minus nine million,", 0), 0u);
    // Only the last word changes, also after a hyphen, so twenty-one gives twenty-first. Irregular
    // forms, y turning into ie, and eight taking a single h are each covered. Empty input yields
    // the bare suffix.
    for (const auto& [words, ordinal] : std::vector<std::pair<std::string, std::string>>{
             {"twenty-one", "twenty-first"}, {"twelve", "twelfth"}, {"forty", "fortieth"},
             {"one hundred", "one hundredth"}, {"", "th"}, {"eight", "eighth"}}) {
        EXPECT_EQ(Normalizer::ordinalize(words), ordinal) << words;
    }
    // A suffix with no digits before it has no number to read and comes back unchanged.
    EXPECT_EQ(Normalizer::ordinalWords("st"), "st");
    EXPECT_EQ(Normalizer::expandNumber(2001), " two thousand one ");
    EXPECT_EQ(Normalizer::expandNumber(3000), " three thousand ");
    // The amount is passed without its dollar sign. Zero dollars and zero cents still has to say
    // something, so it reads as zero dollars rather than as nothing.
    EXPECT_EQ(Normalizer::expandDollars("0.00"), " zero dollars ");
    // A single decimal digit counts tenths, so .5 is 50 cents and not 5, and a missing dollar part
    // is left unsaid.
    EXPECT_EQ(Normalizer::expandDollars(".5"), " fifty cents ");
}

// An amount that is the subject of a verb, or stands before an adverb, a
// preposition or the end of its clause, keeps its plural; only before a noun
// it describes is it one phrase with it.
TEST(LuxTtsEnglishNormalizerTests, AnAmountBeforeAVerbKeepsItsPlural) {
    // Each pair is a verb and the words after it. None of them holds a digit or a short form, so
    // the tail should come through normalize unchanged and can serve both as input and as expected
    // text.
    const std::vector<std::pair<std::string, std::string>> verbs{
        {"covers", "parking"}, {"pays", "the rent"},   {"bought", "lunch"},     {"went", "to charity"},
        {"settles", "it"},     {"funds", "the study"}, {"helps", "a lot"},      {"buys", "bread"},
        {"goes", "far"},       {"includes", "tax"},    {"keeps", "us going"},   {"brings", "relief"},
        {"came", "in handy"},  {"gave", "us time"},    {"made", "a difference"}, {"took", "a month"},
        {"saves", "lives"},    {"supports", "us"},     {"provides", "shelter"}, {"remains", "unspent"},
        {"lasted", "a week"},  {"seems", "fair"},      {"means", "a lot"},      {"costs", "us nothing"},
    };
    // Each amount follows a determiner, the position in which "The $60 fee" would take the
    // singular. The third frame checks that a scale word between number and currency does not
    // alter the choice.
    const std::vector<std::pair<std::string, std::string>> frames{
        {"The $45", "The forty-five dollars"},
        {"Our $60", "Our sixty dollars"},
        {"Their $2 million", "Their two million dollars"},
    };
    // Crosses 3 frames with 24 verbs, giving 72 sentences. A verb added to the list is thus tried
    // with all the frames, the one with a scale word included.
    for (const auto& [written, said] : frames) {
        for (const auto& [verb, rest] : verbs) {
            const std::string tail = " " + verb + " " + rest;
            EXPECT_EQ(luxNormWords(Normalizer::normalize(written + tail)), said + tail);
        }
    }
    // The opposite side of the rule, next to its exceptions. An ending in -ly cannot decide alone:
    // "nightly" describes the rate and gives the singular, whereas "barely" and "easily" lead to a
    // verb and keep the plural.
    for (const auto& [input, output] : std::vector<std::pair<std::string, std::string>>{
             {"The $60 fee, a $20 ticket and a $2 million budget.",
              "The sixty dollar fee, a twenty dollar ticket and a two million dollar budget."},
             {"Our $300 nightly rate", "Our three hundred dollar nightly rate"},
             {"The $45 barely covers it, their $2 million easily funds it.",
              "The forty-five dollars barely covers it, their two million dollars easily funds it."},
             {"The $45 during lunch, our $5 million from the state.",
              "The forty-five dollars during lunch, our five million dollars from the state."},
             {"We spent the $45, and they kept their $3 million.",
              "We spent the forty-five dollars , and they kept their three million dollars ."},
         }) {
        EXPECT_EQ(luxNormWords(Normalizer::normalize(input)), output);
    }
}

// Several threads call normalize at once, and their results must agree. Run on its own, this test
// makes those calls the first use of normalize in the process, so anything set up on first use is
// then set up under contention.
TEST(LuxTtsEnglishNormalizerTests, PatternsServeConcurrentFirstUse) {
    std::vector<std::thread> threads;
    // Sized before a thread starts and never resized, so the elements stay in place while the
    // threads write to them.
    std::vector<std::string> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each thread writes only to its own element, so no lock is needed. The index is captured
        // by value because the loop changes it while the threads are running.
        threads.emplace_back([&results, i] { results[i] = Normalizer::normalize("Dr. Who paid $3 on the 2nd."); });
    }
    // Joining has to come before the results are read, as it makes the threads' writes visible
    // here. A thread destroyed while still joinable would end the process.
    for (auto& thread : threads) thread.join();
    // Agreement alone would also hold if all the results were wrong in the same way, so the next
    // check compares the first one with the expected words.
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
    EXPECT_EQ(luxNormWords(results[0]), "doctor Who paid three dollars on the second .");
}

}  // namespace
}  // namespace velora
