// Written English read aloud on both written paths (the sentence path and
// the grammar): a time taken in minutes and seconds (also to a fraction of a
// second), money written with a currency code, "bn" or one digit after the
// point, and on the grammar path scores after the words of a result.
#include "HeldOutReadings.h"

#include <gtest/gtest.h>

namespace text_processing {
namespace {

using fst::held_out::Row;

// Where the words say a time was taken ("in", "time of", a unit after it) or
// the first part cannot be an hour, m:ss is minutes and seconds and h:mm:ss
// hours, minutes and seconds; a unit after it is not said again. A clock
// time stays one.
const Row timeTakenRows[] = {
    {"taken-01", "He ran the race in 24:37.",
     {"He ran the race in twenty four minutes and thirty seven seconds.",
      "He ran the race in twenty four minutes thirty seven seconds."}},
    {"taken-02", "She swam it in 22:16 on Sunday.",
     {"She swam it in twenty two minutes and sixteen seconds on Sunday.",
      "She swam it in twenty two minutes sixteen seconds on Sunday."}},
    {"taken-03", "Her best lap was 47:12.",
     {"Her best lap was forty seven minutes and twelve seconds.", "Her best lap was forty seven minutes twelve seconds."}},
    {"taken-04", "He did the last mile in 7:05 today.",
     {"He did the last mile in seven minutes and five seconds today.",
      "He did the last mile in seven minutes five seconds today."}},
    {"taken-05", "The winner posted a time of 2:11:30.",
     {"The winner posted a time of two hours eleven minutes and thirty seconds.",
      "The winner posted a time of two hours eleven minutes thirty seconds."}},
    {"taken-06", "They walked the trail in 1:05:09 yesterday.",
     {"They walked the trail in one hour five minutes and nine seconds yesterday.",
      "They walked the trail in one hour five minutes nine seconds yesterday."}},
    {"taken-07", "Grandma walked it in 58:09 min.",
     {"Grandma walked it in fifty eight minutes and nine seconds.", "Grandma walked it in fifty eight minutes nine seconds."}},
    {"taken-08", "The stage took 4:12:30 h.",
     {"The stage took four hours twelve minutes and thirty seconds.",
      "The stage took four hours twelve minutes thirty seconds."}},
    {"taken-09", "The flight took 2:15 h.",
     {"The flight took two hours and fifteen minutes.", "The flight took two hours fifteen minutes."}},
    {"taken-10", "Her plank lasted 1:30 min.",
     {"Her plank lasted one minute and thirty seconds.", "Her plank lasted one minute thirty seconds."}},
    {"taken-11", "The train leaves at 14:30 today.", {"The train leaves at fourteen thirty today."}},
    {"taken-12", "Meet me at 9:05, not at 10:00.", {"Meet me at nine oh five, not at ten o'clock."}},
    {"taken-13", "We arrive in Leeds at 18:45.", {"We arrive in Leeds at eighteen forty five."}},
    {"taken-14", "We land in 10:30 am, not in 9:00 p.m.",
     {"We land in ten thirty AM, not in nine PM.", "We land in ten thirty a m, not in nine p m."}},
    {"taken-15", "Please call me back after 20:00.", {"Please call me back after twenty hundred."}},
    {"taken-16", "The bar shuts at 23:00 and the cafe opens at 07:00.",
     {"The bar shuts at twenty three hundred and the cafe opens at seven o'clock."}},
};

TEST(EnglishTimeTaken, IsReadInMinutesAndSecondsWhereTheWordsSaySoOnBothWrittenPaths) {
    fst::held_out::expectPathRows(timeTakenRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(timeTakenRows, {}, fst::held_out::englishGrammarReading);
}

// A currency code before or after an amount is read as the currency's name;
// "bn" is billion as "m" is million; one digit after the point is tenths of
// the unit, and no currency symbol is left in what is said.
const Row moneyFormRows[] = {
    {"money-01", "The hotel charged AUD 40 for parking.", {"The hotel charged forty australian dollars for parking."}},
    {"money-02", "Lunch was CAD 35.50 with the tip.",
     {"Lunch was thirty five canadian dollars fifty cents with the tip."}},
    {"money-03", "A night there costs CHF 120.",
     {"A night there costs one hundred and twenty swiss francs.", "A night there costs one hundred twenty swiss francs."}},
    {"money-04", "The set was JPY 1500 and the fare CNY 88.",
     {"The set was one thousand five hundred yen and the fare eighty eight yuan."}},
    {"money-05", "Tickets cost INR 1,200 each.",
     {"Tickets cost one thousand two hundred indian rupees each."}},
    {"money-06", "Please send SEK 95 or 60 NZD.",
     {"Please send ninety five swedish kronor or sixty new zealand dollars."}},
    {"money-07", "Revenue reached $4.2bn last year.", {"Revenue reached four point two billion dollars last year."}},
    {"money-08", "The stadium will cost £3bn.", {"The stadium will cost three billion pounds."}},
    {"money-09", "Bulk orders cost $2.5 per unit.",
     {"Bulk orders cost two dollars fifty cents per unit.", "Bulk orders cost two dollars and fifty cents per unit."}},
    {"money-10", "It was USD 1,200 and then 200 GBP.",
     {"It was one thousand two hundred dollars and then two hundred pounds."}},
};

TEST(EnglishMoneyForms, CodesBnAndTenthsAreReadAsTheirAmountsOnBothWrittenPaths) {
    fst::held_out::expectPathRows(moneyFormRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(moneyFormRows, {}, fst::held_out::englishGrammarReading);
}

// Seconds with a fraction are no clock's: m:ss.t and h:mm:ss.t are a time
// taken with or without words around them.
const Row tenthsRows[] = {
    {"tenths-01", "His fastest lap was 1:23.4 on lap 12.",
     {"His fastest lap was one minute twenty three point four seconds on lap twelve.",
      "His fastest lap was one minute and twenty three point four seconds on lap twelve."}},
    {"tenths-02", "She won the 400 freestyle in 4:05.3.",
     {"She won the four hundred freestyle in four minutes five point three seconds.",
      "She won the four hundred freestyle in four minutes and five point three seconds."}},
    {"tenths-03", "A lap time of 1:40.1 put him on pole.",
     {"A lap time of one minute forty point one seconds put him on pole.",
      "A lap time of one minute and forty point one seconds put him on pole."}},
    {"tenths-04", "She won the time trial in 1:04:37.8.",
     {"She won the time trial in one hour four minutes thirty seven point eight seconds.",
      "She won the time trial in one hour four minutes and thirty seven point eight seconds."}},
    {"tenths-05", "The relay took 3:12.05 min.",
     {"The relay took three minutes twelve point zero five seconds.",
      "The relay took three minutes and twelve point zero five seconds."}},
    {"tenths-06", "Meet me at 9:05.", {"Meet me at nine oh five."}},
};

TEST(EnglishTimeTaken, SecondsWithAFractionAreATimeTakenOnBothWrittenPaths) {
    fst::held_out::expectPathRows(tenthsRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(tenthsRows, {}, fst::held_out::englishGrammarReading);
}

// After the words of a result, and up to three words after them, two numbers
// parted by a colon are a score; a clock time or a time taken there stays one.
const Row scoreRows[] = {
    {"score-01", "The Lakers beat Boston 112:104 last night.",
     {"The Lakers beat Boston one hundred twelve to one hundred four last night."}},
    {"score-02", "Denmark won the handball final 31:29.", {"Denmark won the handball final thirty one to twenty nine."}},
    {"score-03", "At half time the score was 14:12.", {"At half time the score was fourteen to twelve."}},
    {"score-04", "City won the match 4:0.", {"City won the match four nil."}},
    {"score-05", "Our team lost 27:30 in overtime.", {"Our team lost twenty seven to thirty in overtime."}},
    {"score-06", "She won the race in 24:37.",
     {"She won the race in twenty four minutes thirty seven seconds.", "She won the race in twenty four minutes and thirty seven seconds."}},
    {"score-07", "They won at 7:30 on Sunday.", {"They won at seven thirty on Sunday."}},
};

TEST(EnglishScores, AreReadAfterTheWordsOfAResultOnTheGrammarPath) {
    fst::held_out::expectPathRows(scoreRows, {}, fst::held_out::englishGrammarReading);
}

}  // namespace
}  // namespace text_processing
