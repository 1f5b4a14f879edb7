// CTC prefix beam search frames per second for beam 8/16 × candidates 8/32
// over a 1025-token vocabulary (blank 1024), with and without a bigram model,
// and ARPA loading in MB/s on a 10 MB synthetic file.
#include "bench/support/BenchmarkSupport.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcDecoding.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
constexpr int vocabularySize = 1025;
// The last id of the vocabulary; ids 0 to 1023 are the word pieces.
constexpr int blank = 1024;
constexpr int frameCount = 200;

// Used for both the vocabulary and the ARPA file, so that the language model's words match the
// decoder's pieces.
std::string wordOf(int id) { return "w" + std::to_string(id); }

const velora::CtcVocabulary& vocabulary() {
    static const velora::CtcVocabulary value = [] {
        velora::CtcVocabulary v;
        // Ids 0, 3, 6 and so on carry the prefix, so the search meets pieces with and without it.
        // Blank gets no entry.
        for (int id = 0; id < blank; ++id) v[id] = (id % 3 == 0 ? "\xE2\x96\x81" : "") + wordOf(id);
        return v;
    }();
    return value;
}

// Log-softmax frames with a few likely tokens each, blank most of the time.
const std::vector<std::vector<float>>& frames() {
    static const auto value = [] {
        std::mt19937 random(11);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        std::vector<std::vector<float>> all(frameCount, std::vector<float>(vocabularySize));
        for (int t = 0; t < frameCount; ++t) {
            auto& frame = all[static_cast<std::size_t>(t)];
            for (float& v : frame) v = noise(random);
            // Frames 0, 7, 14 up to 196 favour a random piece, 29 of the 200; the other 171 favour
            // blank. The added 8 lifts the chosen token far above the unit-variance noise.
            frame[static_cast<std::size_t>(t % 7 == 0 ? random() % blank : blank)] += 8;
            float total = 0;
            for (float v : frame) total += std::exp(v);
            // The total is summed before any value changes, so the exponentials of each finished
            // frame add up to 1.
            for (float& v : frame) v -= std::log(total);
        }
        return all;
    }();
    return value;
}

// Writes the synthetic model once and keeps folder, file and loaded model together, so the file is
// still there for arpaLoad. The member order matters: file is initialised from folder.
struct Arpa {
    benchsupport::ScratchFolder folder{"ctc-arpa-bench"};
    fs::path file = folder.path() / "model.arpa";
    velora::ARPALanguageModel model;
    double bytes = 0;
    Arpa() {
        std::ofstream out(file);
        out << "\\data\\\nngram 1=1024\n\n\\1-grams:\n";
        // Scores cycle through five values from -2.0 to -2.4; id 7 gets -2.0 - 2 * 0.1 = -2.2.
        for (int id = 0; id < blank; ++id) out << -2.0 - id % 5 * 0.1 << '\t' << wordOf(id) << "\t-0.3\n";
        out << "\\2-grams:\n";
        std::mt19937 random(13);
        while (out.tellp() < 10'000'000) out << -1.5 << '\t' << wordOf(int(random() % blank)) << '\t' << wordOf(int(random() % blank)) << '\n';
        out << "\\end\\\n";
        // Flushes the stream, so that the size and the load below see the whole file.
        out.close();
        bytes = double(fs::file_size(file));
        model = velora::ARPALanguageModel::load(file);
    }
};

const Arpa& arpa() {
    static const Arpa value;
    return value;
}

void beamSearch(benchmark::State& state) {
    const int beam = int(state.range(0)), candidates = int(state.range(1));
    // Null means a search without a language model. The model is fetched before the loop, so
    // building it is not timed.
    const velora::ARPALanguageModel* lm = state.range(2) ? &arpa().model : nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(velora::ctcBeamSearch(frames(), vocabulary(), lm, beam, 0.5f, 1.0f, blank, candidates));
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()) * frameCount, benchmark::Counter::kIsRate);
}

void arpaLoad(benchmark::State& state) {
    // Taken outside the loop so that writing the file stays out of the load time.
    const auto& input = arpa();
    for (auto _ : state) benchmark::DoNotOptimize(velora::ARPALanguageModel::load(input.file));
    // Counts 10^6 bytes as one MB: a 10 MB file loaded in 0.1 s gives 100 MB/s.
    state.counters["MB_per_s"] = benchmark::Counter(double(state.iterations()) * input.bytes / 1e6, benchmark::Counter::kIsRate);
}

// Eight runs, one for each combination. The order of the lists fixes what range(0), range(1) and
// range(2) mean in beamSearch.
BENCHMARK(beamSearch)->ArgsProduct({{8, 16}, {8, 32}, {0, 1}})->ArgNames({"beam", "candidates", "lm"})->Unit(benchmark::kMillisecond);
BENCHMARK(arpaLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    return benchsupport::runBenchmarks(argc, argv, figures) ? 0 : 1;
}
