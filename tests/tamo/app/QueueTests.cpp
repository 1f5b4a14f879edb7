/*
 * Drives recorded calls through the processing queue on a scripted fixture and checks what remains
 * afterwards: the stored record, the audio files, the run marker, toasts, sounds and log lines. A
 * test records a call, queues it and lets f.scheduler->run() carry the work out, so hooks on the
 * speech engine or the notes writer must be in place before that call. Models have to be ready
 * first, or meetings wait in the queue. The recovery tests instead put records on disk by hand and
 * look at what a launch would pick up.
 */
#include "AppTestSupport.h"

#include "tamo/app/ProcessingError.h"
#include "tamo/core/Library.h"
#include "tamo/core/Log.h"

#include "platform/error/URLError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tamo;
using namespace tamo::testing;
namespace fs = std::filesystem;

// Dereferences the optional without a check, so the id must be one the library accepts as a folder
// name.
fs::path folderOf(const std::string& id) { return *Library::folder(id); }

// The whole successful path in one run: the invitees and the user's dictionary reach the writer,
// and once the record is ready the audio and the marker are gone.
TEST(Write, AProcessedMeetingIsReadyWithNotesAndItsAudioGoes) {
    DelegateFixture f;
    f.event = AgendaEvent{"Weekly design sync", {"Lena Hartl"}};
    f.tamo->state().words = std::vector<std::string>{"Velora"};
    f.ready();
    const std::string id = f.record();
    std::vector<std::optional<std::string>> steps;
    // A copy of the scripted function, captured by value below. The wrapper replaces the original
    // in the same member, so calling through f.engines->words from inside it would recurse without
    // end.
    const auto words = f.engines->words;
    f.engines->words = [&, words](const std::vector<float>& samples) {
        steps.push_back(f.tamo->state().processingStep);
        return words(samples);
    };
    // Samples the step while the writer is at work; after the run it is empty again, so it can
    // only be seen from inside these hooks.
    f.writer->during = [&] { steps.push_back(f.tamo->state().processingStep); };
    f.scheduler->run();

    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    ASSERT_TRUE(meeting->turns);
    EXPECT_EQ(meeting->turns->size(), 2u);
    ASSERT_TRUE(meeting->notes);
    EXPECT_EQ(meeting->notes->title, "Roadmap");
    EXPECT_EQ(meeting->model, std::optional<std::string>("fast"));
    ASSERT_TRUE(meeting->timings);
    // The durations differ from run to run, so the test asks for the key and leaves its value
    // alone.
    EXPECT_TRUE(meeting->timings->contains("total"));
    ASSERT_TRUE(meeting->voices);
    EXPECT_EQ(meeting->voices->size(), 2u);
    EXPECT_EQ(f.writer->lastInvitees, std::vector<std::string>{"Lena Hartl"});
    EXPECT_EQ(f.writer->lastDictionary, std::vector<std::string>{"Velora"});
    EXPECT_FALSE(fs::exists(folderOf(id) / "mic.pcm"));
    EXPECT_FALSE(fs::exists(folderOf(id) / "others.pcm"));
    EXPECT_FALSE(fs::exists(folderOf(id) / TamoDelegate::processingMarker));
    // The voice vectors go to a file of their own beside the record, keyed by speaker label. The
    // text is compared exactly, so key order and number format count too.
    EXPECT_EQ(readFile(folderOf(id) / "voices.json"), R"({"Speaker 1":[1.0,0.0],"Speaker 2":[0.0,1.0]})");
    EXPECT_FALSE(f.tamo->state().processingStep.get());
    EXPECT_TRUE(f.tamo->unseen());
    EXPECT_FALSE(f.tamo->working());
    EXPECT_TRUE(f.tamo->queue().empty());
    EXPECT_EQ(f.sound->played.back(), "hooray");
    EXPECT_EQ(f.surfaces->sprites.back(), Sprite::happy);
    EXPECT_EQ(f.surfaces->toasts, std::vector<std::string>{"NOTES READY / Roadmap"});
    const auto line = f.logLines().back();
    EXPECT_TRUE(line.starts_with("notes ready=")) << line;
    EXPECT_TRUE(line.ends_with(" turns=2 voices=2")) << line;
    // Words of both sides, then the notes.
    EXPECT_EQ(steps, (std::vector<std::optional<std::string>>{"Listening back…", "Listening back…",
                                                              "Writing the notes…"}));
}

TEST(Write, WithoutANotesModelOrWithKeepAudio) {
    DelegateFixture f;
    f.tamo->state().keepAudio = true;
    // Passing false leaves the notes model out: the run still ends as ready, with a transcript but
    // no notes, and the writer is not called.
    f.ready(false);
    const std::string id = f.record();
    f.scheduler->run();
    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    EXPECT_FALSE(meeting->notes);
    EXPECT_FALSE(meeting->model);
    EXPECT_TRUE(f.writer->transcripts.empty());
    EXPECT_TRUE(fs::exists(folderOf(id) / "mic.pcm"));
    EXPECT_TRUE(fs::exists(folderOf(id) / "others.pcm"));
    // Toast caption without notes: the call's own title.
    EXPECT_EQ(f.surfaces->toasts, std::vector<std::string>{"NOTES READY / Call on Zoom"});
}

TEST(Write, FailuresKeepTheAudioAndTellTheUser) {
    // One way to break a run. The function gets the fixture and the meeting's id, so it can script
    // a stage to fail or damage the files on disk; turnsKept says whether the transcript had been
    // stored before the failure.
    struct Case {
        const char* name;
        std::function<void(DelegateFixture&, const std::string& id)> breakIt;
        std::string failure;
        bool turnsKept;
    };
    const std::vector<Case> cases{
        {"pipeline", [](DelegateFixture& f, const std::string&) {
             // Fails while speech is turned into words, before there are turns to keep, hence
             // false at the end of this case.
             f.engines->words = [](const std::vector<float>&) -> std::vector<velora::WordTiming> {
                 throw ScriptedFailure("decoder broke");
             };
         }, "decoder broke", false},
        // Told as everywhere else this failure shows: with the address.
        {"pipeline, a failed transfer beneath", [](DelegateFixture& f, const std::string&) {
             f.engines->words = [](const std::vector<float>&) -> std::vector<velora::WordTiming> {
                 throw platform::URLError(platform::URLError::Code::fileDoesNotExist,
                                          "https://hub.example/parakeet/vocab.json");
             };
         }, "The requested URL was not found on this server. (https://hub.example/parakeet/vocab.json)", false},
        {"notes writer", [](DelegateFixture& f, const std::string&) { f.writer->failure = "Notes model failed"; },
         "Notes model failed", true},
        // A recording that exists but reads back as nothing must not pass for silence.
        {"unreadable microphone file", [](DelegateFixture&, const std::string& id) {
             // A directory under the file's name passes an existence check but cannot be read as a
             // file. Simply deleting mic.pcm would test a missing recording instead.
             fs::remove(folderOf(id) / "mic.pcm");
             fs::create_directory(folderOf(id) / "mic.pcm");
         }, "The recording could not be read back", false},
    };
    for (const Case& c : cases) {
        DelegateFixture f;
        f.ready();
        // With false the call is recorded but not queued, which leaves room to break things before
        // enqueue starts the run.
        const std::string id = f.record(false);
        c.breakIt(f, id);
        f.tamo->enqueue(id);
        f.scheduler->run();
        const auto meeting = f.stored(id);
        ASSERT_TRUE(meeting) << c.name;
        EXPECT_EQ(meeting->status, Meeting::Status::failed) << c.name;
        EXPECT_EQ(meeting->failure, std::optional<std::string>(c.failure)) << c.name;
        // Turns and voices survive a failure of the notes writer because they are found before it
        // is called; the earlier failures leave neither.
        EXPECT_EQ(meeting->turns.has_value(), c.turnsKept) << c.name;
        EXPECT_EQ(meeting->voices.has_value(), c.turnsKept) << c.name;
        // Checked on others.pcm because one case removes mic.pcm itself.
        EXPECT_TRUE(fs::exists(folderOf(id) / "others.pcm")) << c.name;
        EXPECT_FALSE(f.tamo->state().processingStep.get()) << c.name;
        EXPECT_FALSE(f.tamo->unseen()) << c.name;
        EXPECT_EQ(f.sound->played.back(), "refused") << c.name;
        EXPECT_EQ(f.surfaces->toasts.back(), "NO NOTES / Kept on disk. Try again from the notes") << c.name;
        EXPECT_EQ(f.logLines().back(), "notes failed=" + c.failure) << c.name;
    }
}

TEST(Write, AFinishedRecordThatCannotBeSavedKeepsItsAudioForTheNextTry) {
    DelegateFixture f;
    f.ready();
    const std::string id = f.record(false);
    // The real record is moved aside and a directory takes its name, since a file cannot be
    // renamed over a directory. This makes the final save fail whatever rights the test runs with.
    const fs::path record = folderOf(id) / "meeting.json";
    const fs::path aside = folderOf(id) / "meeting.json.aside";
    // While the notes are written the record can no longer be replaced, as
    // when the disk is full.
    f.writer->during = [&] {
        fs::rename(record, aside);
        fs::create_directory(record);
    };
    f.tamo->enqueue(id);
    f.scheduler->run();
    EXPECT_TRUE(fs::exists(folderOf(id) / "mic.pcm"));
    EXPECT_TRUE(fs::exists(folderOf(id) / "others.pcm"));
    EXPECT_FALSE(f.tamo->unseen());
    EXPECT_EQ(f.surfaces->toasts.back(), "NO NOTES / Kept on disk. Try again from the notes");
    const auto lines = f.logLines();
    // Searches all lines, as the failed save need not be the last thing logged. The line must name
    // the record's path, so the user can find the file.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("notes not saved=") && line.find(record.string()) != std::string::npos;
    })) << lines.back();

    // The disk has room again: the next launch processes the call once more.
    fs::remove(record);
    // Brings back the record as it stood before the failed save. It still says processing, which
    // is the status recovery looks for.
    fs::rename(aside, record);
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::processing);
    // Without this the hook would move the record away again during the second run.
    f.writer->during = nullptr;
    f.make();
    f.ready();
    f.tamo->recoverLeftovers();
    f.scheduler->run();
    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    ASSERT_TRUE(meeting->turns);
    EXPECT_EQ(meeting->turns->size(), 2u);
    EXPECT_FALSE(fs::exists(folderOf(id) / "others.pcm"));
}

TEST(Write, TheStreamsAreAlignedToTheSampleForEchoRemoval) {
    // The others' side began 1.54 s after the microphone, and the microphone
    // hears their sound 0.18 s after it played: a loudness that changes every
    // 100 ms, so the lag shows plainly.
    constexpr double othersLater = 1.54;
    constexpr double echoDelay = 0.18;
    // Twelve seconds at 16000 samples a second.
    std::vector<float> theirs(12 * 16000);
    std::uint32_t seed = 12345;
    float level = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        // 1600 samples are 100 ms, so the loudness steps 120 times over the recording.
        if (i % 1600 == 0) {
            // Unsigned arithmetic wraps, which makes this a plain generator with the same sequence
            // on each run and platform.
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly; divided by 2^24 they give a
            // value from 0 up to but not including 1, and the level stays below 0.8.
            level = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 0.8f;
        }
        theirs[i] = level * std::sin(static_cast<float>(i) * 0.12f);
    }
    // (1.54 + 0.18) * 16000 = 27520 samples. Rounding guards against a product that lands just
    // under the whole number, which a plain cast would cut to 27519.
    const auto shift = static_cast<std::size_t>(std::lround((othersLater + echoDelay) * 16000));
    std::vector<float> mine(theirs.size() + shift, 0.0f);
    // The echo is the others' sound at half strength after 27520 samples of silence; the
    // microphone holds nothing else.
    for (std::size_t i = 0; i < theirs.size(); ++i) mine[i + shift] = 0.5f * theirs[i];

    DelegateFixture f;
    f.tamo->state().keepAudio = true;
    f.ready(false);
    // A microphone that starts on a whole second, as a date keeps it.
    const auto micStart = SampleFile::Clock::time_point(std::chrono::seconds(1'772'700'000));
    f.captures->mic = {mine, "", micStart};
    f.captures->others = {theirs, "", micStart + std::chrono::duration_cast<SampleFile::Clock::duration>(
                                                      std::chrono::duration<double>(othersLater))};
    const std::string id = f.record();
    f.scheduler->run();
    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting && meeting->othersOffset && meeting->timings);
    EXPECT_NEAR(*meeting->othersOffset, othersLater, 1e-4);
    // By sample index the echo lies 1.72 s late. A lag of 0.18 s comes out only if the 1.54 s
    // between the two starts was taken off first; the tolerance is a little over 10 ms.
    EXPECT_NEAR(meeting->timings->at("echo_lag"), echoDelay, 0.011);
    EXPECT_GT(meeting->timings->at("echo_likeness"), 0.9);
}

TEST(Write, AnEmptyButExistingFileIsSilenceNotAFailure) {
    DelegateFixture f;
    f.ready(false);
    const std::string id = f.record(false);
    // Truncating leaves a file of zero bytes: it exists and can be read, unlike the directory in
    // the failure cases, and so counts as a silent side.
    std::ofstream(folderOf(id) / "mic.pcm", std::ios::trunc).close();
    f.tamo->enqueue(id);
    f.scheduler->run();
    EXPECT_EQ(f.stored(id)->status, Meeting::Status::ready);
}

TEST(Write, NamesAndTicksGivenDuringProcessingSurvive) {
    DelegateFixture f;
    // The second run needs the audio, which a successful first run would otherwise delete.
    f.tamo->state().keepAudio = true;
    f.ready();
    const std::string id = f.record();
    f.scheduler->run();  // ready, with one next step
    ASSERT_EQ(f.stored(id)->status, Meeting::Status::ready);

    // Processed again; meanwhile the user names a voice and ticks the step.
    f.writer->during = [&] {
        // Both edits reach the stored record while a run is under way, so the save at the end of
        // that run must carry them over rather than write back what it knew at the start.
        f.tamo->rename(id, "Speaker 2", "Omar");
        f.tamo->toggleAction(id, 0);
    };
    f.tamo->retryMeeting(id);
    f.scheduler->run();
    const auto meeting = f.stored(id);
    ASSERT_TRUE(meeting && meeting->voices && meeting->notes);
    EXPECT_EQ(meeting->status, Meeting::Status::ready);
    EXPECT_EQ((*meeting->voices)[1].name, std::optional<std::string>("Omar"));
    // The writer delivers its notes anew in the second run, so the tick has to be moved onto the
    // new actions.
    EXPECT_EQ(meeting->notes->actions[0].done, std::optional<bool>(true));
}

TEST(Write, TheModelIsTheOneThatWroteTheNotes) {
    DelegateFixture f;
    f.ready();
    const std::string id = f.record(false);
    // The user picks the precise model while the fast one is writing.
    f.writer->during = [&] { f.tamo->state().notesModel = std::string("precise"); };
    f.tamo->enqueue(id);
    f.scheduler->run();
    EXPECT_EQ(f.stored(id)->model, std::optional<std::string>("fast"));
}

TEST(Write, AMeetingCutOffTwiceFailsInsteadOfLooping) {
    // earlierRuns is the count of runs begun but not ended, as the marker file holds it. With 1
    // the meeting gets another try; with 2 it fails before the speech engine is called.
    struct Case {
        int earlierRuns;
        Meeting::Status status;
        bool pipelineRan;
    };
    for (const Case& c : std::vector<Case>{{0, Meeting::Status::ready, true},
                                           {1, Meeting::Status::ready, true},
                                           {2, Meeting::Status::failed, false}}) {
        DelegateFixture f;
        f.ready(false);
        const std::string id = f.record(false);
        // With no earlier runs no marker is written, as for a meeting processed for the first
        // time.
        if (c.earlierRuns > 0) writeFile(folderOf(id) / TamoDelegate::processingMarker, std::to_string(c.earlierRuns));
        f.tamo->enqueue(id);
        f.scheduler->run();
        const auto meeting = f.stored(id);
        EXPECT_EQ(meeting->status, c.status) << c.earlierRuns;
        EXPECT_EQ(!f.engines->calls().empty(), c.pipelineRan) << c.earlierRuns;
        if (c.status == Meeting::Status::failed) {
            EXPECT_EQ(meeting->failure, std::optional<std::string>("Processing stopped unexpectedly"));
            EXPECT_TRUE(fs::exists(folderOf(id) / "others.pcm"));
        }
        // Ended either way: a retry starts afresh.
        EXPECT_FALSE(fs::exists(folderOf(id) / TamoDelegate::processingMarker)) << c.earlierRuns;
    }
}

TEST(Write, ARunInProgressIsMarked) {
    DelegateFixture f;
    f.ready(false);
    const std::string id = f.record(false);
    std::string marker;
    f.engines->words = [&](const std::vector<float>&) {
        // Read from inside the run, because the marker is removed when the run ends.
        marker = readFile(folderOf(id) / TamoDelegate::processingMarker);
        return std::vector<velora::WordTiming>{};
    };
    f.tamo->enqueue(id);
    f.scheduler->run();
    EXPECT_EQ(marker, "1");
}

TEST(Queue, DuplicatesCorruptRecordsAndModelsNotReady) {
    DelegateFixture f;
    // Stops short of f.ready(), so the speech models are not prepared yet and the queue has to
    // hold what it is given.
    f.tamo->checkPermissions();
    const std::string first = f.record(false);
    f.clock += std::chrono::seconds(5);
    const std::string second = f.record(false);
    const std::string corrupt = "1700000000000-deadbeef";
    fs::create_directories(Library::root() / corrupt);
    // Not valid JSON, so the record cannot be parsed when its turn comes.
    writeFile(Library::root() / corrupt / "meeting.json", "{not json");

    f.tamo->enqueue(first);
    f.tamo->enqueue(corrupt);
    // The second request for the same meeting is dropped and the first keeps its place, giving
    // first, corrupt, second.
    f.tamo->enqueue(first);
    f.tamo->enqueue(second);
    f.scheduler->run();
    // Waiting for the speech models.
    EXPECT_EQ(f.tamo->queue(), (std::deque<std::string>{first, corrupt, second}));
    EXPECT_FALSE(f.tamo->working());
    EXPECT_TRUE(f.engines->calls().empty());

    // Preparing the models is enough to set the waiting queue going; nothing is queued again here.
    // The unreadable record in the middle must not hold up the one behind it.
    f.tamo->prepareModels();
    f.scheduler->run();
    EXPECT_TRUE(f.tamo->queue().empty());
    EXPECT_EQ(f.stored(first)->status, Meeting::Status::ready);
    EXPECT_EQ(f.stored(second)->status, Meeting::Status::ready);
    EXPECT_EQ(readFile(Library::root() / corrupt / "meeting.json"), "{not json");
    // Skipped, with one line that names the file and says it was kept.
    std::vector<std::string> named;
    for (const auto& line : f.logLines())
        if (line.find(corrupt) != std::string::npos) named.push_back(line);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(named[0].starts_with("meeting unreadable ")) << named[0];
    EXPECT_NE(named[0].find(" kept=on disk, not listed path=" + (Library::root() / corrupt / "meeting.json").string()),
              std::string::npos)
        << named[0];
}

TEST(Recovery, UnfinishedMeetingsAreQueuedNewestFirst) {
    struct Case {
        const char* name;
        std::optional<std::size_t> othersBytes;
        std::chrono::seconds length;
    };
    // 320000 bytes at 16000 samples a second and two bytes a sample are ten seconds. Without the
    // file the length is taken as zero.
    const std::vector<Case> cases{
        {"ten seconds of audio", 320000, std::chrono::seconds(10)},
        {"no others.pcm", std::nullopt, std::chrono::seconds(0)},
    };
    for (const Case& c : cases) {
        DelegateFixture f;
        // Creating a meeting already puts a record on disk, so this one needs no save and stands
        // for a call cut off while recording.
        Meeting recording = Library::newMeeting("Zoom", f.clock);
        if (c.othersBytes) writeFile(folderOf(recording.id) / "others.pcm", std::string(*c.othersBytes, '\0'));
        Meeting processing = Library::newMeeting("Meet", f.clock + std::chrono::seconds(60));
        processing.status = Meeting::Status::processing;
        Library::save(processing);
        Meeting ready = Library::newMeeting("Slack", f.clock + std::chrono::seconds(120));
        ready.status = Meeting::Status::ready;
        Library::save(ready);
        Meeting failed = Library::newMeeting("Slack", f.clock + std::chrono::seconds(180));
        failed.status = Meeting::Status::failed;
        Library::save(failed);

        f.tamo->recoverLeftovers();
        // The meeting that began 60 s later comes first. Ready and failed ones stay out: a failed
        // meeting waits for the user's retry.
        EXPECT_EQ(f.tamo->queue(), (std::deque<std::string>{processing.id, recording.id})) << c.name;
        const auto recovered = f.stored(recording.id);
        EXPECT_EQ(recovered->status, Meeting::Status::processing) << c.name;
        // The true end was lost, so it is worked out from the start plus the length of the audio
        // found.
        EXPECT_EQ(recovered->endedAt, std::optional<Date>(recording.startedAt + c.length)) << c.name;
        EXPECT_EQ(f.stored(ready.id)->status, Meeting::Status::ready) << c.name;
        EXPECT_EQ(f.stored(failed.id)->status, Meeting::Status::failed) << c.name;
    }
}

// What this version does not know of a record, and how its owner set the
// file up, outlive the recovery's save.
TEST(Recovery, ARecordLeftRecordingKeepsItsOtherMembersAndItsMode) {
    DelegateFixture f;
    const Meeting recording = Library::newMeeting("Zoom", f.clock);
    const fs::path record = folderOf(recording.id) / "meeting.json";
    nlohmann::json json = nlohmann::json::parse(readFile(record));
    json["peloTag"] = "standup";
    // Nested braces whose pairs start with a string become a JSON object, and {1, 2} an array, so
    // a deeper structure is tested as well as a plain value.
    json["later"] = {{"version", 3}, {"list", {1, 2}}};
    writeFile(record, json.dump(2));
    // Set after the write, with group read added, so a save that creates a fresh file with default
    // rights would show up below.
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    f.tamo->recoverLeftovers();
    const nlohmann::json saved = nlohmann::json::parse(readFile(record));
    // The changed status proves that the record was saved again; without it the checks that follow
    // would pass on an untouched file.
    EXPECT_EQ(saved.at("status"), "processing");
    EXPECT_EQ(saved.at("peloTag"), "standup");
    EXPECT_EQ(saved.at("later"), json.at("later"));
    EXPECT_EQ(fs::status(record).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace

