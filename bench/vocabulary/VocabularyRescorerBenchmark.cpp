// The rescorer's term-centric pass over a 200-word transcript (80 s of audio,
// 1000 frames of 0.08 s) for vocabularies of 10, 100 and 1000 terms, with the
// cost per term. One transcript word in twenty is a near miss of a term (one
// letter wrong, or the term split in two), so some candidates reach the CTC
// comparison as they would in a real transcript; with 10 terms the spotter
// rescue runs too. A letter tokenizer (one CTC token per letter) keeps the
// token sequences as long as a real model's are for such words. The
// word-centric pass with a BK-tree runs on the same input for comparison.

#include "bench/support/BenchmarkSupport.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/BKTree.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

namespace {

constexpr int letterCount = 26;
constexpr int markId = 26;
constexpr int unknownId = 27;
constexpr int rescorerBlankId = 28;
constexpr int matrixWidth = 29;
constexpr int transcriptWords = 200;
constexpr double frameDuration = 0.08;
constexpr int framesPerWord = 5;

std::shared_ptr<const velora::CtcTokenizer> letterTokenizer() {
    static const auto tokenizer = [] {
        nlohmann::json vocab = nlohmann::json::object();
        for (int i = 0; i < letterCount; ++i) vocab[std::string(1, static_cast<char>('a' + i))] = i;
        vocab["\u2581"] = markId;
        vocab["<unk>"] = unknownId;
        const benchsupport::ScratchFolder folder("rescorer-bench");
        nlohmann::json document{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
        std::ofstream(folder.path() / "tokenizer.json") << document.dump();
        return velora::CtcTokenizer::load(folder.path());
    }();
    return tokenizer;
}

std::string randomWord(std::mt19937& random, int minLetters, int maxLetters) {
    std::uniform_int_distribution<int> letters(minLetters, maxLetters), letter('a', 'z');
    std::string word;
    for (int l = letters(random); l > 0; --l) word += static_cast<char>(letter(random));
    return word;
}

velora::CustomVocabularyContext vocabularyOf(int terms) {
    std::mt19937 random(17);
    std::vector<velora::CustomVocabularyTerm> list;
    for (int i = 0; i < terms; ++i) {
        auto text = randomWord(random, 6, 11);
        if (i % 4 == 3) text += " " + randomWord(random, 4, 8);  // some two-word terms
        auto ids = letterTokenizer()->encode(text);
        list.emplace_back(text, 10.0f, std::nullopt, std::nullopt, std::move(ids));
    }
    return velora::CustomVocabularyContext(std::move(list), 0.5f, -12.0f, 0.52f, 0.54f, 3);
}

struct Transcript {
    std::string text;
    std::vector<velora::VocabularyRescorer::WordTiming> words;
};

// Random words, every twentieth a near miss of one of the vocabulary's terms.
Transcript transcriptFor(const velora::CustomVocabularyContext& vocabulary) {
    std::mt19937 random(23);
    std::vector<std::string> words;
    std::uniform_int_distribution<std::size_t> pickTerm(0, vocabulary.terms.size() - 1);
    while (static_cast<int>(words.size()) < transcriptWords) {
        if (words.size() % 20 == 10) {
            auto near = vocabulary.terms[pickTerm(random)].textLowercased();
            near[1] = near[1] == 'x' ? 'y' : 'x';
            if (near.find(' ') == std::string::npos && near.size() > 7) near.insert(near.size() / 2, " ");
            for (std::size_t start = 0, space; start <= near.size(); start = space + 1) {
                space = near.find(' ', start);
                if (space == std::string::npos) space = near.size();
                words.push_back(near.substr(start, space - start));
            }
        } else {
            words.push_back(randomWord(random, 3, 9));
        }
    }
    words.resize(transcriptWords);
    Transcript transcript;
    for (std::size_t i = 0; i < words.size(); ++i) {
        transcript.text += (i ? " " : "") + words[i];
        const double start = static_cast<double>(i) * framesPerWord * frameDuration;
        transcript.words.push_back({words[i], start, start + framesPerWord * frameDuration, std::nullopt});
    }
    return transcript;
}

// Frames shaped like a model's output: one entry clearly ahead in every frame
// (the blank in two of three), the rest far below.
velora::CtcLogProbMatrix modelLikeLogProbs(int frames) {
    std::mt19937 random(7);
    std::normal_distribution<float> logit(0.0f, 1.5f);
    std::uniform_int_distribution<int> token(0, letterCount - 1);
    std::bernoulli_distribution speech(1.0 / 3.0);
    velora::CtcLogProbMatrix logits(static_cast<std::size_t>(frames), std::vector<float>(matrixWidth));
    for (auto& row : logits) {
        for (float& value : row) value = logit(random);
        row[static_cast<std::size_t>(speech(random) ? token(random) : rescorerBlankId)] = 20.0f;
    }
    return velora::CtcKeywordSpotter::applyLogSoftmax(logits, rescorerBlankId, 1.0f, 0.0f);
}

void termCentricPass(benchmark::State& state) {
    const auto terms = static_cast<int>(state.range(0));
    const auto vocabulary = vocabularyOf(terms);
    const auto transcript = transcriptFor(vocabulary);
    const auto logProbs = modelLikeLogProbs(transcriptWords * framesPerWord);
    const velora::VocabularyRescorer rescorer(
        std::make_shared<const velora::CtcKeywordSpotter>(velora::CtcModels{}, rescorerBlankId), vocabulary,
        letterTokenizer(), velora::VocabularyRescorer::Config{});
    std::size_t replacements = 0;
    for (auto _ : state) {
        const auto output = rescorer.rescoreWithConstrainedCTCTermCentric(transcript.text, transcript.words, logProbs,
                                                                          frameDuration, 4.5f, 0.5, 0.55f);
        replacements += output.replacements.size();
    }
    benchmark::DoNotOptimize(replacements);
    state.counters["replacements"] =
        benchmark::Counter(static_cast<double>(replacements) / static_cast<double>(state.iterations()));
    state.counters["s_per_term"] = benchmark::Counter(
        static_cast<double>(terms), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(termCentricPass)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The reference: the word-centric pass over the same input, its candidates
// from a BK-tree of the vocabulary.
void wordCentricTreePass(benchmark::State& state) {
    const auto terms = static_cast<int>(state.range(0));
    const auto vocabulary = vocabularyOf(terms);
    const auto transcript = transcriptFor(vocabulary);
    const auto logProbs = modelLikeLogProbs(transcriptWords * framesPerWord);
    const velora::VocabularyRescorer rescorer(
        std::make_shared<const velora::CtcKeywordSpotter>(velora::CtcModels{}, rescorerBlankId), vocabulary,
        letterTokenizer(), velora::VocabularyRescorer::Config{}, false, true,
        std::make_shared<const velora::BKTree>(vocabulary.terms));
    std::size_t replacements = 0;
    for (auto _ : state) {
        const auto output = rescorer.rescoreWithConstrainedCTCWordCentric(transcript.text, transcript.words, logProbs,
                                                                          frameDuration, 4.5f, 0.5, 0.55f);
        replacements += output.replacements.size();
    }
    benchmark::DoNotOptimize(replacements);
    state.counters["replacements"] =
        benchmark::Counter(static_cast<double>(replacements) / static_cast<double>(state.iterations()));
}
BENCHMARK(wordCentricTreePass)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
