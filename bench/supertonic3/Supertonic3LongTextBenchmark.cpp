// The Supertonic chunker on a mebibyte of one paragraph: everyday sentences,
// and a run of abbreviations that keeps one sentence open. `peak_MiB` is the
// resident peak beyond what the process held before the call.
#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/supertonic3/Supertonic3TextChunker.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

constexpr std::size_t supertonicLongTextBytes = 1 << 20;

void supertonicChunkLongText(benchmark::State& state, std::string_view unit) {
    const std::string text = benchsupport::repeatedToSize(unit, supertonicLongTextBytes);
    benchsupport::measurePeakOnce(state, [&] { return velora::Supertonic3TextChunker::chunk(text, 300).size(); });
}

void supertonicChunkEveryday1MiB(benchmark::State& state) {
    supertonicChunkLongText(state, "On March 3, 2024, Dr. Smith paid $1,250.75 for 12 books; it's 3.5% more than "
                                   "last year! Will the team meet at 9:30 tomorrow? \"Yes,\" she said (probably). ");
}
void supertonicChunkAbbreviations1MiB(benchmark::State& state) { supertonicChunkLongText(state, "Mr. "); }

BENCHMARK(supertonicChunkEveryday1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(supertonicChunkAbbreviations1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
