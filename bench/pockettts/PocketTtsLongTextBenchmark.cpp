// The PocketTTS text front end on a mebibyte of one shape: sentence splitting
// of text held open by abbreviations or decimals, and cleaning of text full
// of curly apostrophes. `peak_MiB` is the resident peak beyond what the
// process held before the call.
#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsTextChunking.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

constexpr std::size_t pocketLongTextBytes = 1 << 20;

void pocketSentences(benchmark::State& state, std::string_view unit) {
    const std::string text = benchsupport::repeatedToSize(unit, pocketLongTextBytes);
    benchsupport::measurePeakOnce(state, [&] {
        return velora::PocketTtsSynthesizer::splitSentences(text, velora::PocketTtsLanguage::english).size();
    });
}

void pocketSentencesEveryday1MiB(benchmark::State& state) {
    pocketSentences(state, "On March 3, 2024, Dr. Smith paid $1,250.75 for 12 books; it's 3.5% more than last year! "
                           "Will the team meet at 9:30 tomorrow? \"Yes,\" she said (probably). ");
}
void pocketSentencesAbbreviations1MiB(benchmark::State& state) { pocketSentences(state, "Mr. "); }
void pocketSentencesDecimals1MiB(benchmark::State& state) { pocketSentences(state, "1."); }

void pocketCleanCurlyApostrophes1MiB(benchmark::State& state) {
    const std::string text = benchsupport::repeatedToSize("it\u2019s ", pocketLongTextBytes);
    benchsupport::measurePeakOnce(state, [&] {
        return velora::PocketTtsSynthesizer::normalizeText(text, true, velora::PocketTtsLanguage::english).first.size();
    });
}

BENCHMARK(pocketSentencesEveryday1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pocketSentencesAbbreviations1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pocketSentencesDecimals1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pocketCleanCurlyApostrophes1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
