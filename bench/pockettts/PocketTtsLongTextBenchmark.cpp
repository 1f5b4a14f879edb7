// The PocketTTS text front end on a mebibyte of one shape: sentence splitting
// of text held open by abbreviations or decimals, and cleaning of text full
// of curly apostrophes. `peak_MiB` is the resident peak beyond what the
// process held before the call.
#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsTextChunking.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t pocketLongTextBytes = 1 << 20;

std::string pocketLongText(std::string_view unit) {
    std::string text;
    text.reserve(pocketLongTextBytes + unit.size());
    while (text.size() < pocketLongTextBytes) text += unit;
    return text;
}

template <class Read>
void pocketMeasureOnce(benchmark::State& state, Read&& read) {
    for (auto _ : state) {
        state.PauseTiming();
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::int64_t before = benchsupport::processStatusKiB("VmRSS");
        state.ResumeTiming();
        benchmark::DoNotOptimize(read());
        state.PauseTiming();
        const std::int64_t peak = benchsupport::processStatusKiB("VmHWM");
        state.counters["peak_MiB"] = static_cast<double>(peak - before) / 1024.0;
        state.ResumeTiming();
    }
}

void pocketSentences(benchmark::State& state, std::string_view unit) {
    const std::string text = pocketLongText(unit);
    pocketMeasureOnce(state, [&] {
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
    const std::string text = pocketLongText("it\u2019s ");
    pocketMeasureOnce(state, [&] {
        return velora::PocketTtsSynthesizer::normalizeText(text, true, velora::PocketTtsLanguage::english).first.size();
    });
}

BENCHMARK(pocketSentencesEveryday1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pocketSentencesAbbreviations1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pocketSentencesDecimals1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pocketCleanCurlyApostrophes1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
