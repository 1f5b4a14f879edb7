// Text preparation of 20 KB of mixed-language text (chunking at each
// language's length, then preprocessing and encoding every chunk), goal at
// most 1 ms per KB; and loading a voice-style file of the shipped size
// ([1, 50, 256] and [1, 8, 16] floats).

#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/supertonic3/Supertonic3Constants.h"
#include "velora/tts/supertonic3/Supertonic3TextChunker.h"
#include "velora/tts/supertonic3/Supertonic3UnicodeProcessor.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"
#include "velora/tts/supertonic3/Supertonic3Fixtures.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace {

namespace fx = supertonic3_fixtures;

struct Supertonic3BenchText {
    std::string language;
    std::string text;
};

// The samples repeated, each language's paragraphs kept together, until 20 KB.
const std::vector<Supertonic3BenchText>& benchTexts() {
    static const std::vector<Supertonic3BenchText> texts = [] {
        std::vector<Supertonic3BenchText> built;
        for (const auto& sample : fx::textSamples()) built.push_back({sample.language, ""});
        std::size_t total = 0;
        while (total < 20 * 1024) {
            for (std::size_t i = 0; i < built.size(); ++i) {
                const std::string paragraph = std::string(fx::textSamples()[i].text) + "\n\n";
                built[i].text += paragraph;
                total += paragraph.size();
            }
        }
        return built;
    }();
    return texts;
}

double benchKilobytes() {
    std::size_t bytes = 0;
    for (const auto& text : benchTexts()) bytes += text.text.size();
    return static_cast<double>(bytes) / 1024.0;
}

void textPreparation(benchmark::State& state) {
    const velora::Supertonic3UnicodeProcessor processor(fx::shiftedIndexer(0x30000));
    std::size_t chunks = 0;
    for (auto _ : state) {
        chunks = 0;
        for (const auto& text : benchTexts()) {
            const auto maxLen = velora::Supertonic3Constants::maxChunkLength(text.language);
            for (const auto& chunk : velora::Supertonic3TextChunker::chunk(text.text, maxLen)) {
                auto encoded = processor.encode({chunk}, {text.language});
                benchmark::DoNotOptimize(encoded);
                ++chunks;
            }
        }
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["KB"] = benchKilobytes();
}

void voiceStyleLoad(benchmark::State& state) {
    const fx::TemporaryFolder folder;
    const auto file = fx::writeVoiceStyle(folder.path(), "M1");
    for (auto _ : state) {
        auto style = velora::Supertonic3VoiceStyle::load(file);
        benchmark::DoNotOptimize(style);
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

BENCHMARK(textPreparation)->Unit(benchmark::kMicrosecond);
BENCHMARK(voiceStyleLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("textPreparation")) {
        const double kb = figures.counter("textPreparation", "KB");
        std::cout << "textPreparation: " << figures.time("textPreparation") / kb << " us per KB (" << kb
                  << " KB, goal <= 1000 us per KB)\n";
    }
    if (figures.has("voiceStyleLoad")) {
        std::cout << "voiceStyleLoad: " << figures.time("voiceStyleLoad") << " us per file of "
                  << figures.counter("voiceStyleLoad", "bytes") << " bytes\n";
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
