/*
 * Drives the delegate through a recording's life, from a detected call to the stored meeting, and
 * checks what comes out at the far end. A test builds a DelegateFixture, sets fields of the shared
 * state, calls the delegate, then reads what the fixture's recorders, sounds, surfaces, log and
 * library have collected. Queued answers and timed work move only when the test calls run or
 * advance on the scheduler, so a check placed before such a call sees the state with the answer
 * still pending. Many checks compare whole lists, so an extra sound, toast or prompt fails them as
 * surely as a missing one.
 */
#include "AppTestSupport.h"

#include "tamo/core/ApplicationSupport.h"
#include "tamo/core/Library.h"
#include "tamo/core/Log.h"
#include "tamo/shell/StatusLine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace tamo;
using namespace tamo::testing;
using Phase = TamoState::Phase;
using Start = TamoState::Start;

int recordingModeOf(const std::filesystem::path& path) {
    // Zeroed first, so a path that stat cannot read gives mode 0, which matches neither 0700 nor
    // 0600 and fails the caller's check.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type bits, so a folder and a plain file can both be compared with
    // bare permission bits.
    return static_cast<int>(info.st_mode & 0777);
}

TEST(CallStarted, ByStartModeMicrophoneAndCalendar) {
    struct Case {
        const char* name;
        Start start;
        // Three-valued: empty means the question has not been answered yet, false that it was
        // refused. Both keep the prompt and the recording away.
        std::optional<bool> microphone;
        bool event;
        bool prompted;
        bool recording;
        std::vector<std::string> sounds;
    };
    // The calendar rows show the fallback: with an event the notes start unasked and play "start",
    // while without one the same mode ends in the prompt and "select". The refused row has an
    // event too, to show that an event does not make up for a missing microphone.
    const std::vector<Case> cases{
        {"ask", Start::ask, true, false, true, false, {"select"}},
        {"ask without microphone answer", Start::ask, std::nullopt, false, false, false, {}},
        {"ask with microphone refused", Start::ask, false, true, false, false, {}},
        {"calendar with an event", Start::calendar, true, true, false, true, {"start"}},
        {"calendar without an event asks", Start::calendar, true, false, true, false, {"select"}},
        {"never", Start::never, true, true, false, false, {}},
    };
    for (const Case& c : cases) {
        DelegateFixture f;
        f.tamo->state().start = c.start;
        f.tamo->state().microphone = c.microphone;
        // Set before the call starts, because the event is what the calendar look-up will find.
        if (c.event) f.event = AgendaEvent{"Weekly design sync", {"Lena Hartl"}};
        f.tamo->callStarted({"Zoom", "zoom"});
        // In calendar mode nothing is decided until the look-up's answer is taken from the queue,
        // so the checks below have to wait for this.
        f.scheduler->run();
        // The application is noted in every row, even when the mode is "never" or the microphone
        // is refused.
        EXPECT_EQ(f.tamo->state().callApp.get(), std::optional<std::string>("Zoom")) << c.name;
        EXPECT_EQ(f.surfaces->prompts, c.prompted ? std::vector<std::string>{"Zoom"} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(f.tamo->state().phase == Phase::recording, c.recording) << c.name;
        EXPECT_EQ(f.sound->played, c.sounds) << c.name;
        // Ends the recording that the row with the event has started; in the other rows nothing is
        // being recorded.
        f.tamo->stopNotes(false);
    }
}

TEST(CallStarted, TheCalendarAnswerCountsOnlyWhileTheCallGoesOn) {
    // The look-up runs on a worker; its answer comes back through the main
    // thread's queue, after the call may have ended or another started.
    struct Case {
        const char* name;
        std::function<void(DelegateFixture&)> meanwhile;
    };
    // Each entry spoils one condition the late answer depends on: there is still a call, it is the
    // same call, and nothing is being recorded. The second writes the state directly instead of
    // calling callStarted, so no second look-up joins the queue.
    const std::vector<Case> cases{
        {"the call ended", [](DelegateFixture& f) { f.tamo->callEnded(); }},
        {"another call started", [](DelegateFixture& f) { f.tamo->state().callApp = std::string("Slack"); }},
        {"notes were started by hand", [](DelegateFixture& f) { f.tamo->startNotes(); }},
    };
    // Both answers matter, since a late one could do harm in two ways: with an event it would
    // start a recording, without one it would show the prompt.
    for (const bool event : {true, false}) {
        for (const Case& c : cases) {
            DelegateFixture f;
            f.tamo->state().start = Start::calendar;
            f.tamo->state().microphone = true;
            if (event) f.event = AgendaEvent{"Weekly design sync", {}};
            f.tamo->callStarted({"Zoom", "zoom"});
            // Proves the answer is still waiting, so that what happens next really comes between
            // the question and its answer.
            EXPECT_EQ(f.tamo->state().phase.get(), Phase::idle) << c.name;
            c.meanwhile(f);
            // Starting notes by hand plays a sound of its own, so the comparison is with the
            // sounds so far and not with an empty list.
            const auto sounds = f.sound->played;
            f.scheduler->run();
            EXPECT_TRUE(f.surfaces->prompts.empty()) << c.name;
            EXPECT_EQ(f.sound->played, sounds) << c.name;
            f.tamo->stopNotes(false);
            // One meeting when the notes were started by hand, none otherwise. A second would mean
            // that the late answer had started a recording too.
            EXPECT_LE(Library::all().size(), 1u) << c.name;
        }
    }
}

TEST(CallStarted, DuringARecordingOnlyTheApplicationChanges) {
    DelegateFixture f;
    // With the microphone granted and the start mode left at "ask", an idle delegate would prompt
    // for this call. Only the running recording holds the prompt back.
    f.tamo->state().microphone = true;
    f.tamo->state().callApp = std::string("Zoom");
    f.tamo->startNotes();
    const std::string id = f.tamo->recording()->id;
    f.tamo->callStarted({"Microsoft Teams", "teams"});
    EXPECT_EQ(f.tamo->state().callApp.get(), std::optional<std::string>("Microsoft Teams"));
    EXPECT_TRUE(f.surfaces->prompts.empty());
    // The same id shows that the recording goes on and is not split in two when the application
    // changes.
    EXPECT_EQ(f.tamo->recording()->id, id);
}

TEST(Prompt, DecliningPlaysUncheckAndCreatesNothing) {
    DelegateFixture f;
    f.tamo->promptAnswered(false);
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"uncheck"});
    EXPECT_TRUE(Library::all().empty());
    // Asked again on the same fixture: declining once does not block a later yes. The state's
    // microphone answer is still empty here, and the recording starts all the same.
    f.tamo->promptAnswered(true);
    EXPECT_EQ(f.tamo->state().phase.get(), Phase::recording);
}

TEST(StartNotes, RecordsBothSidesIntoANewMeeting) {
    DelegateFixture f;
    // The title and the names must both end up in the stored meeting, which the checks on event
    // and invitees below confirm.
    f.event = AgendaEvent{"Weekly design sync", {"Lena Hartl", "Omar"}};
    f.tamo->state().callApp = std::string("Zoom");
    f.tamo->startNotes();
    // The calendar's answer arrives through the main thread's queue.
    f.scheduler->run();

    ASSERT_TRUE(f.tamo->recording());
    const auto folder = *Library::folder(f.tamo->recording()->id);
    // The folder and both sound files are open to their owner alone, so other accounts on the
    // machine cannot read a call.
    EXPECT_EQ(recordingModeOf(folder), 0700);
    EXPECT_EQ(recordingModeOf(folder / "mic.pcm"), 0600);
    EXPECT_EQ(recordingModeOf(folder / "others.pcm"), 0600);
    // The system sound starts first.
    EXPECT_EQ(f.captures->events, (std::vector<std::string>{"start others", "start mic"}));
    const auto stored = f.stored(f.tamo->recording()->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, Meeting::Status::recording);
    EXPECT_EQ(stored->app, "Zoom");
    EXPECT_EQ(stored->event, std::optional<std::string>("Weekly design sync"));
    EXPECT_EQ(stored->invitees, (std::optional<std::vector<std::string>>{{"Lena Hartl", "Omar"}}));
    EXPECT_EQ(f.tamo->state().phase.get(), Phase::recording);
    EXPECT_EQ(f.tamo->state().recordingSince.get(), std::optional<Date>(f.clock));
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"start"});
    EXPECT_EQ(f.surfaces->sprites.front(), Sprite::listening);
    EXPECT_EQ(f.logLines().back(), "notes started=Zoom");

    // A second start while recording does nothing.
    f.tamo->startNotes();
    EXPECT_EQ(Library::all().size(), 1u);
}

TEST(StartNotes, AFailedStartReleasesEverythingAndSaysSo) {
    struct Case {
        const char* name;
        std::string micFailure;
        std::string othersFailure;
        std::vector<std::string> events;
    };
    // The order of starting decides the lists. When the microphone fails, the system sound is
    // already running; when the system sound fails, the microphone is never started. Both are
    // stopped in either case, so stopping must be harmless for a stream that did not start.
    const std::vector<Case> cases{
        {"microphone", "No microphone", "", {"start others", "start mic", "stop others", "stop mic"}},
        {"system sound", "", "System audio: no output device (0)", {"start others", "stop others", "stop mic"}},
    };
    for (const Case& c : cases) {
        DelegateFixture f;
        f.captures->mic.failure = c.micFailure;
        f.captures->others.failure = c.othersFailure;
        f.tamo->startNotes();
        EXPECT_EQ(f.captures->events, c.events) << c.name;
        EXPECT_EQ(f.tamo->state().phase.get(), Phase::idle) << c.name;
        EXPECT_FALSE(f.tamo->recording()) << c.name;
        EXPECT_EQ(f.sound->played, std::vector<std::string>{"refused"}) << c.name;
        EXPECT_EQ(f.surfaces->toasts, std::vector<std::string>{"CAN'T RECORD / Check the permissions in Settings"})
            << c.name;
        // Only one of the two failures is non-empty in each row, so joining them gives the message
        // that was reported.
        EXPECT_EQ(f.logLines().back(), "notes failed to start=" + c.micFailure + c.othersFailure) << c.name;
        // The record stays for the next launch's recovery.
        const auto meetings = Library::all();
        // An assertion that ends the test, because the next line reads the first element.
        ASSERT_EQ(meetings.size(), 1u) << c.name;
        EXPECT_EQ(meetings[0].status, Meeting::Status::recording) << c.name;
    }
}

TEST(StartNotes, AnUnwritableDataFolderIsNamedWithItsError) {
    struct Case {
        const char* name;
        std::filesystem::path (*blocked)();  // made a plain file, so nothing can be created in it
        bool logged;                          // the log lives in the data folder
        bool models;                          // the models do too
    };
    const std::vector<Case> cases{
        {"data folder", [] { return ApplicationSupport::tamo(); }, false, true},
        {"meetings folder", [] { return Library::root(); }, true, false},
    };
    for (const Case& c : cases) {
        DelegateFixture f;
        // Resolved only now, since the path depends on the home that the fixture sets up.
        const std::filesystem::path blocked = c.blocked();
        std::filesystem::create_directories(blocked.parent_path());
        // A plain file where a folder should be makes creation fail for every user, even for root,
        // whom permission bits would not stop.
        writeFile(blocked, "not a folder");
        // The missing model forces a download, and the download fails, so modelFailed is expected
        // in both rows: in the first the storage is in the way, in the second the server.
        f.models->speechInstalled = false;
        f.models->downloadFailure = "Could not connect to the server.";

        ::testing::internal::CaptureStderr();
        // Three separate paths run into the same blocked folder: the permission check, the model
        // download or the log, and the start of the notes. The captured output must still hold a
        // single line.
        f.tamo->checkPermissions();
        f.tamo->prepareModels();
        f.scheduler->run();
        f.tamo->startNotes();
        const std::string said = ::testing::internal::GetCapturedStderr();

        const std::string problem = "Can't write to " + blocked.string() + ": ";
        const auto state = f.tamo->state().storageProblem.get();
        ASSERT_TRUE(state) << c.name;
        // The text after the colon comes from the system and may differ between machines, so the
        // test asks only that there is some.
        EXPECT_TRUE(state->starts_with(problem) && state->size() > problem.size()) << c.name << ": " << *state;
        // Said once, however often it is met.
        EXPECT_EQ(said, "tamo: " + *state + "\n") << c.name;
        EXPECT_EQ(f.surfaces->toasts, std::vector<std::string>{"CAN'T RECORD / " + *state}) << c.name;
        EXPECT_TRUE(f.tamo->state().modelFailed.get()) << c.name;
        // The status line is compared only where the models share the blocked folder. In the other
        // row the model failure has a cause of its own.
        if (c.models) {
            EXPECT_EQ(shell::StatusLine::text(f.tamo->state(), f.clock), *state) << c.name;
        }
        // With the data folder itself blocked there is no log to read, and standard error is the
        // only place the problem was written. Otherwise the lines are searched for, as their
        // position is not fixed.
        if (c.logged) {
            const auto lines = f.logLines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), "storage failed=" + *state), lines.end()) << c.name;
            EXPECT_NE(std::find(lines.begin(), lines.end(), "models failed=Could not connect to the server."),
                      lines.end())
                << c.name;
        }

        // Writable again: the problem is gone with the next check.
        std::filesystem::remove(blocked);
        f.tamo->checkPermissions();
        EXPECT_FALSE(f.tamo->state().storageProblem.get()) << c.name;
    }
}

TEST(StopNotes, SavesProcessingWithStreamStartsAndQueuesOnlyWhenAsked) {
    for (bool process : {false, true}) {
        // A new fixture for each pass, so the queue and the sounds start out empty.
        DelegateFixture f;
        const std::string id = f.record(process);
        const auto stored = f.stored(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, Meeting::Status::processing);
        EXPECT_TRUE(stored->micStartedAt);
        EXPECT_TRUE(stored->othersStartedAt);
        EXPECT_EQ(stored->endedAt, std::optional<Date>(f.clock));
        EXPECT_EQ(f.tamo->state().phase.get(), Phase::idle);
        EXPECT_FALSE(f.tamo->state().recordingSince.get());
        // The argument decides only whether the meeting is queued; the status is processing either
        // way.
        EXPECT_EQ(f.tamo->queue().size(), process ? 1u : 0u);
        EXPECT_EQ(f.sound->played, (std::vector<std::string>{"start", "stop"}));
        EXPECT_EQ(f.logLines().back(), "notes stopped=90");
        // Every appended sample is on disk.
        EXPECT_EQ(std::filesystem::file_size(*Library::folder(id) / "others.pcm"), 64000u);
    }
}

// The streams' first-sample times and their offset are in the record while
// it still records: a recording recovered after a crash is aligned too.
TEST(StartNotes, TheStreamStartsAreStoredWhileRecording) {
    DelegateFixture f;
    // The offset is the others' first sample minus the microphone's: -0.087125 s - 0.040 s =
    // -0.127125 s. Negative means that the system sound began earlier.
    const auto micAt = f.clock + std::chrono::milliseconds(40);
    const auto othersAt = f.clock - std::chrono::microseconds(87125);
    f.captures->mic.firstAt = micAt;
    f.captures->others.firstAt = othersAt;
    f.tamo->startNotes();
    const std::string id = f.tamo->recording()->id;
    // One second of scheduled work is enough to store the times; no stop is needed.
    f.scheduler->advance(1);

    auto stored = f.stored(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, Meeting::Status::recording);
    ASSERT_TRUE(stored->othersOffset);
    // The tolerance is one microsecond. An offset rounded to milliseconds, -0.127, would be
    // 0.000125 off and fail.
    EXPECT_NEAR(*stored->othersOffset, -0.127125, 1e-6);
    EXPECT_TRUE(stored->micStartedAt);
    EXPECT_TRUE(stored->othersStartedAt);


    // Stopping keeps the same values.
    f.tamo->stopNotes(false);
    stored = f.stored(id);
    ASSERT_TRUE(stored && stored->othersOffset);
    EXPECT_NEAR(*stored->othersOffset, -0.127125, 1e-6);
}

TEST(StopNotes, ARecordingStopsAfterFourHoursButNotALaterOne) {
    DelegateFixture f;
    f.surfaces->open = true;  // the ears then skip their look: four hours of ticks stay cheap
    f.tamo->startNotes();
    const std::string first = f.tamo->recording()->id;
    // One second short of the limit the recording must still run; the next second ends it.
    f.scheduler->advance(TamoDelegate::longestRecording - 1);
    EXPECT_EQ(f.tamo->state().phase.get(), Phase::recording);
    f.scheduler->advance(1);
    EXPECT_EQ(f.tamo->state().phase.get(), Phase::idle);
    // Reaching the limit also queues the meeting, as a call's end does.
    EXPECT_EQ(f.tamo->queue(), std::deque<std::string>{first});

    DelegateFixture g;
    g.surfaces->open = true;
    g.tamo->startNotes();
    g.scheduler->advance(100);
    g.clock += std::chrono::seconds(1);
    g.tamo->stopNotes(false);
    g.tamo->startNotes();
    const std::string second = g.tamo->recording()->id;
    // The scheduler now stands 50 seconds past the first recording's limit (100 + limit - 50),
    // while the second recording is still 50 seconds short of its own. A limit left over from the
    // first would have stopped the second by now.
    g.scheduler->advance(TamoDelegate::longestRecording - 50);  // the first one's limit passes
    ASSERT_TRUE(g.tamo->recording());
    EXPECT_EQ(g.tamo->recording()->id, second);
}

TEST(CallEnded, StopsAndQueuesTheRecording) {
    DelegateFixture f;
    f.tamo->state().callApp = std::string("Zoom");
    f.tamo->startNotes();
    f.tamo->callEnded();
    EXPECT_FALSE(f.tamo->state().callApp.get());
    EXPECT_GE(f.surfaces->hidden, 2);
    EXPECT_EQ(f.tamo->state().phase.get(), Phase::idle);
    // Unlike stopNotes(false), the end of a call queues the meeting for processing.
    EXPECT_EQ(f.tamo->queue().size(), 1u);
}

TEST(Ears, LoudnessPicksTheSprite) {
    DelegateFixture f;
    // A steady 0.03 counts as sound and the 0.01 further down as quiet, so the threshold lies
    // between them. The microphone is silent here: the other side alone is enough for the
    // listening sprite.
    f.captures->others.samples = std::vector<float>(1600, 0.03f);
    f.captures->mic.samples = std::vector<float>(1600, 0.0f);
    f.tamo->startNotes();
    // Starting the notes has already shown a sprite; clearing the list leaves only what the ears
    // choose.
    f.surfaces->sprites.clear();
    f.scheduler->advance(0.35);
    EXPECT_EQ(f.surfaces->sprites, std::vector<Sprite>{Sprite::listening});

    DelegateFixture quiet;
    quiet.captures->others.samples = std::vector<float>(1600, 0.01f);
    quiet.tamo->startNotes();
    quiet.surfaces->sprites.clear();
    quiet.surfaces->open = true;  // no observation while the menu is open
    quiet.scheduler->advance(0.35);
    EXPECT_TRUE(quiet.surfaces->sprites.empty());
    quiet.surfaces->open = false;
    // Exactly one sprite after closing: the look skipped while the menu was open is not made up
    // for.
    quiet.scheduler->advance(0.35);
    EXPECT_EQ(quiet.surfaces->sprites, std::vector<Sprite>{Sprite::resting});
}

TEST(Sound, MutedPlaysNothing) {
    DelegateFixture f;
    f.tamo->state().muted = true;
    // Unmuted, this pair of calls plays "start" and "stop".
    f.tamo->startNotes();
    f.tamo->stopNotes(false);
    EXPECT_TRUE(f.sound->played.empty());
}

}  // namespace
