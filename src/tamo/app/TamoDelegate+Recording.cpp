// Recording control: from a detected call to a stopped, queued recording.
#include "tamo/app/TamoDelegate.h"

#include "tamo/core/Library.h"
#include "tamo/core/Log.h"
#include "tamo/core/Words.h"

#include <cmath>

namespace tamo {

namespace {

// The dates keep whole seconds; the streams are aligned by the offset.
void withStreamStarts(Meeting& record, std::optional<Date> mic, std::optional<Date> others) {
    record.micStartedAt = mic;
    record.othersStartedAt = others;
    record.othersOffset = std::nullopt;
    if (mic && others) record.othersOffset = std::chrono::duration<double>(*others - *mic).count();
}

}  // namespace

void TamoDelegate::callStarted(const Calls::App& app) {
    state_.callApp = app.name;
    if (state_.phase != TamoState::Phase::idle) return;
    if (state_.microphone.get() != true) return;
    switch (state_.start.get()) {
    case TamoState::Start::ask: askToStart(app.name); break;
    case TamoState::Start::calendar:
        // The answer counts only while this call goes on and nothing started meanwhile.
        lookUpEvent(services_.now(), [this, name = app.name](std::optional<AgendaEvent> event) {
            if (state_.callApp.get() != name || state_.phase != TamoState::Phase::idle) return;
            if (state_.microphone.get() != true) return;
            if (event) startNotes();
            else askToStart(name);
        });
        break;
    case TamoState::Start::never: break;
    }
}

void TamoDelegate::askToStart(const std::string& app) {
    play(Chime::Sound::select);
    if (services_.surfaces) services_.surfaces->askToTakeNotes(app);
}

std::function<std::optional<AgendaEvent>(Date, Date)> TamoDelegate::agendaLookUp() const {
    if (services_.agenda) return services_.agenda;
    return [calendars = state_.calendars.get(), self = state_.calendarSelf.get()](Date from, Date to) {
        return Agenda::event(from, to, calendars, self);
    };
}

void TamoDelegate::lookUpEvent(Date now, std::function<void(std::optional<AgendaEvent>)> done) {
    // backToMain runs `done` only while this delegate lives.
    services_.scheduler->background([lookUp = agendaLookUp(), now, back = backToMain(),
                                     done = std::move(done)]() mutable {
        std::optional<AgendaEvent> event;
        try {
            event = lookUp(now, now + std::chrono::seconds(60));
        } catch (const std::exception& error) {
            Log::note("calendar", {{"failed", error.what()}});
        }
        back([done = std::move(done), event = std::move(event)] { done(event); });
    });
}

void TamoDelegate::promptAnswered(bool yes) {
    if (yes) startNotes();
    else play(Chime::check(false));
}

void TamoDelegate::callEnded() {
    state_.callApp = std::nullopt;
    if (services_.surfaces) services_.surfaces->hidePrompt();
    if (state_.phase == TamoState::Phase::recording) stopNotes(true);
}

void TamoDelegate::startNotes() {
    if (state_.phase != TamoState::Phase::idle) return;
    if (services_.surfaces) services_.surfaces->hidePrompt();

    Meeting record;
    std::shared_ptr<SampleFile> micFile, othersFile;
    std::unique_ptr<AudioCapture> mic, system;
    try {
        record = Library::newMeeting(state_.callApp.get().value_or(""), services_.now());
        const auto folder = *Library::folder(record.id);
        micFile = std::make_shared<SampleFile>(folder / "mic.pcm", logSink());
        othersFile = std::make_shared<SampleFile>(folder / "others.pcm", logSink());
        mic = services_.captures->microphone(logSink());
        system = services_.captures->system(logSink());
        // The system sound first: its stream takes longer to deliver.
        try {
            system->start(othersFile);
            mic->start(micFile);
        } catch (...) {
            system->stop();
            mic->stop();
            throw;
        }
    } catch (const std::exception& error) {
        if (micFile) micFile->close();
        if (othersFile) othersFile->close();
        Log::note("notes", {{"failed to start", error.what()}});
        play(Chime::Sound::refused);
        // A folder that can't be written is no matter of permissions in Settings.
        const bool stored = checkStorage();
        pop("CAN'T RECORD", stored ? Words::say("Check the permissions in Settings") : *state_.storageProblem.get());
        return;
    }

    const Date now = services_.now();
    // The event names the meeting once the look-up is back, if this
    // recording still runs then.
    lookUpEvent(now, [this, id = record.id](std::optional<AgendaEvent> event) {
        if (!event || !meeting_ || meeting_->id != id) return;
        meeting_->event = event->title;
        meeting_->invitees = event->people;
        try {
            Library::save(*meeting_);
        } catch (const std::exception&) {
            // The next save writes the whole record again.
        }
    });
    meeting_ = record;
    mic_ = std::move(mic);
    system_ = std::move(system);
    micFile_ = std::move(micFile);
    othersFile_ = std::move(othersFile);
    state_.phase = TamoState::Phase::recording;
    state_.recordingSince = now;
    play(Chime::Sound::start);
    show(Sprite::listening);
    animateEars();
    Log::note("notes", {{"started", record.app}});

    services_.scheduler->after(longestRecording, guarded([this, id = record.id] {
        if (meeting_ && meeting_->id == id) stopNotes(true);
    }));
}

void TamoDelegate::stopNotes(bool process) {
    if (state_.phase != TamoState::Phase::recording || !meeting_) return;
    mic_->stop();
    system_->stop();
    // Every sample the captures queued is on disk once these return.
    micFile_->close();
    othersFile_->close();
    Meeting record = *meeting_;
    withStreamStarts(record, micFile_->firstSampleAt(), othersFile_->firstSampleAt());
    record.endedAt = services_.now();
    record.status = Meeting::Status::processing;
    try {
        Library::save(record);
    } catch (const std::exception&) {
        // Recovery at the next launch still finds the "recording" record.
    }
    releaseRecording();
    state_.recordingSince = std::nullopt;
    state_.phase = TamoState::Phase::idle;
    play(Chime::Sound::stop);
    show(Sprite::resting);
    Log::note("notes", {{"stopped", secondsBetween(record.startedAt, *record.endedAt)}});
    if (process) enqueue(record.id);
}

void TamoDelegate::keepStreamStarts() {
    if (!meeting_ || !micFile_ || !othersFile_) return;
    const auto mic = micFile_->firstSampleAt();
    const auto others = othersFile_->firstSampleAt();
    if (!mic || !others) return;
    // The moments narrow down over the first seconds; a record is written
    // again only when the offset moved noticeably.
    const double offset = std::chrono::duration<double>(*others - *mic).count();
    if (meeting_->othersOffset && std::abs(*meeting_->othersOffset - offset) < 0.0005) return;
    withStreamStarts(*meeting_, mic, others);
    try {
        Library::save(*meeting_);
    } catch (const std::exception&) {
        // Stopping writes them again.
    }
}

void TamoDelegate::releaseRecording() {
    ++ears_;
    if (mic_) mic_->stop();
    if (system_) system_->stop();
    if (micFile_) micFile_->close();
    if (othersFile_) othersFile_->close();
    meeting_.reset();
    mic_.reset();
    system_.reset();
    micFile_.reset();
    othersFile_.reset();
}

}  // namespace tamo
