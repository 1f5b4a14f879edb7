// Stand-ins for everything around the delegate: a scheduler a test steps by
// hand (worker jobs run at once, main-thread blocks and timers when the test
// says), surfaces and sounds that record what they were asked, recorders that
// write scripted samples, a scripted notes writer and model files in the
// test's own folder.
#pragma once

#include "support/pipeline/ScriptedEngines.h"
#include "tamo/app/TamoDelegate.h"
#include "tamo/core/Library.h"
#include "tamo/core/Log.h"
#include "tamo/core/TestHome.h"
#include "tamo/models/NotesModel.h"
#include "tamo/notes/NoteTaker.h"

#include <algorithm>
#include <deque>
#include <set>
#include <sstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace tamo::testing {

// The command that runs `argv` on one core of those this process may use, as
// on a one-core machine, where Qt's own pools have a single thread. Tests
// side by side get different cores where there are several.
inline std::vector<std::string> onOneCore(std::vector<std::string> argv) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cores;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &allowed)) cores.push_back(core);
        }
    }
    const int core = cores.empty() ? 0 : cores[static_cast<std::size_t>(::getpid()) % cores.size()];
    argv.insert(argv.begin(), {"taskset", "-c", std::to_string(core)});
    return argv;
}

class ManualScheduler : public Scheduler {
public:
    void after(double seconds, std::function<void()> action) override {
        timers_.emplace(now_ + seconds, std::move(action));
    }
    void onMain(std::function<void()> block) override { main_.push_back(std::move(block)); }
    void background(std::function<void()> work) override { work(); }

    // Runs main-thread blocks until none is left.
    void run() {
        while (!main_.empty()) {
            auto block = std::move(main_.front());
            main_.pop_front();
            block();
        }
    }
    // Lets `seconds` pass, firing due timers in time order.
    void advance(double seconds) {
        const double until = now_ + seconds;
        run();
        while (!timers_.empty() && timers_.begin()->first <= until) {
            auto due = timers_.begin();
            now_ = due->first;
            auto action = std::move(due->second);
            timers_.erase(due);
            action();
            run();
        }
        now_ = until;
    }
    double now() const { return now_; }

private:
    double now_ = 0;
    std::multimap<double, std::function<void()>> timers_;
    std::deque<std::function<void()>> main_;
};

class RecordingSurfaces : public Surfaces {
public:
    void toast(const std::string& title, const std::string& caption) override { toasts.push_back(title + " / " + caption); }
    void askToTakeNotes(const std::string& app) override { prompts.push_back(app); }
    void hidePrompt() override { ++hidden; }
    void show(Sprite sprite) override { sprites.push_back(sprite); }
    bool menuOpen() const override { return open; }
    void showNotes(const std::optional<std::string>& meeting) override { notesShown.push_back(meeting.value_or("")); }
    void showWelcome() override {}
    void copyToClipboard(const std::string& text) override { clipboard = text; }
    void openSoundSettings(bool) override {}

    std::vector<std::string> toasts;
    std::vector<std::string> prompts;
    std::vector<Sprite> sprites;
    std::vector<std::string> notesShown;
    std::string clipboard;
    int hidden = 0;
    bool open = false;
};

class RecordingSound : public SoundOutput {
public:
    void play(const std::vector<float>& samples, std::uint32_t rate) override {
        for (Chime::Sound sound : Chime::all) {
            if (Chime::samples(sound) == samples && rate == Chime::sampleRate) played.push_back(std::string(Chime::name(sound)));
        }
    }
    std::vector<std::string> played;
};

// Writes its samples into the file when started; fails when told to.
class ScriptedCaptures : public Captures {
public:
    struct Side {
        std::vector<float> samples;
        std::string failure;  // thrown by start() when not empty
        // When the first sample was heard; by default the moment of start().
        std::optional<SampleFile::Clock::time_point> firstAt = std::nullopt;
    };
    Side mic{std::vector<float>(32000, 0.0f), ""};
    Side others{std::vector<float>(32000, 0.1f), ""};
    std::vector<std::string> events;  // "start others", "stop mic", ...

    std::unique_ptr<AudioCapture> microphone(LogSink) override { return std::make_unique<Recorder>(*this, "mic", mic); }
    std::unique_ptr<AudioCapture> system(LogSink) override { return std::make_unique<Recorder>(*this, "others", others); }

private:
    struct Recorder : AudioCapture {
        Recorder(ScriptedCaptures& owner, std::string name, Side side)
            : owner(owner), name(std::move(name)), side(std::move(side)) {}
        void start(std::shared_ptr<SampleFile> file) override {
            owner.events.push_back("start " + name);
            if (!side.failure.empty()) throw std::runtime_error(side.failure);
            if (!side.firstAt) {
                file->append(side.samples);
                return;
            }
            const std::chrono::duration<double> length(static_cast<double>(side.samples.size()) / SampleFile::sampleRate);
            file->append(side.samples, *side.firstAt + std::chrono::duration_cast<SampleFile::Clock::duration>(length));
        }
        void stop() override { owner.events.push_back("stop " + name); }
        ScriptedCaptures& owner;
        std::string name;
        Side side;
    };
};

class ScriptedNotesWriter : public NotesWriter {
public:
    void load(const std::filesystem::path& file) override {
        ++loads;
        if (!loadFailure.empty()) throw std::runtime_error(loadFailure);
        loaded_ = file;
    }
    void unload() override { loaded_.reset(); }
    Meeting::Notes notes(const std::string& transcript, const std::vector<std::string>& invitees,
                         const std::vector<std::string>& dictionary) override {
        transcripts.push_back(transcript);
        lastInvitees = invitees;
        lastDictionary = dictionary;
        if (during) during();
        if (!failure.empty()) throw std::runtime_error(failure);
        return result;
    }
    std::optional<std::filesystem::path> loaded() const override { return loaded_; }

    Meeting::Notes result{.title = "Roadmap", .summary = {"We planned."}, .decisions = {}, .actions = {{"Me", "Send the plan", std::nullopt}}, .names = std::nullopt};
    std::string failure;
    std::string loadFailure;
    int loads = 0;
    std::function<void()> during;  // runs while the notes are being written
    std::vector<std::string> transcripts;
    std::vector<std::string> lastInvitees;
    std::vector<std::string> lastDictionary;

private:
    std::optional<std::filesystem::path> loaded_;
};

class FolderModelFiles : public ModelFiles {
public:
    explicit FolderModelFiles(std::filesystem::path root) : root_(std::move(root)) {}
    std::optional<std::filesystem::path> installedSpeech() override {
        if (!speechInstalled) return std::nullopt;
        return root_ / "speech";
    }
    std::filesystem::path downloadSpeech(const Progress& progress) override {
        progress(0.5);
        if (!downloadFailure.empty()) throw std::runtime_error(downloadFailure);
        progress(1.0);
        speechInstalled = true;
        return root_ / "speech";
    }
    bool notesInstalled(const std::string& model) override { return installedNotes.contains(model); }
    std::filesystem::path notesFile(const std::string& model) override { return root_ / (model + ".gguf"); }
    std::filesystem::path downloadNotes(const std::string& model, const Progress& progress) override {
        progress(0.5);
        if (duringNotesDownload) duringNotesDownload();
        installedNotes.insert(model);
        return notesFile(model);
    }

    // The stand-in models are no files; a test that puts one there has it checked.
    std::optional<NotesModelCheck::Problem> notesProblem(const std::string& model) override {
        const auto file = notesFile(model);
        if (!std::filesystem::exists(file)) return std::nullopt;
        return NotesModelCheck::of(*NotesModel::fromRawValue(model), file, NoteTaker::problem);
    }

    bool speechInstalled = true;
    std::string downloadFailure;
    std::set<std::string> installedNotes{"fast", "precise"};
    std::function<void()> duringNotesDownload;

private:
    std::filesystem::path root_;
};

class FixedMicrophone : public MicrophoneAccess {
public:
    std::optional<bool> status() override { return answer; }
    std::optional<bool> answer = true;
};

// Two voices on the others' side whenever it is not silent: index 0 from 0
// to 2 s, index 1 from 2 to 4 s, each with its own print.
inline void twoVoices(ScriptedLoader& engines) {
    engines.words = [](const std::vector<float>& samples) {
        const bool heard = std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0; });
        return heard ? std::vector<velora::WordTiming>{{"hello", 0.2, 0.6}, {"there", 2.2, 2.6}}
                     : std::vector<velora::WordTiming>{};
    };
    engines.stretches = [](const std::vector<float>&) {
        return std::vector<SpeakerStretch>{{0, 0.0f, 2.0f}, {1, 2.0f, 4.0f}};
    };
    engines.offline = [](const std::vector<float>&) {
        OfflineDiarization offline;
        offline.segments = {{"A", 0.0f, 2.0f}, {"B", 2.0f, 4.0f}};
        offline.prints = {{"A", {1, 0}}, {"B", {0, 1}}};
        return offline;
    };
}

// A delegate with every stand-in, in a fresh home.
struct DelegateFixture {
    TestHome home;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingSurfaces> surfaces = std::make_shared<RecordingSurfaces>();
    std::shared_ptr<ScriptedCaptures> captures = std::make_shared<ScriptedCaptures>();
    // Set before make() to record through the sound server instead.
    std::shared_ptr<Captures> soundServer;
    std::shared_ptr<ScriptedLoader> engines = std::make_shared<ScriptedLoader>();
    std::shared_ptr<ScriptedNotesWriter> writer = std::make_shared<ScriptedNotesWriter>();
    std::shared_ptr<FolderModelFiles> models = std::make_shared<FolderModelFiles>(home.root() / "models");
    // Set before make() to use other model files than `models`.
    std::shared_ptr<ModelFiles> modelFiles;
    std::shared_ptr<FixedMicrophone> microphone = std::make_shared<FixedMicrophone>();
    std::shared_ptr<RecordingSound> sound = std::make_shared<RecordingSound>();
    std::optional<AgendaEvent> event;
    Date clock = *InternetDate::parse("2026-03-05T09:00:00Z");
    std::unique_ptr<TamoDelegate> tamo;
    // Only written into the autostart entry; a place that lasts.
    std::filesystem::path program = "/opt/Tamo/bin/tamo";

    DelegateFixture() {
        std::filesystem::create_directories(home.root() / "runtime");
        std::filesystem::permissions(home.root() / "runtime", std::filesystem::perms::owner_all);
        twoVoices(*engines);
        make();
    }

    void make() {
        TamoDelegate::Services services;
        services.scheduler = scheduler;
        services.surfaces = surfaces;
        services.captures = soundServer ? soundServer : std::shared_ptr<Captures>(captures);
        services.engines = engines;
        services.notesWriter = writer;
        services.models = modelFiles ? modelFiles : std::shared_ptr<ModelFiles>(models);
        services.microphone = microphone;
        services.sound = sound;
        services.agenda = [this](Date, Date) { return event; };
        services.now = [this] { return clock; };
        services.program = program;
        tamo = std::make_unique<TamoDelegate>(std::move(services));
    }

    // Permissions granted, speech and notes models loaded.
    void ready(bool notes = true) {
        tamo->checkPermissions();
        tamo->prepareModels();
        if (notes) tamo->prepareNotes();
        scheduler->run();
    }

    // A call recorded from start to stop (not processed yet).
    std::string record(bool process = true) {
        tamo->state().callApp = std::string("Zoom");
        tamo->startNotes();
        const std::string id = tamo->recording()->id;
        // The recording's minute and a half lets the main thread take the calendar's answer.
        scheduler->run();
        clock += std::chrono::seconds(90);
        tamo->stopNotes(process);
        return id;
    }

    std::optional<Meeting> stored(const std::string& id) {
        try {
            return Meeting::decode(readFile(*Library::folder(id) / "meeting.json"));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::vector<std::string> logLines() {
        Log::flush();
        std::vector<std::string> lines;
        std::istringstream text(readFile(Log::file()));
        for (std::string line; std::getline(text, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }
};

}  // namespace tamo::testing
