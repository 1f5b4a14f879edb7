// The Canary recogniser's own work around its models: a 60 s transcription
// (five windows of 40 tokens) over models that hand back ready arrays, the
// encoder transpose against a plain loop, and the token-list join; and the
// keyword booster on a 200-word transcript with 50 terms over the scripted
// CTC models, against the spotting alone (the rest is the text editing).

#include "bench/support/BenchmarkSupport.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/canary/CanaryConfig.h"
#include "velora/asr/canary/CanaryKeywordBooster.h"
#include "velora/asr/canary/CanaryManager.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CtcSpottingFixtures.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::test::ScriptedModel;

// zeroCostModels uses this for both the scripted positions and the number of logits arrays, so the
// tokens of a window are 100 to 139. Raising it lengthens both together.
constexpr std::int64_t tokensPerWindow = 40;
// Feeds only the per_window counter and does not drive the windowing, so it has to be changed by
// hand along with the audio length. The inverted rate divides the time by 5 per iteration: 10 ms
// for one transcription prints as 2 ms per window.
constexpr int windowsIn60Seconds = 5;

// Writes count() floats in a row from the start of the storage, which holds for a float32 array
// whose elements lie without gaps.
std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, float value) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), array->count(), value);
    return array;
}

// Models that answer with arrays made once: the decoder names token 100 + k
// at step k, then the end token; the projection has one logits array per token.
velora::CanaryModels zeroCostModels(const std::filesystem::path& vocabulary) {
    auto processed = filled({1, 128, 1501}, 0.0f);
    auto processedLength = coreml::test::makeArray({1}, {1501}, MLMultiArrayDataType::int32);
    auto encoder = filled({1, 1024, 188}, 0.5f);
    auto encoderLength = coreml::test::makeArray({1}, {188}, MLMultiArrayDataType::int32);
    auto decoded = filled({1, 128, 1024}, 0.0f);
    // The answer depends on the position alone. Positions 0 to 8 give a negative step and hold the
    // end token, position 9 holds 100, position 48 holds 139, and from 49 on it is the end token
    // again. Only the first of the 1024 units is set, because that is the one the projection
    // reads.
    for (std::int64_t q = 0; q < 128; ++q) {
        const std::int64_t step = q + 1 - 10;
        decoded->setValue({0, q, 0}, step >= 0 && step < tokensPerWindow ? 100.0 + step : velora::CanaryConfig::eosId);
    }
    // The index is the token id, so entries 0 to 99 have to exist even though the script names
    // only ids from 100 up and the end token. eosId has to lie below 140 too, or at() throws once
    // the end token is projected.
    auto logits = std::make_shared<std::vector<std::shared_ptr<MLMultiArray>>>();
    for (int id = 0; id < 100 + tokensPerWindow; ++id) {
        auto row = filled({1, velora::CanaryConfig::vocabSize}, -1.0f);
        // One value of 1 in a row of -1 makes this id the clear maximum of its row.
        row->data<float>()[id] = 1.0f;
        logits->push_back(row);
    }
    // Such a model ignores its input and gives the same outputs on each call, so what the audio
    // holds has no effect on the tokens.
    const auto answer = [](ScriptedModel::Outputs outputs) {
        return std::make_shared<ScriptedModel>(coreml::MLModelDescription{},
                                               [outputs](const coreml::MLFeatureProvider&, coreml::MLState*) { return outputs; });
    };
    // The decoder is the one model here with a described input: 128 int32 ids, as many as the
    // positions in its scripted output.
    coreml::MLModelDescription decoderDescription;
    decoderDescription.inputDescriptionsByName["input_ids"] =
        coreml::test::arrayFeature("input_ids", {1, 128}, MLMultiArrayDataType::int32);
    auto decoder = std::make_shared<ScriptedModel>(
        decoderDescription, [decoded](const coreml::MLFeatureProvider&, coreml::MLState*) {
            return ScriptedModel::Outputs{{"decoder", decoded}};
        });
    auto projection = std::make_shared<ScriptedModel>(
        coreml::MLModelDescription{}, [logits](const coreml::MLFeatureProvider& in, coreml::MLState*) {
            // The decoder hid the token id in the first unit as a float. Floats hold small
            // integers exactly, so 105 comes back as 105 and picks the row that peaks at 105.
            const auto id = static_cast<size_t>(in.featureValue("hidden")->multiArrayValue()->data<float>()[0]);
            return ScriptedModel::Outputs{{"logits", logits->at(id)}};
        });
    return {answer({{"processed", processed}, {"processed_length", processedLength}}),
            answer({{"encoder", encoder}, {"encoder_length", encoderLength}}), decoder, projection,
            std::make_shared<const velora::Tokenizer>(vocabulary)};
}

void canaryTranscribe60Seconds(benchmark::State& state) {
    benchsupport::ScratchFolder scratch("canary-bench");
    {
        // The inner block ends the stream's life, which flushes and closes the file before the
        // tokenizer is made from its path.
        std::ofstream out(scratch.path() / "vocab.json");
        out << "{";
        // Ids 0 to 199 cover the scripted 100 to 139. The doubled backslash leaves the escape
        // itself in the file, for the JSON reader to turn into the word-start mark.
        for (int id = 0; id < 200; ++id) out << (id ? ", " : "") << "\"" << id << "\": \"\\u2581w" << id << "\"";
        out << "}";
    }
    const auto& prompt = velora::CanaryConfig::promptEnTranscribePnc;
    velora::CanaryManager manager(zeroCostModels(scratch.path() / "vocab.json"), {prompt.begin(), prompt.end()});
    // 960000 samples at 16 kHz. The manager and the audio are made before the loop, so neither is
    // timed.
    const std::vector<float> audio(60 * 16000, 0.01f);
    for (auto _ : state) {
        const auto text = manager.transcribe(std::span<const float>(audio));
        benchmark::DoNotOptimize(text.data());
    }
    // Seconds per window (printed with an SI prefix: "m" is milliseconds).
    state.counters["per_window"] = benchmark::Counter(
        windowsIn60Seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(canaryTranscribe60Seconds)->Unit(benchmark::kMillisecond);

// The fixed seed gives both transpose benchmarks identical input, so their ratio compares the
// loops alone.
std::shared_ptr<MLMultiArray> randomEncoderOutput() {
    auto encoder = MLMultiArray::make({1, 1024, 188}, MLMultiArrayDataType::float32);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (std::int64_t i = 0; i < encoder->count(); ++i) encoder->data<float>()[i] = value(random);
    return encoder;
}

void canaryTranspose(benchmark::State& state) {
    const auto encoder = randomEncoderOutput();
    for (auto _ : state) {
        // 188 is the full frame count, so 1024 * 188 = 192512 values are moved, as many as in the
        // plain loop.
        const auto context = velora::CanaryManager::makeDecoderContext(*encoder, 188);
        benchmark::DoNotOptimize(context.embeddings->dataPointer());
    }
}
BENCHMARK(canaryTranspose)->Unit(benchmark::kMicrosecond);

// Frame by frame, unit by unit, through the strides.
void canaryTransposeNaive(benchmark::State& state) {
    const auto encoder = randomEncoderOutput();
    for (auto _ : state) {
        // The array and the mask below are made anew on each pass, so their allocation is part of
        // the figure.
        auto embeddings = MLMultiArray::make({1, 188, 1024}, MLMultiArrayDataType::float32);
        const float* in = encoder->data<float>();
        float* out = embeddings->data<float>();
        // With packed storage the strides are 188 and 1, so t = 2, h = 3 copies in[566] to
        // out[2051]. The output is written in sequence while the input jumps 188 floats at each
        // step, which is what makes this order slow on the cache.
        const auto unitStride = encoder->strides()[1], frameStride = encoder->strides()[2];
        for (std::int64_t t = 0; t < 188; ++t) {
            for (std::int64_t h = 0; h < 1024; ++h) out[t * 1024 + h] = in[h * unitStride + t * frameStride];
        }
        auto mask = MLMultiArray::make({1, 188}, MLMultiArrayDataType::float32);
        std::fill_n(mask->data<float>(), 188, 1.0f);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(canaryTransposeNaive)->Unit(benchmark::kMicrosecond);

void canaryMerge32(benchmark::State& state) {
    // Random ids out of 16384 rarely match by chance, so the ten copied tokens are in practice the
    // one overlap to find. The fixed seed keeps the lists the same from run to run.
    std::vector<std::int64_t> prefix(100), suffix(40);
    std::mt19937 random(9);
    std::uniform_int_distribution<std::int64_t> id(0, 16383);
    for (auto& token : prefix) token = id(random);
    for (auto& token : suffix) token = id(random);
    // The suffix starts with the prefix's last ten tokens.
    std::copy(prefix.end() - 10, prefix.end(), suffix.begin());
    for (auto _ : state) {
        const auto merged = velora::CanaryManager::mergeTokenStreams(prefix, suffix, 32, 4);
        benchmark::DoNotOptimize(merged.data());
    }
}
BENCHMARK(canaryMerge32)->Unit(benchmark::kNanosecond);

// ---- Keyword booster ---------------------------------------------------------------

constexpr int boostTerms = 50;
constexpr int boostWords = 200;

// Term k: three of the scripted tokens (0 ... 15), distinct for every k.
std::vector<int> boostTermIds(int k) { return {k % 16, (k / 16) % 16, (k * 7 + 3) % 16}; }

struct BoostSetup {
    velora::CustomVocabularyContext vocabulary{{}, 0.7f, -11.0f, 0.5f, 0.6f, 3};
    std::vector<float> audio;
    std::string transcript;
};

// Nothing here is random, so canaryBoost and canaryBoostSpottingOnly get equal terms, audio and
// transcript. The subtraction in main relies on that.
BoostSetup boostSetup() {
    BoostSetup setup;
    std::vector<int> frames;
    for (int k = 0; k < boostTerms; ++k) {
        // The ids come from k and not from the spelling. The first two alone tell apart every k
        // below 256; k = 20 gives {4, 1, 15}.
        setup.vocabulary.terms.emplace_back("Termword" + std::to_string(k), std::nullopt, std::nullopt, std::nullopt,
                                            boostTermIds(k));
        // Every other term is said, with silence around it.
        if (k % 2 == 0) {
            // Each spoken term takes nine frames: three blanks, then each id twice. Term 20
            // becomes three blanks and 4 4 1 1 15 15. The 25 spoken terms and the closing blanks
            // make 228 frames.
            frames.insert(frames.end(), 3, velora::testing::fixtureBlankId);
            for (const int id : boostTermIds(k)) frames.insert(frames.end(), 2, id);
        }
    }
    frames.insert(frames.end(), 3, velora::testing::fixtureBlankId);
    setup.audio = velora::testing::audioSaying(frames);
    // Near misses of some terms among ordinary words.
    for (int w = 0; w < boostWords; ++w) {
        if (w) setup.transcript += ' ';
        // Every eighth word is a near miss, so there are 25, termwrd0 to termwrd24: word 16 is
        // "termwrd2", one letter short of term 2. Terms 25 to 49 have no near miss in the text,
        // and of the 25 that do, the 13 even ones are also said in the audio.
        setup.transcript += w % 8 == 0 ? "termwrd" + std::to_string(w / 8) : "word" + std::to_string(w);
    }
    return setup;
}

// The folder is fixed at build time, so the working directory does not matter, but the source tree
// has to be there when the benchmark runs.
std::shared_ptr<const velora::CtcTokenizer> boostTokenizer() {
    return velora::CtcTokenizer::load(std::filesystem::path(TAMO_BENCH_SOURCE_DIR) / "tests" / "fixtures" / "ctc");
}

void canaryBoost(benchmark::State& state) {
    const auto setup = boostSetup();
    velora::CtcKeywordSpotter spotter(
        velora::testing::scriptedCtcModels({}, std::make_shared<velora::testing::ScriptedCtcCalls>()),
        velora::testing::fixtureBlankId);
    const velora::CanaryKeywordBooster booster(spotter, boostTokenizer(), -8.0f, 0.6f, 0.97f, true, -8.0f);
    // Keeps the count of the last pass, which stands for the others because the inputs never
    // change. A zero here would mean that the time contains no replacements.
    std::size_t applied = 0;
    for (auto _ : state) {
        const auto result = booster.boost(setup.transcript, setup.audio, setup.vocabulary);
        applied = result.applied.size();
        benchmark::DoNotOptimize(result.text.data());
    }
    state.counters["applied"] = static_cast<double>(applied);
}
BENCHMARK(canaryBoost)->Unit(benchmark::kMicrosecond);

// Uses the same scripted models, blank id and inputs as canaryBoost, and the same -8.0f. Change
// them in both places, or the difference of the two times no longer stands for the text editing.
void canaryBoostSpottingOnly(benchmark::State& state) {
    const auto setup = boostSetup();
    velora::CtcKeywordSpotter spotter(
        velora::testing::scriptedCtcModels({}, std::make_shared<velora::testing::ScriptedCtcCalls>()),
        velora::testing::fixtureBlankId);
    for (auto _ : state) {
        const auto result = spotter.spotKeywordsWithLogProbs(setup.audio, setup.vocabulary, -8.0f);
        benchmark::DoNotOptimize(result.detections.data());
    }
}
BENCHMARK(canaryBoostSpottingOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    benchsupport::printRatio(reporter, "canaryTransposeNaive", "canaryTranspose", " the time of the blocked transpose");
    const double boost = reporter.time("canaryBoost");
    const double spotting = reporter.time("canaryBoostSpottingOnly");
    // For example, 500 µs with 400 µs of spotting gives 20 %. The two times come from separate
    // runs, so noise can push a small share below zero.
    if (boost > 0) std::cout << "text editing share of boost: " << 100.0 * (boost - spotting) / boost << " %\n";
    return 0;
}
