// The processing queue: one meeting at a time from its two sample files to a
// "ready" record with notes, or a "failed" one with its audio kept.
#include "tamo/app/ProcessingError.h"
#include "tamo/app/TamoDelegate.h"

#include "platform/fs/FileOperations.h"
#include "tamo/core/FailureText.h"
#include "tamo/core/Library.h"
#include "tamo/core/Log.h"
#include "tamo/core/Words.h"
#include "tamo/notes/NoteTaker.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <utility>

namespace tamo {

namespace fs = std::filesystem;

struct TamoDelegate::Job {
    std::string id;
    fs::path folder;
    Meeting record;
    Meeting saved;  // the record as this job last saved (or first read) it
    std::chrono::steady_clock::time_point started;
    Pipeline::Result result;
    std::function<void()> done;
    int earlierRuns = 0;  // runs on this meeting cut off before this one
    bool notesOnly = false;  // notes from the stored transcript, no listening back
};

namespace {

constexpr std::int64_t transcriptBudget = 90000;

// How many runs on this meeting began without ending.
int cutOffRuns(const fs::path& folder) {
    std::ifstream marker(folder / TamoDelegate::processingMarker);
    int runs = 0;
    if (marker >> runs) return std::max(runs, 0);
    return 0;
}

void markRun(const fs::path& folder, int runs) {
    try {
        platform::fs::atomicWrite(folder / TamoDelegate::processingMarker, std::to_string(runs));
    } catch (const std::exception&) {
        // Without the marker a crash-looping meeting is only retried more often.
    }
}

void clearRuns(const fs::path& folder) {
    std::error_code ignored;
    fs::remove(folder / TamoDelegate::processingMarker, ignored);
}

// The marker as it was before a run that is ending on purpose.
void unmarkRun(const fs::path& folder, int earlierRuns) {
    if (earlierRuns > 0) markRun(folder, earlierRuns);
    else clearRuns(folder);
}

// One side's samples. A file that is missing or holds less than a sample is
// an empty side; one that exists but cannot be read must not pass for
// silence, or the meeting would end "ready" and its audio be dropped.
std::vector<float> readSide(const fs::path& file) {
    std::error_code error;
    const auto status = fs::status(file, error);
    if (error || !fs::exists(status)) return {};
    auto samples = SampleFile::read(file);
    if (!samples.empty()) return samples;
    const bool regular = fs::is_regular_file(status);
    const auto size = regular ? fs::file_size(file, error) : 0;
    if (!regular || (!error && size >= 2)) throw ProcessingError(ProcessingError::Kind::unreadableAudio);
    return samples;
}

// When the two streams began: the stored dates, with the others' start
// taken from the offset at sample precision when the record has one.
std::pair<std::optional<Date>, std::optional<Date>> streamStarts(const Meeting& record) {
    if (!record.micStartedAt || !record.othersStartedAt || !record.othersOffset) {
        return {record.micStartedAt, record.othersStartedAt};
    }
    const auto offset = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(*record.othersOffset));
    return {record.micStartedAt, *record.micStartedAt + offset};
}

// A transcript whose audio is gone: listening back would hear nothing and
// replace the transcript with an empty one, so only notes can be written.
bool onlyTheTranscriptIsLeft(const Meeting& record, const fs::path& folder) {
    std::error_code error;
    return record.turns && !fs::exists(folder / "mic.pcm", error) && !fs::exists(folder / "others.pcm", error);
}

std::string voicesJson(const std::map<std::string, std::vector<float>>& prints) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [label, print] : prints) json[label] = print;
    return json.dump();
}

const Meeting::Voice* voiceOf(const std::optional<std::vector<Meeting::Voice>>& voices, const std::string& label) {
    if (!voices) return nullptr;
    for (const auto& voice : *voices) {
        if (voice.label == label) return &voice;
    }
    return nullptr;
}

const Meeting::Action* actionOf(const std::optional<Meeting::Notes>& notes, const Meeting::Action& like) {
    if (!notes) return nullptr;
    for (const auto& action : notes->actions) {
        if (action.owner == like.owner && action.task == like.task) return &action;
    }
    return nullptr;
}

}  // namespace

void TamoDelegate::enqueue(const std::string& id) {
    if (std::find(queue_.begin(), queue_.end(), id) == queue_.end()) queue_.push_back(id);
    drain();
}

void TamoDelegate::drain() {
    if (working_) return;
    if (queue_.empty()) {
        // Nothing waits for the models any more.
        if (state_.processingStep.get() == Words::say(waitingForModels)) state_.processingStep = std::nullopt;
        return;
    }
    // Notes from a stored transcript need no speech models: such a job goes
    // ahead of the calls that wait for them.
    const auto next = std::find_if(queue_.begin(), queue_.end(), [this](const std::string& id) { return canRun(id); });
    if (next == queue_.end()) {
        // Recording needs no models; the calls wait for them where the user
        // can see it, and are processed when they arrive.
        if (!std::all_of(queue_.begin(), queue_.end(), wantsNotesAlone)) state_.processingStep = Words::say(waitingForModels);
        return;
    }
    std::rotate(queue_.begin(), next, std::next(next));
    working_ = true;
    services_.scheduler->onMain(guarded([this, id = queue_.front()] {
        write(id, guarded([this] {
            queue_.pop_front();
            working_ = false;
            drain();
        }));
    }));
}

bool TamoDelegate::wantsNotesAlone(const std::string& id) {
    const auto record = stored(id);
    const auto folder = Library::folder(id);
    return record && folder && (record->notesOnly || onlyTheTranscriptIsLeft(*record, *folder));
}

bool TamoDelegate::canRun(const std::string& id) const {
    if (!wantsNotesAlone(id)) return state_.modelReady;
    // Before any preparation there is no notes model to wait for.
    const bool notesLoading = notesRun_ > 0 && !state_.notesReady && !state_.notesFailed;
    return !notesLoading;
}

void TamoDelegate::failWaiting(const std::string& reason) {
    // Only the calls that wait for the speech models: not the meeting being
    // processed, nor notes to be written from a stored transcript.
    std::deque<std::string> kept;
    std::deque<std::string> waiting;
    for (std::size_t index = 0; index < queue_.size(); ++index) {
        const std::string& id = queue_[index];
        const bool needsNoModels = (working_ && index == 0) || wantsNotesAlone(id);
        (needsNoModels ? kept : waiting).push_back(id);
    }
    if (waiting.empty()) return;
    queue_ = std::move(kept);
    for (const auto& id : waiting) {
        auto record = stored(id);
        if (!record) continue;
        record->status = Meeting::Status::failed;
        record->failure = reason;
        try {
            Library::save(*record);
        } catch (const std::exception& error) {
            // Still "processing" on disk: the next launch queues it again.
            Log::note("notes", {{"not saved", error.what()}});
        }
        Log::note("notes", {{"failed", reason}});
    }
    if (!working_) state_.processingStep = std::nullopt;
    play(Chime::Sound::refused);
    pop("NO NOTES", Words::say("Kept on disk. Try again from the notes"));
}

void TamoDelegate::endingCleanly() {
    // Not a crash: the meeting stays "processing" and the next launch
    // queues it again without counting this run as cut off.
    if (const auto job = std::exchange(current_, nullptr)) unmarkRun(job->folder, job->earlierRuns);
}

void TamoDelegate::recoverLeftovers() {
    for (Meeting record : Library::all()) {
        if (record.status == Meeting::Status::recording) {
            std::error_code error;
            const auto folder = Library::folder(record.id);
            const auto bytes = folder ? fs::file_size(*folder / "others.pcm", error) : 0;
            const double seconds = error ? 0 : static_cast<double>(bytes) / 2 / 16000;
            record.endedAt = addingSeconds(record.startedAt, seconds);
            record.status = Meeting::Status::processing;
            try {
                Library::save(record);
            } catch (const std::exception&) {
                // Queued all the same; processing saves it again.
            }
        }
        if (record.status != Meeting::Status::processing) continue;
        if (std::find(queue_.begin(), queue_.end(), record.id) == queue_.end()) queue_.push_back(record.id);
        drain();
    }
}

void TamoDelegate::write(const std::string& id, std::function<void()> done) {
    auto record = stored(id);
    if (!record) {
        done();
        return;
    }
    auto job = std::make_shared<Job>();
    job->id = id;
    job->folder = *Library::folder(id);
    job->record = *record;
    job->saved = *record;
    job->started = std::chrono::steady_clock::now();
    job->done = std::move(done);
    job->notesOnly = record->notesOnly || onlyTheTranscriptIsLeft(*record, job->folder);

    // Runs that began and never ended were cut off; a meeting that keeps
    // taking the process down is failed instead of retried at every launch.
    const int runs = cutOffRuns(job->folder);
    if (runs >= mostCutOffRuns) {
        fail(job, ProcessingError(ProcessingError::Kind::stoppedUnexpectedly).what());
        return;
    }
    markRun(job->folder, runs + 1);
    job->earlierRuns = runs;
    current_ = job;

    job->record.status = Meeting::Status::processing;
    job->record.failure = std::nullopt;
    saveKeepingEdits(*job);
    job->started = std::chrono::steady_clock::now();
    if (job->notesOnly) {
        notesFromTranscript(job);
        return;
    }
    state_.processingStep = Words::say("Listening back…");
    listenBack(job);
}

void TamoDelegate::notesFromTranscript(std::shared_ptr<Job> job) {
    // As after listening back: without a loaded notes model the meeting is
    // finished as it was, a transcript only, and can be offered again.
    if (state_.notesReady && job->record.hasWords()) composeNotes(job);
    else finish(job);
}

void TamoDelegate::listenBack(std::shared_ptr<Job> job) {
    const auto returnToMain = backToMain();
    const auto starts = streamStarts(job->record);
    services_.scheduler->background([this, job, pipeline = pipeline_, returnToMain, micStart = starts.first,
                                     othersStart = starts.second, folder = job->folder] {
        try {
            auto mic = readSide(folder / "mic.pcm");
            auto others = readSide(folder / "others.pcm");
            auto aligned = Pipeline::align(std::move(mic), micStart, std::move(others), othersStart);
            auto result = std::make_shared<Pipeline::Result>(pipeline->process(aligned.others, aligned.mic));
            returnToMain([this, job, result] { processed(job, std::move(*result)); });
        } catch (const std::exception& error) {
            returnToMain([this, job, reason = FailureText::of(error)] { fail(job, reason); });
        }
    });
}

void TamoDelegate::processed(std::shared_ptr<Job> job, Pipeline::Result result) {
    job->result = std::move(result);
    Meeting& record = job->record;
    record.turns = job->result.turns;
    record.timings = job->result.timings;
    try {
        platform::fs::atomicWrite(job->folder / "voices.json", voicesJson(job->result.prints),
                                  platform::fs::Durability::visible);
    } catch (const std::exception&) {
        // Naming a voice later then finds no print; nothing else depends on it.
    }
    record.voices = name(job->result.speakers, job->result.prints, record);
    saveKeepingEdits(*job);
    if (state_.notesReady && !record.turns->empty()) composeNotes(job);
    else finish(job);
}

void TamoDelegate::composeNotes(std::shared_ptr<Job> job) {
    state_.processingStep = Words::say("Writing the notes…");
    const Meeting& record = job->record;
    auto transcript = NoteTaker::transcript(
        *record.turns, [&record](const std::string& label) { return record.name(label); }, transcriptBudget);
    const auto returnToMain = backToMain();
    services_.scheduler->background([this, job, writer = services_.notesWriter, returnToMain, transcript = std::move(transcript),
                           invitees = record.invitees.value_or(std::vector<std::string>{}),
                           words = state_.words.get()] {
        try {
            auto notes = std::make_shared<Meeting::Notes>(writer->notes(transcript, invitees, words));
            returnToMain([this, job, notes, loaded = writer->loaded()] {
                job->record.notes = *notes;
                // The model that wrote them, even if the choice changed meanwhile.
                job->record.model = loadedNotesModel(loaded).value_or(state_.notesModel.get());
                applyGuesses(notes->names.value_or(std::vector<Meeting::NameGuess>{}), job->record);
                finish(job);
            });
        } catch (const std::exception& error) {
            returnToMain([this, job, reason = FailureText::of(error)] { fail(job, reason); });
        }
    });
}

std::optional<std::string> TamoDelegate::loadedNotesModel(const std::optional<fs::path>& loaded) const {
    if (!loaded) return std::nullopt;
    for (const char* model : {"fast", "precise"}) {
        if (services_.models->notesFile(model) == *loaded) return std::string(model);
    }
    return std::nullopt;
}

void TamoDelegate::finish(std::shared_ptr<Job> job) {
    Meeting& record = job->record;
    record.status = Meeting::Status::ready;
    record.notesOnly = false;
    // A transcript only because the notes model cannot be used: the meeting
    // keeps why, after a good model has come.
    if (record.lacksNotes()) record.failure = state_.notesProblem.get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job->started).count();
    // Notes alone leave the timings of the run that made the transcript.
    if (!job->notesOnly) {
        if (!record.timings) record.timings.emplace();
        (*record.timings)["total"] = seconds;
    }
    // The raw audio is all there is of the call until the finished record
    // is on disk: a failed save keeps it, and the meeting can be tried again.
    if (const auto notSaved = saveKeepingEdits(*job)) {
        Log::note("notes", {{"not saved", *notSaved}});
        fail(job, "The notes could not be saved: " + *notSaved);
        return;
    }
    clearRuns(job->folder);
    current_.reset();
    if (!state_.keepAudio) Library::dropAudio(job->id);
    const std::size_t turns = job->notesOnly ? (record.turns ? record.turns->size() : 0) : job->result.turns.size();
    const std::size_t voices = job->notesOnly ? (record.voices ? record.voices->size() : 0) : job->result.speakers.size();
    Log::note("notes", {{"ready", static_cast<std::int64_t>(seconds * 1000)},
                        {"turns", static_cast<std::int64_t>(turns)},
                        {"voices", static_cast<std::int64_t>(voices)}});
    state_.processingStep = std::nullopt;
    unseen_ = true;
    if (record.lacksNotes() && state_.notesProblemBrief.get()) {
        // A transcript only: the toast says why, not that notes are ready.
        play(Chime::Sound::refused);
        pop("NO NOTES", Words::say("Transcript only: %@", {*state_.notesProblemBrief.get()}));
    } else {
        show(Sprite::happy);
        play(Chime::Sound::hooray);
        pop("NOTES READY", record.title());
    }
    job->done();
}

void TamoDelegate::fail(std::shared_ptr<Job> job, const std::string& reason) {
    job->record.status = Meeting::Status::failed;
    job->record.failure = reason;
    // A retry processes the meeting again from its audio.
    job->record.notesOnly = false;
    // Unsaved, the record stays "processing" on disk and the next launch
    // queues it again.
    if (const auto notSaved = saveKeepingEdits(*job)) Log::note("notes", {{"not saved", *notSaved}});
    clearRuns(job->folder);
    current_.reset();
    state_.processingStep = std::nullopt;
    Log::note("notes", {{"failed", reason}});
    play(Chime::Sound::refused);
    pop("NO NOTES", Words::say("Kept on disk. Try again from the notes"));
    job->done();
}

std::optional<std::string> TamoDelegate::saveKeepingEdits(Job& job) {
    // Names and ticks the user gave while this meeting was processed live on
    // disk only; the job's copy would overwrite them.
    if (const auto disk = stored(job.id)) {
        if (job.record.voices) {
            for (auto& voice : *job.record.voices) {
                const auto* onDisk = voiceOf(disk->voices, voice.label);
                const auto* lastSaved = voiceOf(job.saved.voices, voice.label);
                if (onDisk && (!lastSaved || *onDisk != *lastSaved)) voice = *onDisk;
            }
        }
        if (job.record.notes) {
            for (auto& action : job.record.notes->actions) {
                const auto* onDisk = actionOf(disk->notes, action);
                const auto* lastSaved = actionOf(job.saved.notes, action);
                if (onDisk && lastSaved && onDisk->done != lastSaved->done) action.done = onDisk->done;
            }
        }
    }
    try {
        Library::save(job.record);
        job.saved = job.record;
        return std::nullopt;
    } catch (const std::exception& error) {
        // The next save writes the whole record again.
        return std::string(error.what());
    }
}

}  // namespace tamo
