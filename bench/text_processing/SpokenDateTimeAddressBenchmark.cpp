// The spoken-to-written expression path over 1 000 dates, 1 000 clock times,
// 1 000 telephone and code numbers and 1 000 addresses (time per phrase, one
// program per kind), and the sentence path on a 60-word dictated sentence
// mixing all of them (sentences/s; goal: at least 200 on one core).

#include "text_processing/normalize.h"
#include "text_processing/text_processing.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Builds spoken phrases of four kinds from small word tables and times how fast the library
// rewrites them. Each builder makes about two hundred phrases by stepping one index through tables
// of different lengths, and thousandOf repeats them up to exactly 1 000. The finished list is
// handed to one shared loop, so building it is not timed. The sentence benchmark goes through the
// C interface instead, whose result string is given back after each call.
const std::vector<std::string> spokenHours = {"one", "two",  "three", "four",   "five",  "six",
                                              "seven", "eight", "nine", "ten", "eleven", "twelve"};
const std::vector<std::string> spokenDigits = {"zero", "one", "two",   "three", "four",
                                               "five", "six", "seven", "eight", "nine"};
const std::vector<std::string> spokenMonths = {"january", "march", "May", "june", "october", "december"};
const std::vector<std::string> spokenDays = {"first", "fifth", "twenty first", "thirtieth", "twelfth"};

// Takes kinds by index modulo their number, so neighbouring phrases differ in shape: 200 kinds
// appear five times each, while of 192 kinds the first 40 appear a sixth time. kinds must not be
// empty, since its size is the divisor.
std::vector<std::string> thousandOf(const std::vector<std::string>& kinds) {
    std::vector<std::string> phrases;
    for (std::size_t i = 0; i < 1000; ++i) phrases.push_back(kinds[i % kinds.size()]);
    return phrases;
}

std::vector<std::string> datePhrases() {
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < 50; ++i) {
        // Six months and five days have no common factor, so all 30 pairs come up before one
        // repeats; i = 7 gives "march" with "twenty first".
        const auto& month = spokenMonths[i % spokenMonths.size()];
        const auto& day = spokenDays[i % spokenDays.size()];
        kinds.push_back(month + " " + day + " twenty twenty " + spokenDigits[i % 10]);
        // 1 + i % 9 runs from one to nine, which keeps "nineteen ninety zero" out of the list.
        kinds.push_back("the " + day + " of " + month + " nineteen ninety " + spokenDigits[1 + i % 9]);
        kinds.push_back("nineteen " + std::string(i % 2 ? "eighty " : "sixty ") + spokenDigits[1 + i % 9]);
        kinds.push_back("first quarter of two thousand and " + spokenDigits[1 + i % 9]);
    }
    return thousandOf(kinds);
}

std::vector<std::string> timePhrases() {
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < 48; ++i) {
        const auto& hour = spokenHours[i % 12];
        kinds.push_back(hour + " thirty p m");
        kinds.push_back("quarter past " + hour);
        kinds.push_back("ten to " + hour + " a m e s t");
        // 48 rounds pass over the twelve hours four times, but the digit has a cycle of nine, so
        // an hour meets another digit on the next pass: i = 0 gives "one oh one" and i = 12 gives
        // "one oh four".
        kinds.push_back(hour + " oh " + spokenDigits[1 + i % 9]);
    }
    return thousandOf(kinds);
}

std::vector<std::string> numberPhrases() {
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < 50; ++i) {
        std::string digits;
        // Steps of 3 modulo 10 reach each digit once per string: i = 0 gives 0 3 6 9 2 5 8 1 4 7,
        // and i = 1 starts at 7. The strings repeat after ten values of i.
        for (std::size_t k = 0; k < 10; ++k) digits += (k ? " " : "") + spokenDigits[(i * 7 + k * 3) % 10];
        kinds.push_back(digits);
        kinds.push_back("plus four four " + digits);
        kinds.push_back("one nine two dot one six eight dot " + spokenDigits[i % 10] + " dot one");
        kinds.push_back("g p u " + spokenDigits[i % 10]);
    }
    return thousandOf(kinds);
}

std::vector<std::string> addressPhrases() {
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < 50; ++i) {
        const std::string name = "user" + std::to_string(i);
        kinds.push_back(name + " dot smith at example dot com");
        kinds.push_back("h t t p s colon slash slash w w w dot " + name + " dot org");
        kinds.push_back("w w w dot " + name + " dot net");
        kinds.push_back(name + " dot io is great");
    }
    return thousandOf(kinds);
}

void expressions(benchmark::State& state, const std::vector<std::string>& phrases) {
    for (auto _ : state) {
        for (const auto& phrase : phrases) benchmark::DoNotOptimize(text_processing::normalize_inner(phrase));
    }
    // The count is multiplied by the iterations, divided by the time and then inverted, which
    // leaves seconds per phrase: 1 000 phrases in 2 ms come out as 2 us.
    state.counters["per_phrase"] = benchmark::Counter(static_cast<double>(phrases.size()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void spokenDates(benchmark::State& state) { expressions(state, datePhrases()); }
void spokenTimes(benchmark::State& state) { expressions(state, timePhrases()); }
void spokenNumbers(benchmark::State& state) { expressions(state, numberPhrases()); }
void spokenAddresses(benchmark::State& state) { expressions(state, addressPhrases()); }

// 60 dictated words with dates, times, telephone numbers and addresses.
const std::string mixedSentence =
    "we met on may fifth twenty twenty at half past twelve to call five five five one two three four "
    "before ten thirty p m or write to john dot smith at example dot com about the fourth quarter of two thousand "
    "and the nineteen sixties while we review the third of june plans and w w w dot example dot org";

void mixedSentences(benchmark::State& state) {
    for (auto _ : state) {
        char* result = nemo_normalize_sentence(mixedSentence.c_str());
        benchmark::DoNotOptimize(result);
        nemo_free_string(result);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(spokenDates)->Unit(benchmark::kMicrosecond);
BENCHMARK(spokenTimes)->Unit(benchmark::kMicrosecond);
BENCHMARK(spokenNumbers)->Unit(benchmark::kMicrosecond);
BENCHMARK(spokenAddresses)->Unit(benchmark::kMicrosecond);
// One iteration is one sentence here, so 200 sentences/s corresponds to 5 000 us.
BENCHMARK(mixedSentences)->Unit(benchmark::kMicrosecond);

}  // namespace
