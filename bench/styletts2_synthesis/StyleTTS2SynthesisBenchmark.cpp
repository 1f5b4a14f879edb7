// The host work of one StyleTTS2 synthesis at 256 tokens and 2000 frames
// (text channels 512, prosody channels 640) around stage models that hand
// back prepared outputs at no cost:
// - the whole call, ms;
// - its parts: the sampler noise, duration rounding, the alignment matrix,
//   the two aligned products, the two one-frame shifts; what is left of the
//   whole call is the copies into and out of the model arrays;
// - the two products against a per-frame column gather (ratio).
// The machine's load average is printed with the figures.

#include "bench/support/BenchmarkSupport.h"
#include "bench/support/ChunkStepProbe.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/styletts2/StyleTTS2GlueOps.h"
#include "velora/tts/styletts2/StyleTTS2ModelStore.h"
#include "velora/tts/styletts2/StyleTTS2MultiArray.h"
#include "velora/tts/styletts2/StyleTTS2NoiseSource.h"
#include "velora/tts/styletts2/StyleTTS2Synthesizer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace glue = velora::StyleTTS2GlueOps;
using coreml::test::ScriptedModel;

// The prepared outputs have this size, and the 256 in the _t256 bundle names and in the bert
// shapes below is written out, so a change here means changing those as well.
constexpr std::int64_t synthBenchTokens = 256;
// Has to lie between 7 * 256 = 1792 and 8 * 256 = 2048, because each token gets 7 or 8 frames.
constexpr std::int64_t synthBenchFrames = 2000;
constexpr std::int64_t synthBenchTextChannels = 512;
constexpr std::int64_t synthBenchProsodyChannels = 640;
constexpr std::int64_t synthBenchLogits = 50;

// One value throughout is enough, since the cost of the copies and products depends on the sizes.
std::shared_ptr<coreml::MLMultiArray> synthBenchArray(std::vector<std::int64_t> shape, float value) {
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    return velora::StyleTTS2MultiArray::makeFloat32(std::vector<float>(static_cast<std::size_t>(count), value), shape);
}

// Logits giving 7 or 8 frames per token, 2000 in all.
std::shared_ptr<coreml::MLMultiArray> synthBenchLogitsArray() {
    std::vector<float> values(static_cast<std::size_t>(synthBenchTokens * synthBenchLogits), -30.0f);
    for (std::int64_t token = 0; token < synthBenchTokens; ++token) {
        // 2000 - 1792 = 208, so tokens 0 to 207 get 8 frames and the last 48 get 7, which makes
        // 1664 + 336 = 2000.
        const std::int64_t frames = token < synthBenchFrames - 7 * synthBenchTokens ? 8 : 7;
        // Through a sigmoid, 30 comes out as practically 1 and the -30 elsewhere as practically 0,
        // so each row adds up to its number of frames.
        for (std::int64_t j = 0; j < frames; ++j) values[static_cast<std::size_t>(token * synthBenchLogits + j)] = 30.0f;
    }
    return velora::StyleTTS2MultiArray::makeFloat32(values, {1, synthBenchTokens, synthBenchLogits});
}

// The script ignores its inputs and hands back a copy of the captured map. The arrays in it are
// shared between calls, so nothing is computed and no array data is copied here.
std::shared_ptr<coreml::MLModel> synthBenchStage(ScriptedModel::Outputs outputs) {
    coreml::MLModelDescription description;
    // The description supplies the output names. The shape {1} is nominal and not the size of the
    // array returned.
    for (const auto& [name, array] : outputs) description.outputDescriptionsByName[name] = coreml::test::arrayFeature(name, {1});
    return std::make_shared<ScriptedModel>(description, [outputs](const coreml::MLFeatureProvider&, coreml::MLState*) {
        return outputs;
    });
}

struct SynthBenchSetup {
    benchsupport::ScratchFolder folder{"styletts2-synthesis-bench"};
    std::shared_ptr<velora::StyleTTS2ModelStore> store;

    SynthBenchSetup() {
        const std::int64_t f = synthBenchFrames;
        // Keyed by bundle file name, which is what the opener looks up. The sizes follow from the
        // frames: 2 * 2000 = 4000 pitch and energy values and 300 * 2000 = 600000 samples, or 25 s
        // at 24 kHz.
        std::map<std::string, std::shared_ptr<coreml::MLModel>> stages = {
            {"text_encoder_fp16.mlmodelc", synthBenchStage({{"t_en", synthBenchArray({1, synthBenchTextChannels, synthBenchTokens}, 0.5f)}})},
            {"bert_fp16_t256.mlmodelc", synthBenchStage({{"B_dur", synthBenchArray({1, 256, 768}, 0.1f)},
                                                         {"a_den", synthBenchArray({1, 512, 256}, 0.2f)}})},
            {"ref_encoder_fp16.mlmodelc", synthBenchStage({{"ref_s", synthBenchArray({1, 256}, 0.3f)}})},
            {"fused_diffusion_sampler_fp16_t256.mlmodelc", synthBenchStage({{"s_pred", synthBenchArray({1, 256}, 0.4f)}})},
            {"duration_predictor_fp16.mlmodelc",
             synthBenchStage({{"d", synthBenchArray({1, synthBenchTokens, synthBenchProsodyChannels}, 0.6f)},
                              {"logits", synthBenchLogitsArray()}})},
            {"fused_f0n_har_source.mlmodelc", synthBenchStage({{"F0_pred", synthBenchArray({1, 2 * f}, 100.0f)},
                                                               {"N_pred", synthBenchArray({1, 2 * f}, 0.1f)},
                                                               {"har_source", synthBenchArray({1, 1, 300 * f}, 0.01f)}})},
            {"decoder_pre_fp16.mlmodelc", synthBenchStage({{"x_pre", synthBenchArray({1, 512, 2 * f}, 0.7f)}})},
            {"decoder_upsample_fp16.mlmodelc", synthBenchStage({{"waveform", synthBenchArray({1, 300 * f}, 0.05f)}})},
        };
        // The folders stay empty, as the opener uses nothing but their names.
        for (const auto& [file, model] : stages) fs::create_directories(folder.path() / "styletts2" / file);
        for (const char* file : {"bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc"}) {
            fs::create_directories(folder.path() / "styletts2" / file);
            // The plain names share the model of their _t256 variant. The 9 is the length of
            // .mlmodelc, so bert_fp16.mlmodelc turns into bert_fp16_t256.mlmodelc, and at() throws
            // if that entry is missing.
            stages[file] = stages.at(std::string(file).replace(std::string(file).find(".mlmodelc"), 9, "_t256.mlmodelc"));
        }
        // The opener holds its own copy of the map, because the local one ends with this
        // constructor. A bundle name that was not prepared makes at() throw instead of passing on
        // an empty model.
        store = std::make_shared<velora::StyleTTS2ModelStore>(
            folder.path(), coreml::MLComputeUnits::all,
            [stages](const fs::path& bundle, const coreml::MLModelConfiguration&) { return stages.at(bundle.filename().string()); });
        // Loaded here so that opening the models doesn't fall into a timed call.
        store->loadIfNeeded();
    }
};

SynthBenchSetup& synthBenchSetup() {
    static SynthBenchSetup setup;
    return setup;
}

void wholeSynthesis(benchmark::State& state) {
    velora::StyleTTS2Synthesizer synthesizer(synthBenchSetup().store);
    // The count must be 256, since the stages answer in that size whatever they are given. The id
    // itself makes no difference to them.
    std::vector<std::int32_t> ids(synthBenchTokens, 7);
    // 80 bands by 300 frames, with the frame count passed again as the third argument of
    // synthesize.
    const std::vector<float> mel(80 * 300, 0.1f);
    benchmark::DoNotOptimize(synthesizer.synthesize(ids, mel, 300, 0.3f, 0.7f, 5).data());  // warm
    // Taken after the warming call, so pages touched once at the start are not spread over the
    // iterations.
    const auto pages = benchsupport::freshPages();
    for (auto _ : state) {
        auto samples = synthesizer.synthesize(ids, mel, 300, 0.3f, 0.7f, 5);
        // The prepared waveform has 600000 samples and the call is expected to return 50 fewer,
        // 599950. Any other length means the figure would describe different work.
        if (samples.size() != 600000 - 50) state.SkipWithError("unexpected sample count");
        benchmark::DoNotOptimize(samples.data());
    }
    // Pages since the baseline over the number of iterations: 1200 pages in 10 runs give 120. The
    // count is read after the loop, when it is final.
    state.counters["freshPagesPerRun"] =
        static_cast<double>(benchsupport::freshPages() - pages) / static_cast<double>(state.iterations());
}

void noiseDraws(benchmark::State& state) {
    for (auto _ : state) {
        // Made anew in each iteration, so the setup of the generator is timed too and each pass
        // draws the same numbers: 256 first, then 1024.
        velora::StyleTTS2NoiseSource noise(5);
        auto first = noise.nextGaussianArray(256);
        auto rest = noise.nextGaussianArray(1024);
        benchmark::DoNotOptimize(first.data());
        benchmark::DoNotOptimize(rest.data());
    }
}

void durationRounding(benchmark::State& state) {
    const auto logits = synthBenchLogitsArray();
    for (auto _ : state) benchmark::DoNotOptimize(glue::roundDurations(*logits));
}

// The durations come from the same rounding the synthesizer's glue offers, so the parts below work
// on the 2000 frames the logits describe.
std::vector<std::int64_t> synthBenchDurations() { return glue::roundDurations(*synthBenchLogitsArray()); }

void alignmentMatrix(benchmark::State& state) {
    const auto durations = synthBenchDurations();
    // Building the matrix includes its allocation, and the temporary lives to the end of the
    // statement, so the pointer is still valid when it is used.
    for (auto _ : state) benchmark::DoNotOptimize(glue::buildAlignmentMatrix(durations).matrix.data());
}

void alignedProducts(benchmark::State& state) {
    const auto alignment = glue::buildAlignmentMatrix(synthBenchDurations());
    const std::vector<float> d(static_cast<std::size_t>(synthBenchTokens * synthBenchProsodyChannels), 0.6f);
    const std::vector<float> tEn(static_cast<std::size_t>(synthBenchTextChannels * synthBenchTokens), 0.5f);
    for (auto _ : state) {
        // The duration predictor's output is laid out token by token, while the product wants
        // channels first, so the transpose is timed as part of this step. The text features are
        // already channels first.
        const auto dT = glue::transposeLast2D(d, synthBenchTokens, synthBenchProsodyChannels);
        auto en = glue::matmulAligned(dT, synthBenchProsodyChannels, synthBenchTokens, alignment.matrix, alignment.totalFrames);
        auto asr = glue::matmulAligned(tEn, synthBenchTextChannels, synthBenchTokens, alignment.matrix, alignment.totalFrames);
        benchmark::DoNotOptimize(en.data());
        benchmark::DoNotOptimize(asr.data());
    }
}

// The same two products by copying each frame's token column.
void columnGatherProducts(benchmark::State& state) {
    const auto durations = synthBenchDurations();
    std::vector<std::int64_t> tokenOfFrame;
    // Token i is repeated for each of its frames, so frame 0 maps to token 0, frame 8 to token 1
    // and frame 1664 to token 208. gather reads 2000 entries, so the durations must add up to
    // that.
    for (std::size_t i = 0; i < durations.size(); ++i) tokenOfFrame.insert(tokenOfFrame.end(), static_cast<std::size_t>(durations[i]), static_cast<std::int64_t>(i));
    // Already channels first, so the gather pays for no transpose, unlike alignedProducts.
    const std::vector<float> dT(static_cast<std::size_t>(synthBenchProsodyChannels * synthBenchTokens), 0.6f);
    const std::vector<float> tEn(static_cast<std::size_t>(synthBenchTextChannels * synthBenchTokens), 0.5f);
    const auto gather = [&](const std::vector<float>& features, std::int64_t channels) {
        std::vector<float> out(static_cast<std::size_t>(channels * synthBenchFrames));
        // Channels are the outer loop, so each row of 2000 frames is written in sequence. For
        // channel 1 and frame 9, out[2009] takes features[257].
        for (std::int64_t c = 0; c < channels; ++c) {
            for (std::int64_t f = 0; f < synthBenchFrames; ++f) {
                out[static_cast<std::size_t>(c * synthBenchFrames + f)] =
                    features[static_cast<std::size_t>(c * synthBenchTokens + tokenOfFrame[static_cast<std::size_t>(f)])];
            }
        }
        return out;
    };
    for (auto _ : state) {
        auto en = gather(dT, synthBenchProsodyChannels);
        auto asr = gather(tEn, synthBenchTextChannels);
        benchmark::DoNotOptimize(en.data());
        benchmark::DoNotOptimize(asr.data());
    }
}

void frameShifts(benchmark::State& state) {
    const std::vector<float> en(static_cast<std::size_t>(synthBenchProsodyChannels * synthBenchFrames), 0.6f);
    const std::vector<float> asr(static_cast<std::size_t>(synthBenchTextChannels * synthBenchFrames), 0.5f);
    for (auto _ : state) {
        // The inputs are made once above and read in each pass, and the new array a shift returns
        // lives until the end of its statement.
        benchmark::DoNotOptimize(glue::hifiganShift(en, synthBenchProsodyChannels, synthBenchFrames).data());
        benchmark::DoNotOptimize(glue::hifiganShift(asr, synthBenchTextChannels, synthBenchFrames).data());
    }
}

// All parts are registered in the same unit because main adds their times and subtracts the sum
// from this one.
BENCHMARK(wholeSynthesis)->Unit(benchmark::kMillisecond);
BENCHMARK(noiseDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(durationRounding)->Unit(benchmark::kMillisecond);
BENCHMARK(alignmentMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK(alignedProducts)->Unit(benchmark::kMillisecond);
BENCHMARK(columnGatherProducts)->Unit(benchmark::kMillisecond);
BENCHMARK(frameShifts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    double parts = 0;
    // The gather is left out of this list, as it is another way to do the aligned products and not
    // a step of the synthesis.
    for (const char* name : {"noiseDraws", "durationRounding", "alignmentMatrix", "alignedProducts", "frameShifts"}) {
        if (!figures.has(name)) continue;
        std::cout << name << ": " << figures.time(name) << " ms\n";
        // Parts a filter left out add nothing, so the remainder printed below means copies and the
        // rest when all five have run.
        parts += figures.time(name);
    }
    if (figures.has("wholeSynthesis")) {
        // With 40 ms for the call and 31 ms for the parts, 9 ms remain. The figures come from
        // separate runs, so their noise lands in this difference.
        std::cout << "wholeSynthesis: " << figures.time("wholeSynthesis") << " ms; copies and the rest: "
                  << figures.time("wholeSynthesis") - parts << " ms\n";
    }
    // Below 1 the aligned products are faster than the gather, even with the transpose counted
    // against them.
    benchsupport::printRatio(figures, "alignedProducts", "columnGatherProducts", " (transpose and two products)");
    // These two benchmarks are registered in StyleTTS2SpeakingBenchmark.cpp and reported by this
    // main.
    benchsupport::printStepFigures(figures, "speakSentence", "StyleTTS2, one sentence", "chunk");
    benchsupport::printStepFigures(figures, "speakParagraph", "StyleTTS2, a paragraph", "chunk");
    std::string load;
    // An unreadable file leaves load empty, and the line is then printed without a value.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
