// The application's one observable state: what the interface shows (permission
// answers, model progress, the call under way, the settings, the known people
// and the meetings) and the action callbacks the views call. Main thread only.
//
//   tamo::TamoState state;                       // loaded from the settings
//   auto token = state.objectWillChange.subscribe([&] { redrawLater(); });
//   state.phase = tamo::TamoState::Phase::recording;   // observers hear of it first
//   state.muted = true;
//   state.save();                                // settings persist only here
#pragma once

#include "tamo/core/InternetDate.h"
#include "tamo/core/Meeting.h"
#include "tamo/core/People.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamo {

class Settings;

// Tells its subscribers that a published value is about to change; they
// read the state again afterwards.
class ChangePublisher {
public:
    using Token = std::size_t;

    Token subscribe(std::function<void()> willChange);
    void unsubscribe(Token token);
    void send() const;

private:
    std::map<Token, std::function<void()>> subscribers_;
    Token next_ = 0;
};

// A value whose every assignment is announced to its owner's publisher
// before it takes effect.
template <class T>
class Published {
public:
    Published(ChangePublisher& publisher, T initial) : publisher_(&publisher), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    Published& operator=(T value) {
        publisher_->send();
        value_ = std::move(value);
        return *this;
    }

    const T& get() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }
    const T* operator->() const noexcept { return &value_; }

    friend bool operator==(const Published& published, const T& value)
        requires std::equality_comparable<T>
    {
        return published.value_ == value;
    }

private:
    ChangePublisher* publisher_;
    T value_;
};

class TamoState {
public:
    enum class Phase { idle, recording, processing };

    // What to do when a call starts; stored as its text.
    enum class Start { ask, calendar, never };
    static constexpr std::array<Start, 3> allStarts{Start::ask, Start::calendar, Start::never};
    static std::string_view text(Start start);
    // The texts of allStarts, in their order: the words "start" may hold.
    static std::span<const std::string_view> startTexts();
    // The case with exactly this text, or none.
    static std::optional<Start> startFrom(std::string_view text);
    // The case saved under "start"; anything but "calendar" or "never" is ask.
    static Start savedStart();

    // The notes models' names, the words "notesModel" may hold; the first is
    // the default. NotesModel's cases are named by these.
    static constexpr std::array<std::string_view, 2> notesModels{"fast", "precise"};
    // The notes model saved under "notesModel": "precise", else "fast".
    static std::string savedNotesModel();

    // Where calendars are looked for when none are configured.
    static const std::vector<std::string>& defaultCalendars();

    // Loads the settings; never fails.
    TamoState();
    TamoState(const TamoState&) = delete;
    TamoState& operator=(const TamoState&) = delete;

    // Writes "start", "keepAudio", "muted", "notesModel", "words",
    // "noAutoUpdate", "calendars" and "calendarSelf".
    void save() const;

    // Microphone, system sound and the speech models are all ready; a
    // question not yet answered counts as no.
    bool ready() const;

    ChangePublisher objectWillChange;

    Published<std::optional<bool>> microphone{objectWillChange, std::nullopt};
    Published<std::optional<bool>> systemAudio{objectWillChange, std::nullopt};
    Published<bool> calendar;
    Published<std::optional<double>> modelShare{objectWillChange, std::nullopt};
    Published<bool> modelReady{objectWillChange, false};
    Published<bool> modelFailed{objectWillChange, false};
    // Why the speech models can't be had, when no connection would help
    // (TAMO_SPEECH_MODEL names no folder, or the folder lacks parts); the
    // whole sentence, naming the variable and the path.
    Published<std::optional<std::string>> modelProblem{objectWillChange, std::nullopt};
    // Why the data folder can't be written ("Can't write to <folder>:
    // <error>"), when it can't.
    Published<std::optional<std::string>> storageProblem{objectWillChange, std::nullopt};
    // "fast" or "precise".
    Published<std::string> notesModel;
    Published<std::optional<double>> notesShare{objectWillChange, std::nullopt};
    Published<bool> notesReady{objectWillChange, false};
    Published<bool> notesFailed{objectWillChange, false};
    // Why the chosen notes model cannot write notes although its file is
    // there, when it cannot: the whole sentence, and its short form naming
    // the file and the variable ("fast.gguf (TAMO_NOTES_MODEL_FAST) does not load").
    Published<std::optional<std::string>> notesProblem{objectWillChange, std::nullopt};
    Published<std::optional<std::string>> notesProblemBrief{objectWillChange, std::nullopt};
    Published<Phase> phase{objectWillChange, Phase::idle};
    Published<std::optional<std::string>> callApp{objectWillChange, std::nullopt};
    Published<std::optional<Date>> recordingSince{objectWillChange, std::nullopt};
    Published<std::optional<std::string>> processingStep{objectWillChange, std::nullopt};
    Published<Start> start;
    Published<bool> keepAudio;
    Published<bool> muted;
    Published<bool> login{objectWillChange, false};
    Published<bool> updates;
    Published<std::vector<std::string>> words;
    Published<std::vector<std::string>> calendars;
    Published<std::vector<std::string>> calendarSelf;
    Published<std::vector<Person>> people{objectWillChange, {}};
    Published<std::vector<Meeting>> meetings{objectWillChange, {}};

    // Filled by the application at launch; until then they do nothing.
    std::function<void()> askMicrophone = [] {};
    std::function<void()> askSystemAudio = [] {};
    std::function<void()> askCalendar = [] {};
    std::function<void()> openMicrophoneSettings = [] {};
    std::function<void()> openSystemAudioSettings = [] {};
    std::function<void()> retryModel = [] {};
    std::function<void()> notesModelChanged = [] {};
    std::function<void(bool on)> setLogin = [](bool) {};
    std::function<void()> copyReport = [] {};
    std::function<void()> finishWelcome = [] {};
    std::function<void()> celebrate = [] {};
    std::function<void()> startNotes = [] {};
    std::function<void()> stopNotes = [] {};
    std::function<void(const std::string& meeting)> openMeeting = [](const std::string&) {};
    std::function<void(const std::string& meeting, const std::string& label, const std::string& name)> rename =
        [](const std::string&, const std::string&, const std::string&) {};
    std::function<void(const std::string& meeting, int index)> toggleAction = [](const std::string&, int) {};
    std::function<void(const std::string& meeting)> copyNotes = [](const std::string&) {};
    std::function<void(const std::string& meeting)> deleteMeeting = [](const std::string&) {};
    std::function<void(const std::string& meeting)> retryMeeting = [](const std::string&) {};
    // Notes from the stored transcript of a meeting that has none.
    std::function<void(const std::string& meeting)> writeNotes = [](const std::string&) {};
    std::function<void(const std::string& person)> forgetPerson = [](const std::string&) {};

private:
    explicit TamoState(const Settings& settings);
};

}  // namespace tamo
