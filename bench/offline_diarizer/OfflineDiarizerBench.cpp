// The offline diarizer's back half at the size of long recordings: the
// reconstruction of one hour of windows, the clustering driver on one hour of
// embeddings (seconds by stage), and whole runs of ten minutes of audio on
// models that cost nothing (real-time factor and peak memory). Each prints a
// ratio against a plain reference computed in the same run.

#include "CheapDiarizerModels.h"
#include "bench/support/BenchmarkSupport.h"
#include "velora/diarizer/offline/OfflineDiarizerManager.h"
#include "velora/diarizer/offline/OfflineReconstruction.h"
#include "velora/shared/AppLogger.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <random>

namespace {

constexpr int kHourWindows = 1800;  // 10 s windows every 2 s
constexpr int kFrames = 589;
constexpr int kLocalSpeakers = 3;
constexpr int kGlobalSpeakers = 10;

// One hour of windows; local speaker s talks in the s-th third of every window.
const velora::SegmentationOutput& hourOfWindows() {
    // Built on the first call and then shared, so benchmarks that use it do not pay for filling
    // 1800 × 589 × 3 weights again. If the first call came inside a timed loop, that cost would be
    // measured.
    static const velora::SegmentationOutput segmentation = [] {
        velora::SegmentationOutput output;
        output.numChunks = kHourWindows;
        output.numFrames = kFrames;
        output.numSpeakers = kLocalSpeakers;
        output.frameDuration = 10.0 / kFrames;
        for (int window = 0; window < kHourWindows; ++window) {
            output.chunkOffsets.push_back(window * 2.0);
            std::vector<std::vector<float>> frames(kFrames, std::vector<float>(kLocalSpeakers, 0.0f));
            // The integer division gives speaker 0 frames 0 to 196, speaker 1 frames 197 to 392
            // and speaker 2 the rest, so exactly one speaker is active in each frame and the index
            // never reaches 3.
            for (int f = 0; f < kFrames; ++f) frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(f * 3 / kFrames)] = 1.0f;
            output.speakerWeights.push_back(std::move(frames));
        }
        return output;
    }();
    return segmentation;
}

// The voices move on by one every five windows: window 0 has voices 0, 1, 2, window 5 has 1, 2, 3
// and window 45 has 9, 0, 1. The slots of one window never share a voice, as there are fewer slots
// than voices.
int voiceOf(int window, int slot) { return (window / 5 + slot) % kGlobalSpeakers; }

// Takes the generator by reference and advances it, so values the caller draws afterwards continue
// the sequence and do not repeat the numbers behind the voices.
std::vector<std::vector<double>> unitVoices(std::mt19937_64& generator) {
    std::normal_distribution<double> gaussian(0.0, 1.0);
    std::vector<std::vector<double>> voices(kGlobalSpeakers, std::vector<double>(256));
    for (auto& voice : voices) {
        double norm = 0;
        for (auto& x : voice) norm += (x = gaussian(generator)) * x;
        for (auto& x : voice) x /= std::sqrt(norm);
    }
    return voices;
}

void reconstruction_1h_10speakers(benchmark::State& state) {
    const auto& segmentation = hourOfWindows();
    std::mt19937_64 generator(7);
    const auto centroids = unitVoices(generator);
    std::vector<std::vector<int>> clusters;
    // One entry per local speaker of each window, and each entry is an index into centroids, which
    // has kGlobalSpeakers rows.
    for (int window = 0; window < kHourWindows; ++window)
        clusters.push_back({voiceOf(window, 0), voiceOf(window, 1), voiceOf(window, 2)});
    const velora::OfflineReconstruction reconstruction(velora::OfflineDiarizerConfig::defaultConfig());
    std::size_t segments = 0;
    for (auto _ : state) {
        auto built = reconstruction.buildSegments(segmentation, clusters, centroids, nullptr);
        segments = built.size();
        benchmark::DoNotOptimize(built);
    }
    state.counters["segments"] = static_cast<double>(segments);
}

// Reference: one pass over the same weights, summing them per window frame.
void weightPass_1h(benchmark::State& state) {
    const auto& segmentation = hourOfWindows();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& window : segmentation.speakerWeights)
            for (const auto& frame : window)
                for (float weight : frame) sum += weight;
        // Without a use of the sum, the compiler could drop the whole pass.
        benchmark::DoNotOptimize(sum);
    }
}

// 5400 embeddings of ten voices with noise, their rho as the PLDA stand-in makes them.
velora::PreparedDiarization hourOfEmbeddings() {
    std::mt19937_64 generator(11);
    const auto voices = unitVoices(generator);
    // A deviation of 0.02 over 256 dimensions adds a noise vector about 0.32 long to a voice of
    // length 1, so embeddings of one voice stay close together.
    std::normal_distribution<double> noise(0.0, 0.02);
    velora::PreparedDiarization prepared;
    prepared.segmentation = hourOfWindows();
    prepared.audioSource = std::make_shared<velora::ArrayAudioSampleSource>(std::vector<float>{});
    for (int window = 0; window < kHourWindows; ++window) {
        for (int slot = 0; slot < kLocalSpeakers; ++slot) {
            velora::TimedEmbedding embedding;
            embedding.chunkIndex = window;
            embedding.speakerIndex = slot;
            // Slot s covers the s-th third of its window, in line with the weights from
            // hourOfWindows: slot 2 of window 1 runs from about 8.67 s to 12 s.
            embedding.startTime = window * 2.0 + slot * 10.0 / 3;
            embedding.endTime = embedding.startTime + 10.0 / 3;
            for (double x : voices[static_cast<std::size_t>(voiceOf(window, slot))])
                embedding.embedding256.push_back(static_cast<float>(x + noise(generator)));
            // Reads the embedding just filled, noise included, so it has to come after that loop.
            // The formula is the one in pldaRhoModel; a change to either has to be made in both.
            for (int d = 0; d < 128; ++d)
                embedding.rho128.push_back(16.0 * (embedding.embedding256[2 * d] + embedding.embedding256[2 * d + 1]) /
                                           std::sqrt(2.0));
            prepared.timedEmbeddings.push_back(std::move(embedding));
        }
    }
    return prepared;
}

void cluster_1h_5400embeddings(benchmark::State& state) {
    const auto prepared = hourOfEmbeddings();
    velora::OfflineDiarizerManager manager(velora::OfflineDiarizerConfig::defaultConfig());
    // Clustering starts from embeddings that are already prepared, so the four model slots stay
    // null and only the values after them are given.
    manager.initialize({nullptr, nullptr, nullptr, nullptr, std::vector<double>(128, 1.0), 0});
    double clustering = 0, rest = 0, speakers = 0;
    for (auto _ : state) {
        const auto result = manager.cluster(prepared);
        clustering += result.timings->speakerClusteringSeconds;
        rest += result.timings->postProcessingSeconds;
        // Keeps the count of the last run, to be held against the ten voices the data was made
        // from.
        speakers = static_cast<double>(result.speakerDatabase->size());
    }
    // The stage times were summed over all runs and are divided here, so the counters stay
    // comparable if the registered iteration count changes.
    const auto runs = static_cast<double>(state.iterations());
    state.counters["clustering_s"] = clustering / runs;          // training choice, AHC, VBx, centroids, assignment
    state.counters["reconstruction_export_s"] = rest / runs;    // everything after: segments, database, result
    state.counters["speakers"] = speakers;
}

constexpr double kTenMinutes = 600.0;

const std::vector<float>& tenMinutesOfTones() {
    static const std::vector<float> samples = [] {
        std::vector<float> audio(static_cast<std::size_t>(kTenMinutes * 16000));
        for (std::size_t i = 0; i < audio.size(); ++i) {
            // The integer division numbers the 7 s turns: samples 0 to 111999 are turn 0 at 400
            // Hz, and sample 112000 starts turn 1 at 1600 Hz.
            const double frequency = (i / (16000 * 7)) % 2 == 0 ? 400.0 : 1600.0;  // 7 s turns
            audio[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 16000));
        }
        return audio;
    }();
    return samples;
}

void process_10min_zeroCostModels(benchmark::State& state) {
    const auto& audio = tenMinutesOfTones();
    velora::OfflineDiarizerManager manager(velora::OfflineDiarizerConfig::defaultConfig());
    manager.initialize(benchoffline::cheapModels());
    // VmHWM is the highest resident memory the process has reached so far and does not fall when
    // memory is freed. Reading it after the audio and the models exist keeps them out of the
    // growth figure, which shows only what the run adds above any earlier peak, including that of
    // benchmarks run before it.
    const auto baseline = benchsupport::processStatusKiB("VmHWM");
    std::size_t segments = 0;
    for (auto _ : state) segments = manager.process(audio, nullptr).segments.size();
    // Ten minutes of audio per iteration divided by wall time: a run of 2 s gives a factor of 300.
    state.counters["realTimeFactor"] = benchmark::Counter(kTenMinutes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakRSS_MiB"] = static_cast<double>(benchsupport::processStatusKiB("VmHWM")) / 1024.0;
    state.counters["peakGrowth_MiB"] = static_cast<double>(benchsupport::processStatusKiB("VmHWM") - baseline) / 1024.0;
    state.counters["segments"] = static_cast<double>(segments);
}

// Reference: the preparation alone (segmentation and extraction) on the same audio.
void prepare_10min_zeroCostModels(benchmark::State& state) {
    const auto& audio = tenMinutesOfTones();
    velora::OfflineDiarizerManager manager(velora::OfflineDiarizerConfig::defaultConfig());
    // Uses the same audio, configuration and models as the whole run, so the ratio shows what
    // clustering and the later steps add to the preparation.
    manager.initialize(benchoffline::cheapModels());
    for (auto _ : state) {
        auto prepared = manager.prepare(audio);
        benchmark::DoNotOptimize(prepared);
    }
}

// Asks for at least three seconds of measurement, where the slower benchmarks below fix their
// number of runs instead.
BENCHMARK(reconstruction_1h_10speakers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(weightPass_1h)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cluster_1h_5400embeddings)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(process_10min_zeroCostModels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(prepare_10min_zeroCostModels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "reconstruction_1h_10speakers", "weightPass_1h", " (ms per hour of audio)");
    benchsupport::printRatio(figures, "process_10min_zeroCostModels", "prepare_10min_zeroCostModels",
                             " (whole run against preparation alone)");
    // The last two pairs are registered in OfflineFrontHalfBench.cpp, which has no main of its
    // own, so both sources have to be linked into one program for these names to have results.
    benchsupport::printRatio(figures, "segmentationDecode_1h", "audioCopy_1h");
    benchsupport::printRatio(figures, "silentFrames_runningCount", "silentFrames_naiveRescan");
    return 0;
}
