// The state's action callbacks, and the actions that live nowhere else:
// testing system-sound capture, opening at login, copying the report.
#include "tamo/app/TamoDelegate.h"

#include "tamo/core/Library.h"
#include "tamo/core/LoginItem.h"
#include "tamo/core/Log.h"
#include "tamo/core/People.h"
#include "tamo/core/Settings.h"
#include "tamo/core/Words.h"

#include <algorithm>

namespace tamo {

namespace {

// The caller supplies both words, so the same three-way answer reads "on"/"off" for the microphone
// and "asked"/"failed" for system sound. An empty optional becomes "not asked", which keeps it
// apart from a refusal.
std::string answered(const std::optional<bool>& answer, const char* yes, const char* no) {
    if (!answer) return "not asked";
    return *answer ? yes : no;
}

// Ready wins when both flags are set; with neither set, the model counts as still loading.
std::string progress(bool ready, bool failed) {
    if (ready) return "ready";
    if (failed) return "failed";
    return "loading";
}

}  // namespace

// Most callbacks go through guarded or guardedWith, so the state may hold and call them after the
// delegate is gone. The ones that open settings or finish the welcome use nothing of the delegate
// and are plain lambdas.
void TamoDelegate::wireState() {
    using Text = const std::string&;
    state_.askMicrophone = guarded([this] { checkPermissions(); });
    // Holds the surfaces themselves rather than the delegate; they may be null, hence the check on
    // each call.
    state_.openMicrophoneSettings = [surfaces = services_.surfaces] {
        if (surfaces) surfaces->openSoundSettings(true);
    };
    state_.askSystemAudio = guarded([this] { askSystemAudio(); });
    state_.openSystemAudioSettings = [surfaces = services_.surfaces] {
        if (surfaces) surfaces->openSoundSettings(false);
    };
    state_.askCalendar = guarded([this] {
        // The answer is guarded separately from the click: the outer guard covers only the moment
        // of asking, and the delegate may be gone by the time the answer comes.
        Agenda::ask(guardedWith(std::function<void(bool)>([this](bool granted) {
            state_.calendar = granted;
            play(Chime::check(granted));
            // Nothing else would show why "Allow" did not take.
            if (!granted) pop("NO CALENDAR", Words::say("None found in %@", {Agenda::describe(Agenda::calendars())}));
        })));
    });
    state_.retryModel = guarded([this] { retryModels(); });
    state_.notesModelChanged = guarded([this] { prepareNotes(); });
    state_.setLogin = guardedWith(std::function<void(bool)>([this](bool on) { setLogin(on); }));
    state_.copyReport = guarded([this] { copyReport(); });
    state_.finishWelcome = [] { Settings().setBoolean(SettingsKey::welcomed, true); };
    state_.celebrate = guarded([this] { play(Chime::Sound::hooray); });
    state_.startNotes = guarded([this] { startNotes(); });
    state_.stopNotes = guarded([this] { stopNotes(true); });
    state_.openMeeting = guardedWith(std::function<void(Text)>([this](Text id) {
        if (services_.surfaces) services_.surfaces->showNotes(id);
    }));
    state_.rename = guardedWith(std::function<void(Text, Text, Text)>(
        [this](Text id, Text label, Text name) { rename(id, label, name); }));
    state_.toggleAction =
        guardedWith(std::function<void(Text, int)>([this](Text id, int index) { toggleAction(id, index); }));
    state_.copyNotes = guardedWith(std::function<void(Text)>([this](Text id) { copyNotes(id); }));
    // Deleting and forgetting still happen once the delegate is gone; only
    // the sound and the refresh need it.
    state_.deleteMeeting = [this, alive = std::weak_ptr<bool>(alive_)](Text id) {
        // Both checks matter: the lock fails once the flag is freed, and the flag reads false if
        // something else still holds it during destruction. `this` is touched only in the branch
        // where both pass.
        if (auto held = alive.lock(); held && *held) deleteMeeting(id);
        else Library::deleteMeeting(id);
    };
    state_.retryMeeting = guardedWith(std::function<void(Text)>([this](Text id) { retryMeeting(id); }));
    state_.writeNotes = guardedWith(std::function<void(Text)>([this](Text id) { writeNotes(id); }));
    state_.forgetPerson = [this, alive = std::weak_ptr<bool>(alive_)](Text id) {
        if (auto held = alive.lock(); held && *held) forgetPerson(id);
        else People::forget(id);
    };

    followLogin();
    state_.login = LoginItem::enabled();
    state_.people = People::all();
}

// Tries system sound for real: a capture runs into a probe file for one second, then the file is
// removed. A start that throws is stored as false, one that does not as true; the recorded samples
// are not examined.
void TamoDelegate::askSystemAudio() {
    std::unique_ptr<AudioCapture> capture;
    std::shared_ptr<SampleFile> file;
    try {
        capture = services_.captures->system(logSink());
        file = std::make_shared<SampleFile>(SampleFile::probeLocation(), logSink());
        capture->start(file);
    } catch (const std::exception& error) {
        // Either pointer may still be null, depending on which step threw. The capture stops
        // before its file closes, as it is the one writing there.
        if (capture) capture->stop();
        if (file) {
            file->close();
            // The error_code overload keeps a failed removal from throwing out of this handler.
            std::error_code ignored;
            std::filesystem::remove(file->url(), ignored);
        }
        Log::note("system audio", {{"failed", error.what()}});
        Settings().setBoolean(SettingsKey::systemAudio, false);
        checkPermissions();
        play(Chime::Sound::refused);
        return;
    }
    // A lambda that owns a unique_ptr can't be copied, and std::function accepts only copyable
    // ones. Shared ownership also keeps the capture alive until the timer fires.
    std::shared_ptr<AudioCapture> running(std::move(capture));
    // Not wrapped in guarded, because the capture must stop and the probe file must go even when
    // the delegate no longer exists. Only the refresh and the sound depend on it.
    services_.scheduler->after(1.0, [this, alive = std::weak_ptr<bool>(alive_), running, file] {
        running->stop();
        file->close();
        std::error_code ignored;
        std::filesystem::remove(file->url(), ignored);
        Settings().setBoolean(SettingsKey::systemAudio, true);
        if (auto held = alive.lock(); held && *held) {
            checkPermissions();
            play(Chime::check(true));
        }
    });
}

void TamoDelegate::setLogin(bool on) {
    try {
        Settings settings;
        if (on) {
            // The path is stored only after enabling succeeded, so a throw here leaves the setting
            // as it was. Turning off keeps the same order.
            LoginItem::enable(services_.program);
            settings.setText(SettingsKey::loginPath, services_.program.string());
            play(Chime::check(true));
        } else {
            LoginItem::disable();
            settings.remove(SettingsKey::loginPath);
            play(Chime::check(false));
        }
    } catch (const std::exception&) {
        play(Chime::Sound::refused);
    }
    // Read back instead of copied from `on`, so that after a failure the state shows what is
    // actually in force.
    state_.login = LoginItem::enabled();
}

// Gives settings, progress and counts, not the names of meetings or people. The notes model's
// entry joins the choice and its progress, so it ends in ", loading" while neither flag is set.
std::map<std::string, std::string> TamoDelegate::reportSettings() const {
    return {
        {"microphone", answered(state_.microphone, "on", "off")},
        {"system audio", answered(state_.systemAudio, "asked", "failed")},
        {"calendar", state_.calendar ? "on" : "off"},
        {"speech models", progress(state_.modelReady, state_.modelFailed)},
        {"notes model", state_.notesModel.get() + ", " + progress(state_.notesReady, state_.notesFailed)},
        {"start", std::string(TamoState::text(state_.start))},
        {"meetings", std::to_string(state_.meetings->size())},
        {"known voices", std::to_string(state_.people->size())},
    };
}

void TamoDelegate::copyReport() {
    const std::string report = Log::report(reportSettings());
    if (services_.surfaces) services_.surfaces->copyToClipboard(report);
    play(Chime::Sound::select);
    // The toast is dropped while the status menu is open; the sound above then is the only
    // confirmation.
    pop("REPORT COPIED", Words::say("No words from your calls are in it"));
}

bool TamoDelegate::notesReady() const { return state_.notesReady; }

std::optional<std::string> TamoDelegate::processingStep() const { return state_.processingStep; }

// Reads the meeting from its folder on each call, so the copied text follows the last saved
// record. One that can't be read leaves the clipboard alone and makes no sound.
void TamoDelegate::copyNotes(const std::string& id) {
    const auto meeting = stored(id);
    if (!meeting) return;
    if (services_.surfaces) services_.surfaces->copyToClipboard(Library::markdown(*meeting));
    play(Chime::Sound::select);
}

void TamoDelegate::deleteMeeting(const std::string& id) {
    Library::deleteMeeting(id);
    play(Chime::check(false));
}

// With the speech models ready this only queues the meeting. Without them, a failed record is
// first saved as processing, so that it shows as waiting.
void TamoDelegate::retryMeeting(const std::string& id) {
    if (!state_.modelReady) {
        // It waits for the models, as "processing" rather than as the
        // failure it was.
        if (auto record = stored(id); record && record->status == Meeting::Status::failed) {
            record->status = Meeting::Status::processing;
            record->failure = std::nullopt;
            try {
                Library::save(*record);
            } catch (const std::exception&) {
                // Processing saves it again.
            }
        }
        // Queued before the models are retried, since a retry that fails again only fails the
        // meetings it finds waiting in the queue.
        enqueue(id);
        // Models that could not be had are tried again, and the meeting
        // fails once more with the reason if they still can't.
        if (state_.modelFailed) retryModels();
        return;
    }
    enqueue(id);
}

// Each early return is silent: model not ready, meeting already queued, record unreadable, or no
// notes lacking. Only a failed save is logged and heard.
void TamoDelegate::writeNotes(const std::string& id) {
    if (!state_.notesReady) return;
    // A queued run writes the notes anyway.
    if (std::find(queue_.begin(), queue_.end(), id) != queue_.end()) return;
    auto record = stored(id);
    if (!record || !record->lacksNotes()) return;
    // Shown as being processed from now on, so it is not offered twice;
    // the record says it wants notes alone, so a restart does not listen
    // to the call again.
    record->status = Meeting::Status::processing;
    // A reason left from an earlier failure would contradict the processing status.
    record->failure = std::nullopt;
    record->notesOnly = true;
    try {
        Library::save(*record);
    } catch (const std::exception& error) {
        // Unsaved, the run could not tell notes alone from a whole run.
        Log::note("notes", {{"not saved", error.what()}});
        play(Chime::Sound::refused);
        // The changed record is a local copy, so returning drops the changes and queues nothing.
        return;
    }
    enqueue(id);
}

// The list is read again after the removal, so the state matches what is stored.
void TamoDelegate::forgetPerson(const std::string& id) {
    People::forget(id);
    state_.people = People::all();
    play(Chime::check(false));
}

}  // namespace tamo
