// The application's delegate: it turns detected calls into recordings,
// queues recorded meetings and processes them one at a time into notes,
// names the voices, carries out the state's actions, and keeps permissions
// and models current. Main thread only; heavy work runs through the
// scheduler's background and comes back with onMain.
//
//   tamo::TamoDelegate::Services services = tamo::TamoDelegate::Services::installed(scheduler, surfaces);
//   auto tamo = std::make_shared<tamo::TamoDelegate>(std::move(services));
//   tamo->wireState();
//   tamo->checkPermissions();
//   tamo->prepareModels();
//   tamo->recoverLeftovers();
//   calls.onStart = [&](const tamo::Calls::App& app) { tamo->callStarted(app); };
//
// Every callback it hands out holds it weakly and does nothing once it is gone.
#pragma once

#include "tamo/app/Captures.h"
#include "tamo/app/MicrophoneAccess.h"
#include "tamo/app/ModelFiles.h"
#include "tamo/app/NotesWriter.h"
#include "tamo/app/Scheduler.h"
#include "tamo/app/SoundOutput.h"
#include "tamo/app/Surfaces.h"
#include "tamo/core/Agenda.h"
#include "tamo/core/Calls.h"
#include "tamo/core/Meeting.h"
#include "tamo/core/Pipeline.h"
#include "tamo/core/TamoState.h"
#include "tamo/sounds/Chime.h"
#include "tamo/ui/MeetingActions.h"

#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamo {

class TamoDelegate : public ui::MeetingActions {
public:
    struct Services {
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<Surfaces> surfaces;
        std::shared_ptr<Captures> captures;
        std::shared_ptr<EngineLoader> engines;
        std::shared_ptr<NotesWriter> notesWriter;
        std::shared_ptr<ModelFiles> models;
        std::shared_ptr<MicrophoneAccess> microphone;
        std::shared_ptr<SoundOutput> sound;
        // The calendar event around a time range; by default the configured
        // calendars of the state. Called on a worker thread.
        std::function<std::optional<AgendaEvent>(Date from, Date to)> agenda;
        std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
        // The program registered for opening at login.
        std::filesystem::path program;

        // The sound server, the model tables, llama.cpp and the speech
        // library; the scheduler and surfaces are the caller's.
        static Services installed(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Surfaces> surfaces);
    };

    // The most a recording runs before it is stopped and queued.
    static constexpr double longestRecording = 14400;
    // A meeting whose processing was cut off this often is not tried again.
    static constexpr int mostCutOffRuns = 2;
    // Beside meeting.json while a meeting is processed: how many runs began.
    static constexpr std::string_view processingMarker = ".processing";
    // What a queued meeting shows while the speech models are not ready.
    static constexpr std::string_view waitingForModels = "Waiting for the voice models";

    explicit TamoDelegate(Services services);
    ~TamoDelegate() override;
    TamoDelegate(const TamoDelegate&) = delete;
    TamoDelegate& operator=(const TamoDelegate&) = delete;

    TamoState& state() noexcept { return state_; }
    Pipeline& pipeline() noexcept { return *pipeline_; }

    // --- Recording control and the processing queue

    void callStarted(const Calls::App& app);
    // The call prompt's answer.
    void promptAnswered(bool yes);
    void callEnded();
    void startNotes();
    // Stops the recording; `process` queues the meeting, otherwise the next
    // launch's recovery does.
    void stopNotes(bool process);
    void enqueue(const std::string& id);
    void drain();
    // Processes one meeting; `done` runs on the main thread when it is over.
    void write(const std::string& id, std::function<void()> done);
    // Queues what an earlier run left recording or processing, newest first.
    void recoverLeftovers();
    // The process is ending on purpose (quit, a signal, power-off) while a
    // meeting may be processed: that run does not count as cut off.
    void endingCleanly();

    const std::deque<std::string>& queue() const noexcept { return queue_; }
    bool working() const noexcept { return working_; }
    bool unseen() const noexcept { return unseen_; }
    // The meeting being recorded, if any.
    const std::optional<Meeting>& recording() const noexcept { return meeting_; }

    // --- Naming voices

    // The voices of a processed meeting from the pipeline's labels and prints.
    std::vector<Meeting::Voice> name(const std::vector<std::string>& labels,
                                     const std::map<std::string, std::vector<float>>& prints, const Meeting& meeting);
    // The notes model's name guesses and the invitee rule, into `meeting`'s voices.
    static void applyGuesses(const std::vector<Meeting::NameGuess>& guesses, Meeting& meeting);
    void rename(const std::string& id, const std::string& label, const std::string& name) override;
    void toggleAction(const std::string& id, int index) override;

    // --- The state's actions

    // Sets the state's callbacks, follows the login item, reads it and the people.
    void wireState();
    void askSystemAudio();
    void setLogin(bool on);
    void copyReport();
    // The eight settings the diagnostic report shows.
    std::map<std::string, std::string> reportSettings() const;
    bool notesReady() const override;
    std::optional<std::string> processingStep() const override;
    void copyNotes(const std::string& id) override;
    void deleteMeeting(const std::string& id) override;
    void retryMeeting(const std::string& id) override;
    // Queues a meeting that has words but no notes for its notes alone,
    // from the stored transcript; nothing unless the notes model is loaded
    // and the meeting is not queued already.
    void writeNotes(const std::string& id) override;
    void forgetPerson(const std::string& id);

    // --- Permissions and models

    void checkPermissions();
    // Whether the data folder and the meetings' folder can be written; a new
    // problem goes to standard error and, when it can be written, the log.
    // True when they can.
    bool checkStorage();
    void prepareModels();
    // The user's "Try Again": prepares the speech models once more, and if
    // they still can't be had, the meetings waiting for them fail with the
    // reason (their audio stays for a later retry).
    void retryModels();
    void prepareNotes();
    // While the chosen notes model's file cannot write notes: looks at the
    // file again, and prepares the model once a good file is there.
    void recheckNotes();
    void followLogin();

    // --- Small shared operations

    // A sound effect, unless muted; each sound is synthesised once.
    void play(Chime::Sound sound);
    // A toast with translated texts; dropped while the status menu is open.
    void pop(std::string_view title, const std::string& caption);
    void show(Sprite sprite);
    // Every 0.35 s while recording: the listening sprite when either side is
    // louder than 0.02, else the resting one.
    void animateEars();
    // Whether this program runs from a place that does not last (an
    // AppImage's mount in the temporary folder).
    static bool runsFromTemporaryCopy(const std::filesystem::path& program);

private:
    struct Job;

    // `action` wrapped to do nothing once this delegate is gone.
    std::function<void()> guarded(std::function<void()> action);
    template <class... Arguments>
    std::function<void(Arguments...)> guardedWith(std::function<void(Arguments...)> action);

    // The meeting as stored in its folder; none when it can't be read.
    static std::optional<Meeting> stored(const std::string& id);
    LogSink logSink() const;
    void releaseRecording();
    void earsTick(std::uint64_t generation);
    // Writes the streams' first-sample times into the record as soon as
    // both are known, so a recording recovered after a crash keeps them.
    void keepStreamStarts();
    // Plays the select sound and asks whether to take notes of the call.
    void askToStart(const std::string& app);
    // The calendar look-up, safe to run on a worker: the injected one, or the
    // configured calendars as they are now.
    std::function<std::optional<AgendaEvent>(Date, Date)> agendaLookUp() const;
    // Looks up the calendar away from the main thread (a large calendar
    // takes a while) and hands the event found back to `done` there.
    void lookUpEvent(Date now, std::function<void(std::optional<AgendaEvent>)> done);

    void listenBack(std::shared_ptr<Job> job);
    void processed(std::shared_ptr<Job> job, Pipeline::Result result);
    // A job for notes alone: the stored transcript, no listening back.
    void notesFromTranscript(std::shared_ptr<Job> job);
    void composeNotes(std::shared_ptr<Job> job);
    void finish(std::shared_ptr<Job> job);
    void fail(std::shared_ptr<Job> job, const std::string& reason);
    // Fails with `reason` every queued call that waits for the speech
    // models: not the one being processed, nor notes from a transcript.
    void failWaiting(const std::string& reason);
    // Whether the stored meeting is to have its notes written from its
    // transcript alone: asked so, or its audio is gone.
    static bool wantsNotesAlone(const std::string& id);
    // Whether the queued meeting's models are there: the speech models for
    // a whole run; for notes alone, the notes model unless it is still
    // being loaded.
    bool canRun(const std::string& id) const;
    // Saves the job's record, first taking over the names and ticks the user
    // changed on disk since the job's last save. The save's error text when
    // it failed.
    std::optional<std::string> saveKeepingEdits(Job& job);
    // "fast" or "precise" for the model file loaded, when it is one of them.
    std::optional<std::string> loadedNotesModel(const std::optional<std::filesystem::path>& loaded) const;
    // Hands a block from a worker back to the main thread, where it runs
    // only while this delegate lives. Safe to call from any thread.
    std::function<void(std::function<void()>)> backToMain();

    Services services_;
    std::shared_ptr<Pipeline> pipeline_;
    TamoState state_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::optional<Meeting> meeting_;
    std::unique_ptr<AudioCapture> mic_;
    std::unique_ptr<AudioCapture> system_;
    std::shared_ptr<SampleFile> micFile_;
    std::shared_ptr<SampleFile> othersFile_;
    std::uint64_t ears_ = 0;  // the running ear animation's generation

    std::deque<std::string> queue_;
    std::shared_ptr<Job> current_;  // the meeting being processed
    bool working_ = false;
    bool unseen_ = false;

    std::uint64_t notesRun_ = 0;  // the latest notes model preparation
    // The notes model file's size and time of change when it was found
    // unusable: a file that loads no better is not loaded again.
    std::string unusableNotesFile_;
    bool modelsAsked_ = false;   // the running speech model preparation is a user's retry
    std::map<Chime::Sound, std::vector<float>> sounds_;
};

}  // namespace tamo
