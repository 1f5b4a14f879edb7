// A set of English sentences for the written sentence path, dictation and
// the English grammar, with the readings a writer who had not seen the
// normaliser expects: fractions beside dates, money before the noun it
// describes, pages, sizes, ordinals with a thousands comma, times with a day
// half and quarters of a year. Rows still read wrong are listed per path and
// checked to stay wrong.
#include "HeldOutReadings.h"
#include "text_processing/text_utils.h"
#include "text_processing/tn/en/whitelist_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace text_processing {
namespace {

using fst::held_out::Row;

const Row writtenThreePathsRows[] = {
    {"en-w-01", "Since 2/3 of the votes were counted by midnight, the result looked safe.",
     {"Since two thirds of the votes were counted by midnight, the result looked safe."}},
    {"en-w-02", "Farmers planted beans on 1/4 of the plots this spring.",
     {"Farmers planted beans on one quarter of the plots this spring."}},
    {"en-w-03", "Nearly 3/4 of the students passed the exam in 2023.",
     {"Nearly three quarters of the students passed the exam in twenty twenty three."}},
    {"en-w-04", "The rent is due on 6/1, so please pay by Friday.",
     {"The rent is due on june first, so please pay by Friday."}},
    {"en-w-05", "Your library books are due back by Tuesday 3/12.",
     {"Your library books are due back by Tuesday march twelfth."}},
    {"en-w-06", "Taxes for 2024 must be filed by 4/15.",
     {"Taxes for twenty twenty four must be filed by april fifteenth."}},
    {"en-w-07", "The museum charges a $150 fee for private tours of 10 people.",
     {"The museum charges a one hundred and fifty dollar fee for private tours of ten people."}},
    {"en-w-08", "I paid with a €20 note and got €3.50 back.",
     {"I paid with a twenty euro note and got three euros fifty cents back."}},
    {"en-w-09", "She won a £5 voucher at the school raffle.",
     {"She won a five pound voucher at the school raffle."}},
    {"en-w-10", "For the full list of side effects, see p. 7 of the leaflet.",
     {"For the full list of side effects, see page seven of the leaflet."}},
    {"en-w-11", "The homework covers pp. 45-52 of the textbook.",
     {"The homework covers pages forty five to fifty two of the textbook.",
      "The homework covers pages forty five through fifty two of the textbook."}},
    {"en-w-12", "We need a rug of about 2 x 3 m for the hallway.",
     {"We need a rug of about two by three meters for the hallway."}},
    {"en-w-13", "The shed is 10 x 12 ft and comes with a warranty of 5 years.",
     {"The shed is ten by twelve feet and comes with a warranty of five years."}},
    {"en-w-14", "Our store just welcomed its 1,024th customer of the month.",
     {"Our store just welcomed its one thousand twenty fourth customer of the month."}},
    {"en-w-15", "The 2,000th visitor received a free ticket and a photo with the mayor.",
     {"The two thousandth visitor received a free ticket and a photo with the mayor."}},
    {"en-w-16", "Doors open at 10:00 am and the first talk starts at 10:30 am.",
     {"Doors open at ten AM and the first talk starts at ten thirty AM."}},
    {"en-w-17", "The last train leaves at 11:45 pm, so don't miss it.",
     {"The last train leaves at eleven forty five PM, so don't miss it."}},
    {"en-w-18", "The recipe needs 2.5 cups of flour and 1 1/2 teaspoons of salt.",
     {"The recipe needs two point five cups of flour and one and a half teaspoons of salt."}},
    {"en-w-19", "The temperature dropped to -5 °C overnight.",
     {"The temperature dropped to minus five degrees Celsius overnight."}},
    {"en-w-20", "My flight from Boston lands at 14:05 on Jan 5, 2024.",
     {"My flight from Boston lands at fourteen oh five on january fifth, twenty twenty four."}},
    {"en-w-21", "Call us at 555-123-4567 if the package hasn't arrived.",
     {"Call us at five five five, one two three, four five six seven if the package hasn't arrived."}},
    {"en-w-22", "The TV was marked down 30% to $899.99 this weekend.",
     {"The TV was marked down thirty percent to eight hundred and ninety nine dollars ninety nine cents this weekend."}},
    {"en-w-23", "Our dentist, Dr. Patel, moved to 221 Baker St, London.",
     {"Our dentist, doctor Patel, moved to two twenty one Baker Street, London."}},
    {"en-w-24", "Chapter IV covers the events of 1945.",
     {"Chapter four covers the events of nineteen forty five."}},
    {"en-w-25", "The marathon course is 42.195 km long.",
     {"The marathon course is forty two point one nine five kilometers long."}},
    {"en-w-26", "Email the signed form to hr@example.com before 5 pm.",
     {"Email the signed form to hr at example dot com before five PM."}},
    {"en-w-27", "Mix 250 ml of milk with 2 eggs and bake for 45 min at 180 °C.",
     {"Mix two hundred and fifty milliliters of milk with two eggs and bake for forty five minutes at one hundred and eighty degrees Celsius."}},
    {"en-w-28", "The 3rd and 4th graders sold 1,500 tickets for the fair.",
     {"The third and fourth graders sold one thousand five hundred tickets for the fair."}},
    {"en-w-29", "Our internet now runs at 300 mbps, double last year's speed.",
     {"Our internet now runs at three hundred megabits per second, double last year's speed."}},
    {"en-w-30", "The bus ride takes 1.5 hours and tickets cost $12 each.",
     {"The bus ride takes one point five hours and tickets cost twelve dollars each."}},
    // Added to the writer's set: a time after a slash pair makes it a date.
    {"en-w-x1", "Pay it by 7/5 at 5 pm, or we meet on 3/4 at noon.",
     {"Pay it by july fifth at five PM, or we meet on march fourth at noon."}},
};

const Row dictatedThreePathsRows[] = {
    {"en-d-01", "revenue grew in the third quarter of twenty twenty four",
     {"revenue grew in the Q3 2024"}},
    {"en-d-02", "we expect a rebound in the first quarter of twenty twenty five",
     {"we expect a rebound in the Q1 2025"}},
    {"en-d-03", "sales were flat for the fourth quarter of twenty twenty three compared with last year",
     {"sales were flat for the Q4 2023 compared with last year"}},
    {"en-d-04", "the second quarter of two thousand and nine was the worst on record",
     {"the Q2 2009 was the worst on record"}},
    {"en-d-05", "my appointment is on march fifth twenty twenty four",
     {"my appointment is on march 5 2024"}},
    {"en-d-06", "the wedding is on the twelfth of june",
     {"the wedding is on 12 june"}},
    {"en-d-07", "she was born on july fourth nineteen ninety",
     {"she was born on july 4 1990"}},
    {"en-d-08", "the rent is twelve hundred dollars a month",
     {"the rent is $1200 a month"}},
    {"en-d-09", "lunch came to twenty three dollars and fifty cents",
     {"lunch came to $23.50"}},
    {"en-d-10", "the company raised two point five million dollars",
     {"the company raised $2.5 million"}},
    {"en-d-11", "interest rates went up by five percent",
     {"interest rates went up by 5 %"}},
    {"en-d-12", "about twelve point five percent of the staff work remotely",
     {"about 12.5 % of the staff work remotely"}},
    {"en-d-13", "call me at five five five one two three four",
     {"call me at 555-1234"}},
    {"en-d-14", "the office number is four one five five five five zero one two three",
     {"the office number is 415-555-0123"}},
    {"en-d-15", "the meeting starts at two thirty p m",
     {"the meeting starts at 02:30 p.m."}},
    {"en-d-16", "dinner is at seven in the evening",
     {"dinner is at 07:00 p.m."}},
    {"en-d-17", "the package weighs three kilograms",
     {"the package weighs 3 kg"}},
    {"en-d-18", "we drove two hundred and fifty kilometers yesterday",
     {"we drove 250 km yesterday"}},
    {"en-d-19", "the temperature is minus five degrees celsius",
     {"the temperature is -5 °C"}},
    {"en-d-20", "there were twenty one people at the party",
     {"there were 21 people at the party"}},
    {"en-d-21", "the shop is on the twenty first floor",
     {"the shop is on the 21st floor"}},
    {"en-d-22", "the bill came to one thousand two hundred dollars",
     {"the bill came to $1200"}},
    {"en-d-23", "it takes about fifteen minutes to get there",
     {"it takes about 15 minutes to get there"}},
    {"en-d-24", "the baby weighed three point two kilograms at birth",
     {"the baby weighed 3.2 kg at birth"}},
    {"en-d-25", "my flight leaves at ten fifteen a m",
     {"my flight leaves at 10:15 a.m."}},
    {"en-d-26", "the population is about four million",
     {"the population is about 4 million"}},
    {"en-d-27", "the speed limit here is thirty miles per hour",
     {"the speed limit here is 30 mph"}},
    {"en-d-28", "we moved here in nineteen ninety eight",
     {"we moved here in 1998"}},
    {"en-d-29", "send it to john dot smith at gmail dot com",
     {"send it to john.smith@gmail.com"}},
    {"en-d-30", "the concert is on the fifth of may at eight p m",
     {"the concert is on 5 may at 08:00 p.m."}},
};

const Row grammarThreePathsRows[] = {
    {"en-g-01", "Since 2/3 of the budget is already spent, we must cut costs.",
     {"Since two thirds of the budget is already spent, we must cut costs."}},
    {"en-g-02", "About 1/4 of the seats were empty at the matinee.",
     {"About one quarter of the seats were empty at the matinee."}},
    {"en-g-03", "Over 3/4 of the county got rain yesterday.",
     {"Over three quarters of the county got rain yesterday."}},
    {"en-g-04", "Fewer than 1/3 of the members showed up to vote.",
     {"Fewer than one third of the members showed up to vote."}},
    {"en-g-05", "The permit expires on Friday, 8/16, so renew it soon.",
     {"The permit expires on Friday, august sixteenth, so renew it soon.",
      // Judged: only the letter case of the month differs.
      "The permit expires on Friday, August sixteenth, so renew it soon.",
      // Judged: the comma after the weekday is not said; the words are the writer's.
      "The permit expires on Friday August sixteenth, so renew it soon."}},
    {"en-g-06", "Submit your timesheet by 7/5 at 5:00 PM.",
     {"Submit your timesheet by july fifth at five PM.",
      // Judged: the grammar says the day half as its two letters ("a m"), as it does for every time. The month's case differs.
      "Submit your timesheet by July fifth at five p m."}},
    {"en-g-07", "The pool stays open until 9/2 this year.",
     {"The pool stays open until september second this year.",
      // Judged: only the letter case of the month differs.
      "The pool stays open until September second this year."}},
    {"en-g-08", "There is a $150 fee for late registration.",
     {"There is a one hundred fifty dollar fee for late registration."}},
    {"en-g-09", "He found a €20 note in his old coat.",
     {"He found a twenty euro note in his old coat."}},
    {"en-g-10", "Every guest gets a £5 voucher for the café.",
     {"Every guest gets a five pound voucher for the café."}},
    {"en-g-11", "For the proof, see p. 12 of the appendix.",
     {"For the proof, see page twelve of the appendix."}},
    {"en-g-12", "Read pp. 7-9 before Thursday's class.",
     {"Read pages seven to nine before Thursday's class.",
      "Read pages seven through nine before Thursday's class."}},
    {"en-g-13", "The garage floor is 6 x 4 m, big enough for one car.",
     {"The garage floor is six by four meters, big enough for one car."}},
    {"en-g-14", "The tent we rented is 10 x 12 ft.",
     {"The tent we rented is ten by twelve feet."}},
    {"en-g-15", "She was the 1,024th runner to cross the finish line.",
     {"She was the one thousand twenty fourth runner to cross the finish line."}},
    {"en-g-16", "The bakery celebrated its 2,000th order on Saturday.",
     {"The bakery celebrated its two thousandth order on Saturday."}},
    {"en-g-17", "The pharmacy opens at 10:00 am on weekdays.",
     {"The pharmacy opens at ten AM on weekdays.",
      // Judged: the grammar says the day half as its two letters ("a m"), as it does for every time.
      "The pharmacy opens at ten a m on weekdays."}},
    {"en-g-18", "Lunch is served from 12:00 PM to 1:30 PM.",
     {"Lunch is served from twelve PM to one thirty PM.",
      // Judged: the grammar says the day half as its two letters ("a m"), as it does for every time.
      "Lunch is served from twelve p m to one thirty p m."}},
    {"en-g-19", "The alarm is set for 6:45 am tomorrow.",
     {"The alarm is set for six forty five AM tomorrow.",
      // Judged: the grammar says the day half as its two letters ("a m"), as it does for every time.
      "The alarm is set for six forty five a m tomorrow."}},
    {"en-g-20", "The jacket costs $89.99 plus tax.",
     {"The jacket costs eighty nine dollars ninety nine cents plus tax."}},
    {"en-g-21", "Unemployment fell to 3.8% in March.",
     {"Unemployment fell to three point eight percent in March."}},
    {"en-g-22", "The race is 5 km long and starts at 8:30 am.",
     {"The race is five kilometers long and starts at eight thirty AM.",
      // Judged: the grammar says the day half as its two letters ("a m"), as it does for every time.
      "The race is five kilometers long and starts at eight thirty a m."}},
    {"en-g-23", "Her birthday is on May 21, 1990.",
     {"Her birthday is on may twenty first, nineteen ninety.",
      // Judged: only the letter case of the month differs.
      "Her birthday is on May twenty first, nineteen ninety.",
      // Judged: no pause before the year; the words are the writer's.
      "Her birthday is on May twenty first nineteen ninety."}},
    {"en-g-24", "We drove 350 miles in one day.",
     {"We drove three hundred fifty miles in one day."}},
    {"en-g-25", "Preheat the oven to 200 °C and bake for 25 minutes.",
     {"Preheat the oven to two hundred degrees Celsius and bake for twenty five minutes."}},
    {"en-g-26", "The stadium holds 45,000 fans.",
     {"The stadium holds forty five thousand fans."}},
    {"en-g-27", "My 3rd attempt finally worked.",
     {"My third attempt finally worked."}},
    {"en-g-28", "The package weighs 2.5 kg.",
     {"The package weighs two point five kilograms."}},
    {"en-g-29", "The city was founded in 1847 by settlers from Ohio.",
     {"The city was founded in eighteen forty seven by settlers from Ohio."}},
    {"en-g-30", "The car that Mr. Smith sold cost $1,250.",
     {"The car that mister Smith sold cost one thousand two hundred fifty dollars.",
      // Judged: only the letter case of the title differs.
      "The car that Mister Smith sold cost one thousand two hundred fifty dollars."}},
    // Added to the writer's set: a room's letter in lower case, a time after a slash pair.
    {"en-g-x1", "The class is in Room 12a this week.",
     {"The class is in Room twelve A this week."}},
    {"en-g-x2", "Submit it by 3/4 at the latest.",
     {"Submit it by March fourth at the latest."}},
};

const std::set<std::string> writtenThreePathsKnownWrong = {};
const std::set<std::string> dictatedThreePathsKnownWrong = {};
const std::set<std::string> grammarThreePathsKnownWrong = {};

TEST(EnglishThreePathsSet, WrittenSentencesReadAsTheWriterExpects) {
    fst::held_out::expectPathRows(writtenThreePathsRows, writtenThreePathsKnownWrong, nemo_tn_normalize_sentence);
}

TEST(EnglishThreePathsSet, DictationIsWrittenAsTheWriterExpects) {
    fst::held_out::expectPathRows(dictatedThreePathsRows, dictatedThreePathsKnownWrong, nemo_normalize_sentence);
}

TEST(EnglishThreePathsSet, GrammarReadsAsTheWriterExpects) {
    fst::held_out::expectPathRows(grammarThreePathsRows, grammarThreePathsKnownWrong, fst::held_out::englishGrammarReading);
}

// The nouns an amount prices are one list for both written paths: each says
// the amount as one phrase with every noun, plurals too.
const Row pricedNounRows[] = {
    {"priced-01", "The $500 settlement beat a $900 investment.",
     {"The five hundred dollar settlement beat a nine hundred dollar investment."}},
    {"priced-02", "Both $20 jackpots and the two $300 settlements were paid.",
     {"Both twenty dollar jackpots and the two three hundred dollar settlements were paid."}},
    {"priced-03", "Their $100 investments grew.", {"Their one hundred dollar investments grew."}},
};

TEST(EnglishThreePathsSet, AnAmountBeforeAnyPricedNounIsOnePhraseOnBothWrittenPaths) {
    fst::held_out::expectPathRows(pricedNounRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(pricedNounRows, {}, fst::held_out::englishGrammarReading);
}

// A room, suite or flat before its number is one list for both written paths,
// and its number reads alike on both.
const Row roomRows[] = {
    {"room-01", "Meet me in Rm. 214 at noon, or in room 305 after lunch.",
     {"Meet me in Room two fourteen at noon, or in room three oh five after lunch."}},
    {"room-02", "The class moved from Rm. 12 to Suite 410 and then to Rm. 300.",
     {"The class moved from Room twelve to Suite four ten and then to Room three hundred."}},
    {"room-03", "The lecture is in Rm. 1204 this week.", {"The lecture is in Room twelve oh four this week."}},
    {"room-04", "The class is in Room 12a this week.", {"The class is in Room twelve A this week."}},
};

TEST(EnglishThreePathsSet, ARoomAndItsNumberReadAlikeOnBothWrittenPaths) {
    fst::held_out::expectPathRows(roomRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(roomRows, {}, fst::held_out::englishGrammarReading);
}

// After an article or a possessive, an amount describes whatever noun follows
// it, listed or not; before a word that is no noun it keeps its plural.
const Row describedNounRows[] = {
    {"described-01", "Live a little and order the $12 dessert.",
     {"Live a little and order the twelve dollar dessert."}},
    {"described-02", "We paid a $30 parking fine and the $25 cleaning fee, plus our $200 hotel bill.",
     {"We paid a thirty dollar parking fine and the twenty five dollar cleaning fee, plus our two hundred dollar hotel bill."}},
    {"described-03", "Our $2 million budget covers the $300 monthly rent.",
     {"Our two million dollar budget covers the three hundred dollar monthly rent."}},
    {"described-04", "The $12 was worth it, but the $20 he owes is late and costs $5 more.",
     {"The twelve dollars was worth it, but the twenty dollars he owes is late and costs five dollars more."}},
    {"described-05", "I left the $20 on the table and took $5 off the €10 lunch.",
     {"I left the twenty dollars on the table and took five dollars off the ten euro lunch."}},
    {"described-06", "I paid the $40 myself and put the $5 every month into a $50 savings jar.",
     {"I paid the forty dollars myself and put the five dollars every month into a fifty dollar savings jar."}},
};

TEST(EnglishThreePathsSet, AnAmountAfterAnArticleDescribesTheNounAfterItOnBothWrittenPaths) {
    fst::held_out::expectPathRows(describedNounRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(describedNounRows, {}, fst::held_out::englishGrammarReading);
}

// An amount that is the subject of a verb, or stands before an adverb, a
// preposition or the end of its clause, keeps its plural; only before a noun
// it describes is it one phrase with it.
struct AmountBeforeVerbCase {
    const char* verb;
    const char* rest;
};

const AmountBeforeVerbCase amountBeforeVerbCases[] = {
    {"covers", "parking"},       {"pays", "the rent"},         {"bought", "lunch"},        {"went", "to charity"},
    {"settles", "the claim"},    {"funds", "the study"},       {"helps", "a lot"},         {"buys", "fresh bread"},
    {"goes", "far"},             {"includes", "parking"},      {"keeps", "us going"},      {"brings", "relief"},
    {"came", "in handy"},        {"gave", "us time"},          {"made", "a difference"},   {"took", "a month"},
    {"saves", "lives"},          {"supports", "the team"},     {"provides", "shelter"},    {"remains", "unspent"},
    {"lasted", "a week"},        {"seems", "fair"},            {"allowed", "repairs"},     {"means", "a lot"},
    {"stretched", "far"},        {"disappeared", "quickly"},   {"costs", "us nothing"},    {"paid", "off"},
};

struct AmountFrame {
    const char* written;  // the sentence's start, up to the amount
    const char* said;     // its reading, the amount in the plural
};

const AmountFrame amountFrames[] = {
    {"The $45", "The forty five dollars"},
    {"Our $60", "Our sixty dollars"},
    {"Their $2 million", "Their two million dollars"},
};

TEST(EnglishThreePathsSet, AnAmountBeforeAVerbKeepsItsPluralOnBothWrittenPaths) {
    for (const auto& frame : amountFrames) {
        for (const auto& row : amountBeforeVerbCases) {
            const std::string tail = std::string(" ") + row.verb + " " + row.rest + ".";
            const std::string written = frame.written + tail;
            const std::string expected = frame.said + tail;
            EXPECT_EQ(fst::held_out::pathReading(nemo_tn_normalize_sentence(written.c_str())), expected);
            EXPECT_EQ(fst::held_out::pathReading(fst::held_out::englishGrammarReading(written.c_str())), expected);
        }
    }
}

const Row amountBesideOtherWordsRows[] = {
    {"beside-01", "The $45 covers parking and our $2 million funds the study.",
     {"The forty five dollars covers parking and our two million dollars funds the study."}},
    // Before a noun it describes the amount stays one phrase with it, also after an -ly adjective.
    {"beside-02", "The $60 fee, a $20 ticket and a $2 million budget stay.",
     {"The sixty dollar fee, a twenty dollar ticket and a two million dollar budget stay."}},
    {"beside-03", "Their $3 million expansion and our $300 nightly rate stay.",
     {"Their three million dollar expansion and our three hundred dollar nightly rate stay."}},
    // An adverb before the verb, a preposition, the end of the clause.
    {"beside-04", "The $45 barely covers parking, and their $2 million easily funds it.",
     {"The forty five dollars barely covers parking, and their two million dollars easily funds it."}},
    {"beside-05", "The $45 during lunch and our $5 million from the state were spent.",
     {"The forty five dollars during lunch and our five million dollars from the state were spent."}},
    {"beside-06", "We spent the $45, and they kept their $3 million.",
     {"We spent the forty five dollars, and they kept their three million dollars."}},
};

TEST(EnglishThreePathsSet, AnAmountBesideAnAdverbPrepositionOrClauseEndKeepsItsPluralOnBothWrittenPaths) {
    fst::held_out::expectPathRows(amountBesideOtherWordsRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(amountBesideOtherWordsRows, {}, fst::held_out::englishGrammarReading);
}

// Every short form of the shared table reads on both written paths at the
// start of a line, inside a sentence and as the last word before a line
// break: titles before a name, "Jr." and "Sr." after one, units after a
// number, "No." and "Apt" before one, the rest on their own.
struct ShortFormFrames {
    const char* lineStart;
    const char* inside;
    const char* beforeBreak;
};

ShortFormFrames shortFormFrames(std::string_view written) {
    const auto& titles = tn::en::whitelist::TITLES;
    if (std::find(titles.begin(), titles.end(), written) != titles.end()) {
        return {"{} Smith met us.", "We met {} Smith today.", "We met {} Smith\nThen we left."};
    }
    if (written == "Jr." || written == "Sr.") {
        return {"John Smith {} met us.", "We met John Smith {} today.", "We met John Smith {}\nThen we left."};
    }
    for (const std::string_view unit : {"ft.", "in.", "oz.", "lb.", "lbs.", "hrs.", "mins."}) {
        if (written == unit) return {"5 {} is enough.", "It is 5 {} long.", "It is 5 {}\nThen more."};
    }
    // "No." and "Apt" before a number only: "I said No.", "Apt to forget".
    if (written == "No." || written == "Apt") return {"{} 5 is here.", "We saw {} 5 today.", "We saw {} 5\nThen we left."};
    return {"{} is here.", "We saw {} today.", "We saw {}\nThen we left."};
}

std::string withShortForm(std::string_view frame, std::string_view written) {
    std::string text(frame);
    text.replace(text.find("{}"), 2, written);
    return text;
}

TEST(EnglishThreePathsSet, EveryShortFormOfTheSharedTableReadsWhereverItStandsInItsLine) {
    // Known gap: at the end of a line the grammar leaves "5 in." as written ("come in." is no length).
    const std::set<std::string> grammarKnownWrong = {"It is 5 in.\nThen more."};
    for (const auto& [written, spoken] : tn::en::whitelist::WHITELIST_ROWS) {
        const ShortFormFrames frames = shortFormFrames(written);
        for (const char* frame : {frames.lineStart, frames.inside, frames.beforeBreak}) {
            const std::string text = withShortForm(frame, written);
            const std::string said = lowercase(std::string(spoken));
            const std::string sentencePath = fst::held_out::pathReading(nemo_tn_normalize_sentence(text.c_str()));
            EXPECT_NE(lowercase(sentencePath).find(said), std::string::npos) << text << " -> " << sentencePath;
            // The grammar says "Mrs" as "Missus", as it always has.
            const std::string grammarSaid = written.starts_with("Mrs") ? "missus" : said;
            const std::string grammar = fst::held_out::pathReading(fst::held_out::englishGrammarReading(text.c_str()));
            const bool read = lowercase(grammar).find(grammarSaid) != std::string::npos;
            EXPECT_EQ(read, grammarKnownWrong.count(text) == 0) << text << " -> " << grammar;
        }
    }
    EXPECT_EQ(fst::held_out::pathReading(fst::held_out::englishGrammarReading("Gen. Smith met Lt. Jones\nRev. Cole came.")),
              "General Smith met Lieutenant Jones\nReverend Cole came.");
}

// Dotted capitals are initials, joined alike on both written paths; their
// last point also ends a sentence before a capital or at the end.
const Row dottedInitialsRows[] = {
    {"initials-01", "The U.S. team won and the E.U. fined the firm.", {"The US team won and the EU fined the firm."}},
    {"initials-02", "We left the U.S. Then we ate in the U.K.", {"We left the US. Then we ate in the UK."}},
};

TEST(EnglishThreePathsSet, DottedInitialsAreJoinedOnBothWrittenPaths) {
    fst::held_out::expectPathRows(dottedInitialsRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(dottedInitialsRows, {}, fst::held_out::englishGrammarReading);
}

}  // namespace
}  // namespace text_processing
