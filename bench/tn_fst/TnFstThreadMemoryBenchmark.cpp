// What one thread keeps of the grammar path once its calls are done: a worker
// of a pool lives as long as the process, so whatever it holds between calls
// is held for good. A new thread reads distinct long text in all seven
// languages, one call each; `kept_MiB` is the heap the thread still held
// after its last call and gave back when it ended (in use as malloc counts
// it, mallinfo2, after the call minus after the thread's end), beyond the
// loaded grammars, which the process loads before the thread starts;
// `counted_MiB` what the grammar path counts of it itself.
//   bench_tn_fst --benchmark_filter='BM_TnFstThreadKeeps'
// Rows: 0 prose (100 KB a language, a paragraph a line), 1 the same prose
// as one line per language, 2 that line without its full stops, so it is
// read in pieces of the longest size the classifier is given, 3 lines of
// numbers, amounts and dates that never repeat (64 KiB a language), 4
// sentences of long numbers that never repeat, whose readings are long
// (64 KiB a language).
#include "ProseText.h"

#include "GrammarReading.h"
#include "text_processing/fst/driver.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using tn_fst_bench::grammarReading;
using tn_fst_bench::ProseText;

const char* const keptLanguages[] = {"de", "en", "es", "fr", "hi", "ja", "zh"};
constexpr std::size_t keptProseSize = 100 * 1000;
constexpr std::size_t keptListSize = 64 * 1024;

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

bool writtenWithSpaces(const std::string& language) { return language != "ja" && language != "zh"; }

std::string proseText(const std::string& language, int row) {
    const auto sentences = ProseText::tableSentences(ProseText::tableFolder(), language);
    const std::string separator = writtenWithSpaces(language) ? " " : "";
    const ProseText prose(sentences, keptProseSize, separator);
    if (row == 0) return prose.text();
    std::string line;
    for (const auto& paragraph : prose.lines()) line.append(line.empty() ? "" : separator).append(paragraph);
    if (row == 2) {
        for (const std::string stop : {".", "\u3002", "\u0964"}) {
            for (auto at = line.find(stop); at != std::string::npos; at = line.find(stop, at)) line.erase(at, stop.size());
        }
    }
    return line;
}

// Numbers, amounts and dates, each one new, a few hundred to a line.
std::string distinctList(const std::string& language) {
    const std::string separator = writtenWithSpaces(language) ? " " : "、";
    std::string text;
    for (unsigned n = 1; text.size() < keptListSize; ++n) {
        const unsigned value = n * 7919 % 1000003;
        text += std::to_string(value) + separator + "$" + std::to_string(value % 9973) + "." +
                std::to_string(10 + n % 90) + separator + std::to_string(1 + n % 28) + "." +
                std::to_string(1 + n % 12) + "." + std::to_string(1900 + n % 200) + separator;
        if (n % 300 == 0) text += "\n";
    }
    return text;
}

// Sentences of three numbers of a dozen digits and more, each one new.
std::string longNumbers(const std::string& language) {
    const std::string separator = writtenWithSpaces(language) ? " " : "";
    const std::string stop = language == "ja" || language == "zh" ? "\u3002" : language == "hi" ? " \u0964 " : ". ";
    std::string text;
    for (unsigned long long n = 1; text.size() < keptListSize; ++n) {
        for (int i = 0; i < 3; ++i) {
            text += std::to_string(n * 7919 + i) + std::to_string(n * 104729 % 1000000007ULL + 1000000000ULL) +
                    separator;
        }
        text += stop;
        if (n % 20 == 0) text += "\n";
    }
    return text;
}

std::string keptText(int row, const std::string& language) {
    if (row == 3) return distinctList(language);
    if (row == 4) return longNumbers(language);
    return proseText(language, row);
}

void BM_TnFstThreadKeeps(benchmark::State& state) {
    const int row = static_cast<int>(state.range(0));
    std::vector<std::string> texts;
    for (const char* language : keptLanguages) {
        texts.push_back(keptText(row, language));
        grammarReading("1", language);  // loads the grammars before the thread
    }
    double keptMiB = 0;
    for (auto _ : state) {
        std::size_t afterCalls = 0;
        std::size_t counted = 0;
        std::thread reader([&] {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                benchmark::DoNotOptimize(grammarReading(texts[i], keptLanguages[i]));
            }
            afterCalls = heapInUse();
            counted = text_processing::fst::driver::bytes_kept_by_thread();
        });
        reader.join();
        const std::size_t afterThread = heapInUse();
        keptMiB = (static_cast<double>(afterCalls) - static_cast<double>(afterThread)) / (1 << 20);
        state.counters["counted_MiB"] = static_cast<double>(counted) / (1 << 20);
    }
    state.counters["kept_MiB"] = keptMiB;
    const char* const rows[] = {"prose", "prose one line", "prose one line without stops", "distinct numbers",
                                "long numbers"};
    state.SetLabel(rows[row]);
}
BENCHMARK(BM_TnFstThreadKeeps)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
