// Parakeet model-set costs, measured in one run:
// - parsing a vocabulary of 8193 entries in the array and the object layout,
//   each against a bare JSON parse of the same file (ratio = parse / bare);
// - a cold load of the ultra test set from the local hub into an empty cache
//   (listing, download, loads) and a warm load from the filled cache
//   (ratio = cold / warm).
#include "platform/text/NumberFormat.h"
#include "velora/asr/ParakeetModelFixtures.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/shared/LogSink.h"
#include "velora/shared/download/ModelRegistry.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::text::formatFixed;

// printSummary() spells this number out in its labels, so the two have to change together.
constexpr int vocabularyEntries = 8193;

// Keeps the log out of the measurements.
class SilentLogSink final : public velora::LogSink {
public:
    // Refuses each level and category, so a caller that asks first can skip building its message;
    // emit() drops whatever is sent without asking.
    bool isEnabled(std::string_view, std::string_view, velora::LogType) const override { return false; }
    void emit(std::string_view, std::string_view, velora::LogType, std::string_view) override {}
};

// Members are constructed in the order written, which matters here: the two file paths are derived
// from the folder, so it must come first. Destruction runs the other way, so the folder goes last,
// after the hub and the log sink.
struct Workspace {
    coreml::testing::TemporaryFolder folder;
    fs::path arrayFile = folder.path() / "array.json";
    fs::path objectFile = folder.path() / "object.json";
    testsupport::LocalHub hub;
    velora::ScopedLogSink silence{std::make_shared<SilentLogSink>()};

    // Writes the same entries in both layouts, so the array and object figures differ by layout
    // alone. The model set is published before the registry is pointed at the local hub, and both
    // are in place before a benchmark can ask for a load.
    Workspace() {
        velora::testing::writeText(arrayFile, velora::testing::vocabularyJson(vocabularyEntries, false));
        velora::testing::writeText(objectFile, velora::testing::vocabularyJson(vocabularyEntries, true));
        velora::testing::publishModelSet(hub, velora::AsrModelVersion::ultra);
        velora::ModelRegistry::setBaseURL(hub.baseURL());
    }
};

// Built by the first benchmark that asks for it and kept until the program ends. The callers ask
// before their timed loops start, so the setup is not measured.
Workspace& workspace() {
    static Workspace instance;
    return instance;
}

// Mean time by short name, filled by record() and read by printSummary() once all benchmarks have
// run.
std::map<std::string, double>& meanMilliseconds() {
    static std::map<std::string, double> means;
    return means;
}

// Stores total / iterations, so 30 ms over 20 iterations becomes 1.5 ms. The library may call a
// benchmark several times while it looks for an iteration count; each call overwrites the entry,
// so the last one stands. A run without iterations is left out, which also avoids dividing by
// zero.
void record(benchmark::State& state, const std::string& name, double totalMilliseconds) {
    if (state.iterations() > 0) meanMilliseconds()[name] = totalMilliseconds / static_cast<double>(state.iterations());
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, on
// which json::parse throws.
std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps a clock of its own beside the library's, because the summary needs a mean under a short
// name. That clock stops before the vocabulary is destroyed, while the library's time also covers
// the destruction.
void parseVocabulary(benchmark::State& state, const fs::path& file, const std::string& name) {
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto vocabulary = velora::AsrModels::parseVocabulary(file);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        benchmark::DoNotOptimize(vocabulary.size());
    }
    record(state, name, total);
}

void bareJsonParse(benchmark::State& state, const fs::path& file, const std::string& name) {
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // Reading the file belongs to the timed part, since the parser it is compared with is
        // given a path too.
        auto document = nlohmann::json::parse(readWhole(file));
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        benchmark::DoNotOptimize(document.size());
    }
    record(state, name, total);
}

// The last argument of these four wrappers is the key under which printSummary() looks up the
// mean.
void vocabularyArrayLayout(benchmark::State& state) { parseVocabulary(state, workspace().arrayFile, "array"); }
void vocabularyArrayBareJson(benchmark::State& state) { bareJsonParse(state, workspace().arrayFile, "arrayBare"); }
void vocabularyObjectLayout(benchmark::State& state) { parseVocabulary(state, workspace().objectFile, "object"); }
void vocabularyObjectBareJson(benchmark::State& state) { bareJsonParse(state, workspace().objectFile, "objectBare"); }

// The user's data folder of one load; cold loads start from an empty one.
fs::path useDataFolder(const fs::path& folder) {
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    // Asked for only after the variable is set, so that the folder reflects it. The setting
    // overwrites an earlier one and stays for the rest of the process.
    return velora::AsrModels::defaultCacheDirectory(velora::AsrModelVersion::ultra);
}

// Each iteration loads into a folder of its own, cold-0, cold-1 and so on, and deletes it
// afterwards. Reusing one filled folder would turn the second load into a warm one.
void coldLoadFromHub(benchmark::State& state) {
    auto& space = workspace();
    double total = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto data = space.folder.path() / ("cold-" + std::to_string(round++));
        const auto folder = useDataFolder(data);
        state.ResumeTiming();
        auto start = Clock::now();
        auto models = velora::AsrModels::load(folder, std::nullopt, velora::AsrModelVersion::ultra);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        benchmark::DoNotOptimize(models.vocabulary.size());
        state.PauseTiming();
        // Removed with the timer paused. It also lets a repeated run, whose counter starts at 0
        // again, find its folder names unused.
        fs::remove_all(data);
        state.ResumeTiming();
    }
    record(state, "cold", total);
}

void warmLoadFromCache(benchmark::State& state) {
    auto& space = workspace();
    const auto folder = useDataFolder(space.folder.path() / "warm");
    // An untimed load fills the cache. The request count is taken after it, so the downloads of
    // this load are not held against the warm ones.
    velora::AsrModels::load(folder, std::nullopt, velora::AsrModelVersion::ultra);
    const auto requestsBefore = space.hub.requests().size();
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto models = velora::AsrModels::load(folder, std::nullopt, velora::AsrModelVersion::ultra);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        benchmark::DoNotOptimize(models.vocabulary.size());
    }
    // Any new request means the cache was not enough, and the figure would then include a
    // download, so the run is marked as failed.
    if (space.hub.requests().size() != requestsBefore) state.SkipWithError("a warm load went to the hub");
    record(state, "warm", total);
}

BENCHMARK(vocabularyArrayLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(vocabularyArrayBareJson)->Unit(benchmark::kMillisecond);
BENCHMARK(vocabularyObjectLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(vocabularyObjectBareJson)->Unit(benchmark::kMillisecond);
// A fixed count, because each iteration fetches the whole set again; the library would otherwise
// choose a number to fill its minimum time.
BENCHMARK(coldLoadFromHub)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(warmLoadFromCache)->Unit(benchmark::kMillisecond);

void printSummary() {
    auto& means = meanMilliseconds();
    auto line = [&](const char* label, const std::string& name, const std::string& reference) {
        // Skips the line when a filter left out either benchmark. The count() checks come first
        // because operator[] would insert a missing name with a mean of 0.
        if (!means.count(name) || !means.count(reference) || means[reference] <= 0) return;
        std::cout << label << ": " << formatFixed(means[name], 3) << " ms ("
                  << formatFixed(means[name] / means[reference], 2) << "x " << reference << ")\n";
    };
    std::cout << "\n";
    line("vocabulary, array layout, 8193 entries", "array", "arrayBare");
    line("vocabulary, object layout, 8193 entries", "object", "objectBare");
    line("cold load from the hub into an empty cache", "cold", "warm");
    // Printed without a ratio, as the warm load is itself the reference of the line above.
    if (means.count("warm")) std::cout << "warm load from the cache: " << formatFixed(means["warm"], 3) << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize() has taken out the library's own flags by now, so whatever is left is a mistake
    // on the command line.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
