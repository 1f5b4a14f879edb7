// `nemo_tn_fst` on everyday prose that does not repeat itself (ProseText.h),
// per language: 100 KB read in one call, the same text read one call per
// line and one call per sentence (each with its ratio to the one call,
// timed in the same run), and what
// loading a language's grammars costs: each stored grammar decoded again
// (repeatable in one process), and the first call of a process, which waits
// for the load (run that row alone in its process):
//   bench_tn_fst --benchmark_filter='BM_TnFstFirstCall/3$'
#include "ProseText.h"

#include "text_processing/fst/embedded_grammar.h"
#include "text_processing/fst/load_gz.h"
#include "GrammarReading.h"
#include "text_processing/text_processing.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using tn_fst_bench::grammarReading;

using tn_fst_bench::ProseText;

const char* const proseLanguages[] = {"de", "en", "es", "fr", "hi", "ja", "zh"};
constexpr std::int64_t proseLanguageCount = sizeof(proseLanguages) / sizeof(proseLanguages[0]);
constexpr std::size_t proseSize = 100 * 1000;

const char* languageOf(const benchmark::State& state) { return proseLanguages[static_cast<std::size_t>(state.range(0))]; }


double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const ProseText& proseOf(const std::string& language) {
    static std::vector<std::pair<std::string, ProseText>> made;
    for (const auto& [code, prose] : made) {
        if (code == language) return prose;
    }
    const auto sentences = ProseText::tableSentences(ProseText::tableFolder(), language);
    const bool spaced = language != "ja" && language != "zh";
    made.emplace_back(language, ProseText(sentences, proseSize, spaced ? " " : ""));
    return made.back().second;
}

void BM_TnFstProse(benchmark::State& state) {
    const char* language = languageOf(state);
    state.SetLabel(language);
    const std::string text = proseOf(language).text();
    grammarReading("1", language);  // loads the grammars
    std::size_t unchanged = 0;
    for (auto _ : state) unchanged = grammarReading(text, language) == text ? 1 : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["lines"] = static_cast<double>(proseOf(language).lines().size());
    state.counters["unchanged"] = static_cast<double>(unchanged);
}
BENCHMARK(BM_TnFstProse)->DenseRange(0, proseLanguageCount - 1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The CPU time of reading `pieces` one call each over that of one call for
// the whole text, both in this run, after one reading of the text: whatever
// the library keeps from call to call, both find the same.
double piecesOverWholeText(benchmark::State& state, const std::string& text,
                           const std::vector<std::string>& pieces, const char* language) {
    benchmark::DoNotOptimize(grammarReading(text, language));
    const double wholeBegin = processSeconds();
    benchmark::DoNotOptimize(grammarReading(text, language));
    const double wholeSeconds = processSeconds() - wholeBegin;
    double piecesSeconds = 0;
    for (auto _ : state) {
        const double begin = processSeconds();
        for (const auto& piece : pieces) benchmark::DoNotOptimize(grammarReading(piece, language));
        piecesSeconds += processSeconds() - begin;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["calls"] = static_cast<double>(pieces.size());
    return piecesSeconds / static_cast<double>(state.iterations()) / wholeSeconds;
}

// `per_line_over_per_text`: one call per line against one for the text.
void BM_TnFstProsePerLine(benchmark::State& state) {
    const char* language = languageOf(state);
    state.SetLabel(language);
    const ProseText& prose = proseOf(language);
    state.counters["per_line_over_per_text"] = piecesOverWholeText(state, prose.text(), prose.lines(), language);
}
BENCHMARK(BM_TnFstProsePerLine)->DenseRange(0, proseLanguageCount - 1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same text one call per sentence, as the speech front ends read it:
// `per_sentence_over_per_text` as above. Each sentence is read alone, so
// beside the one call for the text this shows what finding the sentence
// breaks costs.
void BM_TnFstProsePerSentence(benchmark::State& state) {
    const char* language = languageOf(state);
    state.SetLabel(language);
    const ProseText& prose = proseOf(language);
    state.counters["per_sentence_over_per_text"] =
        piecesOverWholeText(state, prose.text(), prose.sentences(), language);
}
BENCHMARK(BM_TnFstProsePerSentence)
    ->DenseRange(0, proseLanguageCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Every stored grammar of the language decoded, as its first use does.
void BM_TnFstGrammarLoad(benchmark::State& state) {
    using text_processing::fst::Role;
    const char* language = languageOf(state);
    state.SetLabel(language);
    std::vector<const text_processing::fst::EmbeddedGrammar*> stored;
    for (const Role role : {Role::classify, Role::verbalize, Role::post}) {
        if (const auto* grammar = text_processing::fst::embeddedGrammar(language, role)) stored.push_back(grammar);
    }
    std::int64_t states = 0;
    for (auto _ : state) {
        states = 0;
        for (const auto* grammar : stored) {
            states += text_processing::fst::load_gz(grammar->member(), grammar->memberSize()).stateCount();
        }
    }
    state.counters["states"] = static_cast<double>(states);
}
BENCHMARK(BM_TnFstGrammarLoad)->DenseRange(0, proseLanguageCount - 1)->Unit(benchmark::kMillisecond);

// The first call of the process for a language: its grammars load in it.
void BM_TnFstFirstCall(benchmark::State& state) {
    const char* language = languageOf(state);
    state.SetLabel(language);
    if (text_processing::fst::grammarIsBuilt(language, text_processing::fst::Role::classify)) {
        state.SkipWithError("the grammars are loaded already: run this row alone in its process");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(grammarReading("Es kostet 12 Euro.", language));
}
BENCHMARK(BM_TnFstFirstCall)->DenseRange(0, proseLanguageCount - 1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
