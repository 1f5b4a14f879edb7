// The biased token choice over 13088 logits with 50 candidates, against the
// plain arg-max; and finding a model bundle: the first call, which compiles a
// tiny package and moves the bundle beside it, against a later call, which
// finds the bundle.
#include "platform/dsp/ArgMax.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
namespace fs = std::filesystem;
// One more than the 13087 pieces, the last index being the blank's.
constexpr std::int64_t logitCount = 13088;
constexpr std::int64_t candidateCount = 50;

// A four-letter word per id, so that each term below proposes exactly one token.
std::string decodingWord(std::int64_t id) {
    // Writes the id in base 26 with a as zero, last letter first: 100 is 3 * 26 + 22, giving
    // "aadw". Four letters tell 456976 ids apart, far more than needed, so no two pieces are
    // equal.
    std::string word(4, 'a');
    for (int position = 3; position >= 0; --position, id /= 26) word[std::size_t(position)] = char('a' + id % 26);
    return word;
}

struct BiasedRecogniser {
    coreml::testing::TemporaryFolder folder;
    velora::StreamingNemotronMultilingualAsrManager recogniser;
    std::shared_ptr<coreml::MLMultiArray> logits;

    BiasedRecogniser() {
        nlohmann::json vocabulary = nlohmann::json::object();
        // The loop stops one short of logitCount, so the blank has no piece.
        for (std::int64_t id = 0; id < logitCount - 1; ++id) vocabulary[std::to_string(id)] = "\xE2\x96\x81" + decodingWord(id);
        std::ofstream(folder.path() / "tokenizer.json") << vocabulary.dump();
        TestAccess::installModels(recogniser,
            {.tokenizer = std::make_shared<velora::NemotronMultilingualTokenizer>(folder.path() / "tokenizer.json",
                                                                                  std::set<std::int64_t>{})});
        std::vector<velora::CustomVocabularyTerm> terms;
        // Ids 100 to 149 each give one term. The added "zz" makes the term longer than its piece,
        // so "▁aadw" is a proper beginning of "aadwzz", and as all pieces have four letters no
        // other piece can begin it.
        for (std::int64_t id = 100; id < 100 + candidateCount; ++id) terms.emplace_back(decodingWord(id) + "zz", 2.0f);
        recogniser.setCustomVocabulary(terms);
        // Stops the run if the bias proposes another number of tokens than 50, since the timing
        // would then describe a different load.
        if (recogniser.vocabularyCandidates().size() != std::size_t(candidateCount)) throw std::logic_error("candidates");
        logits = coreml::MLMultiArray::make({1, 1, 1, logitCount}, coreml::MLMultiArrayDataType::float32);
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        for (std::int64_t i = 0; i < logitCount; ++i) logits->data<float>()[i] = noise(random);
        // Written after the noise, which would otherwise overwrite it. With a standard deviation
        // of 1, a noise value above 6 is extremely unlikely among 13087 draws.
        logits->data<float>()[logitCount - 1] = 6.0f;  // the blank leads, as on most steps
    }
};

void selectTokenWithCandidates(benchmark::State& state) {
    // The costly setup happens once, outside the timed loop, however often the library calls this
    // function.
    static BiasedRecogniser biased;
    for (auto _ : state) benchmark::DoNotOptimize(biased.recogniser.selectToken(*biased.logits));
}

void plainArgMax(benchmark::State& state) {
    static BiasedRecogniser biased;
    // Covers the same number of logits, built from the same seed, as the biased choice, so the
    // ratio of the two shows what the bias adds.
    const std::span<const float> values(biased.logits->data<float>(), std::size_t(logitCount));
    for (auto _ : state) benchmark::DoNotOptimize(platform::dsp::argMax(values));
}

void locateFirstCompile(benchmark::State& state) {
    coreml::testing::TemporaryFolder folder;
    const auto spec = coreml::testing::scalingBundle(2.0f);
    coreml::testing::writePackage(folder.path() / "decoder_joint.mlpackage", spec);
    velora::StreamingNemotronMultilingualAsrManager recogniser;
    for (auto _ : state) {
        benchmark::DoNotOptimize(recogniser.locateModelBundle(folder.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage"));
        state.PauseTiming();
        // Deleting the bundle makes the next iteration compile again; otherwise every iteration
        // after the first would measure the cached case. The timer is paused so that the deletion
        // doesn't count.
        fs::remove_all(folder.path() / "decoder_joint.mlmodelc");
        state.ResumeTiming();
    }
}

void locateCachedBundle(benchmark::State& state) {
    coreml::testing::TemporaryFolder folder;
    coreml::testing::writePackage(folder.path() / "decoder_joint.mlpackage", coreml::testing::scalingBundle(2.0f));
    velora::StreamingNemotronMultilingualAsrManager recogniser;
    // This untimed call does the compiling and leaves the bundle in place for the loop to find.
    recogniser.locateModelBundle(folder.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage");
    for (auto _ : state) {
        benchmark::DoNotOptimize(recogniser.locateModelBundle(folder.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage"));
    }
}

// main looks these four up by function name, so renaming one here means renaming it there.
BENCHMARK(selectTokenWithCandidates)->Unit(benchmark::kNanosecond);
BENCHMARK(plainArgMax)->Unit(benchmark::kNanosecond);
BENCHMARK(locateFirstCompile)->Unit(benchmark::kMicrosecond);
BENCHMARK(locateCachedBundle)->Unit(benchmark::kMicrosecond);

}  // namespace
