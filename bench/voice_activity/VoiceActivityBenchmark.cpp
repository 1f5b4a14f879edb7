// Voice activity detection and enhancement: Silero chunks per second on the
// scripted model and on a tiny compiled bundle (one chunk is 0.256 s of
// audio, so chunks/s × 0.256 is the real-time factor), segmentation of an
// hour of window probabilities, the FSMN decision over an hour of frames, and
// LocalVQE stream calls per second at both call sizes on the delay stand-in.
#include "bench/support/BenchmarkSupport.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/enhancement/DelayModel.h"
#include "velora/enhancement/LocalVqeStream.h"
#include "velora/vad/FsmnVadManager.h"
#include "velora/vad/ScriptedVad.h"
#include "velora/vad/VadManager.h"
#include "velora/vad/VadSegmentation.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// One chunk is 4096 samples, and at 16 kHz that is 4096 / 16000 = 0.256 s.
constexpr double chunkSeconds = 0.256;

// Both model variants run through this body, so their counters differ only by the model. Building
// the manager and the input stays outside the timed loop.
void vadChunk(benchmark::State& state, std::shared_ptr<const coreml::MLModel> model) {
    velora::VadManager manager(velora::VadConfig::defaultConfig(), std::move(model));
    const std::vector<float> chunk(4096, 0.3f);
    velora::VadState carried = velora::VadState::initial();
    // Each chunk starts from the state the previous one returned, as in a live stream, so an
    // iteration depends on the one before it.
    for (auto _ : state) carried = manager.processChunk(chunk, carried).outputState;
    state.counters["chunks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Seconds of audio handled per second of run time: 1000 chunks in 2 s give 500 chunks/s and
    // 1000 × 0.256 / 2 = 128.
    state.counters["realtime_x"] = benchmark::Counter(double(state.iterations()) * chunkSeconds, benchmark::Counter::kIsRate);
}

// The temporary ScriptedVad lives until the whole call returns, so it outlasts the benchmark loop.
void vadChunkScripted(benchmark::State& state) { vadChunk(state, vadtest::ScriptedVad().model); }

void vadChunkBundle(benchmark::State& state) {
    // Declared before the model is loaded and destroyed after vadChunk returns, so the bundle's
    // folder stays in scope for the whole run.
    coreml::testing::TemporaryFolder folder;
    coreml::testing::BundleSpec spec;
    // The input is 64 + 4096 = 4160 samples wide. The slice skips the first 64, the mean of the
    // rest becomes the probability, and the two states grow by 1 and 2 a call, so both depend on
    // what was carried in.
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4160]> audio_input, tensor<fp32, [1, 128]> hidden_state, tensor<fp32, [1, 128]> cell_state) {
            tensor<fp32, [1, 4096]> chunk = slice_by_size(begin = tensor<int32, [2]>([0, 64]), size = tensor<int32, [2]>([1, 4096]), x = audio_input)[name = string("chunk")];
            tensor<fp32, [1, 1]> vad_output = reduce_mean(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = chunk)[name = string("vad_output")];
            tensor<fp32, [1, 128]> new_hidden_state = add(x = hidden_state, y = fp32(1))[name = string("new_hidden_state")];
            tensor<fp32, [1, 128]> new_cell_state = add(x = cell_state, y = fp32(2))[name = string("new_cell_state")];
        } -> (vad_output, new_hidden_state, new_cell_state);
}
)";
    const auto bundle = coreml::testing::writeBundle(folder.path() / "vad.mlmodelc", spec);
    vadChunk(state, coreml::MLModel::load(bundle, coreml::MLModelConfiguration()));
}

// The fixed seed gives the same hour on every run. The size truncates 3600 / 0.256 = 14062.5 to
// 14062 windows.
std::vector<velora::VadResult> hourOfWindows() {
    std::mt19937 random(3);
    std::vector<velora::VadResult> results(static_cast<std::size_t>(3600 / chunkSeconds));
    bool speech = false;
    for (auto& result : results) {
        // A one in eight chance of switching makes runs of about 8 windows, or 2 s, on average.
        if (random() % 8 == 0) speech = !speech;
        result.probability = speech ? 0.9f : 0.1f;
    }
    return results;
}

void segmentationHour(benchmark::State& state) {
    const auto results = hourOfWindows();
    const auto config = velora::VadSegmentationConfig::defaultConfig();
    for (auto _ : state)
        benchmark::DoNotOptimize(velora::VadSegmentation::segments(results, std::int64_t(results.size()) * 4096, config, 0.85f));
}

void fsmnDecisionHour(benchmark::State& state) {
    std::mt19937 random(5);
    // 360000 frames in an hour are 10 ms each. These are probabilities of silence, so speech is
    // the low value, 0.05; a switch every 200 frames on average gives runs of about 2 s.
    std::vector<float> silence(360000);
    bool speech = false;
    for (float& p : silence) {
        if (random() % 200 == 0) speech = !speech;
        p = speech ? 0.05f : 0.9f;
    }
    for (auto _ : state) benchmark::DoNotOptimize(velora::FsmnVadManager::decide(silence));
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()) * double(silence.size()), benchmark::Counter::kIsRate);
}

void localVqeCalls(benchmark::State& state) {
    const auto hop = state.range(0);
    // The one argument sizes the model, the stream and the sample buffers, so the three agree for
    // both 256 and 4096.
    velora::LocalVqeStream stream(vqetest::delayModel(hop, {.micElements = hop}), int(hop));
    const std::vector<float> samples(static_cast<std::size_t>(hop), 0.25f);
    for (auto _ : state) benchmark::DoNotOptimize(stream.enhance(samples, samples));
    state.counters["calls_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(vadChunkScripted)->Unit(benchmark::kMicrosecond);
BENCHMARK(vadChunkBundle)->Unit(benchmark::kMicrosecond);
BENCHMARK(segmentationHour)->Unit(benchmark::kMicrosecond);
BENCHMARK(fsmnDecisionHour)->Unit(benchmark::kMillisecond);
BENCHMARK(localVqeCalls)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    // A false result from the run becomes exit code 1, so a calling script can see it.
    return benchsupport::runBenchmarks(argc, argv, figures) ? 0 : 1;
}
