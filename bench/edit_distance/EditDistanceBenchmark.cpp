// Edit distance of two 200-character texts, through grapheme clusters with
// canonical equivalence, against the same distance over pre-split scalars.
// Prints how many times slower the text form is than the scalar form.

#include "bench/support/BenchmarkSupport.h"
#include "platform/text/Unicode.h"
#include "velora/shared/StringUtils.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// 200 characters of ASCII text.
std::string asciiText(char seed) {
    const std::string words = "the quick brown fox jumps over the lazy dog while a meeting runs long ";
    std::string text;
    for (std::size_t i = 0; text.size() < 200; ++i) text += words[(i * 7 + static_cast<std::size_t>(seed)) % words.size()];
    return text;
}

// 200 characters, every fifth one accented with a combining mark and every
// twentieth an emoji with a skin tone.
std::string mixedText(char seed) {
    const std::string base = asciiText(seed);
    std::string text;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (i % 20 == 19) {
            text += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
        } else {
            text += base[i];
            if (i % 5 == 4) text += "\xCC\x81";
        }
    }
    return text;
}

const std::string a = asciiText('a');
const std::string b = asciiText('q');
const std::string mixedA = mixedText('a');
const std::string mixedB = mixedText('q');

void textAscii(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(velora::StringUtils::levenshteinDistance(a, b));
}

void textMixed(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(velora::StringUtils::levenshteinDistance(mixedA, mixedB));
}

void scalarsAscii(benchmark::State& state) {
    const auto scalarsA = platform::text::unicodeScalars(a);
    const auto scalarsB = platform::text::unicodeScalars(b);
    const std::vector<char32_t> left(scalarsA.begin(), scalarsA.end());
    const std::vector<char32_t> right(scalarsB.begin(), scalarsB.end());
    for (auto _ : state) benchmark::DoNotOptimize(velora::StringUtils::levenshteinDistance(left, right));
}

BENCHMARK(textAscii);
BENCHMARK(textMixed);
BENCHMARK(scalarsAscii);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    for (const char* name : {"textAscii", "textMixed"}) benchsupport::printRatio(figures, name, "scalarsAscii");
    return 0;
}
