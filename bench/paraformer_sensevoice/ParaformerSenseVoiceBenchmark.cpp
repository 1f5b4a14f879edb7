// The one-pass recognisers' own work around their models: Paraformer's
// integrate-and-fire plus timed segments for a full window (512 frames, 128
// tokens, 8 s of audio); SenseVoice's greedy CTC decoding and tag pass over
// 1804 rows of 25000 half-precision logits against the arg-max alone; and
// reading a 25000-entry vocab.json in both of its forms.

#include "bench/support/BenchmarkSupport.h"
#include "platform/dsp/HalfPrecision.h"
#include "velora/asr/RecognizerModelFolder.h"
#include "velora/asr/paraformer/ParaformerCif.h"
#include "velora/asr/paraformer/ParaformerManager.h"
#include "velora/asr/parakeet/LogitsArgmax.h"
#include "velora/asr/sensevoice/SenseVoiceManager.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// The four Paraformer and SenseVoice sizes below shape the synthetic model outputs, and the first
// two are tied together by the alphas used later: 512 frames at 0.25 each add up to 128 fires, the
// token count. Change one of them and the alphas have to change as well.
constexpr int64_t paraformerFrames = 512;
constexpr int64_t paraformerTokens = 128;
constexpr int64_t paraformerVocabulary = 8404;
constexpr int64_t senseVoiceRows = 1804;
constexpr int64_t senseVoiceVocabulary = 25000;

// Gives each id from 0 to count - 1 a piece of its own behind U+2581, SentencePiece's word-start
// mark, so id 7 becomes "▁p7". No id in the range lacks a piece, whichever token the random logits
// favour.
std::unordered_map<int, std::string> pieces(int64_t count) {
    std::unordered_map<int, std::string> vocabulary;
    for (int64_t id = 0; id < count; ++id) vocabulary[static_cast<int>(id)] = "\u2581p" + std::to_string(id);
    return vocabulary;
}

// Each iteration runs two independent steps on inputs built once before the loop: the fires from
// rows and alphas, then the segments from the logits, the same alphas and the audio. The
// embeddings of the first step are not fed to the second. The fixed seed gives every run the same
// values.
void paraformerCifAndTimestamps(benchmark::State& state) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::vector<float>> rows(paraformerFrames, std::vector<float>(512));
    for (auto& row : rows) {
        for (float& x : row) x = value(random);
    }
    // 128 fires over 512 frames.
    std::vector<float> alphas(paraformerFrames, 0.25f);
    auto logits = MLMultiArray::make({1, paraformerTokens, paraformerVocabulary}, MLMultiArrayDataType::float32);
    float* data = logits->data<float>();
    for (int64_t i = 0; i < logits->count(); ++i) data[i] = value(random);
    std::vector<float> audio(8 * 16000);
    // The integer division makes the last factor 0 for samples 0 to 3999, 1 for 4000 to 7999, and
    // so on, so silence and a quiet tone alternate every quarter of a second over 32 blocks.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f) * ((i / 4000) % 2);
    velora::ParaformerModels models;
    models.vocabulary = pieces(paraformerVocabulary);
    const velora::ParaformerManager manager(std::move(models));
    for (auto _ : state) {
        const auto fired = velora::ParaformerCif::integrateAndFireWithFireFrames(rows, alphas);
        // Nothing else reads the embeddings, so without this the compiler could drop work that the
        // benchmark is meant to time.
        benchmark::DoNotOptimize(fired.embeds.data());
        const auto segments = manager.decodeWithTimestamps(*logits, paraformerTokens, alphas, audio);
        benchmark::DoNotOptimize(segments.data());
    }
}
BENCHMARK(paraformerCifAndTimestamps)->Unit(benchmark::kMicrosecond);

// Built on the first call and then shared by both SenseVoice benchmarks, so their ratio compares
// work on identical values. The array holds 1804 x 25000 = 45.1 million values of two bytes, about
// 90 MB, too much to generate again for each benchmark.
std::shared_ptr<MLMultiArray> halfLogits() {
    static const auto logits = [] {
        auto array = MLMultiArray::make({1, senseVoiceRows, senseVoiceVocabulary}, MLMultiArrayDataType::float16);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-4.0f, 4.0f);
        auto* half = array->data<std::uint16_t>();
        // The array stores raw 16-bit patterns, so each float is converted first; assigning it
        // directly would turn it into an integer.
        for (int64_t i = 0; i < array->count(); ++i) half[i] = platform::dsp::float32ToFloat16Bits(value(random));
        return array;
    }();
    return logits;
}

void senseVoiceDecoding(benchmark::State& state) {
    const auto logits = halfLogits();
    velora::SenseVoiceModels models;
    models.vocabulary = pieces(senseVoiceVocabulary);
    // Replaces one ordinary piece with one in tag form. It has to happen before the move below,
    // which hands the vocabulary to the manager.
    models.vocabulary[1] = "<|en|>";
    const velora::SenseVoiceManager manager(std::move(models));
    for (auto _ : state) benchmark::DoNotOptimize(manager.decodeLogits(*logits, senseVoiceRows));
}
BENCHMARK(senseVoiceDecoding)->Unit(benchmark::kMillisecond);

// The reference for senseVoiceDecoding, on the same logits and row count. main() finds both by
// their registered names.
void senseVoiceArgmaxOnly(benchmark::State& state) {
    const auto logits = halfLogits();
    for (auto _ : state) benchmark::DoNotOptimize(velora::LogitsArgmax::argmaxPerFrame(*logits, senseVoiceRows));
}
BENCHMARK(senseVoiceArgmaxOnly)->Unit(benchmark::kMillisecond);

// The array form carries the id as the position, the object form as a string key. nlohmann's
// default object sorts its keys as text, so they come out as "0", "1", "10", "100" and so on, and
// a reader must take the id from the key, not from the order.
std::string vocabularyText(bool objectForm) {
    nlohmann::json document = objectForm ? nlohmann::json::object() : nlohmann::json::array();
    for (int id = 0; id < senseVoiceVocabulary; ++id) {
        const std::string piece = "\u2581piece" + std::to_string(id);
        if (objectForm) {
            document[std::to_string(id)] = piece;
        } else {
            document.push_back(piece);
        }
    }
    return document.dump();
}

void vocabularyArray(benchmark::State& state) {
    // The text is made before the loop, so only the parse is timed.
    const auto text = vocabularyText(false);
    for (auto _ : state) benchmark::DoNotOptimize(velora::RecognizerModelFolder::parseVocabulary(text));
}
BENCHMARK(vocabularyArray)->Unit(benchmark::kMillisecond);

void vocabularyObject(benchmark::State& state) {
    const auto text = vocabularyText(true);
    for (auto _ : state) benchmark::DoNotOptimize(velora::RecognizerModelFolder::parseVocabulary(text));
}
BENCHMARK(vocabularyObject)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    // A failed run returns here, before a ratio is printed from figures that may not exist.
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    benchsupport::printRatio(reporter, "senseVoiceDecoding", "senseVoiceArgmaxOnly", " the time of the arg-max alone");
    return 0;
}
