// The notes writer on llama.cpp with a tiny scripted model, each figure beside
// a plain reference made in the same run: loading the model (reference:
// reading its file), a run over a 20k-token transcript (reference: a run over
// a one-line transcript, so the difference is the prefill) and a run that
// spends the whole 4096-token output budget (reference: the same short run,
// which generates a handful of tokens). Prints tokens per second, the peak
// resident memory and the number of cores.

#include "bench/support/BenchmarkSupport.h"
#include "support/tiny_gguf/TinyGguf.h"
#include "tamo/notes/NoteTaker.h"
#include "tamo/notes/NoteTakerError.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

namespace {

using tamo::NoteTaker;

constexpr std::int64_t longPromptTokens = 20000;
constexpr std::int64_t loopTokens = 4096;

const std::vector<std::string> notesScript = {
    "{\"title\":\"Weekly sync\",",
    "\"summary\":[\"Ship it\"],\"decisions\":[],",
    "\"actions\":[{\"owner\":\"Me\",\"task\":\"Send notes\"}],",
    "\"names\":[]}",
};

struct Models {
    benchsupport::ScratchFolder folder{"tamo-notes-bench"};
    std::filesystem::path notes = folder.path() / "notes.gguf";
    std::filesystem::path loop = folder.path() / "loop.gguf";
    Models() {
        testsupport::TinyModel spec;
        spec.script = notesScript;
        testsupport::writeTinyGguf(notes, spec);
        spec.script = {"{\"title\":\"", "la", "la"};
        spec.loop = true;
        testsupport::writeTinyGguf(loop, spec);
    }
};

const Models& models() {
    static const Models value;
    return value;
}

// A transcript whose prompt is about `tokens` tokens: every "x" and every
// space is one token of the tiny vocabulary.
std::string transcriptOf(std::int64_t tokens) {
    std::string text;
    while (static_cast<std::int64_t>(text.size()) < tokens) {
        text += "[0:01] Speaker 1: xxxx xxxx xxxx xxxx xxxx xxxx\n";
    }
    text.resize(static_cast<std::size_t>(tokens));
    return text;
}

void modelLoad(benchmark::State& state) {
    const auto& file = models().notes;
    for (auto _ : state) {
        NoteTaker writer;
        writer.load(file);
        benchmark::DoNotOptimize(writer.loaded());
    }
}

void readFileReference(benchmark::State& state) {
    const auto& file = models().notes;
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        benchmark::DoNotOptimize(bytes);
    }
}

void notesRun(benchmark::State& state, const std::filesystem::path& file, const std::string& transcript) {
    NoteTaker writer;
    writer.load(file);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(writer.notes(transcript, {}, {}));
        } catch (const tamo::NoteTakerError&) {
            // The looping model ends with "no notes" once its budget is spent.
        }
    }
}

void prefill20k(benchmark::State& state) {
    const std::string transcript = transcriptOf(longPromptTokens);
    notesRun(state, models().notes, transcript);
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(longPromptTokens) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void shortRunReference(benchmark::State& state) { notesRun(state, models().notes, "[0:01] Me: Hello."); }

void generate4096(benchmark::State& state) {
    notesRun(state, models().loop, "[0:01] Me: Hello.");
    state.counters["tokens/s"] = benchmark::Counter(
        static_cast<double>(loopTokens) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(modelLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(readFileReference)->Unit(benchmark::kMillisecond);
BENCHMARK(prefill20k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(shortRunReference)->Unit(benchmark::kMillisecond);
BENCHMARK(generate4096)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "modelLoad", "readFileReference");
    benchsupport::printRatio(figures, "prefill20k", "shortRunReference");
    benchsupport::printRatio(figures, "generate4096", "shortRunReference");
    if (figures.has("prefill20k")) {
        std::cout << "prefill: " << figures.counter("prefill20k", "tokens/s") << " tokens/s\n";
    }
    if (figures.has("generate4096")) {
        std::cout << "generation: " << figures.counter("generate4096", "tokens/s") << " tokens/s\n";
    }
    std::cout << "peak resident memory: " << benchsupport::processStatusKiB("VmHWM") / 1024 << " MiB\n";
    std::cout << "cores: " << std::thread::hardware_concurrency() << "\n";
    return 0;
}
