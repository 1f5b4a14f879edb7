// The headless processing mode on one hour of input, each run a fresh child
// process so that its peak resident memory is the mode's alone.
//
// processHour: the recogniser on the content-coded in-process models, the
// end-to-end diarizer on its tiny test bundle and no offline diarizer output,
// so the figures are the cost of the mode's own road (decoding the file, the
// long-audio machinery, the diarizer's features and chunking, the pipeline's
// passes, writing the files) rather than of real networks. Reference:
// decoding the same WAV file.
//
// processHourOfVoices: every model from bundles on disk through the speech
// library's real managers — the recogniser, the end-to-end diarizer (hearing
// all eight of its speakers, so the offline diarizer's speakers are used) and
// the offline diarizer with its clustering — and notes from the tiny local
// model, over an hour of two voices taking turns. Split into models,
// pipeline and notes seconds as the mode reports them.
#include "bench/support/BenchmarkSupport.h"
#include "support/parakeet/ContentCodedPipeline.h"
#include "support/speech_bundles/SpeechBundles.h"
#include "support/tiny_gguf/TinyGguf.h"
#include "tamo/cli/ProcessCommand.h"
#include "tamo/engines/AsrWords.h"
#include "tamo/engines/NemotronSpeakers.h"
#include "tamo/engines/OfflineSpeakers.h"
#include "tamo/engines/SpeechEngines.h"
#include "velora/diarizer/nemotron3/NemotronBundles.h"
#include "velora/diarizer/offline/OfflineDiarizerModels.h"
#include "velora/models/ModelNames.h"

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

std::shared_ptr<tamo::SpeakersEngine> tinyNemotron(const fs::path& folder);

class BenchLoader : public tamo::EngineLoader {
public:
    explicit BenchLoader(fs::path nemotron) : nemotron_(std::move(nemotron)) {}
    std::shared_ptr<tamo::WordsEngine> loadWords(const fs::path&) override {
        return std::make_shared<tamo::AsrWords>(velora::AsrManager::create(content_coded::config(4), models_.modelSet()));
    }
    std::shared_ptr<tamo::SpeakersEngine> loadSpeakers() override { return tinyNemotron(nemotron_); }
    std::shared_ptr<tamo::OfflineEngine> loadOffline() override { return std::make_shared<NoOffline>(); }

private:
    fs::path nemotron_;
    content_coded::Models models_;
};

std::shared_ptr<tamo::SpeakersEngine> tinyNemotron(const fs::path& folder) {
    const auto& config = velora::Nemotron3Config::fast128();
    auto models = velora::Nemotron3Models::load(config, folder, coreml::MLComputeUnits::all);
    return std::make_shared<tamo::NemotronSpeakers>(velora::Nemotron3Diarizer(config, std::move(models)));
}

// Every engine from bundles on disk, the production way but without the
// model hub: the recogniser from the speech model folder, the offline
// diarizer's four models and psi from its repository folder.
class BundleLoader : public tamo::EngineLoader {
public:
    explicit BundleLoader(fs::path folder) : folder_(std::move(folder)) {}
    std::shared_ptr<tamo::WordsEngine> loadWords(const fs::path& asrDirectory) override {
        return tamo::SpeechEngines().loadWords(asrDirectory);
    }
    std::shared_ptr<tamo::SpeakersEngine> loadSpeakers() override { return tinyNemotron(folder_ / "nemotron"); }
    std::shared_ptr<tamo::OfflineEngine> loadOffline() override {
        namespace names = velora::ModelNames::OfflineDiarizer;
        const fs::path repository = folder_ / "offline";
        auto load = [&](std::string_view file) {
            return coreml::MLModel::load(repository / file, coreml::MLModelConfiguration());
        };
        velora::OfflineDiarizerModels models;
        models.segmentationModel = load(names::segmentationFile);
        models.fbankModel = load(names::fbankFile);
        models.embeddingModel = load(names::embeddingFile);
        models.pldaRhoModel = load(names::pldaRhoFile);
        models.pldaPsi = velora::OfflineDiarizerModels::loadPLDAPsi(repository);
        auto manager = std::make_shared<velora::OfflineDiarizerManager>(velora::OfflineDiarizerConfig::defaultConfig());
        manager->initialize(std::move(models));
        return std::make_shared<tamo::OfflineSpeakers>(std::move(manager));
    }

private:
    fs::path folder_;
};

// The child: one run of the mode over <folder>/call.wav; prints its log and peak memory.
int runChild(const std::string& mode, const fs::path& folder) {
    tamo::ProcessCommand::Services services;
    std::vector<std::string> arguments{(folder / "call.wav").string(), "--out", (folder / "out").string()};
    if (mode == "voices") {
        services.speechModel = [&] { return std::optional(folder / "speech"); };
        services.notesModel = [&](const std::string&) { return std::optional(folder / "fast.gguf"); };
        services.engines = [&] { return std::make_shared<BundleLoader>(folder); };
    } else {
        services.speechModel = [&] { return std::optional(folder); };
        services.notesModel = [](const std::string&) { return std::optional<fs::path>(); };
        services.engines = [&] { return std::make_shared<BenchLoader>(folder / "nemotron"); };
        arguments.insert(arguments.end(), {"--notes", "none"});
    }
    std::ostringstream log;
    const int status = tamo::ProcessCommand::process(arguments, services, log);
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

// Two voices taking turns, two seconds each with a one-second pause, at the
// recorder's rate; the models' bundles and the notes model beside them.
struct HourOfVoices {
    benchsupport::ScratchFolder folder{"tamo-process-voices-bench"};
    HourOfVoices() {
        namespace bundles = testsupport::speech_bundles;
        std::vector<bundles::Stretch> turns;
        for (double start = 1; start + 2 <= hourSeconds; start += 3)
            turns.push_back({int(start) % 2 ? bundles::voiceA : bundles::voiceB, start, start + 2});
        bundles::writeStereoWav(folder.path() / "call.wav", bundles::recording(turns, hourSeconds, 16000), 16000);
        bundles::writeRecogniser(folder.path() / "speech");
        bundles::writeOfflineDiarizer(folder.path() / "offline");
        const auto& config = velora::Nemotron3Config::fast128();
        velora::nemotron_test::writeTinyModel(folder.path() / "nemotron", config, 8);
        velora::nemotron_test::writeSilenceEmbedding(folder.path() / "nemotron");
        testsupport::TinyModel notes;
        notes.script = {"{\"title\":\"Hour\",", "\"summary\":[],", "\"decisions\":[],", "\"actions\":[],", "\"names\":[]}"};
        testsupport::writeTinyGguf(folder.path() / "fast.gguf", notes);
    }
};

const HourOfVoices& hourOfVoices() {
    static const HourOfVoices value;
    return value;
}

std::string childOutput(const std::string& mode, const fs::path& folder) {
    int pipes[2];
    if (::pipe(pipes) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipes[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string child = "--child";
    std::string which = mode;
    std::string where = folder.string();
    char* argv[] = {self.data(), child.data(), which.data(), where.data(), nullptr};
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
        const std::string output = childOutput("hour", input.folder.path());
        state.counters["models_s"] = figure(output, "models: ([0-9.]+) s");
        state.counters["pipeline_s"] = figure(output, "pipeline: ([0-9.]+) s");
        state.counters["peak_MiB"] = figure(output, "peak_kib ([0-9]+)") / 1024;
    }
}

void processHourOfVoices(benchmark::State& state) {
    const auto& input = hourOfVoices();
    for (auto _ : state) {
        const std::string output = childOutput("voices", input.folder.path());
        state.counters["models_s"] = figure(output, "models: ([0-9.]+) s");
        state.counters["pipeline_s"] = figure(output, "pipeline: ([0-9.]+) s");
        state.counters["voices"] = figure(output, "pipeline: .*, ([0-9]+) voices");
        state.counters["notes_s"] = figure(output, "notes: ([0-9.]+) s");
        state.counters["notes_load_s"] = figure(output, "notes: [0-9.]+ s \\(load ([0-9.]+) s\\)");
        state.counters["peak_MiB"] = figure(output, "peak_kib ([0-9]+)") / 1024;
    }
}

void decodeHourReference(benchmark::State& state) {
    const auto& input = hour();
    for (auto _ : state) benchmark::DoNotOptimize(tamo::ProcessCommand::readAudioFile(input.folder.path() / "call.wav"));
}

BENCHMARK(processHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(decodeHourReference)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(processHourOfVoices)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return runChild(argv[2], argv[3]);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "processHour", "decodeHourReference");
    return 0;
}
