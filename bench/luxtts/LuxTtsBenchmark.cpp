// The LuxTTS foundations, measured in one run:
// - extract of a 5 s prompt at 24 kHz: µs per call (goal at most 10 ms), and
//   its ratio to AudioMelSpectrogram with the same geometry on the same audio;
// - speechRuns + innerPauseCount over 20 s of 48 kHz speech-like audio: ms per
//   call (goal at most 2 ms);
// - tokenIds(phonemes) over 10,000 scalars of a 60-symbol table: ns per scalar;
// - chunks of 10,000 tokens into 90-token spans: µs per call.

#include "bench/support/BenchmarkSupport.h"
#include "bench/support/ChunkStepProbe.h"
#include "platform/text/Unicode.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioMelSpectrogram.h"
#include "velora/tts/luxtts/LuxTtsContinuation.h"
#include "velora/tts/luxtts/LuxTtsMelExtractor.h"
#include "velora/tts/luxtts/LuxTtsTokenizer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Times the LuxTTS host-side steps on made-up input and prints one readable report for the whole
// benchmark program. Each benchmark here builds its audio, token table or ids before its timing
// loop, so only the library call is measured. The main function runs the registered benchmarks
// first, then looks their figures up by name, including those registered by the other LuxTTS
// benchmark files. The noise seed is fixed, so equal arguments give equal samples, which keeps the
// comparison between luxExtract and sharedMel fair.
std::vector<float> speechLike(std::size_t count, int rate) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0F, 0.05F);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        // 300 ms syllables with 100 ms gaps and a little noise throughout.
        const bool voiced = std::fmod(t, 0.4) < 0.3;
        // The noise has a deviation of 0.05 x 0.01 = 0.0005 against a tone peak of 0.4, so the
        // gaps are quiet without being digital silence.
        samples[i] = (voiced ? 0.4F * static_cast<float>(std::sin(2 * M_PI * 180 * t)) : 0.0F) + noise(random) * 0.01F;
    }
    return samples;
}

void luxExtract(benchmark::State& state) {
    const auto prompt = speechLike(120000, 24000);
    // Built once outside the loop, so its setup cost stays out of the time per call.
    velora::LuxTtsMelExtractor extractor;
    for (auto _ : state) benchmark::DoNotOptimize(extractor.extract(prompt));
}

void sharedMel(benchmark::State& state) {
    // Must stay the same call as in luxExtract, 120000 / 24000 = 5 s, or the printed ratio
    // compares different work.
    const auto prompt = speechLike(120000, 24000);
    velora::AudioMelSpectrogram mel(24000, 100, 1024, 256, 1024, 0.0F, 1, 1e-7F,
                                    velora::AudioMelSpectrogram::LogFloorMode::clamped, true);
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlat(prompt));
}

void speechRunAnalysis(benchmark::State& state) {
    const auto audio = speechLike(20 * 48000, 48000);
    for (auto _ : state) {
        const auto runs = velora::LuxTtsContinuation::speechRuns(audio, 48000);
        // Both calls are timed as one figure. The count depends on the runs, so consuming it keeps
        // the first call from being optimised away too.
        benchmark::DoNotOptimize(velora::LuxTtsContinuation::innerPauseCount(runs, 48000));
    }
}

void phonemeEncoding(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "bench-luxtts-tokens";
    std::filesystem::create_directories(folder);
    std::u32string symbols = U"_ ,.!?;:-abcdefghijklmnopqrstuvwxyz\u0259\u026a\u028a\u025b\u0254\u00e6\u0251\u028c"
                             U"\u0283\u0292\u03b8\u00f0\u014b\u02c8\u02cc\u02d0\u0279\u027e";
    std::ofstream file(folder / "tokens.txt", std::ios::binary);
    // One line per symbol, with its position as the id: "_" gets 0, the space 1, the comma 2.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        file << platform::text::utf8FromScalars(std::u32string_view(&symbols[i], 1)) << '\t' << i << '\n';
    }
    // Closing flushes the table to disk; the tokenizer on the next line could otherwise read a
    // partial file.
    file.close();
    const velora::LuxTtsTokenizer tokenizer(folder / "tokens.txt");
    std::u32string text;
    // Steps through the table by 7, giving 0, 7, ... 49, then 56 % 53 = 3. As 7 and the 53 symbols
    // share no factor, every symbol turns up before the pattern repeats.
    for (std::size_t i = 0; text.size() < 10000; ++i) text.push_back(symbols[(i * 7) % symbols.size()]);
    std::string phonemes;
    for (const char32_t c : text) phonemes += platform::text::utf8FromScalars(std::u32string_view(&c, 1));
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.tokenIds(std::string_view(phonemes)));
    // Counts scalars, not UTF-8 bytes, since many symbols take two bytes. The report turns this
    // rate into ns per scalar.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    std::filesystem::remove_all(folder);
}

void spanCutting(benchmark::State& state) {
    velora::LuxTtsContinuation::TokenIds ids(10000);
    // Every 11th id is the boundary 1 and the others run from 2 to 41, so an ordinary token is
    // never a boundary by accident. Any 90 tokens in a row hold at least eight boundaries.
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = (i % 11 == 10) ? 1 : static_cast<std::int64_t>(2 + i % 40);
    const velora::LuxTtsContinuation::TokenSet boundaries{1};
    for (auto _ : state) benchmark::DoNotOptimize(velora::LuxTtsContinuation::chunks(ids, 90, boundaries));
}

// The report prints fixed unit names, so a unit changed here needs its text changed there as well.
BENCHMARK(luxExtract)->Unit(benchmark::kMicrosecond);
BENCHMARK(sharedMel)->Unit(benchmark::kMicrosecond);
BENCHMARK(speechRunAnalysis)->Unit(benchmark::kMillisecond);
BENCHMARK(phonemeEncoding)->Unit(benchmark::kMicrosecond);
BENCHMARK(spanCutting)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    // A name filter on the command line can leave a benchmark out, so a line is printed only when
    // its figure exists.
    if (figures.has("luxExtract")) {
        std::cout << "luxExtract: " << figures.time("luxExtract") << " us per 5 s prompt (goal <= 10000 us)\n";
    }
    benchsupport::printRatio(figures, "luxExtract", "sharedMel");
    if (figures.has("speechRunAnalysis")) {
        std::cout << "speechRunAnalysis: " << figures.time("speechRunAnalysis")
                  << " ms per 20 s at 48 kHz (goal <= 2 ms)\n";
    }
    if (figures.has("phonemeEncoding")) {
        // Inverts the rate: 50 million scalars per second would print as 20 ns.
        std::cout << "phonemeEncoding: " << 1e9 / figures.counter("phonemeEncoding", "items_per_second")
                  << " ns per scalar\n";
    }
    if (figures.has("spanCutting")) {
        std::cout << "spanCutting: " << figures.time("spanCutting") << " us per 10,000 tokens\n";
    }
    // The counters are already divided by the number of passes in luxOnePass, so they are printed
    // as they are.
    if (figures.has("luxOnePass")) {
        std::cout << "luxOnePass: " << figures.time("luxOnePass") << " ms per contract-size pass (goal <= 20 ms): mel "
                  << figures.counter("luxOnePass", "mel") << ", noise " << figures.counter("luxOnePass", "noise")
                  << ", conditions " << figures.counter("luxOnePass", "conditions") << ", updates "
                  << figures.counter("luxOnePass", "updates") << ", vocoder input "
                  << figures.counter("luxOnePass", "vocoderInput") << " ms\n";
    }
    if (figures.has("luxSpans")) {
        // The 20 is the span count luxSpans is set up to give, 800 tokens in spans of 40. Change
        // both together.
        std::cout << "luxSpans: " << figures.time("luxSpans") / 20 << " ms per span of 40 tokens\n";
    }
    benchsupport::printStepFigures(figures, "luxSpeakSentence", "LuxTTS, one sentence", "decoder step");
    benchsupport::printStepFigures(figures, "luxSpeakParagraph", "LuxTTS, a paragraph", "decoder step");
    if (figures.has("luxNormalizeNumbers")) {
        std::cout << "luxNormalizeNumbers: "
                  << figures.time("luxNormalizeNumbers") / figures.counter("luxNormalizeNumbers", "KB")
                  << " us per KB\n";
    }
    // Parse time is not measured but taken as load minus inflate, so both figures are required. A
    // 200 ms load with a 30 ms inflate prints 170 ms, which also covers the aux file and freeing
    // the object.
    if (figures.has("luxG2pLoad") && figures.has("luxLexiconInflate")) {
        std::cout << "luxG2pLoad: " << figures.time("luxG2pLoad") << " ms per load (goal <= 300 ms): inflate "
                  << figures.time("luxLexiconInflate") << " ms, parse "
                  << figures.time("luxG2pLoad") - figures.time("luxLexiconInflate") << " ms\n";
    }
    benchsupport::printRatio(figures, "luxG2pLoad", "luxLexiconInflate");
    if (figures.has("luxPhonemize")) {
        // No division is needed: the benchmark reports ms for 1,000 words, and that number equals
        // us per word.
        std::cout << "luxPhonemize: " << figures.time("luxPhonemize") << " us per word (goal <= 20 us)\n";
    }
    std::string load;
    // Lets a reader spot figures taken on a busy machine. Where the file can't be opened, the
    // string stays empty and the line ends after its label.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
