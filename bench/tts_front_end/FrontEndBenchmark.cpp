// The English synthesis front end:
// - SayAsInterpreter::interpret(..., "cardinal") against a bare spell-out call
//   on the same numbers (ratio);
// - normalizeForFrontend of a 1 kB paragraph of numbers and times, with the
//   grammar call and the fallback passes timed apart; goal: under 5 ms;
// - SSMLProcessor::process of 10 kB with 100 elements.
// The machine's load average is printed with the figures.

#include "bench/support/BenchmarkSupport.h"
#include "platform/text/SpellOutFormatter.h"
#include "velora/tts/shared/EnglishTextNormalizer.h"
#include "velora/tts/shared/EnglishTextNormalizerPasses.h"
#include "velora/tts/shared/SayAsInterpreter.h"
#include "velora/tts/ssml/SSMLProcessor.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Built on the first call and kept for the life of the program. The product is taken before the
// remainder, so 1 gives 7919 and 127 gives 1005713 % 1000003 = 5710. As 1000003 is prime, the
// thousand values are all different and none is zero.
const std::vector<std::string>& cardinalTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        for (std::int64_t value = 1; value <= 1000; ++value) made.push_back(std::to_string(value * 7919 % 1000003));
        return made;
    }();
    return texts;
}

void spellOutOnly(benchmark::State& state) {
    const auto& formatter = platform::text::SpellOutFormatter::english();
    for (auto _ : state) {
        // The same formula as in cardinalTexts(), so that the ratio in main compares calls on the
        // same numbers. Change both together.
        for (std::int64_t value = 1; value <= 1000; ++value) benchmark::DoNotOptimize(formatter.format(value * 7919 % 1000003));
    }
    // One iteration makes 1000 calls, so items_per_second comes out as calls per second, which
    // main divides by 1e3.
    state.SetItemsProcessed(state.iterations() * 1000);
}

void sayAsCardinal(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : cardinalTexts()) {
            benchmark::DoNotOptimize(velora::SayAsInterpreter::interpret(text, "cardinal", std::nullopt));
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// About 1 kB of numbers, times, decades, ordinals and Roman markers.
std::string numberParagraph() {
    const std::string sentence =
        "(iv) At 10:07 a.m. on the 22nd, 3.50 kg cost 007 coins; in the 1990s it was 1995 and 2100 people. ";
    // The sentence is 98 bytes and is only added whole: ten copies make 980 bytes, still under
    // 1000, so the paragraph ends at eleven copies, 1078 bytes.
    std::string paragraph;
    while (paragraph.size() < 1000) paragraph += sentence;
    return paragraph;
}

void normalizeForFrontend(benchmark::State& state) {
    // The paragraph is built before the loop, so only the normalizer call is timed.
    const std::string text = numberParagraph();
    for (auto _ : state) benchmark::DoNotOptimize(velora::EnglishTextNormalizer::normalizeForFrontend(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void frontendGrammarOnly(benchmark::State& state) {
    // The enumerators are spelled out once, outside the timed loop. The grammar therefore gets
    // text in which that pass has already run, and its cost stays out of this figure.
    const std::string text = velora::english_frontend::spellRomanEnumerators(numberParagraph());
    for (auto _ : state) benchmark::DoNotOptimize(velora::english_frontend::englishGrammar(text));
}

void frontendPassesOnly(benchmark::State& state) {
    const std::string text = numberParagraph();
    for (auto _ : state) {
        // The passes are nested, so the Roman enumerators are spelled before the numeric forms see
        // the text. Both are inside the loop and both count towards the time.
        benchmark::DoNotOptimize(
            velora::english_frontend::spellNumericForms(velora::english_frontend::spellRomanEnumerators(text)));
    }
}

// 10 kB of prose with 100 elements: phoneme, sub and say-as in turn.
std::string ssmlDocument() {
    const std::string elements[] = {
        "<phoneme alphabet=\"ipa\" ph=\"təˈmeɪ toʊ\">tomato</phoneme>",
        "<sub alias=\"Doctor\">Dr.</sub>",
        "<say-as interpret-as=\"date\" format=\"mdy\">12/25/2023</say-as>",
    };
    const std::string filler = "and the quick brown fox jumps over the lazy dog while it rains on the hills ";
    std::string document;
    // With i % 3 over 100 blocks, the phoneme element appears 34 times and the other two 33 times
    // each.
    for (int i = 0; i < 100; ++i) {
        // Every block is filled to exactly 100 bytes, which makes the document 10 000 bytes. The
        // sub element with its space takes 30 bytes and gets 70 of filler; the other two take 61
        // and get 39. The filler is ASCII, so cutting it by bytes never splits a character,
        // whereas the IPA in the phoneme element counts more bytes than letters.
        std::string block = elements[i % 3] + " ";
        while (block.size() < 100) block += filler.substr(0, 100 - block.size());
        document += block;
    }
    return document;
}

void ssmlProcess(benchmark::State& state) {
    const std::string text = ssmlDocument();
    for (auto _ : state) benchmark::DoNotOptimize(velora::SSMLProcessor::process(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The function name becomes the benchmark's name, and main looks figures up by that string. The
// unit here must also agree with the "us" that main prints.
BENCHMARK(spellOutOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(sayAsCardinal)->Unit(benchmark::kMicrosecond);
BENCHMARK(normalizeForFrontend)->Unit(benchmark::kMicrosecond);
BENCHMARK(frontendGrammarOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(frontendPassesOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(ssmlProcess)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    for (const char* name : {"spellOutOnly", "sayAsCardinal"}) {
        // A benchmark left out by a filter on the command line has no figure, so its line is
        // skipped.
        if (figures.has(name)) {
            std::cout << name << ": " << figures.counter(name, "items_per_second") / 1e3 << " k calls/s\n";
        }
    }
    benchsupport::printRatio(figures, "sayAsCardinal", "spellOutOnly", " (time per call)");
    for (const char* name : {"normalizeForFrontend", "frontendGrammarOnly", "frontendPassesOnly"}) {
        if (figures.has(name)) std::cout << name << ": " << figures.time(name) << " us per 1 kB (goal < 5000 us)\n";
    }
    if (figures.has("ssmlProcess")) std::cout << "ssmlProcess: " << figures.time("ssmlProcess") << " us per 10 kB, 100 elements\n";
    std::string load;
    // If the file cannot be opened, as on a system without /proc, the string stays empty and the
    // line below prints no figures.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
