// Model download against the local hub and against a private nginx:
// throughput next to the curl command line tool on the same address, the size
// of the blocks the body arrives in, resident memory while a large file
// streams in, bytes re-sent when a transfer is resumed after drops, and the
// time to walk a paginated listing.
#include "NginxServer.h"
#include "bench/support/BenchmarkSupport.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/download/FileDownloader.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/HFTreeLister.h"
#include "velora/shared/download/ModelRegistry.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* repo = "bench/model";
constexpr std::int64_t mebibyte = 1024 * 1024;

using benchsupport::NginxServer;
using benchsupport::processStatusKiB;
using benchsupport::ScratchFolder;
using benchsupport::seconds;
using benchsupport::writeRandomFile;

constexpr const char* scratchPrefix = "velora-download-bench";

// Restarts the peak resident size count (VmHWM) from the current size.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// How the body reached the downloader: the number of blocks and the largest.
struct BlockCount {
    std::int64_t blocks = 0;
    std::int64_t largest = 0;
};

double ourDownload(const std::string& url, const std::string& path, std::int64_t size, const fs::path& into,
                   BlockCount* blocks = nullptr) {
    platform::net::URLRequest request(url, 1800);
    // One progress report per block written.
    velora::ByteProgressHandler onProgress;
    std::int64_t previous = 0;
    if (blocks) {
        onProgress = [blocks, &previous](std::int64_t written, std::int64_t) {
            ++blocks->blocks;
            blocks->largest = std::max(blocks->largest, written - previous);
            previous = written;
        };
    }
    const auto started = Clock::now();
    velora::FileDownloader::download(request, path, size, into, onProgress, 4, 1.0,
                                     velora::DownloadConfig::defaultConfig());
    const double elapsed = seconds(Clock::now() - started);
    fs::remove(into);
    return elapsed;
}

double ourDownload(const testsupport::LocalHub& hub, const std::string& path, std::int64_t size, const fs::path& into) {
    return ourDownload(hub.resolveURL(repo, path), path, size, into);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double curlDownload(const std::string& url, const fs::path& into) {
    const std::string output = into.string();
    std::vector<char*> arguments{const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                                 const_cast<char*>(output.c_str()), const_cast<char*>(url.c_str()), nullptr};
    const auto started = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, arguments.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    const double elapsed = seconds(Clock::now() - started);
    fs::remove(into);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// Throughput against curl on the same file in the same run, alternating who
// goes first; and how far the resident size rises while a file streams in.
void BM_DownloadVersusCurl(benchmark::State& state) {
    const std::int64_t size = state.range(0) * mebibyte;
    ScratchFolder scratch(scratchPrefix);
    testsupport::LocalHub hub(scratch.path() / "hub");
    writeRandomFile(hub.filePath(repo, "model.bin"), size);
    const std::string url = hub.resolveURL(repo, "model.bin");
    const fs::path target = scratch.path() / "model.bin.partial";

    ourDownload(hub, "model.bin", size, target);  // warms the page cache and the session
    double ours = 1e9;
    double curl = 1e9;
    std::int64_t residentRise = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            if (round % 2 == 1) curl = std::min(curl, curlDownload(url, target));
            const std::int64_t before = processStatusKiB("VmRSS");
            resetPeakResident();
            ours = std::min(ours, ourDownload(hub, "model.bin", size, target));
            residentRise = std::max(residentRise, processStatusKiB("VmHWM") - before);
            if (round % 2 == 0) curl = std::min(curl, curlDownload(url, target));
        }
        state.SetIterationTime(ours);
    }
    const double megabytes = static_cast<double>(size) / mebibyte;
    state.counters["ours_MiBps"] = megabytes / ours;
    state.counters["curl_MiBps"] = curl > 0 ? megabytes / curl : 0;
    state.counters["ratio"] = curl > 0 ? curl / ours : 0;
    state.counters["rss_rise_MiB"] = static_cast<double>(residentRise) / 1024;
}
BENCHMARK(BM_DownloadVersusCurl)->Arg(64)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Throughput against curl from a real web server (nginx with a stock static
// file setup on 127.0.0.1), the same file in the same run, alternating who goes
// first; medians of several rounds. Also the mean and largest block the body
// arrived in.
void BM_NginxDownloadVersusCurl(benchmark::State& state) {
    const std::int64_t size = state.range(0) * mebibyte;
    constexpr int rounds = 9;
    ScratchFolder scratch(scratchPrefix);
    writeRandomFile(scratch.path() / "www" / "model.bin", size);
    NginxServer nginx(scratch.path() / "nginx", scratch.path() / "www");
    if (!nginx.running()) {
        state.SkipWithError(nginx.failure().c_str());
        return;
    }
    const std::string url = nginx.url("model.bin");
    const fs::path target = scratch.path() / "model.bin.partial";

    ourDownload(url, "model.bin", size, target);  // warms the page cache and the session
    std::vector<double> ours;
    std::vector<double> curl;
    BlockCount blocks;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 1) curl.push_back(curlDownload(url, target));
            ours.push_back(ourDownload(url, "model.bin", size, target, round == 0 ? &blocks : nullptr));
            if (round % 2 == 0) curl.push_back(curlDownload(url, target));
        }
        state.SetIterationTime(median(ours));
    }
    if (std::any_of(curl.begin(), curl.end(), [](double time) { return time < 0; })) {
        state.SkipWithError("curl failed");
        return;
    }
    const double megabytes = static_cast<double>(size) / mebibyte;
    state.counters["ours_MiBps"] = megabytes / median(ours);
    state.counters["curl_MiBps"] = megabytes / median(curl);
    state.counters["ratio"] = median(curl) / median(ours);
    state.counters["mean_block_KiB"] = static_cast<double>(size) / static_cast<double>(blocks.blocks) / 1024;
    state.counters["largest_block_KiB"] = static_cast<double>(blocks.largest) / 1024;
}
BENCHMARK(BM_NginxDownloadVersusCurl)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A download dropped five times: bytes the hub sent over the file's size.
void BM_ResumeAfterDrops(benchmark::State& state) {
    const std::int64_t size = 64 * mebibyte;
    ScratchFolder scratch(scratchPrefix);
    testsupport::LocalHub hub(scratch.path() / "hub");
    writeRandomFile(hub.filePath(repo, "model.bin"), size);
    const fs::path target = scratch.path() / "model.bin.partial";
    // The retry warnings of the drops would drown the figures.
    const bool mirrors = velora::AppLogger::mirrorsToConsole();
    velora::AppLogger::setMirrorsToConsole(false);
    double ratio = 0;
    for (auto _ : state) {
        hub.clearRequests();
        std::vector<testsupport::HubFault> drops;
        for (int i = 1; i <= 5; ++i) drops.push_back(testsupport::HubFault::dropAfter(size / 7 + i * 1000));
        hub.script(repo, "model.bin", drops);
        platform::net::URLRequest request(hub.resolveURL(repo, "model.bin"), 1800);
        velora::FileDownloader::download(request, "model.bin", size, target, nullptr, 6, 0.001,
                                         velora::DownloadConfig::defaultConfig());
        ratio = static_cast<double>(hub.bodyBytesSent()) / static_cast<double>(size);
        state.counters["requests"] = static_cast<double>(hub.requests().size());
        fs::remove(target);
    }
    velora::AppLogger::setMirrorsToConsole(mirrors);
    state.counters["bytes_per_file_byte"] = ratio;
}
BENCHMARK(BM_ResumeAfterDrops)->Iterations(3)->Unit(benchmark::kMillisecond);

// Walking 20 pages of 1000 entries each.
void BM_ListTwentyPages(benchmark::State& state) {
    ScratchFolder scratch(scratchPrefix);
    testsupport::LocalHub hub(scratch.path() / "hub");
    const fs::path folder = hub.filePath(repo, "");
    fs::create_directories(folder);
    for (int i = 0; i < 20000; ++i) std::ofstream(folder / ("file" + std::to_string(100000 + i) + ".bin")) << i;
    hub.setPageSize(1000);
    velora::ModelRegistry::setBaseURL(hub.baseURL());
    auto fetch = velora::HFTreeLister::fetch(velora::HFClient::session());
    auto everything = [](std::string_view, bool) { return true; };
    velora::HFTreeLister::listTree(repo, "main", "", everything, fetch);  // fills the hub's hash cache
    std::size_t files = 0;
    for (auto _ : state) {
        hub.clearRequests();
        files = velora::HFTreeLister::listTree(repo, "main", "", everything, fetch).size();
        state.counters["pages"] = static_cast<double>(hub.requests().size());
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ListTwentyPages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
