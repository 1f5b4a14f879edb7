// The SSML pre-pass on a mebibyte of phoneme elements, plain and each led by
// a sign that joins it (U+0600), which puts every element's start inside a
// character. `peak_MiB` is the resident peak beyond what the process held
// before the call.
#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/ssml/SSMLProcessor.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

constexpr std::size_t ssmlLongTextBytes = 1 << 20;

void ssmlProcessLongText(benchmark::State& state, std::string_view unit) {
    const std::string text = benchsupport::repeatedToSize(unit, ssmlLongTextBytes);
    benchsupport::measurePeakOnce(state, [&] { return velora::SSMLProcessor::process(text).phoneticOverrides.size(); });
}

void ssmlPhonemeElements1MiB(benchmark::State& state) {
    ssmlProcessLongText(state, "a <phoneme ph=\"x\">b</phoneme> ");
}
void ssmlElementsInsideCharacters1MiB(benchmark::State& state) {
    ssmlProcessLongText(state, "\u0600<phoneme ph=\"x\">b</phoneme>");
}

BENCHMARK(ssmlPhonemeElements1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ssmlElementsInsideCharacters1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
