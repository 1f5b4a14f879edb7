// The headless processing mode on one hour of speech: the recogniser on the
// content-coded in-process models, the end-to-end diarizer on its tiny test
// bundle and no offline diarizer output, so the figures are the cost of the
// mode's own road (decoding the file, the long-audio machinery, the diarizer's
// features and chunking, the pipeline's passes, writing the files) rather
// than of real networks. Each run is a fresh child process, so its peak
// resident memory is the mode's alone. Reference: decoding the same WAV file.
#include "bench/support/BenchmarkSupport.h"
#include "support/parakeet/ContentCodedPipeline.h"
#include "tamo/cli/ProcessCommand.h"
#include "tamo/engines/AsrWords.h"
#include "tamo/engines/NemotronSpeakers.h"
#include "velora/diarizer/nemotron3/NemotronBundles.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <regex>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace content_coded = velora::content_coded;

constexpr double hourSeconds = 3600;

class NoOffline : public tamo::OfflineEngine {
public:
    tamo::OfflineDiarization diarize(const std::vector<float>&) override { return {}; }
};

class BenchLoader : public tamo::EngineLoader {
public:
    explicit BenchLoader(fs::path nemotron) : nemotron_(std::move(nemotron)) {}
    std::shared_ptr<tamo::WordsEngine> loadWords(const fs::path&) override {
        return std::make_shared<tamo::AsrWords>(velora::AsrManager::create(content_coded::config(4), models_.modelSet()));
    }
    std::shared_ptr<tamo::SpeakersEngine> loadSpeakers() override {
        const auto& config = velora::Nemotron3Config::fast128();
        auto models = velora::Nemotron3Models::load(config, nemotron_, coreml::MLComputeUnits::all);
        return std::make_shared<tamo::NemotronSpeakers>(velora::Nemotron3Diarizer(config, std::move(models)));
    }
    std::shared_ptr<tamo::OfflineEngine> loadOffline() override { return std::make_shared<NoOffline>(); }

private:
    fs::path nemotron_;
    content_coded::Models models_;
};

// The child: one run of the mode over <folder>/call.wav; prints its log and peak memory.
int runChild(const fs::path& folder) {
    tamo::ProcessCommand::Services services;
    services.speechModel = [&] { return std::optional(folder); };
    services.notesModel = [](const std::string&) { return std::optional<fs::path>(); };
    services.engines = [&] { return std::make_shared<BenchLoader>(folder / "nemotron"); };
    std::ostringstream log;
    const int status = tamo::ProcessCommand::process(
        {(folder / "call.wav").string(), "--notes", "none", "--out", (folder / "out").string()}, services, log);
    std::cout << log.str() << "peak_kib " << benchsupport::processStatusKiB("VmHWM") << "\n";
    return status;
}

struct Hour {
    benchsupport::ScratchFolder folder{"tamo-process-bench"};
    Hour() {
        const auto speech = content_coded::makeScriptedSpeech(static_cast<int64_t>(hourSeconds * 16000), 7);
        content_coded::writeWav(folder.path() / "call.wav", speech.samples);
        const auto& config = velora::Nemotron3Config::fast128();
        velora::nemotron_test::writeTinyModel(folder.path() / "nemotron", config);
        velora::nemotron_test::writeSilenceEmbedding(folder.path() / "nemotron");
    }
};

const Hour& hour() {
    static const Hour value;
    return value;
}

std::string childOutput(const fs::path& folder) {
    int pipes[2];
    if (::pipe(pipes) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipes[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string child = "--child";
    std::string where = folder.string();
    char* argv[] = {self.data(), child.data(), where.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipes[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipes[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the run failed:\n" + output);
    return output;
}

double figure(const std::string& output, const char* pattern) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(pattern))) return -1;
    return std::stod(match[1].str());
}

void processHour(benchmark::State& state) {
    const auto& input = hour();
    for (auto _ : state) {
        const std::string output = childOutput(input.folder.path());
        state.counters["models_s"] = figure(output, "models: ([0-9.]+) s");
        state.counters["pipeline_s"] = figure(output, "pipeline: ([0-9.]+) s");
        state.counters["peak_MiB"] = figure(output, "peak_kib ([0-9]+)") / 1024;
    }
}

void decodeHourReference(benchmark::State& state) {
    const auto& input = hour();
    for (auto _ : state) benchmark::DoNotOptimize(tamo::ProcessCommand::readAudioFile(input.folder.path() / "call.wav"));
}

BENCHMARK(processHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(decodeHourReference)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return runChild(argv[2]);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "processHour", "decodeHourReference");
    return 0;
}
