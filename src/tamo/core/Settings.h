// The user's settings: "$XDG_CONFIG_HOME/Tamo/Tamo.conf" (by default
// "~/.config/Tamo/Tamo.conf"), an INI file read through QSettings with the
// checked reader of SettingsFile (texts only; a damaged value or file reads
// as missing and is logged). Truth values
// are the texts "true" and "false"; lists are stored as JSON array texts
// (["a","b"], [] when empty), because an INI list of one element reads back as
// a plain text and an empty one is lost.
//
// A value of the wrong type (words={"a":1}, muted=yes, start=42,
// updateDelay=soon) reads as missing, is logged once with its key, and stays
// in the file as the user wrote it until the user changes that setting:
// rewriting the file for other keys keeps its text, and writing back the
// default it read as (false, an empty list, or the list or choice the caller
// names as its default) is no change. A word that is no choice of its key
// (start=sometimes, notesModel=Precise) reads as the default too and is
// logged once, but saving that setting writes the default in its place.
// Comment lines stay. A JSON list may run over several lines; one over
// several lines that is no valid JSON (a comma after the last item, a note
// inside, no "]") reads as of the wrong type and keeps its lines as written,
// together after its key, until the user changes that setting. The log line
// of a value read as the default names the line of the file its key stands
// on (the first one found, though a save moves keys into name order).
//
//   tamo::Settings settings;
//   bool muted = settings.boolean(tamo::SettingsKey::muted);
//   settings.setList(tamo::SettingsKey::words, {"Velora", "Tamo"});
//   // written when `settings` goes out of scope
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QSettings;

namespace tamo {

// Every key the application reads or writes.
struct SettingsKey {
    static constexpr std::string_view start = "start";
    static constexpr std::string_view keepAudio = "keepAudio";
    static constexpr std::string_view muted = "muted";
    static constexpr std::string_view notesModel = "notesModel";
    static constexpr std::string_view words = "words";
    static constexpr std::string_view noAutoUpdate = "noAutoUpdate";
    static constexpr std::string_view welcomed = "welcomed";
    static constexpr std::string_view lastVersion = "lastVersion";
    static constexpr std::string_view systemAudio = "systemAudio";
    static constexpr std::string_view loginPath = "loginPath";
    static constexpr std::string_view updateDelay = "updateDelay";
    static constexpr std::string_view updateBase = "updateBase";
    // The .ics files (or patterns such as "~/x/*/calendar.ics") to look in.
    static constexpr std::string_view calendars = "calendars";
    // The user's own addresses among a calendar event's attendees.
    static constexpr std::string_view calendarSelf = "calendarSelf";

    static constexpr std::array<std::string_view, 14> all{
        start,    keepAudio,  muted,       notesModel, words,     noAutoUpdate, welcomed,
        lastVersion, systemAudio, loginPath, updateDelay, updateBase, calendars, calendarSelf,
    };
};

class Settings {
public:
    // Opens the file the environment names now (the location is not cached,
    // so a changed XDG_CONFIG_HOME takes effect for the next instance).
    Settings();
    ~Settings();  // writes pending changes
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    static std::filesystem::path file();

    bool contains(std::string_view key) const;
    // True exactly when the key holds the text "true".
    bool boolean(std::string_view key) const;
    // None when the key is missing or holds neither "true" nor "false" (logged).
    std::optional<bool> optionalBoolean(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    // A word among the fixed `words` ("start", "notesModel"; their owners
    // name them): none when the key is missing or holds no text but a list,
    // or what JSON reads as a number, an array, an object, true, false or
    // null, or a word not among `words` ("sometimes", "Precise"); each logged
    // once.
    std::optional<std::string> choice(std::string_view key, std::span<const std::string_view> words) const;
    // None when the key is missing or holds no number (logged).
    std::optional<double> number(std::string_view key) const;
    // None when the key is missing or is not a JSON array of texts (logged).
    std::optional<std::vector<std::string>> list(std::string_view key) const;

    void setBoolean(std::string_view key, bool value);
    void setText(std::string_view key, std::string_view value);
    // `readsAs`: what the caller reads the key as when it is missing or of
    // the wrong type, its default. A word that is no choice is replaced.
    void setChoice(std::string_view key, std::string_view value, std::string_view readsAs);
    // `readsAs`: what the caller reads the key as when it is missing or of
    // the wrong type, its default.
    void setList(std::string_view key, const std::vector<std::string>& values,
                 const std::vector<std::string>& readsAs = {});
    void remove(std::string_view key);

    // Writes pending changes now.
    void sync();

private:
    std::optional<bool> storedBoolean(std::string_view key) const;
    std::optional<std::vector<std::string>> storedList(std::string_view key) const;
    std::optional<std::string> storedChoice(std::string_view key) const;
    bool holdsWrongType(std::string_view key, bool wellTyped) const;
    // The line of the file the key starts on, for the log.
    std::optional<int> lineOf(std::string_view key) const;
    void noteWrongType(std::string_view key, std::string_view expected) const;

    std::unique_ptr<QSettings> settings_;
};

}  // namespace tamo
