// The application core's heavier paths, each beside a plain reference made in
// the same run: echo lag on two 600 s streams (reference: one pass of rms over
// both), own-word selection with every echo test on 2000 words (reference:
// the echo lag it computes first), turn building on 100k words (reference:
// their stable sort), listing 500 stored meetings (reference: reading the
// same files without decoding) and matching a print against 500 people with
// six 256-float prints (reference: the same dot products in one loop).

#include "bench/support/BenchmarkSupport.h"
#include "tamo/core/Library.h"
#include "tamo/core/People.h"
#include "tamo/core/Pipeline.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace {

using tamo::Meeting;
using tamo::Pipeline;
using velora::WordTiming;

// Times each path and its reference on the same data, so that main can print the two as a ratio
// once all benchmarks have run. The streams, the stored meetings and the known people sit in
// function-local statics: the first call builds them, and later benchmarks share them read-only.
// Word lists are built afresh in each benchmark, ahead of its timing loop. Random data comes from
// fixed seeds, which keeps it equal between a path and its reference.
constexpr std::size_t tenMinutes = 16000 * 600;

// Speech-like loudness: noise whose level changes every 50 ms.
std::vector<float> bursts(std::size_t samples, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> level(0.0f, 0.5f), noise(-1.0f, 1.0f);
    std::vector<float> out(samples);
    float current = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        // At 16000 samples a second, 800 samples are 50 ms. Index 0 also passes the test, so a
        // level is drawn before the first sample uses it; ten minutes hold 12000 levels.
        if (i % 800 == 0) current = level(random);
        out[i] = current * noise(random);
    }
    return out;
}

// The microphone hears the others' stream 4000 samples (0.25 s) late at 0.3 of its level, mixed
// with an unrelated voice at half level. `others` must stay declared before `mic`, whose size is
// taken from it.
struct Streams {
    std::vector<float> others = bursts(tenMinutes, 1);
    std::vector<float> mic;
    Streams() : mic(others.size()) {
        const std::vector<float> own = bursts(tenMinutes, 2);
        // The test on i keeps the unsigned i - 4000 from wrapping round during the first 0.25 s,
        // where no echo has arrived yet.
        for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = (i >= 4000 ? others[i - 4000] * 0.3f : 0) + own[i] * 0.5f;
    }
};

const Streams& streams() {
    static const Streams value;
    return value;
}

std::vector<WordTiming> wordsOverTenMinutes(std::size_t count, const char* prefix) {
    std::vector<WordTiming> words;
    for (std::size_t k = 0; k < count; ++k) {
        const double start = 600.0 * static_cast<double>(k) / static_cast<double>(count);
        std::string text = prefix;
        text += std::to_string(k % 97);
        words.push_back({std::move(text), start, start + 0.25});
    }
    return words;
}

void echoLag(benchmark::State& state) {
    streams();  // made once, outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(Pipeline::echoLag(streams().mic, streams().others));
}

void rmsPassReference(benchmark::State& state) {
    streams();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Pipeline::rms(streams().mic, 0, 600));
        benchmark::DoNotOptimize(Pipeline::rms(streams().others, 0, 600));
    }
}

void ownWordsBothShape(benchmark::State& state) {
    ::setenv("TAMO_ECHO", "both+shape", 1);
    const auto mine = wordsOverTenMinutes(2000, "m");
    // Both lists have the same times, so each own word coincides with one of theirs, but the
    // prefixes keep any two texts from being equal.
    const auto theirs = wordsOverTenMinutes(2000, "t");
    for (auto _ : state) benchmark::DoNotOptimize(Pipeline::ownWords(mine, streams().mic, streams().others, theirs));
    ::unsetenv("TAMO_ECHO");
}

// Mixes five labels in a pattern that repeats every 12 words: 0 gives "Me", 1 "Speaker 1", 2
// "Speaker 2", 3 "Me", 4 "Speaker 0".
std::string label(std::size_t k) {
    if (k % 3 == 0) return "Me";
    std::string text = "Speaker ";
    text += std::to_string(k % 4);
    return text;
}

void turns100k(benchmark::State& state) {
    std::vector<Pipeline::LabelledWord> words;
    std::mt19937 random(3);
    for (std::size_t k = 0; k < 100000; ++k) {
        // Starts fall anywhere in one hour, in whole milliseconds and in no order, so the list
        // arrives unsorted.
        const double start = static_cast<double>(random() % 3600000) / 1000.0;
        words.push_back({{"word", start, start + 0.3}, label(k)});
    }
    // Counted in an extra call before the loop, which keeps the counter out of the timing.
    state.counters["turns"] = static_cast<double>(Pipeline::turns(words).size());
    for (auto _ : state) benchmark::DoNotOptimize(Pipeline::turns(words));
}

void sortReference(benchmark::State& state) {
    std::vector<Pipeline::LabelledWord> words;
    // The seed and the order of draws match turns100k, so both work on the same words; change them
    // together.
    std::mt19937 random(3);
    for (std::size_t k = 0; k < 100000; ++k) {
        const double start = static_cast<double>(random() % 3600000) / 1000.0;
        words.push_back({{"word", start, start + 0.3}, label(k)});
    }
    for (auto _ : state) {
        // Each iteration needs its own unsorted copy, since sorting `words` in place would leave
        // every later iteration a sorted list. The copying is therefore part of the reference's
        // time.
        auto copy = words;
        std::stable_sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.word.startTime < b.word.startTime; });
        benchmark::DoNotOptimize(copy.data());
    }
}

// 500 stored meetings of 40 turns each under a scratch data folder.
struct StoredMeetings {
    // As a member it is built before the constructor body, which needs its path for XDG_DATA_HOME
    // before the first save.
    benchsupport::ScratchFolder folder{"tamo-core-bench"};
    StoredMeetings() {
        ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
        for (int k = 0; k < 500; ++k) {
            Meeting meeting = tamo::Library::newMeeting("Zoom", std::chrono::system_clock::now() + std::chrono::seconds(k));
            meeting.turns.emplace();
            // Turn t runs from 5t to 5t + 4 seconds, so the 40 turns end at 199 s with a pause of
            // 1 s between neighbours.
            for (int t = 0; t < 40; ++t) meeting.turns->push_back({"Speaker 1", t * 5.0, t * 5.0 + 4, "a sentence of some words said in the call"});
            meeting.notes = Meeting::Notes{"Plan", {"One", "Two"}, {"Ship"}, {{"Me", "Book", true}}, std::nullopt};
            tamo::Library::save(meeting);
        }
    }
};

const StoredMeetings& storedMeetings() {
    static const StoredMeetings value;
    return value;
}

void libraryAll(benchmark::State& state) {
    storedMeetings();
    for (auto _ : state) benchmark::DoNotOptimize(tamo::Library::all());
}

void readFilesReference(benchmark::State& state) {
    storedMeetings();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tamo::Library::root())) {
            std::ifstream file(entry.path() / "meeting.json", std::ios::binary);
            // The extra parentheses round the first iterator stop the line from being parsed as a
            // function declaration. Stream buffer iterators take every byte, white space included.
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            bytes += text.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

// Makes 500 * 6 = 3000 prints of 256 floats, then draws the probe from the same generator, so it
// is a fresh vector and no copy of a stored print.
struct Known {
    std::vector<tamo::Person> people;
    std::vector<float> probe;
    Known() {
        std::mt19937 random(4);
        std::normal_distribution<float> value;
        for (int p = 0; p < 500; ++p) {
            tamo::Person person{std::to_string(p), std::string("Person ").append(std::to_string(p)), {}, {}};
            for (int k = 0; k < 6; ++k) {
                std::vector<float> print(256);
                for (float& v : print) v = value(random);
                person.prints.push_back(std::move(print));
            }
            people.push_back(std::move(person));
        }
        probe.resize(256);
        for (float& v : probe) v = value(random);
    }
};

const Known& known() {
    static const Known value;
    return value;
}

void peopleMatch(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tamo::People::match(known().probe, known().people));
}

void dotReference(benchmark::State& state) {
    const Known& people = known();
    const float* probe = people.probe.data();
    for (auto _ : state) {
        // Starting at 0 means that negative products never become the best; the work stays the
        // same, 3000 * 256 = 768000 multiplications per iteration.
        float best = 0;
        for (const auto& person : people.people) {
            for (const auto& print : person.prints) {
                float dot = 0;
                for (std::size_t i = 0; i < print.size(); ++i) dot += print[i] * probe[i];
                best = std::max(best, dot);
            }
        }
        benchmark::DoNotOptimize(best);
    }
}

// Each function's name becomes the name its figures are stored under, and main asks for them by
// that string, so a renamed function must be renamed there too.
BENCHMARK(echoLag)->Unit(benchmark::kMillisecond);
BENCHMARK(rmsPassReference)->Unit(benchmark::kMillisecond);
BENCHMARK(ownWordsBothShape)->Unit(benchmark::kMillisecond);
BENCHMARK(turns100k)->Unit(benchmark::kMillisecond);
BENCHMARK(sortReference)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryAll)->Unit(benchmark::kMillisecond);
BENCHMARK(readFilesReference)->Unit(benchmark::kMillisecond);
BENCHMARK(peopleMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(dotReference)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "echoLag", "rmsPassReference");
    benchsupport::printRatio(figures, "ownWordsBothShape", "echoLag");
    benchsupport::printRatio(figures, "turns100k", "sortReference");
    benchsupport::printRatio(figures, "libraryAll", "readFilesReference");
    benchsupport::printRatio(figures, "peopleMatch", "dotReference");
    return 0;
}
