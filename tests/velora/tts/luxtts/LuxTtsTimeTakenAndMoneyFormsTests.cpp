// The English reader before speech: a time taken in minutes and seconds,
// and money written with a currency code, "bn" or one digit after the point.
#include "LuxTtsSpokenWords.h"
#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velora {
namespace {

struct LuxFormRow {
    const char* written;
    const char* said;
};

void expectLuxForms(const std::vector<LuxFormRow>& rows) {
    for (const auto& row : rows) {
        EXPECT_EQ(luxSpokenWords(LuxTtsEnglishNormalizer::normalize(row.written)), row.said) << row.written;
    }
}

// Where the words say a time was taken ("in", "time of", a unit after it) or
// the first part cannot be an hour, m:ss is minutes and seconds and h:mm:ss
// hours, minutes and seconds; a unit after it is not said again. A clock
// time stays one.
TEST(LuxTtsTimeTakenTests, IsReadInMinutesAndSecondsWhereTheWordsSaySo) {
    expectLuxForms({
        {"He ran the race in 24:37.", "He ran the race in twenty-four minutes and thirty-seven seconds."},
        {"She swam it in 22:16 on Sunday.", "She swam it in twenty-two minutes and sixteen seconds on Sunday."},
        {"Her best lap was 47:12.", "Her best lap was forty-seven minutes and twelve seconds."},
        {"The winner posted a time of 2:11:30.",
         "The winner posted a time of two hours eleven minutes and thirty seconds."},
        {"They walked the trail in 1:05:09 yesterday.",
         "They walked the trail in one hour five minutes and nine seconds yesterday."},
        {"Grandma walked it in 58:09 min.", "Grandma walked it in fifty-eight minutes and nine seconds."},
        {"The stage took 4:12:30 h.", "The stage took four hours twelve minutes and thirty seconds."},
        {"The flight took 2:15 h.", "The flight took two hours and fifteen minutes."},
        {"Her plank lasted 1:30 min.", "Her plank lasted one minute and thirty seconds."},
        {"The train leaves at 14:30 today.", "The train leaves at fourteen thirty today."},
        {"Meet me at 9:05, not at 10:00.", "Meet me at nine oh five, not at ten o'clock."},
        {"We land in 10:30 am.", "We land in ten thirty a m."},
        {"Results: 1:02:45 and 59:58.", "Results: one hour two minutes and forty-five seconds and fifty-nine minutes and fifty-eight seconds."},
    });
}

// A currency code before or after an amount is read as the currency's name;
// one digit after the point is tenths of the unit.
TEST(LuxTtsMoneyFormsTests, CodesAndTenthsAreReadAsTheirAmounts) {
    expectLuxForms({
        {"The hotel charged AUD 40 for parking.", "The hotel charged forty australian dollars for parking."},
        {"Lunch was CAD 35.50 with the tip.", "Lunch was thirty-five canadian dollars, fifty cents with the tip."},
        {"A night there costs CHF 120.", "A night there costs one hundred twenty swiss francs."},
        {"Tickets cost INR 1,200 each.", "Tickets cost one thousand, two hundred indian rupees each."},
        {"Please send SEK 95 or 60 NZD.", "Please send ninety-five swedish kronor or sixty new zealand dollars."},
        {"The fund raised AUD 2.5bn.", "The fund raised two point five billion australian dollars."},
        {"Bulk orders cost $2.5 per unit.", "Bulk orders cost two dollars, fifty cents per unit."},
    });
}

// Euros and pounds with one digit after the point are tenths of the unit, as
// dollars are; a scale word keeps the point, and a currency without minor
// units reads it as written.
TEST(LuxTtsMoneyFormsTests, OneDigitAfterThePointIsTenthsInEveryCurrency) {
    expectLuxForms({
        {"The coffee costs \u20ac3.5 here.", "The coffee costs three euros, fifty cents here."},
        {"A ticket is \u00a32.5 off peak.", "A ticket is two pounds, fifty pence off peak."},
        {"The fee went up by \u20ac0.5 this year.", "The fee went up by fifty cents this year."},
        {"Lunch was 7.9 \u20ac with a drink.", "Lunch was seven euros, ninety cents with a drink."},
        {"The bus fare is GBP 1.2 now.", "The bus fare is one pound, twenty pence now."},
        {"It cost \u20ac3.50 in the end.", "It cost three euros, fifty cents in the end."},
        {"The project cost \u20ac2.5 million.", "The project cost two point five million euros."},
        {"A bowl of ramen is \u00a5980.5 there.", "A bowl of ramen is nine hundred eighty point five yen there."},
    });
}

}  // namespace
}  // namespace velora
