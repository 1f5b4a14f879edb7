// What the benchmark programs share: a reporter that keeps every run's figures
// for the summary printed after the runs, a scratch folder, test data written
// block by block, and the process's own memory figures, with one call's
// peak memory.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace benchsupport {

// Prints runs as the console reporter does and keeps, per benchmark, its time
// per iteration (the median of repetitions, where there are some) and its
// counters. Each run is kept under its full name ("BM_x/1024") and under its
// function's name ("BM_x", the last variant run), so variants never overwrite
// one another.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median") continue;
            for (const std::string& name : {run.run_name.str(), run.run_name.function_name}) {
                nanoseconds_[name] = run.GetAdjustedRealTime();
                for (const auto& [counter, value] : run.counters) counters_[name][counter] = value.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool has(const std::string& name) const { return nanoseconds_.count(name) > 0; }
    // Time per iteration in the benchmark's display unit; 0 when it did not run.
    double time(const std::string& name) const {
        const auto found = nanoseconds_.find(name);
        return found == nanoseconds_.end() ? 0 : found->second;
    }
    // A counter's value; 0 when the benchmark or the counter is missing.
    double counter(const std::string& name, const std::string& counter) const {
        const auto run = counters_.find(name);
        if (run == counters_.end()) return 0;
        const auto found = run->second.find(counter);
        return found == run->second.end() ? 0 : found->second;
    }
    // time(name) / time(reference); 0 when either did not run.
    double ratio(const std::string& name, const std::string& reference) const {
        const double denominator = time(reference);
        return has(name) && denominator > 0 ? time(name) / denominator : 0;
    }

private:
    std::map<std::string, double> nanoseconds_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

// The usual benchmark main up to the summary: false when the command line
// holds an argument the library does not know.
inline bool runBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

// Prints "name / reference: <ratio>x<suffix>" when both ran.
inline void printRatio(const FigureReporter& figures, const std::string& name, const std::string& reference,
                       std::string_view suffix = "") {
    const double ratio = figures.ratio(name, reference);
    if (ratio > 0) std::cout << name << " / " << reference << ": " << ratio << "x" << suffix << "\n";
}

// A fresh folder under the system's temporary directory, removed with its contents.
class ScratchFolder {
public:
    // Named "<prefix>-<pid>-XXXXXX": a run that was killed leaves its folder
    // behind, and the next run knows it by the pid as one to remove (see
    // tamo::testing::removeFoldersOfEndedRuns).
    explicit ScratchFolder(std::string prefix) {
        while (prefix.ends_with('-')) prefix.pop_back();
        const std::string name = prefix + "-" + std::to_string(::getpid()) + "-XXXXXX";
        std::string pattern = (std::filesystem::temp_directory_path() / name).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `size` pseudo-random bytes (the same for every run) one MiB at a
// time, so even a large file never sits in memory.
inline void writeRandomFile(const std::filesystem::path& path, std::int64_t size) {
    constexpr std::int64_t mebibyte = std::int64_t{1} << 20;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 generator(42);
    std::vector<std::uint64_t> block(mebibyte / sizeof(std::uint64_t));
    for (std::int64_t written = 0; written < size; written += mebibyte) {
        for (auto& word : block) word = generator();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::int64_t>(mebibyte, size - written)));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A field of /proc/self/status in KiB ("VmRSS" now, "VmHWM" at the peak); -1 when missing.
inline std::int64_t processStatusKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    }
    return -1;
}

// `unit` repeated until the text holds at least `bytes` bytes.
inline std::string repeatedToSize(std::string_view unit, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes) text += unit;
    return text;
}

// Runs `read` as each iteration with the process's peak memory measured from
// a fresh start: freed memory handed back first, the kernel's high-water mark
// reset to what is resident now. "peak_MiB" is the most the process held
// during the call beyond what it held before; "failed" is 1 when the call
// threw instead of answering (what it said goes to the error output).
template <typename Read>
void measurePeakOnce(benchmark::State& state, Read&& read) {
    for (auto _ : state) {
        state.PauseTiming();
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::int64_t before = processStatusKiB("VmRSS");
        state.ResumeTiming();
        bool failed = false;
        try {
            benchmark::DoNotOptimize(read());
        } catch (const std::exception& error) {
            failed = true;
            std::cerr << "failed: " << error.what() << "\n";
        }
        state.PauseTiming();
        state.counters["failed"] = failed ? 1 : 0;
        const std::int64_t peak = processStatusKiB("VmHWM");
        state.counters["peak_MiB"] = static_cast<double>(peak - before) / 1024.0;
        state.ResumeTiming();
    }
}

// Pages this process has touched for the first time so far (minor faults):
// the difference across a step is the fresh memory that step paid for, 256
// pages to a MiB, whatever allocator handed it out.
inline std::int64_t freshPages() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

inline double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace benchsupport
