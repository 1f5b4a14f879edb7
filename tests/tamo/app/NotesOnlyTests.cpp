// Notes written later for a meeting left a transcript only: from the stored
// transcript alone, through the state's action and the processing queue.
#include "AppTestSupport.h"

#include "tamo/core/Library.h"
#include "tamo/notes/NoteTaker.h"

#include <gtest/gtest.h>

namespace {

using namespace tamo;
using namespace tamo::testing;
namespace fs = std::filesystem;

fs::path meetingFolder(const std::string& id) { return *Library::folder(id); }

// A call processed while the notes model was missing (its audio dropped, as
// by default, unless kept), then the notes model loaded and the state wired.
std::string transcriptOnlyCall(DelegateFixture& f, bool keepAudio = false) {
    f.ready(false);
    f.tamo->state().keepAudio = keepAudio;
    const std::string id = f.record();
    f.scheduler->run();
    const auto meeting = f.stored(id);
    EXPECT_TRUE(meeting && meeting->status == Meeting::Status::ready && !meeting->notes && meeting->hasWords());
    EXPECT_EQ(fs::exists(meetingFolder(id) / "others.pcm"), keepAudio);
    f.tamo->prepareNotes();
    f.scheduler->run();
    EXPECT_TRUE(f.tamo->state().notesReady.get());
    f.tamo->wireState();
    f.surfaces->toasts.clear();
    f.sound->played.clear();
    return id;
}

TEST(NotesOnly, WritesTheNotesFromTheStoredTranscriptWithoutListeningAgain) {
    DelegateFixture f;
    f.event = AgendaEvent{"Weekly design sync", {"Lena Hartl"}};
    const std::string id = transcriptOnlyCall(f);
    const Meeting before = *f.stored(id);
    const auto recogniserCalls = f.engines->calls();
    f.writer->result.names = std::vector<Meeting::NameGuess>{{"Speaker 2", "Omar", "\"Thanks, Omar\""}};
    std::optional<std::string> step;
    f.writer->during = [&] { step = f.tamo->state().processingStep; };

    f.tamo->state().writeNotes(id);
    // At once shown as being processed, so it is not offered again.
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::processing);
    f.scheduler->run();

    EXPECT_EQ(f.engines->calls(), recogniserCalls);
    ASSERT_EQ(f.writer->transcripts.size(), 1u);
    EXPECT_EQ(f.writer->transcripts[0],
              NoteTaker::transcript(*before.turns, [&](const std::string& label) { return before.name(label); }, 90000));
    EXPECT_EQ(f.writer->lastInvitees, std::vector<std::string>{"Lena Hartl"});
    EXPECT_EQ(step, std::optional<std::string>("Writing the notes…"));

    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting && meeting->notes && meeting->voices);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    EXPECT_EQ(meeting->notes->title, "Roadmap");
    EXPECT_EQ(meeting->model, std::optional<std::string>("fast"));
    EXPECT_EQ(meeting->turns, before.turns);
    EXPECT_EQ(meeting->timings, before.timings);
    EXPECT_FALSE(meeting->failure);
    // The guesses are applied as after a whole run.
    EXPECT_EQ((*meeting->voices)[1].suggestion, std::optional<std::string>("Omar"));
    EXPECT_EQ((*meeting->voices)[0].suggestion, std::optional<std::string>("Lena Hartl"));
    EXPECT_FALSE(fs::exists(meetingFolder(id) / TamoDelegate::processingMarker));
    EXPECT_FALSE(f.tamo->state().processingStep.get());
    EXPECT_TRUE(f.tamo->queue().empty());
    EXPECT_FALSE(f.tamo->working());
    EXPECT_EQ(f.surfaces->toasts, std::vector<std::string>{"NOTES READY / Roadmap"});
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"hooray"});
    const auto line = f.logLines().back();
    EXPECT_TRUE(line.starts_with("notes ready=") && line.ends_with(" turns=2 voices=2")) << line;
}

TEST(NotesOnly, AFailureKeepsTheTranscriptAndCanBeTriedAgain) {
    DelegateFixture f;
    const std::string id = transcriptOnlyCall(f);
    const Meeting before = *f.stored(id);
    f.writer->failure = "The notes model failed";
    f.tamo->state().writeNotes(id);
    f.scheduler->run();

    auto meeting = f.stored(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, Meeting::Status::failed);
    EXPECT_EQ(meeting->failure, std::optional<std::string>("The notes model failed"));
    EXPECT_FALSE(meeting->notes);
    EXPECT_EQ(meeting->turns, before.turns);
    EXPECT_EQ(meeting->voices, before.voices);
    EXPECT_EQ(meeting->timings, before.timings);
    EXPECT_FALSE(f.tamo->state().processingStep.get());
    EXPECT_EQ(f.surfaces->toasts, std::vector<std::string>{"NO NOTES / Kept on disk. Try again from the notes"});
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"refused"});
    EXPECT_EQ(f.logLines().back(), "notes failed=The notes model failed");

    // Its audio is gone, so notes from the transcript are the way to try again.
    EXPECT_TRUE(meeting->lacksNotes());
    f.writer->failure.clear();
    f.tamo->state().writeNotes(id);
    f.scheduler->run();
    meeting = f.stored(id);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    EXPECT_FALSE(meeting->failure);
    ASSERT_TRUE(meeting->notes);
    EXPECT_EQ(meeting->turns, before.turns);
}

TEST(NotesOnly, AskedOnlyForAFinishedMeetingWithWordsAndNoNotesWhileTheNotesModelIsLoaded) {
    struct Case {
        const char* name;
        std::function<void(DelegateFixture&, Meeting&)> change;
    };
    const std::vector<Case> cases{
        {"notes model not loaded", [](DelegateFixture& f, Meeting&) { f.tamo->state().notesReady = false; }},
        {"notes already there", [](DelegateFixture& f, Meeting& m) { m.notes = f.writer->result; }},
        {"nothing heard", [](DelegateFixture&, Meeting& m) { m.turns = std::vector<Meeting::Turn>{}; }},
        {"no transcript", [](DelegateFixture&, Meeting& m) { m.turns.reset(); }},
        {"being processed", [](DelegateFixture&, Meeting& m) { m.status = Meeting::Status::processing; }},
    };
    for (const Case& c : cases) {
        DelegateFixture f;
        const std::string id = transcriptOnlyCall(f);
        Meeting meeting = *f.stored(id);
        c.change(f, meeting);
        Library::save(meeting);
        f.tamo->state().writeNotes(id);
        EXPECT_TRUE(f.tamo->queue().empty()) << c.name;
        f.scheduler->run();
        EXPECT_EQ(f.stored(id), meeting) << c.name;
        EXPECT_TRUE(f.writer->transcripts.empty()) << c.name;
        EXPECT_TRUE(f.surfaces->toasts.empty()) << c.name;
    }
}

TEST(NotesOnly, AMeetingAlreadyQueuedIsNotAskedTwice) {
    DelegateFixture f;
    const std::string id = transcriptOnlyCall(f);
    // Another call is being processed, so the first ask waits in the queue.
    const std::string other = f.record();
    ASSERT_TRUE(f.tamo->working());
    f.tamo->state().writeNotes(id);
    f.tamo->state().writeNotes(id);
    EXPECT_EQ(f.tamo->queue(), (std::deque<std::string>{other, id}));
    f.scheduler->run();
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::ready);
    EXPECT_TRUE(f.stored(id)->notes);
    // One transcript for each meeting.
    EXPECT_EQ(f.writer->transcripts.size(), 2u);
}

TEST(NotesOnly, NeedsNoSpeechModels) {
    DelegateFixture f;
    f.tamo->checkPermissions();
    f.tamo->wireState();
    f.tamo->prepareNotes();
    f.scheduler->run();
    ASSERT_TRUE(f.tamo->state().notesReady.get());
    ASSERT_FALSE(f.tamo->state().modelReady.get());
    Meeting stored = Library::newMeeting("Zoom", f.clock);
    stored.status = Meeting::Status::ready;
    stored.turns = std::vector<Meeting::Turn>{{"Me", 0, 2, "Let us ship it."}, {"Speaker 1", 2, 4, "Agreed."}};
    stored.voices = std::vector<Meeting::Voice>{{"Speaker 1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    Library::save(stored);
    // A new call waits for the speech models ...
    f.clock += std::chrono::seconds(600);
    const std::string call = f.record();
    f.scheduler->run();
    EXPECT_EQ(f.tamo->state().processingStep.get(), std::optional<std::string>("Waiting for the voice models"));

    // ... while the notes of a stored transcript are written at once.
    f.tamo->state().writeNotes(stored.id);
    f.scheduler->run();
    ASSERT_TRUE(f.stored(stored.id)->notes);
    EXPECT_EQ(f.stored(stored.id)->status, Meeting::Status::ready);
    EXPECT_TRUE(f.engines->calls().empty());
    EXPECT_EQ(f.tamo->queue(), std::deque<std::string>{call});
    EXPECT_EQ(f.stored(call)->status, Meeting::Status::processing);
    EXPECT_EQ(f.tamo->state().processingStep.get(), std::optional<std::string>("Waiting for the voice models"));
}

// The user retries the speech models while notes are written and they still
// can't be had: the calls waiting for them fail, the notes job goes on.
TEST(NotesOnly, AFailedRetryOfTheSpeechModelsLeavesTheNotesJobAlone) {
    DelegateFixture f;
    f.models->speechInstalled = false;
    f.models->downloadFailure = "Could not connect to the server.";
    f.tamo->checkPermissions();
    f.tamo->wireState();
    f.tamo->prepareModels();
    f.tamo->prepareNotes();
    f.scheduler->run();
    ASSERT_TRUE(f.tamo->state().modelFailed.get());
    Meeting stored = Library::newMeeting("Zoom", f.clock);
    stored.status = Meeting::Status::ready;
    stored.turns = std::vector<Meeting::Turn>{{"Speaker 1", 0, 2, "Ship it."}};
    Library::save(stored);
    f.clock += std::chrono::seconds(600);
    const std::string call = f.record();
    f.scheduler->run();

    f.writer->during = [&] { f.tamo->state().retryModel(); };
    f.tamo->state().writeNotes(stored.id);
    f.scheduler->run();
    EXPECT_EQ(f.stored(call)->status, Meeting::Status::failed);
    EXPECT_EQ(f.stored(call)->failure, std::optional<std::string>("Could not connect to the server."));
    EXPECT_EQ(f.stored(stored.id)->status, Meeting::Status::ready);
    EXPECT_TRUE(f.stored(stored.id)->notes);
    EXPECT_TRUE(f.tamo->queue().empty());
    EXPECT_FALSE(f.tamo->working());
    EXPECT_FALSE(f.tamo->state().processingStep.get());
}

// Cut off while its notes were written: the next launch finds the meeting
// "processing" with a transcript and no audio. Listening back would hear
// nothing and throw the transcript away.
TEST(NotesOnly, ARecoveredTranscriptWithoutAudioKeepsItsWords) {
    DelegateFixture f;
    const std::string id = transcriptOnlyCall(f);
    Meeting cutOff = *f.stored(id);
    cutOff.status = Meeting::Status::processing;
    Library::save(cutOff);
    const auto recogniserCalls = f.engines->calls();

    f.make();
    f.ready();
    f.tamo->recoverLeftovers();
    f.scheduler->run();
    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    EXPECT_EQ(meeting->turns, cutOff.turns);
    EXPECT_TRUE(meeting->notes);
    EXPECT_EQ(f.engines->calls(), recogniserCalls);
}

// Asked for notes, then the app stopped before the job ran: the next launch
// finds the meeting "processing" with its words. It writes the notes alone,
// whether the audio was kept or not, without waiting for the speech models.
TEST(NotesOnly, AskedBeforeARestartStaysNotesAlone) {
    struct Case {
        const char* name;
        bool keepAudio;
        bool speechModels;
    };
    const Case cases[] = {
        {"audio kept, speech models loaded", true, true},
        {"audio kept, no speech models", true, false},
        {"audio dropped, speech models loaded", false, true},
        {"audio dropped, no speech models", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelegateFixture f;
        const std::string id = transcriptOnlyCall(f, c.keepAudio);
        const Meeting before = *f.stored(id);
        f.tamo->state().writeNotes(id);
        ASSERT_EQ(f.stored(id)->status, Meeting::Status::processing);

        // The app's state is gone before the job ran; the old delegate's
        // pending blocks do nothing.
        f.make();
        f.scheduler->run();
        const auto recogniserCalls = f.engines->calls();
        // As at launch: the models are prepared, then what was left is queued.
        f.tamo->state().keepAudio = c.keepAudio;
        f.tamo->checkPermissions();
        f.tamo->wireState();
        if (c.speechModels) f.tamo->prepareModels();
        f.tamo->prepareNotes();
        f.tamo->recoverLeftovers();
        f.scheduler->run();

        EXPECT_EQ(f.tamo->state().modelReady.get(), c.speechModels);
        EXPECT_EQ(f.engines->calls(), recogniserCalls);
        EXPECT_EQ(f.writer->transcripts.size(), 1u);
        const auto meeting = f.stored(id);
        ASSERT_TRUE(meeting);
        EXPECT_EQ(meeting->status, Meeting::Status::ready);
        ASSERT_TRUE(meeting->notes);
        EXPECT_EQ(meeting->notes->title, "Roadmap");
        EXPECT_EQ(meeting->turns, before.turns);
        EXPECT_EQ(meeting->timings, before.timings);
        EXPECT_FALSE(meeting->notesOnly);
        EXPECT_EQ(fs::exists(meetingFolder(id) / "others.pcm"), c.keepAudio);
        EXPECT_TRUE(f.tamo->queue().empty());
        EXPECT_FALSE(f.tamo->state().processingStep.get());
    }
}

// A whole run cut off after its transcript was saved is still a whole run:
// the next launch listens to the kept audio again.
TEST(NotesOnly, AWholeRunCutOffWithItsWordsSavedListensAgain) {
    DelegateFixture f;
    f.ready(false);
    f.tamo->state().keepAudio = true;
    const std::string id = f.record();
    f.scheduler->run();
    Meeting cutOff = *f.stored(id);
    ASSERT_TRUE(cutOff.hasWords() && !cutOff.notes);
    cutOff.status = Meeting::Status::processing;
    Library::save(cutOff);
    const auto recogniserCalls = f.engines->calls().size();

    f.make();
    f.tamo->state().keepAudio = true;
    f.ready();
    f.tamo->recoverLeftovers();
    f.scheduler->run();
    EXPECT_GT(f.engines->calls().size(), recogniserCalls);
    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting && meeting->notes);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    EXPECT_TRUE(meeting->timings && meeting->timings->contains("total"));
}

// The notes model that a recovered notes job waited for fails to load: the
// meeting ends a transcript only, to be offered again later.
TEST(NotesOnly, ARecoveredNotesJobEndsATranscriptOnlyWhenTheNotesModelFails) {
    DelegateFixture f;
    const std::string id = transcriptOnlyCall(f, true);
    const Meeting before = *f.stored(id);
    f.tamo->state().writeNotes(id);
    f.make();
    f.scheduler->run();
    f.writer->loadFailure = "not a model";
    f.tamo->checkPermissions();
    f.tamo->prepareNotes();
    f.tamo->recoverLeftovers();
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::processing);
    f.scheduler->run();
    ASSERT_TRUE(f.tamo->state().notesFailed.get());
    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    EXPECT_FALSE(meeting->notes || meeting->notesOnly);
    EXPECT_EQ(meeting->turns, before.turns);
    EXPECT_TRUE(meeting->lacksNotes());
    EXPECT_TRUE(f.tamo->queue().empty());
}

}  // namespace
