// The application's own diagnostic log, "$XDG_DATA_HOME/Tamo/tamo.log" (0600),
// one event per line:
//
//   tamo::Log::note("launch", {{"version", "1.4"}});
//   // 2026-03-14T09:26:53Z launch version=1.4
//   tamo::Log::note("notes ready", {{"ms", 812}, {"turns", 14}, {"share", 0.25}});
//
// note() builds the line on the calling thread and returns at once; a serial
// queue ("tamo.log") appends lines in call order. Above 1 MiB the file moves
// to tamo.log.1 (and that one to tamo.log.2) before the next line.
#pragma once

#include "tamo/core/InternetDate.h"

#include <concepts>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tamo {

// A field value in its log form: text as it is, integers in decimal, floating
// point in the shortest form that reads back, always with a fraction or an
// exponent (3.0, 0.25, 1e-05), truth values as true/false.
class LogValue {
public:
    LogValue(std::string text) : text_(std::move(text)) {}
    LogValue(std::string_view text) : text_(text) {}
    LogValue(const char* text) : text_(text) {}
    LogValue(bool value) : text_(value ? "true" : "false") {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool> && !std::same_as<Integer, char>)
    LogValue(Integer value) : text_(std::to_string(value)) {}
    LogValue(double value);
    LogValue(float value);

    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

struct Log {
    // Keys sorted by byte value, as the line shows them.
    using Fields = std::map<std::string, LogValue>;

    // Records one event; callable from any thread, returns at once.
    static void note(std::string_view event, const Fields& fields = {});

    // Waits until every line noted before the call is written, then returns
    // "Tamo <version>", "Linux <system name>", one "key: value" line per
    // setting (sorted by key), "", "Log:" and the last 300 lines of the log,
    // joined by newlines (no newline at the end). Must not run on the log's
    // own queue.
    static std::string report(const std::map<std::string, std::string>& settings);

    // Like note, but only the first time in the process that this event is
    // noted with these fields: for faults found each time a store is read.
    static void noteOnce(std::string_view event, const Fields& fields = {});

    // While one lives, noteOnce keeps its lines back instead of writing
    // them. settle() writes them, or forgets them for a copy of the program
    // that only hands over to the running one and ends, so the running
    // copy's faults are logged once per launch, not once per process; the
    // first settle() or the end of the holder lets later lines through.
    class OnceNotesHeld {
    public:
        OnceNotesHeld();
        ~OnceNotesHeld();
        OnceNotesHeld(const OnceNotesHeld&) = delete;
        OnceNotesHeld& operator=(const OnceNotesHeld&) = delete;
        void settle(bool write);

    private:
        bool settled_ = false;
    };

    // Waits until every line noted before the call is written.
    static void flush();

    // "$XDG_DATA_HOME/Tamo/tamo.log".
    static std::filesystem::path file();

    // The line note() appends for an event at `at`, newline included.
    static std::string line(Date at, std::string_view event, const Fields& fields);

    // `text` fit for one line: every control character (line ends and tabs
    // included) becomes a space. For texts that come from files or errors.
    static std::string oneLine(std::string_view text);
};

}  // namespace tamo
