// The English normaliser's hot paths, with ICU as the reference where one exists:
// - number_to_words over 100 000 random int64 against ICU's rule-based
//   spell-out ("en_US_POSIX") on the same numbers; goal: faster than ICU;
// - words_to_number on a table of spoken phrases (phrases/s);
// - both sentence functions on a 60-word sentence (sentences/s), with no
//   custom rules and with 1 000;
// - the spoken-to-written expression path over 1 000 spoken phrases (us per
//   phrase) and the sentence path on a 60-word dictated sentence with money,
//   measures and ordinals (sentences/s; goal: at least 200).
// The machine's load average is printed with the figures.

#include "bench/support/BenchmarkSupport.h"
#include "text_processing/custom_rules.h"
#include "text_processing/itn/en/cardinal.h"
#include "text_processing/normalize.h"
#include "text_processing/text_processing.h"
#include "text_processing/tn/en/number_words.h"

#include <benchmark/benchmark.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Times number spelling, number reading and sentence rewriting on fixed inputs, then prints rates
// and a ratio drawn from the collected figures. The random numbers come from a constant seed, so
// each run and both spell-out benchmarks see the same values. The sentence benchmarks share one
// loop that first sets the library's custom rules and clears them afterwards, because those rules
// are global state that would otherwise carry over into later benchmarks. main runs everything
// first and reads the figures by benchmark name.
std::vector<std::int64_t> randomNumbers() {
    std::mt19937_64 generator(7);
    std::vector<std::int64_t> numbers(100000);
    for (auto& n : numbers) n = static_cast<std::int64_t>(generator());
    return numbers;
}

// Casting the full 64-bit output makes about half the values negative, and roughly nine in ten
// have 19 digits, so both spell-out figures mostly reflect very long numbers.
const std::vector<std::int64_t> numbers = randomNumbers();

// Twelve phrases make up one iteration of wordsToNumber, so its time per iteration covers the
// whole table, while items_per_second counts single phrases.
const std::vector<std::string> phrases = {
    "twenty one", "three hundred and five", "nineteen eighty four", "one two three four",
    "minus seven", "two million four hundred thousand and twelve", "fifteen hundred", "zero zero seven",
    "ninety nine", "a thousand", "seven forty seven", "nineteen hundred one two",
};

// 60 words of spoken English with numbers in it.
const std::string spokenSentence =
    "on monday twenty one people came to the meeting and three hundred and five chairs were set out in the hall "
    "while nineteen eighty four copies of the notes went to forty two teams across seven offices so that every "
    "one of the two thousand and six readers could follow the plan for the next twelve weeks without any doubt";

// 60 words of written English with numbers in it.
const std::string writtenSentence =
    "on monday 21 people came to the meeting and 305 chairs were set out in the hall while 1,984 copies of "
    "the notes went to 42 teams across 7 offices so that every one of the 2,006 readers could follow the plan "
    "for the next 12 weeks without doubt about 007 meant to -5 of them and to 10000 others";

// 60 dictated words with money, measures, ordinals and fractions.
const std::string dictatedSentence =
    "on the twenty first we paid five dollars and fifty cents for two point five kilograms of rice "
    "mister jones drove forty kilometers per hour for the third time while doctor smith spent twelve hundred "
    "dollars on three quarters of the fifth floor at minus five degrees celsius and we asked question mark "
    "before the one hundred and first meeting";

// 1 000 spoken phrases of every kind the expression path reads, and some it does not.
std::vector<std::string> spokenPhrases() {
    const std::vector<std::string> kinds = {
        "twenty one", "minus five degrees celsius", "five dollars and five cents", "seven hundredths",
        "twenty second", "one point five", "two million dollars", "b twenty", "question mark",
        "doctor who", "five kilometers per hour", "nothing to see here", "three quarters", "fifty cents",
        "one hundred and first", "five square feet", "twelve hundred dollars", "for example", "ellipsis",
        "nineteen eighty four",
    };
    // This local list hides the namespace-level phrases that wordsToNumber uses. The 20 kinds go
    // in 50 times each, interleaved, so the same phrase never comes twice in a row.
    std::vector<std::string> phrases;
    for (int i = 0; i < 1000; ++i) phrases.push_back(kinds[static_cast<std::size_t>(i) % kinds.size()]);
    return phrases;
}

const std::vector<std::string> expressionPhrases = spokenPhrases();

void spokenExpressions(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& phrase : expressionPhrases) benchmark::DoNotOptimize(text_processing::normalize_inner(phrase));
    }
    // Counting phrases rather than passes is what lets main turn the rate into microseconds per
    // phrase.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * expressionPhrases.size()));
}

void numberToWords(benchmark::State& state) {
    for (auto _ : state) {
        for (std::int64_t n : numbers) benchmark::DoNotOptimize(text_processing::tn::en::number_to_words(n));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}

void numberToWordsIcu(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    // The formatter is built once, before the timed loop, so the cost of setting up ICU's
    // spell-out rules stays out of the comparison.
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    // ICU reports failure through status rather than by throwing, so it has to be checked before
    // the formatter is used.
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
    for (auto _ : state) {
        for (std::int64_t n : numbers) {
            // format appends to the string it is given, so a fresh one is needed for each number;
            // reusing it would pile up the text of all the earlier ones.
            icu::UnicodeString text;
            format.format(static_cast<int64_t>(n), text);
            std::string utf8;
            // ICU works in UTF-16, and the conversion to a UTF-8 std::string is counted in its
            // time.
            text.toUTF8String(utf8);
            benchmark::DoNotOptimize(utf8);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}

void wordsToNumber(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& phrase : phrases) {
            benchmark::DoNotOptimize(text_processing::itn::en::cardinal::words_to_number(phrase));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * phrases.size()));
}

// Leaves exactly count rules in place, whatever was there before; 0 just clears them. Rule 7 maps
// "custom phrase number 7" to "C7". None of the sentences timed here contains such a phrase, so
// the runs with 1 000 rules show the cost of having rules that do not match.
void withRules(std::int64_t count) {
    nemo_clear_rules();
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string spoken = "custom phrase number " + std::to_string(i);
        const std::string written = "C" + std::to_string(i);
        nemo_add_rule(spoken.c_str(), written.c_str());
    }
}

// normalize selects the direction, spoken to written or the reverse, and must return a string that
// nemo_free_string can release. Setting up the rules comes before the loop and is not timed, but
// releasing each result is part of the measured time.
void sentences(benchmark::State& state, char* (*normalize)(const char*), const std::string& sentence,
               std::int64_t rules) {
    withRules(rules);
    for (auto _ : state) {
        char* result = normalize(sentence.c_str());
        benchmark::DoNotOptimize(result);
        nemo_free_string(result);
    }
    state.SetItemsProcessed(state.iterations());
    // spokenExpressions is registered after the runs with 1 000 rules and does not touch the rules
    // itself, so they have to be gone by the time it starts.
    nemo_clear_rules();
}

void spokenSentences(benchmark::State& state) { sentences(state, nemo_normalize_sentence, spokenSentence, 0); }
void spokenSentencesWith1000Rules(benchmark::State& state) {
    sentences(state, nemo_normalize_sentence, spokenSentence, 1000);
}
void writtenSentences(benchmark::State& state) { sentences(state, nemo_tn_normalize_sentence, writtenSentence, 0); }
void writtenSentencesWith1000Rules(benchmark::State& state) {
    sentences(state, nemo_tn_normalize_sentence, writtenSentence, 1000);
}

void dictatedSentences(benchmark::State& state) { sentences(state, nemo_normalize_sentence, dictatedSentence, 0); }

BENCHMARK(numberToWords)->Unit(benchmark::kMillisecond);
BENCHMARK(numberToWordsIcu)->Unit(benchmark::kMillisecond);
BENCHMARK(wordsToNumber)->Unit(benchmark::kMicrosecond);
BENCHMARK(spokenSentences)->Unit(benchmark::kMicrosecond);
BENCHMARK(spokenSentencesWith1000Rules)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenSentences)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenSentencesWith1000Rules)->Unit(benchmark::kMicrosecond);
BENCHMARK(spokenExpressions)->Unit(benchmark::kMicrosecond);
BENCHMARK(dictatedSentences)->Unit(benchmark::kMicrosecond);

// name has to be spelled like the function registered with BENCHMARK, as it is the key for the
// lookup. A rate that is not above zero prints nothing.
void printRate(const benchsupport::FigureReporter& figures, const std::string& name, const std::string& unit) {
    const double rate = figures.counter(name, "items_per_second");
    if (rate > 0) std::cout << name << ": " << rate << " " << unit << "/s\n";
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    // The figures are filled in during this call, so every read of them has to come after it.
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "numberToWords", "numberToWordsIcu", " (goal < 1x)");
    printRate(figures, "wordsToNumber", "phrases");
    for (const char* name : {"spokenSentences", "spokenSentencesWith1000Rules", "writtenSentences",
                             "writtenSentencesWith1000Rules", "dictatedSentences"}) {
        printRate(figures, name, "sentences");
    }
    // The check also protects the division. The rate is in phrases per second, so 500 000 prints
    // as 2 us per phrase.
    if (const double rate = figures.counter("spokenExpressions", "items_per_second"); rate > 0) {
        std::cout << "spokenExpressions: " << 1e6 / rate << " us per phrase\n";
    }
    // Printed as a reminder next to the rate; nothing compares the two, and the exit code does not
    // depend on the goal.
    std::cout << "dictatedSentences goal: at least 200 sentences/s\n";
    std::string load;
    // /proc/loadavg is a Linux file. Where it cannot be opened, load stays empty and the label is
    // printed without figures.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
