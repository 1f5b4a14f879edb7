// The written-to-spoken expression path over 1 000 written forms of each kind
// the dedicated readers take (ordinals, decimals, fractions, money, clock
// times, measures, dates, Roman numerals, equations, ranges, abbreviations,
// telephone numbers, web addresses; time per form, one benchmark per kind),
// and the sentence path on two written sentences of about 60 tokens mixing
// them, the second with addresses, codes and symbol words too (sentences/s;
// goal: at least 200 on one core).

#include "text_processing/normalize.h"
#include "text_processing/text_processing.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Times the written-to-spoken direction, one list of forms per kind and then two whole sentences.
// Each list is a handful of samples repeated to 1 000 entries while the program starts, so no
// benchmark pays for building it. The short forms go straight to the C++ expression function
// through one shared loop, whereas the sentences go through the C interface, where a null result
// stops the run and any other result has to be released. The samples are taken in turn, so eight
// of them appear 125 times each.
std::vector<std::string> writtenThousandOf(const std::vector<std::string>& kinds) {
    std::vector<std::string> forms;
    for (std::size_t i = 0; i < 1000; ++i) forms.push_back(kinds[i % kinds.size()]);
    return forms;
}

// Regular ordinals are mixed with irregular ones such as "1th" and "101th", so the figure is an
// average over both sorts.
const std::vector<std::string> writtenOrdinals =
    writtenThousandOf({"1st", "22nd", "103rd", "1,000th", "11th", "007th", "1th", "101th"});
const std::vector<std::string> writtenDecimals =
    writtenThousandOf({"3.14", ".5", "-2.50", "1.5 million", "5billion", "2.5 K", "123.45", "-3 trillion"});
const std::vector<std::string> writtenFractions =
    writtenThousandOf({"1/2", "1 / 2", "3/4", "7/100", "1 1/2", "2 3/4", "1/4th", "3/1"});
// The pound sign is written as its two UTF-8 bytes, and the literal is split after them because a
// hex escape takes in every hex digit that follows: joined up, "\xA3" would swallow the 2 of
// "2.50".
const std::vector<std::string> writtenMoney =
    writtenThousandOf({"$5", "$1,234.56", "\xC2\xA3" "2.50", "$2.5M", "$10/hr", "US$5", "$1.125", "$1 million"});
const std::vector<std::string> writtenTimes =
    writtenThousandOf({"10:30", "3pm", "9:30 a.m. PST", "14:45", "10:30:15", "3.30pm", "10am est", "0:00"});
// The split after the degree sign matters here too, since F is a hex digit and would be read as
// part of the escape.
const std::vector<std::string> writtenMeasures =
    writtenThousandOf({"5 km", "2.5 kg", "1 sq ft", "72\xC2\xB0" "F", "10x20 m2", "3.5-inch", "60/hr", "5 million km"});
const std::vector<std::string> writtenDates = writtenThousandOf(
    {"Jan 5", "March 5, 2024", "5 March 2024", "25/12/2024", "2024-01-05", "1980s", "3Q 24", "1905 a.d."});

// Six samples do not divide 1 000 evenly: the first four appear 167 times and the last two 166
// times. "Part IIII" is not a standard numeral and is timed along with the others.
const std::vector<std::string> writtenRomans =
    writtenThousandOf({"Chapter IV", "part ii", "Henry VIII", "Louis XIV", "SECTION xii", "Part IIII"});
const std::vector<std::string> writtenEquations =
    writtenThousandOf({"2+2=4", "x = 5", "10 / 2 = 5", "3*4=12", "a-b=c", "x = -5"});
const std::vector<std::string> writtenRanges =
    writtenThousandOf({"1-5", "$5-$10", "10am-2pm", "5-10 km", "1960s-70s", "1990-95", "3x4", "mid-2020"});
const std::vector<std::string> writtenAbbreviations =
    writtenThousandOf({"Dr.", "Mrs", "e.g.", "401(k)", "tv", "U.S.A.", "J. R. R.", "etc."});
// Five samples, so each appears 200 times; the vanity number with letters makes up a fifth of the
// work.
const std::vector<std::string> writtenTelephones =
    writtenThousandOf({"+1 (555) 123-4567", "555.123.4567", "(555)1234567", "1-800-FLOWERS", "555-1234"});
// The list also holds "TCP/IP" and an IP address, which resemble web addresses through their slash
// or dots.
const std::vector<std::string> writtenWebAddresses =
    writtenThousandOf({"jane.doe@vuvoru.com", "https://www.example.co.uk/page.html", "www.vuvorudeveloper.com",
                       "example.de/path", "TCP/IP", "192.168.0.1"});

// The results are only kept from being optimised away and are never checked, so a form that the
// function does not recognise still counts towards the average. The time per iteration covers the
// whole list: 3 000 us means 3 us per form.
void writtenExpressions(benchmark::State& state, const std::vector<std::string>& forms) {
    for (auto _ : state) {
        for (const auto& form : forms) benchmark::DoNotOptimize(text_processing::tn_normalize(form));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * forms.size()));
}

void writtenOrdinalForms(benchmark::State& state) { writtenExpressions(state, writtenOrdinals); }
void writtenDecimalForms(benchmark::State& state) { writtenExpressions(state, writtenDecimals); }
void writtenFractionForms(benchmark::State& state) { writtenExpressions(state, writtenFractions); }
void writtenMoneyForms(benchmark::State& state) { writtenExpressions(state, writtenMoney); }
void writtenTimeForms(benchmark::State& state) { writtenExpressions(state, writtenTimes); }
void writtenMeasureForms(benchmark::State& state) { writtenExpressions(state, writtenMeasures); }
void writtenDateForms(benchmark::State& state) { writtenExpressions(state, writtenDates); }
void writtenRomanForms(benchmark::State& state) { writtenExpressions(state, writtenRomans); }
void writtenEquationForms(benchmark::State& state) { writtenExpressions(state, writtenEquations); }
void writtenRangeForms(benchmark::State& state) { writtenExpressions(state, writtenRanges); }
void writtenAbbreviationForms(benchmark::State& state) { writtenExpressions(state, writtenAbbreviations); }
void writtenTelephoneForms(benchmark::State& state) { writtenExpressions(state, writtenTelephones); }
void writtenWebAddressForms(benchmark::State& state) { writtenExpressions(state, writtenWebAddresses); }

// 60 tokens of written English with money, times, dates, measures, ordinals,
// decimals and fractions.
const std::string writtenMixedSentence =
    "Pay $5 by 10:30pm on Jan 5 for 2.5 kg of rice and 1 1/2 cups of milk , then meet on March 5, 2024 "
    "at 9:30 a.m. PST in the 3rd room where 72\xC2\xB0" "F feels warm ; the 1980s plan costs $1,200/mo and "
    "3.14 is close to 22/7 while 5 km takes 14:45 to 15:30 for the 21st runner of 2005";

// Every written form: addresses, codes, symbol words, web addresses too.
const std::string writtenEverySentence =
    "Dr. Lee at 123 N Main St, Springfield, IL 62704 called +1 (555) 123-4567 about order AB-123 for AT&T "
    "and mailed jane.doe@vuvoru.com on Jan 5 at 10:30pm : $5-$10 per unit , 2+2=4 , Chapter IV , "
    "5-10 km at 72\xC2\xB0" "F for the 3rd time since the 1980s , 1 1/2 cups and 3.14 e.g. 22/7";

// Shared by both sentences, with one sentence per iteration, so items_per_second reads directly as
// sentences/s.
void writtenSentenceOf(benchmark::State& state, const std::string& sentence) {
    for (auto _ : state) {
        char* result = nemo_tn_normalize_sentence(sentence.c_str());
        // The check comes before the result is used or released. SkipWithError only marks the run
        // as failed and does not leave the loop, so the break is needed to stop at once; the run
        // is then reported as an error instead of giving a rate for a sentence that was refused.
        if (result == nullptr) {
            state.SkipWithError("the sentence was not read");
            break;
        }
        benchmark::DoNotOptimize(result);
        // Each result is released within its own iteration, so memory does not grow with the
        // iteration count, and the release is part of the measured time.
        nemo_free_string(result);
    }
    state.SetItemsProcessed(state.iterations());
}

void writtenMixedSentences(benchmark::State& state) { writtenSentenceOf(state, writtenMixedSentence); }
void writtenEverySentences(benchmark::State& state) { writtenSentenceOf(state, writtenEverySentence); }

// The registered name is the function's own name, which is what --benchmark_filter matches;
// "Forms" picks out the thirteen lists and leaves the sentences aside.
BENCHMARK(writtenOrdinalForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenDecimalForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenFractionForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenMoneyForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenTimeForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenMeasureForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenDateForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenRomanForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenEquationForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenRangeForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenAbbreviationForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenTelephoneForms)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenWebAddressForms)->Unit(benchmark::kMicrosecond);
// For the two sentence benchmarks the time is that of a single sentence, so the goal of 200 a
// second means at most 5 000 us.
BENCHMARK(writtenMixedSentences)->Unit(benchmark::kMicrosecond);
BENCHMARK(writtenEverySentences)->Unit(benchmark::kMicrosecond);

}  // namespace
