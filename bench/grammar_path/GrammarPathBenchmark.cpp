// The grammar path's costs on synthetic grammars:
// - apply of a 100-byte text on a 100 000-state grammar (us per call);
// - our best-path pass against OpenFst's ShortestPath on the same search
//   graph (the ratio of the two times is the figure);
// - load_gz of a 30 MB grammar file, gzip decoding and parsing apart (MB/s of
//   decoded bytes).
// The builder's own run time is measured with `time grammar_builder <dir>`.
#include "support/fst_grammars/GrammarFixtures.h"
#include "text_processing/fst/engine.h"
#include "text_processing/fst/load_gz.h"
#include "text_processing/fst/openfst/best_path.h"
#include "text_processing/fst/openfst/grammar_impl.h"
#include "text_processing/fst/openfst/stored_member.h"

#include <benchmark/benchmark.h>
#include <fst/shortest-path.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using text_processing::fst::Grammar;

// Nine arcs over eight letters: 'a' branches in two, every other letter is
// deterministic; the text has an 'a' every tenth byte.
const std::string& applyText() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; i < 100; ++i) t.push_back(i % 10 == 0 ? 'a' : static_cast<char>('b' + i % 7));
        return t;
    }();
    return text;
}

const Grammar& applyGrammar() {
    static const Grammar grammar = [] {
        const auto member = fstfixtures::gzipMember(fstfixtures::syntheticGrammarFile(100000, 9, 8));
        return text_processing::fst::load_gz(member.data(), member.size());
    }();
    return grammar;
}

void BM_Apply100BytesOn100kStates(benchmark::State& state) {
    const Grammar& grammar = applyGrammar();
    for (auto _ : state) {
        auto result = text_processing::fst::engine::apply(grammar, applyText());
        if (!result) throw std::runtime_error("the synthetic grammar refused the text");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Apply100BytesOn100kStates)->Unit(benchmark::kMicrosecond);

const ::fst::StdVectorFst& searchGraph() {
    static const ::fst::StdVectorFst graph = *text_processing::fst::engine::search_graph(
        applyGrammar().impl().transducer(), applyText());
    return graph;
}

void BM_OurBestPath(benchmark::State& state) {
    const auto& graph = searchGraph();
    for (auto _ : state) benchmark::DoNotOptimize(text_processing::fst::engine::best_path_bytes(graph));
    state.counters["states"] = static_cast<double>(graph.NumStates());
}
BENCHMARK(BM_OurBestPath)->Unit(benchmark::kMicrosecond);

void BM_OpenFstShortestPath(benchmark::State& state) {
    const auto& graph = searchGraph();
    for (auto _ : state) {
        ::fst::StdVectorFst best;
        ::fst::ShortestPath(graph, &best);
        benchmark::DoNotOptimize(best.NumStates());
    }
}
BENCHMARK(BM_OpenFstShortestPath)->Unit(benchmark::kMicrosecond);

// About 30 MB decoded: 12 bytes per state and 16 per arc.
const std::vector<unsigned char>& largeMember() {
    static const std::vector<unsigned char> member =
        fstfixtures::gzipMember(fstfixtures::syntheticGrammarFile(110000, 16));
    return member;
}

void BM_LoadGzDecode30MB(benchmark::State& state) {
    const auto& member = largeMember();
    std::size_t decoded = 0;
    for (auto _ : state) decoded = text_processing::fst::decode_member(member.data(), member.size()).size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded));
}
BENCHMARK(BM_LoadGzDecode30MB)->Unit(benchmark::kMillisecond);

void BM_LoadGzParse30MB(benchmark::State& state) {
    const auto& member = largeMember();
    const auto file = text_processing::fst::decode_member(member.data(), member.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(text_processing::fst::parse_vector_file(file.data(), file.size()).stateCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_LoadGzParse30MB)->Unit(benchmark::kMillisecond);

void BM_LoadGz30MB(benchmark::State& state) {
    const auto& member = largeMember();
    std::size_t decoded = text_processing::fst::decode_member(member.data(), member.size()).size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(text_processing::fst::load_gz(member.data(), member.size()).stateCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded));
}
BENCHMARK(BM_LoadGz30MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
