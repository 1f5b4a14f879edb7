// Keyword spotting over a ready, model-like log-probability matrix (V = 1025, blank 1024)
// for vocabularies of 10, 100 and 1000 terms at T = 188 (15 s of the large
// model) and T = 2400 frames, with the cost per term; and BPE encoding of
// terms with a 1024-piece, 1000-merge tokenizer, the load-time rank table
// against a scan of the merge list for every pair.

#include "bench/support/BenchmarkSupport.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/BpeTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <set>

namespace {

constexpr int vocabularySize = 1025;
constexpr int blankId = 1024;

// Frames shaped like a model's output: one token clearly ahead in every
// frame (the blank in two of three), the others scattered far below.
velora::CtcLogProbMatrix modelLikeLogProbs(int frames) {
    std::mt19937 random(7);
    std::normal_distribution<float> logit(0.0f, 1.5f);
    std::uniform_int_distribution<int> token(0, blankId - 1);
    std::bernoulli_distribution speech(1.0 / 3.0);
    velora::CtcLogProbMatrix logits(static_cast<std::size_t>(frames), std::vector<float>(vocabularySize));
    for (auto& row : logits) {
        for (float& value : row) value = logit(random);
        row[static_cast<std::size_t>(speech(random) ? token(random) : blankId)] = 20.0f;
    }
    return velora::CtcKeywordSpotter::applyLogSoftmax(logits, blankId, 1.0f, 0.0f);
}

// Terms of 3 to 8 tokens, each text long enough to be spotted.
velora::CustomVocabularyContext randomVocabulary(int terms) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> length(3, 8);
    std::uniform_int_distribution<int> token(0, blankId - 1);
    std::vector<velora::CustomVocabularyTerm> list;
    for (int i = 0; i < terms; ++i) {
        std::vector<int> ids(static_cast<std::size_t>(length(random)));
        for (int& id : ids) id = token(random);
        list.emplace_back("term" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, ids);
    }
    return velora::CustomVocabularyContext(std::move(list), 0.5f, -12.0f, 0.52f, 0.54f, 3);
}

void spotKeywordsFromLogProbs(benchmark::State& state) {
    const auto frames = static_cast<int>(state.range(0));
    const auto terms = static_cast<int>(state.range(1));
    const auto logProbs = modelLikeLogProbs(frames);
    const auto vocabulary = randomVocabulary(terms);
    // The models are not used when the matrix is given.
    const velora::CtcKeywordSpotter spotter(velora::CtcModels{}, blankId);
    std::size_t detections = 0;
    for (auto _ : state) {
        auto result = spotter.spotKeywordsFromLogProbs(logProbs, 0.08, vocabulary, std::nullopt);
        detections = result.detections.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["detections"] = static_cast<double>(detections);
    state.counters["s_per_term"] = benchmark::Counter(static_cast<double>(terms),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(spotKeywordsFromLogProbs)
    ->ArgsProduct({{188, 2400}, {10, 100, 1000}})
    ->ArgNames({"T", "terms"})
    ->Unit(benchmark::kMillisecond);

// A tokenizer of 27 characters and 1000 merges of pieces already there, each
// at most 8 characters long: 1024 pieces with the word-boundary mark.
std::shared_ptr<const velora::BpeTokenizer> syntheticTokenizer() {
    static const auto tokenizer = [] {
        std::mt19937 random(3);
        std::vector<std::string> pieces{"\u2581"};
        for (char c = 'a'; c <= 'z'; ++c) pieces.emplace_back(1, c);
        std::vector<std::size_t> lengths(pieces.size(), 1);
        nlohmann::json vocab = nlohmann::json::object();
        for (std::size_t i = 0; i < pieces.size(); ++i) vocab[pieces[i]] = static_cast<int>(i);
        nlohmann::json merges = nlohmann::json::array();
        std::set<std::pair<std::size_t, std::size_t>> used;
        while (merges.size() < 1000) {
            std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
            const auto left = pick(random);
            const auto right = pick(random);
            if (lengths[left] + lengths[right] > 8 || !used.insert({left, right}).second) continue;
            const auto joined = pieces[left] + pieces[right];
            merges.push_back(pieces[left] + " " + pieces[right]);
            if (!vocab.contains(joined)) {
                vocab[joined] = static_cast<int>(pieces.size());
                pieces.push_back(joined);
                lengths.push_back(lengths[left] + lengths[right]);
            }
        }
        vocab["<unk>"] = static_cast<int>(vocab.size());
        const benchsupport::ScratchFolder folder("vocabulary-bench");
        nlohmann::json document{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
        std::ofstream(folder.path() / "tokenizer.json") << document.dump();
        return velora::BpeTokenizer::load(folder.path());
    }();
    return tokenizer;
}

// 1000 terms of one to three words of 4 to 10 letters.
const std::vector<std::string>& terms() {
    static const auto list = [] {
        std::mt19937 random(5);
        std::uniform_int_distribution<int> words(1, 3), letters(4, 10), letter('a', 'z');
        std::vector<std::string> all;
        for (int i = 0; i < 1000; ++i) {
            std::string term;
            for (int w = words(random); w > 0; --w) {
                if (!term.empty()) term += ' ';
                for (int l = letters(random); l > 0; --l) term += static_cast<char>(letter(random));
            }
            all.push_back(term);
        }
        return all;
    }();
    return list;
}

void bpeEncodeRankTable(benchmark::State& state) {
    const auto tokenizer = syntheticTokenizer();
    std::size_t ids = 0;
    for (auto _ : state) {
        for (const auto& term : terms()) ids += tokenizer->encode(term, false, true).size();
    }
    benchmark::DoNotOptimize(ids);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * terms().size()));
}
BENCHMARK(bpeEncodeRankTable)->Unit(benchmark::kMillisecond);

// The same encoding, each pair's rank found by scanning the merge list.
void bpeEncodeLinearScan(benchmark::State& state) {
    const auto tokenizer = syntheticTokenizer();
    const auto& merges = tokenizer->merges();
    const auto scan = [&](const std::string& left, const std::string& right) {
        for (std::size_t i = 0; i < merges.size(); ++i) {
            if (merges[i].first == left && merges[i].second == right) return static_cast<int>(i);
        }
        return -1;
    };
    std::size_t ids = 0;
    for (auto _ : state) {
        for (const auto& term : terms()) {
            for (const auto& piece : velora::BpeTokenizer::applyMerges(velora::BpeTokenizer::initialSymbols(term, true), scan)) {
                const auto found = tokenizer->vocab().find(piece);
                ids += found == tokenizer->vocab().end() ? 0 : 1;
            }
        }
    }
    benchmark::DoNotOptimize(ids);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * terms().size()));
}
BENCHMARK(bpeEncodeLinearScan)->Unit(benchmark::kMillisecond);

}  // namespace

// RescoringTextBenchmark.cpp.
void printRescoringTextSummary(const benchsupport::FigureReporter& figures);

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    benchsupport::printRatio(reporter, "bpeEncodeLinearScan", "bpeEncodeRankTable", " the time of the rank table");
    printRescoringTextSummary(reporter);
    return 0;
}
