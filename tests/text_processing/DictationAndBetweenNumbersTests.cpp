// Dictated sentences where "and" stands between numbers: between a whole
// number and a fraction, which are not joined into one number ("one and a
// half hours").
#include "HeldOutReadings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace text_processing::fst {
namespace {

std::string dictatedWithAnd(const char* said) { return held_out::pathReading(nemo_normalize_sentence(said)); }

// A whole number before a fraction is written in digits, the fraction as
// the fraction reader writes it or as said.
TEST(DictationAndBetweenNumbers, WholeNumberBeforeAFraction) {
    const std::pair<const char*, const char*> cases[] = {
        {"one and a half hours", "1 and a half hours"},
        {"add one and a quarter teaspoons of salt", "add 1 and a quarter teaspoons of salt"},
        {"it took two and a half weeks", "it took 2 and a half weeks"},
        {"we walked ten and three quarters miles", "we walked 10 and 3/4 miles"},
    };
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
}

}  // namespace
}  // namespace text_processing::fst
