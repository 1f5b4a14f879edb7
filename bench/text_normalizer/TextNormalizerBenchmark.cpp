// The cost of keeping punctuation words as words:
// - TextNormalizer::normalizeSentence on a 60-word dictated sentence holding
//   four of the punctuation words, against nemo_normalize_sentence alone on
//   the same sentence (the ratio is what the masking adds);
// - the lexical tagger on a 10 000-word text: built once and asked about
//   every word (words/s).
// The machine's load average is printed with the figures.

#include "bench/support/BenchmarkSupport.h"
#include "platform/nl/LexicalTagger.h"
#include "text_processing/text_processing.h"
#include "velora/itn/TextNormalizer.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// 60 words; "period", "dash", "percent" and "plus" among them.
const std::string maskedSentence =
    "during the last period we saw twenty one people dash across the hall while fifty percent of the team "
    "stayed at their desks and two plus two more joined them before the meeting at three so that every one "
    "of the forty two notes reached the next group of seven readers on time for the review of the plan";

std::string taggerWords() {
    std::string text;
    for (int i = 0; text.empty() || i < 10000; i += 60) text += maskedSentence + " ";
    return text;
}

const std::string taggerText = taggerWords();

std::vector<std::size_t> wordOffsets(const std::string& text) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) offsets.push_back(i);
    }
    return offsets;
}

void maskedNormalizeSentence(benchmark::State& state) {
    const auto& normalizer = velora::TextNormalizer::shared();
    for (auto _ : state) benchmark::DoNotOptimize(normalizer.normalizeSentence(maskedSentence));
    state.SetItemsProcessed(state.iterations());
}

void libraryNormalizeSentence(benchmark::State& state) {
    for (auto _ : state) {
        char* result = nemo_normalize_sentence(maskedSentence.c_str());
        benchmark::DoNotOptimize(result);
        nemo_free_string(result);
    }
    state.SetItemsProcessed(state.iterations());
}

void taggerTenThousandWords(benchmark::State& state) {
    const std::vector<std::size_t> offsets = wordOffsets(taggerText);
    for (auto _ : state) {
        const platform::nl::LexicalTagger tagger(taggerText);
        for (const std::size_t offset : offsets) benchmark::DoNotOptimize(tagger.tag(offset));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * offsets.size()));
}

BENCHMARK(maskedNormalizeSentence)->Unit(benchmark::kMicrosecond);
BENCHMARK(libraryNormalizeSentence)->Unit(benchmark::kMicrosecond);
BENCHMARK(taggerTenThousandWords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    std::cout << "normalizeSentence with masking: " << figures.time("maskedNormalizeSentence") << " us, library alone: "
              << figures.time("libraryNormalizeSentence") << " us\n";
    benchsupport::printRatio(figures, "maskedNormalizeSentence", "libraryNormalizeSentence", " (the masking's cost)");
    if (const double rate = figures.counter("taggerTenThousandWords", "items_per_second"); rate > 0) {
        std::cout << "lexical tagger: " << rate << " words/s\n";
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
