// Dictated sentences where "and" stands between numbers: inside one number
// after "hundred" or a scale word ("three hundred and forty", "two thousand
// and five"), between two numbers that stay two ("pages ten and twelve"), and
// between a whole number and a fraction, which are not joined into one
// number ("one and a half hours").
//
// The held-out table was written by a writer who had not seen the dictation
// readers; each row keeps the readings its writer accepts, the most natural
// first.
#include "HeldOutReadings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst {
namespace {

using held_out::Row;

const Row dictationAndSet[] = {
    {"en-d-01", "please read pages ten and twelve before class", {"please read pages 10 and 12 before class"}},
    {"en-d-02", "we need between five and six chairs for the meeting",
     {"we need between 5 and 6 chairs for the meeting"}},
    {"en-d-03", "the speed limit here changes between fifty and sixty",
     {"the speed limit here changes between 50 and 60"}},
    {"en-d-04", "the kids are twelve and fourteen years old", {"the kids are 12 and 14 years old"}},
    {"en-d-05", "the hall seats three hundred and forty people", {"the hall seats 340 people"}},
    {"en-d-06", "she graduated in two thousand and five", {"she graduated in 2005"}},
    {"en-d-07", "room one hundred and one is on the left", {"room 101 is on the left"}},
    {"en-d-08", "the trip took one and a half hours",
     {"the trip took 1 and a half hours", "the trip took one and a half hours", "the trip took 1.5 hours",
      "the trip took 1 1/2 hours", "the trip took 1½ hours"}},
    {"en-d-09", "add two and a half cups of flour",
     {"add 2 and a half cups of flour", "add two and a half cups of flour", "add 2.5 cups of flour",
      "add 2 1/2 cups of flour", "add 2½ cups of flour"}},
    {"en-d-10", "the company raised four and a half million dollars",
     {"the company raised $4.5 million", "the company raised 4 and a half million dollars",
      "the company raised four and a half million dollars", "the company raised 4.5 million dollars",
      "the company raised $4500000", "the company raised $4,500,000"}},
    {"en-d-11", "chapters three and four are on the exam", {"chapters 3 and 4 are on the exam"}},
    {"en-d-12", "it costs two hundred and fifty dollars", {"it costs $250"}},
    {"en-d-13", "the house sold for three hundred and fifty thousand dollars",
     {"the house sold for $350000", "the house sold for $350,000"}},
    {"en-d-14", "there were one thousand and twenty guests at the wedding",
     {"there were 1020 guests at the wedding", "there were 1,020 guests at the wedding"}},
    {"en-d-15", "lines forty and forty one need fixing", {"lines 40 and 41 need fixing"}},
    {"en-d-16", "the tickets cost five dollars and ten dollars", {"the tickets cost $5 and $10"}},
    {"en-d-17", "we met in nineteen ninety nine and married in two thousand and three",
     {"we met in 1999 and married in 2003"}},
    {"en-d-18", "invite between thirty and forty people", {"invite between 30 and 40 people"}},
    {"en-d-19", "the recipe needs one and a half teaspoons of salt",
     {"the recipe needs 1 and a half teaspoons of salt", "the recipe needs one and a half teaspoons of salt",
      "the recipe needs 1.5 teaspoons of salt", "the recipe needs 1 1/2 teaspoons of salt",
      "the recipe needs 1½ teaspoons of salt"}},
    {"en-d-20", "the answer is six hundred and six", {"the answer is 606"}},
    {"en-d-21", "take exits nine and eleven", {"take exits 9 and 11"}},
    {"en-d-22", "the flight lasted three and a half hours",
     {"the flight lasted 3 and a half hours", "the flight lasted three and a half hours",
      "the flight lasted 3.5 hours", "the flight lasted 3 1/2 hours", "the flight lasted 3½ hours"}},
    {"en-d-23", "they sold two hundred and twelve and three hundred and five copies",
     {"they sold 212 and 305 copies"}},
    {"en-d-24", "sizes eight and ten are sold out", {"sizes 8 and 10 are sold out"}},
};

TEST(DictationAndBetweenNumbers, HeldOutSentences) {
    held_out::expectPathRows(dictationAndSet, {}, nemo_normalize_sentence);
}

std::string dictatedWithAnd(const char* said) { return held_out::pathReading(nemo_normalize_sentence(said)); }

// Each number keeps its own scale word: no number ends right before one,
// and none starts with one (it would count the scale word once).
TEST(DictationAndBetweenNumbers, ScaleWordsStayWithTheirNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"between five hundred and six hundred people", "between 500 and 600 people"},
        {"between five hundred and six hundred kilometers", "between 500 and 600 km"},
        {"between ten thousand and twenty thousand people", "between 10 thousand and 20 thousand people"},
        {"one hundred and twenty five thousand", "125 thousand"},
        {"two thousand and five hundred", "2500"},
        {"several thousand people came", "several thousand people came"},
        {"two and a half million people", "2 and a half million people"},
        {"the company raised four and a half million dollars", "the company raised 4 and a half million dollars"},
        {"one and a third million dollars", "one and a third million dollars"},
    };
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
}

// A whole number before a fraction is written in digits, the fraction as
// the fraction reader writes it or as said.
TEST(DictationAndBetweenNumbers, WholeNumberBeforeAFraction) {
    const std::pair<const char*, const char*> cases[] = {
        {"one and a half hours", "1 and a half hours"},
        {"add one and a quarter teaspoons of salt", "add 1 and a quarter teaspoons of salt"},
        {"it took two and a half weeks", "it took 2 and a half weeks"},
        {"we walked ten and three quarters miles", "we walked 10 and 3/4 miles"},
        {"five dollars and ten", "$5 and 10"},
    };
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
}

}  // namespace
}  // namespace text_processing::fst
