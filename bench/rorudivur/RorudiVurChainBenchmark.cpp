// The seven-stage chain's own host work: one chunk of 512 token ids and 2000
// acoustic frames through stages that cost nothing (they hand back outputs
// made beforehand), against a plain copy of the bytes the chain moves between
// stages, with the fresh memory a run touches once warm. And the English phonemizer: 1,000 words of text against a
// 10,000-entry lexicon.

#include "bench/support/BenchmarkSupport.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "support/rorudivur/RorudiVurHubWriter.h"
#include "velora/tts/rorudivur/G2P/English/RorudiVurEnglishPhonemizer.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurModelStore.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurSynthesizer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ChainBenchOutputs = coreml::test::ScriptedModel::Outputs;
using ChainBenchShape = std::vector<std::int64_t>;

// Token and frame counts must agree with the durations filled in chainBenchOutputs, which add up
// to 2000 frames. Changing one of the two constants means changing that fill as well.
constexpr std::int64_t chainBenchTokens = 512;
constexpr std::int64_t chainBenchFrames = 2000;

// Sets only the shape and the element type; no values are written, since the stages are there to
// be copied from and not to compute.
std::shared_ptr<coreml::MLMultiArray> chainBenchHalf(const ChainBenchShape& shape) {
    return coreml::MLMultiArray::make(shape, coreml::MLMultiArrayDataType::float16);
}

// Output shapes of one chunk at the contract sizes (hidden widths as the
// 82M model has them; the chain copies whatever shape it gets).
std::map<velora::RorudiVurStage::Value, ChainBenchOutputs> chainBenchOutputs() {
    using velora::RorudiVurStage;
    const std::int64_t t = chainBenchTokens;
    const std::int64_t f = chainBenchFrames;
    // 464 tokens of 4 frames and 48 of 3: 2000 frames.
    std::vector<float> ones(static_cast<std::size_t>(t), 3.0f);
    // The vector starts as 3.0 throughout and the first 464 entries are raised to 4.0, so 464 * 4
    // + 48 * 3 = 1856 + 144 = 2000, the frame count the later shapes are built on.
    std::fill(ones.begin(), ones.begin() + 464, 4.0f);
    auto duration = coreml::MLMultiArray::make({1, t}, coreml::MLMultiArrayDataType::float32);
    std::memcpy(duration->dataPointer(), ones.data(), ones.size() * sizeof(float));
    // From the alignment stage on, sizes follow the frames and not the tokens: 2000 frames give
    // 4000 values each for F0 and N, 40,000 and 120,000 steps for the two sources, and 600,000
    // audio samples.
    return {
        {RorudiVurStage::albert, {{"bert_dur", chainBenchHalf({1, t, 768})}}},
        {RorudiVurStage::postAlbert,
         {{"duration", duration}, {"d", chainBenchHalf({1, t, 640})}, {"t_en", chainBenchHalf({1, 512, t})}}},
        {RorudiVurStage::alignment, {{"en", chainBenchHalf({1, 640, f})}, {"asr", chainBenchHalf({1, 512, f})}}},
        {RorudiVurStage::prosody, {{"F0", chainBenchHalf({1, 2 * f})}, {"N", chainBenchHalf({1, 2 * f})}}},
        {RorudiVurStage::noise,
         {{"x_source_0", chainBenchHalf({1, 22, 20 * f})}, {"x_source_1", chainBenchHalf({1, 22, 60 * f})}}},
        {RorudiVurStage::vocoder, {{"x_pre", chainBenchHalf({1, 22, 60 * f + 1})}}},
        {RorudiVurStage::tail, {{"audio", coreml::MLMultiArray::make({1, 300 * f}, coreml::MLMultiArrayDataType::float32)}}},
    };
}

// The bytes the chain copies: every output once (F0 twice), the fixed inputs aside.
std::size_t chainBenchCopiedBytes(const std::map<velora::RorudiVurStage::Value, ChainBenchOutputs>& outputs) {
    std::size_t bytes = 0;
    for (const auto& [stage, named] : outputs) {
        for (const auto& [name, array] : named) {
            const std::size_t size = static_cast<std::size_t>(array->count()) * array->elementSize();
            // F0 is weighted by three: its 4000 half floats are 8000 bytes and add 24,000. With
            // the shapes above, the whole sum is 21,328,172 bytes.
            bytes += name == "F0" ? 3 * size : size;
        }
    }
    return bytes;
}

// Owns the scratch folder, the prepared outputs and the loaded store shared by the chain
// benchmarks. The store's loader captures this, so the object has to stay at one address. Members
// are destroyed in reverse order, so the store goes before the outputs and the folder it was built
// on.
struct ChainBenchStore {
    benchsupport::ScratchFolder folder{"rorudivur-chain"};
    std::map<velora::RorudiVurStage::Value, ChainBenchOutputs> outputs = chainBenchOutputs();
    std::unique_ptr<velora::RorudiVurModelStore> store;
    std::vector<float> styleS = std::vector<float>(128, 0.5f);
    std::vector<float> styleTimbre = std::vector<float>(128, 0.25f);
    std::vector<std::int32_t> ids = std::vector<std::int32_t>(chainBenchTokens, 7);

    ChainBenchStore() {
        const auto root = folder.path() / "Models";
        const auto repository = root / "kokoro-82m-coreml" / "ANE";
        rorudivurfixtures::writeStageBundles(repository, true);
        rorudivurfixtures::writeText(repository / "vocab.json", R"({"a": 1})");
        rorudivurfixtures::writeBytes(repository / "af_heart.bin",
                                      rorudivurfixtures::voicePackBytes(rorudivurfixtures::indexedVoicePackStorage()));
        store = std::make_unique<velora::RorudiVurModelStore>(
            root, velora::RorudiVurComputeUnits::cpuOnly, velora::RorudiVurVariant::english,
            velora::RorudiVurVersion::legacy,
            [this](const std::filesystem::path& bundle, const coreml::MLModelConfiguration&) {
                // The bundle's file name decides which stage is being loaded. The answer is copied
                // into the model's closure, but its arrays are held by pointer, so a run hands
                // back the same arrays without copying their contents.
                for (velora::RorudiVurStage stage : velora::RorudiVurStage::allCases()) {
                    if (bundle.filename() != stage.bundleName()) continue;
                    const auto answer = outputs.at(stage);
                    return std::make_shared<coreml::test::ScriptedModel>(
                        coreml::MLModelDescription{},
                        [answer](const coreml::MLFeatureProvider&, coreml::MLState*) { return answer; });
                }
                // A bundle that matches no stage stops the set-up here instead of running with a
                // wrong model.
                throw std::runtime_error("unexpected bundle");
            });
        // Loading in the constructor puts its cost before any timed loop.
        store->loadIfNeeded();
    }
};

ChainBenchStore& chainBenchStore() {
    // Built on the first call, from whichever chain benchmark runs first, and reused afterwards,
    // so the bundles are written and loaded once.
    static ChainBenchStore instance;
    return instance;
}

void chainZeroCostStages(benchmark::State& state) {
    auto& bench = chainBenchStore();
    // One untimed run comes before the page count is read, so that first-use allocations are not
    // charged to the measured runs.
    benchmark::DoNotOptimize(  // warm
        velora::RorudiVurSynthesizer::synthesize(bench.ids, bench.styleS, bench.styleTimbre, 1.0f, *bench.store));
    const auto pages = benchsupport::freshPages();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            velora::RorudiVurSynthesizer::synthesize(bench.ids, bench.styleS, bench.styleTimbre, 1.0f, *bench.store));
    }
    state.counters["freshPagesPerRun"] =
        static_cast<double>(benchsupport::freshPages() - pages) / static_cast<double>(state.iterations());
    // Uses the same byte count as chainPlainCopy, which makes the two throughput figures directly
    // comparable.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chainBenchCopiedBytes(bench.outputs)));
}
BENCHMARK(chainZeroCostStages)->Unit(benchmark::kMicrosecond);

void chainPlainCopy(benchmark::State& state) {
    const auto bytes = chainBenchCopiedBytes(chainBenchStore().outputs);
    // Both buffers are written while being constructed, so their pages are already touched when
    // the timed copies start.
    std::vector<std::byte> source(bytes, std::byte{1});
    std::vector<std::byte> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        // Exposing the pointer and then clobbering memory makes the compiler treat the copied
        // bytes as observed; without this it could drop the memcpy.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(chainPlainCopy)->Unit(benchmark::kMicrosecond);

void phonemizeThousandWords(benchmark::State& state) {
    static const char* const sounds[] = {"k", "æ", "t", "ˈ", "ɹ", "i", "s", "ə", "n", "d", "l", "O"};
    velora::RorudiVurEnglishPhonemizer::WordMap lexicon;
    std::vector<std::string> words;
    // A fixed seed, with plain remainders instead of a library distribution, gives the same
    // lexicon and text on each run and with each standard library.
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        std::string word;
        // Writes i in base 26, lowest digit first: 0 gives "a", 26 gives "ab" and 27 gives "bb".
        // The empty check lets 0 produce a letter. The words are distinct, so emplace drops none
        // and the lexicon really has 10,000 entries.
        for (int n = i; n > 0 || word.empty(); n /= 26) word += static_cast<char>('a' + n % 26);
        std::vector<std::string> tokens;
        for (int s = 0; s < 5; ++s) tokens.emplace_back(sounds[random() % 12]);
        lexicon.emplace(word, tokens);
        words.push_back(word);
    }
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // A comma goes before words 12, 24 and so on up to 996, which makes 83 commas; the first
        // word gets no separator.
        if (i > 0) text += i % 12 == 0 ? ", " : " ";
        text += words[random() % words.size()];
    }
    const velora::RorudiVurEnglishPhonemizer phonemizer(lexicon, {}, {}, {","});
    // The text is drawn from the lexicon's own words, so lookups should succeed; the fallback has
    // no answer to give and adds no work of its own.
    const velora::RorudiVurEnglishPhonemizer::Fallback none = [](const std::string&) {
        return std::optional<std::vector<std::string>>();
    };
    for (auto _ : state) benchmark::DoNotOptimize(phonemizer.phonemize(text, none));
    state.counters["words"] = 1000;
}
BENCHMARK(phonemizeThousandWords)->Unit(benchmark::kMicrosecond);

}  // namespace
