// The synthesis front end's shared pieces:
// - each output filter and the whole chain (rumble, -3 dB de-essing,
//   smoothing) over 60 s of 24 kHz audio, against a plain copy loop over the
//   same buffer; goal: the chain under 10 ms;
// - the phoneme chunker over 10 000 characters at a limit of 510 units, by
//   characters and by scalars, against splitting into characters alone;
// - loading a 100 000-word lexicon file into a fresh cache, against reading
//   and parsing the same file with nlohmann::json alone.
// The machine's load average is printed with the figures.

#include "bench/support/BenchmarkSupport.h"
#include "platform/text/Unicode.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/shared/AudioPostProcessor.h"
#include "velora/tts/shared/LexiconAssetCache.h"
#include "velora/tts/shared/PhonemeChunker.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace post = velora::AudioPostProcessor;

constexpr float sampleRate = 24000;
// 1 440 000 samples, the item count behind the samples per second that main prints.
constexpr std::size_t minuteOfSamples = 60 * 24000;

// A minute of a voiced-sounding signal: a low hum, a vowel-like tone and a
// hiss, so no filter runs on silence or on denormals.
const std::vector<float>& minuteOfAudio() {
    static const std::vector<float> samples = [] {
        std::vector<float> x(minuteOfSamples);
        std::uint32_t state = 1;
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Unsigned arithmetic wraps at 32 bits, which gives the same pseudo-random sequence on
            // every run.
            state = state * 1664525u + 1013904223u;
            const float t = static_cast<float>(i) / sampleRate;
            // The upper 24 bits fit a float exactly and are scaled to the range from -1 up to but
            // not including 1. The first state is 1015568748, which shifted is 3967065, divided by
            // 2^23 about 0.473, so the first hiss value is about -0.527.
            const float hiss = static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
            // The amplitudes add up to at most 0.75, so the signal stays below full scale. At i =
            // 0 both sines are zero and only the hiss remains, about -0.026.
            x[i] = 0.2f * std::sin(6.283185f * 40 * t) + 0.5f * std::sin(6.283185f * 220 * t) + 0.05f * hiss;
        }
        return x;
    }();
    return samples;
}

// Runs an in-place filter over the minute of audio, once per iteration. Every filter benchmark and
// the copy baseline go through here, so they share the same buffer size and the same timer
// overhead.
template <typename Filter>
void runOverMinute(benchmark::State& state, Filter filter) {
    const std::vector<float>& source = minuteOfAudio();
    std::vector<float> buffer(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        // The filter overwrites its input, so the source is restored before each run; otherwise
        // the second iteration would filter what the first had already filtered. The timer is
        // paused so that this copy is not charged to the filter.
        std::copy(source.begin(), source.end(), buffer.begin());
        state.ResumeTiming();
        filter(buffer);
        // Exposing the pointer and then clobbering memory makes the compiler treat the samples as
        // read, so it cannot drop the writes of a filter whose result nobody uses.
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}

void copyLoop(benchmark::State& state) {
    runOverMinute(state, [](std::vector<float>& x) {
        // The copy goes through the same harness as the filters, so its time is the cost of one
        // pass that reads and writes every sample. main divides the other figures by it.
        const std::vector<float>& source = minuteOfAudio();
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = source[i];
    });
}

void removeRumble(benchmark::State& state) {
    runOverMinute(state, [](std::vector<float>& x) { post::removeRumble(x, sampleRate, 80); });
}

void deEss(benchmark::State& state) {
    runOverMinute(state, [](std::vector<float>& x) { post::deEss(x, sampleRate, 6000, -3); });
}

void smoothHighFrequencies(benchmark::State& state) {
    runOverMinute(state, [](std::vector<float>& x) { post::smoothHighFrequencies(x, sampleRate, 10000); });
}

void chain(benchmark::State& state) {
    // The -3 is the same value that deEss passes above, so the chain and the single filter are
    // measured at the same setting.
    runOverMinute(state, [](std::vector<float>& x) { post::applyTtsPostProcessing(x, sampleRate, -3, true); });
}

// 10 000 characters of phonemes: IPA letters, stress marks, combining marks,
// spaces and punctuation.
const std::string& phonemeText() {
    static const std::string text = [] {
        const std::string words[] = {"h\u0259\u02c8lo\u028a", "w\u025dld,", "\u00f0\u0259", "k\u02b0\u00e6t",
                                     "s\u0129\u0303", "\u02c8m\u025bs\u026ad\u0292.", "\u0279\u028an\u026a\u014b",
                                     "t\u0283\u025b\u0303\u2026"};
        std::string out;
        std::size_t characters = 0;
        // Each step adds a word and one space. Counted as grapheme clusters, the eight words with
        // their spaces make 44 characters, so 227 rounds reach 9988 and two more words bring the
        // count to 10 001. The trimming below then removes the last space and leaves 10 000.
        for (std::size_t i = 0; characters < 10000; ++i) {
            const std::string& word = words[i % std::size(words)];
            out += word;
            out += ' ';
            characters += platform::text::characterCount(word) + 1;
        }
        while (platform::text::characterCount(out) > 10000) out.pop_back();
        return out;
    }();
    return text;
}

void chunkCharacters(benchmark::State& state) {
    for (auto _ : state) {
        // The last argument selects the unit of the 510 limit: false counts characters here, true
        // counts scalars in chunkScalars. Text, limit and punctuation are the same in both, so the
        // two times differ only by that choice.
        benchmark::DoNotOptimize(
            velora::PhonemeChunker::chunk(phonemeText(), 510, velora::PhonemeChunker::defaultBoundaryPunctuation(), false));
    }
}

void chunkScalars(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            velora::PhonemeChunker::chunk(phonemeText(), 510, velora::PhonemeChunker::defaultBoundaryPunctuation(), true));
    }
}

void graphemeSplitting(benchmark::State& state) {
    // The baseline for both chunker figures: it splits the same text into characters and does
    // nothing else.
    for (auto _ : state) benchmark::DoNotOptimize(platform::text::graphemeClusters(phonemeText()));
}

// 100 000 lower-case words of 3 to 8 tokens from a set of 48, and 2 000
// case-sensitive ones; the model takes two thirds of the tokens.
const std::vector<std::string>& lexiconTokens() {
    static const std::vector<std::string> tokens = [] {
        const char* const symbols[] = {"a", "b", "d", "e", "f", "h", "i", "j", "k", "l", "m", "n", "o", "p", "s", "t",
                                       "u", "v", "w", "z", "\u00e6", "\u00e7", "\u00f0", "\u014b", "\u0251",
                                       "\u0254", "\u0259", "\u025b", "\u025c", "\u0261", "\u026a", "\u0279",
                                       "\u0283", "\u028a", "\u028c", "\u0292", "\u02c8", "\u02cc", "\u03b8",
                                       "A", "I", "O", "W", "Y", "\u1d4a", "\u1d7b", "T", "c"};
        return std::vector<std::string>(std::begin(symbols), std::end(symbols));
    }();
    return tokens;
}

const fs::path& lexiconFolder() {
    // Declared before the flag below because the initialiser of that flag writes into this folder.
    // Both are static, so the file is written once and both lexicon benchmarks read the same one.
    static const benchsupport::ScratchFolder folder("lexicon-bench");
    static const bool written = [] {
        const auto& tokens = lexiconTokens();
        std::uint32_t state = 7;
        // Both sections draw from this one sequence through the captured state, so changing the
        // order or the number of draws changes everything written after that point.
        const auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        // Writes one JSON object body, with a comma before every entry but the first. The symbols
        // contain no quotes or backslashes, so they go out unescaped.
        const auto section = [&](std::ostream& out, int words, const char* prefix) {
            for (int i = 0; i < words; ++i) {
                out << (i ? ",\n" : "") << "\"" << prefix << i << "\": [";
                // The remainder is 0 to 5, hence 3 to 8 tokens. With the seed of 7 the first draw
                // is 4006077, whose remainder by 6 is 3, so "word0" gets six tokens.
                const int count = 3 + static_cast<int>(next() % 6);
                for (int t = 0; t < count; ++t) out << (t ? ", " : "") << "\"" << tokens[next() % tokens.size()] << "\"";
                out << "]";
            }
        };
        // The stream is local to the lambda, so it is flushed and closed before lexiconFolder()
        // returns and a reader finds the complete file.
        std::ofstream out(folder.path() / "us_lexicon_cache.json");
        out << "{\"lower\": {";
        section(out, 100000, "word");
        out << "}, \"caseSensitive\": {";
        section(out, 2000, "Name");
        out << "}}";
        return true;
    }();
    (void)written;
    return folder.path();
}

void lexiconLoad(benchmark::State& state) {
    const auto& tokens = lexiconTokens();
    const std::unordered_set<std::string> allowed(tokens.begin(), tokens.begin() + 32);
    // Fetched before the loop so that writing the file on the first call is not part of the
    // timing.
    const fs::path folder = lexiconFolder();
    for (auto _ : state) {
        // A new cache per iteration, so no run starts with entries left by the one before. Its
        // destruction at the end of the loop body is timed too.
        velora::LexiconAssetCache cache;
        cache.ensureLoaded(folder, allowed);
        benchmark::DoNotOptimize(cache.isLoaded());
    }
}

void lexiconParseOnly(benchmark::State& state) {
    const fs::path file = lexiconFolder() / "us_lexicon_cache.json";
    for (auto _ : state) {
        // The file is opened and read again in each iteration, as the baseline has to include the
        // reading and not just the parsing.
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        benchmark::DoNotOptimize(nlohmann::json::parse(bytes.str()));
    }
}

// The filters and the lexicon are reported in milliseconds, the chunker in microseconds. The texts
// in main name these units, so they must change together.
BENCHMARK(copyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(removeRumble)->Unit(benchmark::kMillisecond);
BENCHMARK(deEss)->Unit(benchmark::kMillisecond);
BENCHMARK(smoothHighFrequencies)->Unit(benchmark::kMillisecond);
BENCHMARK(chain)->Unit(benchmark::kMillisecond);
BENCHMARK(chunkCharacters)->Unit(benchmark::kMicrosecond);
BENCHMARK(chunkScalars)->Unit(benchmark::kMicrosecond);
BENCHMARK(graphemeSplitting)->Unit(benchmark::kMicrosecond);
BENCHMARK(lexiconLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(lexiconParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Keeps log output from the code under test from mixing with the figures on the console.
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    for (const char* name : {"copyLoop", "removeRumble", "deEss", "smoothHighFrequencies", "chain"}) {
        if (!figures.has(name)) continue;
        // Items are samples here: a filter that needs 10 ms for the minute handles 144 M
        // samples/s.
        std::cout << name << ": " << figures.time(name) << " ms per minute of audio, "
                  << figures.counter(name, "items_per_second") / 1e6 << " M samples/s\n";
        // The baseline gets no ratio, since it would be compared with itself.
        if (std::string(name) != "copyLoop") benchsupport::printRatio(figures, name, "copyLoop");
    }
    if (figures.has("chain")) {
        std::cout << "chain: " << figures.time("chain") << " ms (goal < 10 ms)\n";
    }
    for (const char* name : {"chunkCharacters", "chunkScalars"}) {
        if (figures.has(name)) std::cout << name << ": " << figures.time(name) << " us per 10 000 characters\n";
        benchsupport::printRatio(figures, name, "graphemeSplitting");
    }
    if (figures.has("lexiconLoad")) {
        std::cout << "lexiconLoad: " << figures.time("lexiconLoad") << " ms per 100 000 words\n";
    }
    benchsupport::printRatio(figures, "lexiconLoad", "lexiconParseOnly");
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
