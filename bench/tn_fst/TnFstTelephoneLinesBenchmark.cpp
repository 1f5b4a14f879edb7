// `nemo_tn_fst` on lines of telephone numbers that never repeat, each line
// just under the longest piece the classifier is given at once (2 KiB), so
// every line is searched whole and its search buffers are as large as a
// line makes them. Per language, CPU time of:
//   BM_TnFstTelephoneLinesPerLine  one call per line, as a caller reading a
//                                  list a line at a time does
//   BM_TnFstTelephoneLinesWhole    the same lines in one call
// `ms_per_call` is the mean of one call of the row. Each row first reads
// other numbers of the same shape, so the grammars are loaded and nothing
// the library keeps from call to call answers for the numbers timed.
//   bench_tn_fst --benchmark_filter='BM_TnFstTelephoneLines'
#include "GrammarReading.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using tn_fst_bench::grammarReading;

const char* const telephoneLanguages[] = {"de", "en", "es", "fr", "hi", "ja", "zh"};
constexpr std::int64_t telephoneLanguageCount = sizeof(telephoneLanguages) / sizeof(telephoneLanguages[0]);
constexpr std::size_t telephoneLineCount = 60;
constexpr std::size_t longestTelephoneLine = 2040;

const char* telephoneLanguageOf(const benchmark::State& state) {
    return telephoneLanguages[static_cast<std::size_t>(state.range(0))];
}

std::string digits(unsigned long long value, int width) {
    std::string text = std::to_string(value);
    return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, '0') + text;
}

// The `n`th telephone number in a shape the language writes them in.
std::string telephoneNumber(const std::string& language, unsigned long long n) {
    const unsigned long long a = n * 7919 % 10000;
    const unsigned long long b = n * 104729 % 10000;
    if (language == "de") return "0" + std::to_string(30 + n % 70) + " " + digits(a, 4) + digits(b % 1000, 3);
    if (language == "en") return std::to_string(200 + n % 800) + "-555-" + digits(a, 4);
    if (language == "es") return std::to_string(600 + n % 100) + " " + digits(a % 1000, 3) + " " + digits(b % 1000, 3);
    if (language == "fr") {
        return "0" + std::to_string(1 + n % 9) + " " + digits(a / 100, 2) + " " + digits(a % 100, 2) + " " +
               digits(b / 100, 2) + " " + digits(b % 100, 2);
    }
    if (language == "hi") return "+91 98" + digits(a % 1000, 3) + " " + digits(b * 10 + n % 10, 5);
    if (language == "ja") return "03-" + digits(a, 4) + "-" + digits(b, 4);
    return "138" + digits(a, 4) + digits(b, 4);
}

// Lines of distinct telephone numbers from the `first`th on, each just
// under `longestTelephoneLine` bytes.
std::vector<std::string> telephoneLines(const std::string& language, unsigned long long first) {
    const bool spaced = language != "ja" && language != "zh";
    const std::string separator = spaced ? ", " : "\xE3\x80\x81";  // 、
    std::vector<std::string> lines;
    unsigned long long n = first;
    while (lines.size() < telephoneLineCount) {
        std::string line;
        for (;; ++n) {
            const std::string next = (line.empty() ? "" : separator) + telephoneNumber(language, n);
            if (line.size() + next.size() > longestTelephoneLine) break;
            line += next;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text.append(line).append("\n");
    return text;
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Reads `lines` with each iteration's own numbers, as `read` does; returns
// the CPU seconds of the reading alone.
template <class Read>
void timeTelephoneLines(benchmark::State& state, Read&& read) {
    const char* language = telephoneLanguageOf(state);
    state.SetLabel(language);
    grammarReading(joinedLines(telephoneLines(language, 1)), language);
    double seconds = 0;
    std::size_t calls = 0;
    unsigned long long first = 1000000;
    for (auto _ : state) {
        state.PauseTiming();
        const auto lines = telephoneLines(language, first);
        first += 1000000;
        state.ResumeTiming();
        const double begin = threadSeconds();
        calls += read(lines, language);
        seconds += threadSeconds() - begin;
    }
    state.counters["ms_per_call"] = seconds * 1000.0 / static_cast<double>(calls);
    state.counters["lines"] = static_cast<double>(telephoneLineCount);
}

void BM_TnFstTelephoneLinesPerLine(benchmark::State& state) {
    timeTelephoneLines(state, [](const std::vector<std::string>& lines, const char* language) {
        for (const auto& line : lines) benchmark::DoNotOptimize(grammarReading(line, language));
        return lines.size();
    });
}
BENCHMARK(BM_TnFstTelephoneLinesPerLine)
    ->DenseRange(0, telephoneLanguageCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_TnFstTelephoneLinesWhole(benchmark::State& state) {
    timeTelephoneLines(state, [](const std::vector<std::string>& lines, const char* language) {
        benchmark::DoNotOptimize(grammarReading(joinedLines(lines), language));
        return std::size_t{1};
    });
}
BENCHMARK(BM_TnFstTelephoneLinesWhole)
    ->DenseRange(0, telephoneLanguageCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
