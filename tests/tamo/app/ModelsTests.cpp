#include "AppTestSupport.h"

#include "support/speech_bundles/SpeechBundles.h"
#include "support/tiny_gguf/TinyGguf.h"
#include "tamo/engines/SpeechEngines.h"
#include "tamo/core/Settings.h"
#include "tamo/shell/StatusLine.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace {

using namespace tamo;
using namespace tamo::testing;
namespace fs = std::filesystem;

TEST(Permissions, MicrophoneSystemAudioAndReadiness) {
    struct Case {
        std::optional<bool> microphone;
        std::optional<bool> systemAudio;
        bool modelReady;
        bool ready;
    };
    const std::vector<Case> cases{
        {true, true, true, true},     {std::nullopt, true, true, false}, {true, std::nullopt, true, false},
        {false, true, true, false},   {true, false, true, false},        {true, true, false, false},
    };
    for (const Case& c : cases) {
        DelegateFixture f;
        f.microphone->answer = c.microphone;
        if (c.systemAudio) Settings().setBoolean(SettingsKey::systemAudio, *c.systemAudio);
        f.models->speechInstalled = c.modelReady;
        f.models->downloadFailure = "offline";
        f.tamo->checkPermissions();
        f.tamo->prepareModels();
        f.scheduler->run();
        EXPECT_EQ(f.tamo->state().microphone.get(), c.microphone);
        EXPECT_EQ(f.tamo->state().systemAudio.get(), c.systemAudio);
        EXPECT_EQ(f.tamo->state().ready(), c.ready);
    }
}

TEST(SpeechModels, InstalledGoStraightToReadyAndDrainTheQueue) {
    DelegateFixture f;
    f.tamo->checkPermissions();
    const std::string id = f.record();
    std::vector<std::optional<double>> shares;
    auto token = f.tamo->state().objectWillChange.subscribe([&] { shares.push_back(f.tamo->state().modelShare); });
    f.tamo->prepareModels();
    f.scheduler->run();
    f.tamo->state().objectWillChange.unsubscribe(token);
    EXPECT_TRUE(f.tamo->state().modelReady.get());
    EXPECT_FALSE(f.tamo->state().modelShare.get());
    for (const auto& share : shares) EXPECT_FALSE(share);
    EXPECT_EQ(f.engines->asrDirectory(), f.home.root() / "models" / "speech");
    EXPECT_TRUE(f.tamo->queue().empty());
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::ready);
    bool logged = false;
    for (const auto& line : f.logLines()) logged = logged || line.starts_with("models ready_ms=");
    EXPECT_TRUE(logged);
}

TEST(SpeechModels, AFailedDownloadCanBeRetried) {
    DelegateFixture f;
    f.models->speechInstalled = false;
    f.models->downloadFailure = "HTTP 404";
    f.tamo->prepareModels();
    f.scheduler->run();
    EXPECT_FALSE(f.tamo->state().modelShare.get());
    EXPECT_TRUE(f.tamo->state().modelFailed.get());
    EXPECT_FALSE(f.tamo->state().modelReady.get());
    EXPECT_EQ(f.logLines().back(), "models failed=HTTP 404");

    f.models->downloadFailure.clear();
    f.tamo->wireState();
    f.tamo->state().retryModel();
    EXPECT_FALSE(f.tamo->state().modelFailed.get());
    f.scheduler->run();
    EXPECT_TRUE(f.tamo->state().modelReady.get());

    DelegateFixture broken;
    broken.engines->failingLoads = {"speakers"};
    broken.tamo->prepareModels();
    broken.scheduler->run();
    EXPECT_TRUE(broken.tamo->state().modelFailed.get());
    EXPECT_EQ(broken.logLines().back(), "models failed=cannot load speakers");
}

// A path a variable names is used as it is: when nothing is there the user
// is told which variable names which path, and nothing is fetched, neither
// into the application's own folder nor to that path.
TEST(SpeechModels, AMissingPathAVariableNamesIsSaidAndNothingIsFetched) {
    DelegateFixture f;
    velora::testing::ScopedEnvironment environment;
    const fs::path speech = f.home.root() / "named" / "speech";
    const fs::path notes = f.home.root() / "named" / "fast.gguf";
    environment.clearHubVariables()
        .set("REGISTRY_URL", "http://127.0.0.1:9")  // a fetch would fail at once
        .set("TAMO_SPEECH_MODEL", speech.string())
        .set("TAMO_NOTES_MODEL_FAST", notes.string());
    f.modelFiles = std::make_shared<InstalledModelFiles>();
    f.make();
    f.tamo->prepareModels();
    f.tamo->prepareNotes();
    f.scheduler->run();
    const TamoState& state = f.tamo->state();
    const std::string speechProblem = "no speech model installed: TAMO_SPEECH_MODEL names " + speech.string() +
                                      ", which is not a folder. Point it at the folder holding the speech model's files";
    EXPECT_TRUE(state.modelFailed.get());
    EXPECT_EQ(state.modelProblem.get(), speechProblem);
    EXPECT_EQ(shell::StatusLine::text(state, f.clock), "N" + speechProblem.substr(1)) << "an entry starts with a capital";
    EXPECT_EQ(state.modelShare.get(), std::nullopt);
    EXPECT_TRUE(state.notesFailed.get());
    EXPECT_EQ(state.notesProblem.get(), "notes model fast not installed: TAMO_NOTES_MODEL_FAST names " + notes.string() +
                                            ", where there is no file");
    EXPECT_EQ(state.notesProblemBrief.get(), "fast.gguf (TAMO_NOTES_MODEL_FAST) is not there");
    EXPECT_FALSE(fs::exists(f.home.data() / "Tamo" / "Models"));
    EXPECT_FALSE(fs::exists(f.home.root() / "named"));

    // An empty folder there: the parts it lacks are named, not a file as damaged.
    fs::create_directories(speech);
    f.engines->failingLoads = {"speakers"};
    f.tamo->prepareModels();
    f.scheduler->run();
    EXPECT_TRUE(state.modelFailed.get());
    EXPECT_EQ(state.modelProblem.get(),
              "the speech model in " + speech.string() +
                  " (from TAMO_SPEECH_MODEL) is incomplete: Decoder.mlmodelc, Encoder.mlmodelc, JointDecisionv3.mlmodelc, "
                  "Preprocessor.mlmodelc and parakeet_vocab.json are missing; point TAMO_SPEECH_MODEL at a complete copy");
    EXPECT_FALSE(fs::exists(f.home.data() / "Tamo" / "Models"));

    // With the parts there but not the model set's files in them, a failed
    // load is said as the headless mode says it: the folder is damaged.
    for (const char* part : {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc", "Preprocessor.mlmodelc"})
        fs::create_directories(speech / part);
    writeFile(speech / "parakeet_vocab.json", "[]");
    f.tamo->prepareModels();
    f.scheduler->run();
    const std::string damaged = "the speech model in " + speech.string() +
                                " (from TAMO_SPEECH_MODEL) is damaged: Decoder.mlmodelc/analytics/coremldata.bin does "
                                "not hold the model set's content (cannot load speakers); point TAMO_SPEECH_MODEL at a "
                                "complete copy";
    EXPECT_EQ(state.modelProblem.get(), damaged);
    EXPECT_EQ(f.logLines().back(), "models failed=" + damaged);
    EXPECT_FALSE(fs::exists(f.home.data() / "Tamo" / "Models"));
}

// Loads the recogniser from its folder as the application does, the rest
// scripted: a damaged file fails the load with the speech library's words.
class RecogniserFromFolder : public ScriptedLoader {
public:
    std::shared_ptr<WordsEngine> loadWords(const fs::path& directory) override {
        SpeechEngines().loadWords(directory);
        return ScriptedLoader::loadWords(directory);
    }
};

// The folder a variable names holds every file, one of them cut short: the
// tray says what `tamo --process` says (the variable, the folder and the
// file the load stopped at), offers to try again, and fetches nothing.
TEST(SpeechModels, AFileCutShortInTheNamedFolderIsSaidAsTheHeadlessModeSaysIt) {
    DelegateFixture f;
    velora::testing::ScopedEnvironment environment;
    const fs::path speech = f.home.root() / "named" / "speech";
    testsupport::speech_bundles::writeRecogniser(speech);
    const fs::path cut = speech / "Encoder.mlmodelc" / "model.mil";
    const auto cutSize = fs::file_size(cut) / 2;
    fs::resize_file(cut, cutSize);
    environment.clearHubVariables()
        .set("REGISTRY_URL", "http://127.0.0.1:9")  // a fetch would fail at once
        .set("TAMO_SPEECH_MODEL", speech.string());
    f.engines = std::make_shared<RecogniserFromFolder>();
    twoVoices(*f.engines);
    f.modelFiles = std::make_shared<InstalledModelFiles>();
    f.make();
    f.tamo->wireState();
    std::vector<std::optional<double>> shares;
    auto token = f.tamo->state().objectWillChange.subscribe([&] { shares.push_back(f.tamo->state().modelShare); });
    for (const bool retried : {false, true}) {
        SCOPED_TRACE(retried ? "tried again" : "at launch");
        if (retried) f.tamo->state().retryModel();
        else f.tamo->prepareModels();
        f.scheduler->run();
        const TamoState& state = f.tamo->state();
        ASSERT_TRUE(state.modelFailed.get());
        const std::string problem = state.modelProblem.get().value_or("");
        const std::string head = "the speech model in " + speech.string() +
                                 " (from TAMO_SPEECH_MODEL) is damaged: Encoder.mlmodelc/model.mil does not hold the "
                                 "model set's content (";
        EXPECT_TRUE(problem.starts_with(head)) << problem;
        EXPECT_TRUE(problem.ends_with("); point TAMO_SPEECH_MODEL at a complete copy")) << problem;
        EXPECT_EQ(f.logLines().back(), "models failed=" + problem);
        EXPECT_EQ(shell::StatusLine::text(state, f.clock), "T" + problem.substr(1));
        for (const auto& share : shares) EXPECT_FALSE(share) << "nothing is fetched";
        EXPECT_FALSE(fs::exists(f.home.data() / "Tamo" / "Models"));
    }
    f.tamo->state().objectWillChange.unsubscribe(token);
    EXPECT_EQ(fs::file_size(cut), cutSize) << "the user's folder is left as it is";
}

TEST(SpeechModels, ACallWaitsForTheModelsAndFailsWhenTheUserRetriesWithoutThem) {
    DelegateFixture f;
    f.models->speechInstalled = false;
    f.models->downloadFailure = "Could not connect to the server.";
    f.tamo->wireState();
    f.tamo->checkPermissions();
    f.tamo->prepareModels();
    f.scheduler->run();
    ASSERT_TRUE(f.tamo->state().modelFailed.get());

    // Recording needs no models: the call is kept and waits, visibly.
    const std::string id = f.record();
    f.scheduler->run();
    const fs::path folder = *Library::folder(id);
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::processing);
    EXPECT_EQ(f.tamo->state().processingStep.get(), std::optional<std::string>("Waiting for the voice models"));
    EXPECT_EQ(f.tamo->queue(), std::deque<std::string>{id});

    // "Try Again" with the models still out of reach: the call fails, saying why.
    struct Retry {
        const char* name;
        std::function<void()> press;
    };
    for (const Retry& retry : std::vector<Retry>{{"models", [&] { f.tamo->state().retryModel(); }},
                                                 {"meeting", [&] { f.tamo->state().retryMeeting(id); }}}) {
        f.surfaces->toasts.clear();
        retry.press();
        f.scheduler->run();
        const auto meeting = f.stored(id);
        EXPECT_EQ(meeting->status, Meeting::Status::failed) << retry.name;
        EXPECT_EQ(meeting->failure, std::optional<std::string>("Could not connect to the server.")) << retry.name;
        EXPECT_TRUE(fs::exists(folder / "mic.pcm")) << retry.name;
        EXPECT_TRUE(fs::exists(folder / "others.pcm")) << retry.name;
        EXPECT_TRUE(f.tamo->queue().empty()) << retry.name;
        EXPECT_FALSE(f.tamo->state().processingStep.get()) << retry.name;
        EXPECT_EQ(f.surfaces->toasts, std::vector<std::string>{"NO NOTES / Kept on disk. Try again from the notes"})
            << retry.name;
        EXPECT_EQ(f.logLines().back(), "notes failed=Could not connect to the server.") << retry.name;
    }

    // The models can be had again: the retried call is processed.
    f.models->downloadFailure.clear();
    f.tamo->state().retryMeeting(id);
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::processing);
    f.scheduler->run();
    EXPECT_TRUE(f.tamo->state().modelReady.get());
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::ready);
}

TEST(SpeechModels, ACallRecordedWhileTheyDownloadIsProcessedWhenTheyArrive) {
    DelegateFixture f;
    f.tamo->checkPermissions();
    f.models->speechInstalled = false;
    const std::string id = f.record();
    EXPECT_EQ(f.tamo->state().processingStep.get(), std::optional<std::string>("Waiting for the voice models"));
    // No failure while they are on their way: only a missing model the user retried fails a call.
    f.tamo->prepareModels();
    f.scheduler->run();
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::ready);
    EXPECT_FALSE(f.tamo->state().processingStep.get());
}

TEST(NotesModel, LoadsTheChosenModel) {
    DelegateFixture f;
    f.tamo->state().notesModel = std::string("precise");
    f.tamo->prepareNotes();
    EXPECT_FALSE(f.tamo->state().notesReady.get());
    f.scheduler->run();
    EXPECT_TRUE(f.tamo->state().notesReady.get());
    EXPECT_EQ(f.writer->loaded(), f.home.root() / "models" / "precise.gguf");
    EXPECT_EQ(f.logLines().back(), "notes model ready=precise");

    f.writer->loadFailure = "Notes model does not load";
    f.tamo->prepareNotes();
    f.scheduler->run();
    EXPECT_FALSE(f.tamo->state().notesReady.get());
    EXPECT_TRUE(f.tamo->state().notesFailed.get());
    EXPECT_EQ(f.logLines().back(), "notes model failed=Notes model does not load");
}

TEST(NotesModel, AChoiceChangedDuringTheDownloadIsNotLoaded) {
    DelegateFixture f;
    f.models->installedNotes = {"precise"};
    f.tamo->wireState();
    // While "fast" downloads the user picks "precise" (which is installed).
    f.models->duringNotesDownload = [&] {
        f.scheduler->onMain([&] {
            f.tamo->state().notesModel = std::string("precise");
            f.tamo->state().notesModelChanged();
        });
    };
    f.tamo->prepareNotes();
    f.scheduler->run();
    EXPECT_EQ(f.writer->loaded(), f.home.root() / "models" / "precise.gguf");
    EXPECT_TRUE(f.tamo->state().notesReady.get());
    EXPECT_FALSE(f.tamo->state().notesShare.get());
    for (const auto& line : f.logLines()) EXPECT_NE(line, "notes model ready=fast");
}

// A notes model file that is there but does not load: the status line and
// the toast after the call say that notes cannot be written and why, naming
// the file and the variable; the call is still transcribed and stays without
// notes, and a good file put in its place is taken up, so Write Notes follows.
TEST(NotesModel, ADamagedFileIsToldAndAGoodOneIsTakenUp) {
    DelegateFixture f;
    velora::testing::ScopedEnvironment environment;
    const auto file = f.home.root() / "models" / "fast.gguf";
    environment.set("TAMO_NOTES_MODEL_FAST", file.string());
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, std::string("\x7f\x13random bytes, no model\x00\x01", 27));
    const std::string brief = "fast.gguf (TAMO_NOTES_MODEL_FAST) does not load";

    f.ready();
    TamoState& state = f.tamo->state();
    EXPECT_FALSE(state.notesReady.get());
    EXPECT_TRUE(state.notesFailed.get());
    EXPECT_EQ(state.notesProblemBrief.get(), std::optional<std::string>(brief));
    ASSERT_TRUE(state.notesProblem.get());
    EXPECT_EQ(*state.notesProblem.get(), "notes model fast is damaged: TAMO_NOTES_MODEL_FAST names " + file.string() +
                                             ", which does not load (the file is not a GGUF model); point "
                                             "TAMO_NOTES_MODEL_FAST at a good GGUF file");
    EXPECT_EQ(f.writer->loaded(), std::nullopt);
    EXPECT_EQ(shell::StatusLine::text(state, f.clock), "Notes can't be written: " + brief);

    const std::string id = f.record();
    f.scheduler->run();
    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    EXPECT_TRUE(meeting->lacksNotes());
    // The meeting keeps why, for its view once the problem is gone.
    EXPECT_EQ(meeting->failure, state.notesProblem.get());
    ASSERT_FALSE(f.surfaces->toasts.empty());
    EXPECT_EQ(f.surfaces->toasts.back(), "NO NOTES / Transcript only: " + brief);

    // Looked at again while still damaged: nothing changes.
    f.tamo->recheckNotes();
    f.scheduler->run();
    EXPECT_EQ(state.notesProblemBrief.get(), std::optional<std::string>(brief));

    testsupport::TinyModel good;
    good.script = {"{\"title\":\"T\",\"summary\":[],\"decisions\":[],\"actions\":[],\"names\":[]}"};
    testsupport::writeTinyGguf(file, good);
    f.tamo->recheckNotes();
    f.scheduler->run();
    EXPECT_TRUE(state.notesReady.get());
    EXPECT_FALSE(state.notesProblem.get());
    state.callApp = std::nullopt;  // the call is over
    EXPECT_EQ(shell::StatusLine::text(state, f.clock), "Ready for your next call");
    f.tamo->writeNotes(id);
    f.scheduler->run();
    EXPECT_TRUE(f.stored(id)->notes);
    EXPECT_FALSE(f.stored(id)->failure);
}

// A file whose header reads but that does not load is said the same way; the
// next looks do not load that same file again, a changed one is tried.
TEST(NotesModel, AFileThatDoesNotLoadIsNotLoadedAgainUntilItChanges) {
    DelegateFixture f;
    const auto file = f.home.root() / "models" / "fast.gguf";
    std::filesystem::create_directories(file.parent_path());
    testsupport::TinyModel good;
    good.script = {"{\"title\":\"T\",\"summary\":[],\"decisions\":[],\"actions\":[],\"names\":[]}"};
    testsupport::writeTinyGguf(file, good);
    f.writer->loadFailure = "Can't load the notes model " + file.string() + ": unknown model architecture";
    f.ready();
    TamoState& state = f.tamo->state();
    EXPECT_EQ(state.notesProblem.get(), std::optional<std::string>(f.writer->loadFailure));
    EXPECT_EQ(state.notesProblemBrief.get(), std::optional<std::string>("fast.gguf (TAMO_NOTES_MODEL_FAST) does not load"));
    EXPECT_EQ(f.writer->loads, 1);
    f.tamo->recheckNotes();
    f.scheduler->run();
    EXPECT_EQ(f.writer->loads, 1);

    f.writer->loadFailure.clear();
    good.script = {"{\"title\":\"Other\",\"summary\":[],\"decisions\":[],\"actions\":[],\"names\":[]}"};
    testsupport::writeTinyGguf(file, good);
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    f.tamo->recheckNotes();
    f.scheduler->run();
    EXPECT_EQ(f.writer->loads, 2);
    EXPECT_TRUE(state.notesReady.get());
    EXPECT_FALSE(state.notesProblem.get());
}

}  // namespace
