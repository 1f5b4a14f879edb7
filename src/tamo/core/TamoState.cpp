/*
 * Turns stored settings into observable state and back, and tells subscribers of changes. The
 * constructor reads every persisted value, with fallbacks for absent or unusable ones; later
 * assignments go through the publisher but stay in memory until save() writes them. The choice
 * texts and default calendars serve both directions, so loading and saving must keep agreeing on
 * them.
 */
#include "tamo/core/TamoState.h"

#include "tamo/core/Agenda.h"
#include "tamo/core/Settings.h"

#include <algorithm>

namespace tamo {

ChangePublisher::Token ChangePublisher::subscribe(std::function<void()> willChange) {
    // Tokens only count up, so a stale one cannot remove a later subscriber.
    const Token token = next_++;
    subscribers_.emplace(token, std::move(willChange));
    return token;
}

void ChangePublisher::unsubscribe(Token token) { subscribers_.erase(token); }

void ChangePublisher::send() const {
    // A copy, so a subscriber may unsubscribe (itself or another) while told.
    const auto subscribers = subscribers_;
    // Walking the copy means a subscriber removed during this round is still called once more.
    for (const auto& [token, willChange] : subscribers) willChange();
}

std::string_view TamoState::text(Start start) {
    switch (start) {
    case Start::ask: return "ask";
    case Start::calendar: return "calendar";
    case Start::never: return "never";
    }
    return "ask";
}

std::span<const std::string_view> TamoState::startTexts() {
    // Built once and kept for the program's life, because the returned span only points into it.
    static const auto texts = [] {
        std::array<std::string_view, allStarts.size()> all;
        for (std::size_t i = 0; i < allStarts.size(); ++i) all[i] = text(allStarts[i]);
        return all;
    }();
    return texts;
}

std::optional<TamoState::Start> TamoState::startFrom(std::string_view text) {
    for (const Start start : allStarts) {
        // The class name is needed here since the parameter hides the function. Matching is exact:
        // "Ask" finds nothing.
        if (TamoState::text(start) == text) return start;
    }
    return std::nullopt;
}

TamoState::Start TamoState::savedStart() {
    return startFrom(Settings().choice(SettingsKey::start, startTexts()).value_or("")).value_or(Start::ask);
}

std::string TamoState::savedNotesModel() {
    return Settings().choice(SettingsKey::notesModel, notesModels).value_or(std::string(notesModels[0]));
}

const std::vector<std::string>& TamoState::defaultCalendars() {
    static const std::vector<std::string> calendars{"~/.local/share/evolution/calendar/*/calendar.ics"};
    return calendars;
}

TamoState::TamoState() : TamoState(Settings()) {}

// Each published member takes the address of objectWillChange, which must therefore stay declared
// before them.
TamoState::TamoState(const Settings& settings)
    : calendar(objectWillChange, Agenda::authorized()),
      notesModel(objectWillChange, savedNotesModel()),
      start(objectWillChange, savedStart()),
      keepAudio(objectWillChange, settings.boolean(SettingsKey::keepAudio)),
      muted(objectWillChange, settings.boolean(SettingsKey::muted)),
      updates(objectWillChange, !settings.boolean(SettingsKey::noAutoUpdate)),
      words(objectWillChange, settings.list(SettingsKey::words).value_or(std::vector<std::string>{})),
      calendars(objectWillChange, settings.list(SettingsKey::calendars).value_or(defaultCalendars())),
      calendarSelf(objectWillChange, settings.list(SettingsKey::calendarSelf).value_or(std::vector<std::string>{})) {}

void TamoState::save() const {
    Settings settings;
    settings.setChoice(SettingsKey::start, text(start), text(Start::ask));
    settings.setBoolean(SettingsKey::keepAudio, keepAudio);
    // The setting is stored inverted: noAutoUpdate true loads as updates false, and save() flips
    // it back.
    settings.setBoolean(SettingsKey::muted, muted);
    // A name of no notes model is saved as the default it is used as.
    const bool named = std::find(notesModels.begin(), notesModels.end(), notesModel.get()) != notesModels.end();
    settings.setChoice(SettingsKey::notesModel, named ? std::string_view(notesModel.get()) : notesModels[0],
                       notesModels[0]);
    settings.setList(SettingsKey::words, words);
    settings.setBoolean(SettingsKey::noAutoUpdate, !updates);
    settings.setList(SettingsKey::calendars, calendars, defaultCalendars());
    settings.setList(SettingsKey::calendarSelf, calendarSelf);
}

// Comparing with true matters: an optional holding false would itself test as true.
bool TamoState::ready() const { return microphone.get() == true && systemAudio.get() == true && modelReady; }

}  // namespace tamo
