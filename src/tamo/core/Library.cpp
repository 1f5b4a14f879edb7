/*
 * Keeps each meeting in a folder of its own under root(), with a JSON record inside, and renders a
 * meeting as Markdown. folder() stands between an id and the disk: saving, reading, deleting and
 * dropping audio all get their path from it. Nothing is cached, so all() and read() go to the disk
 * on each call. save() and deleteMeeting() run the `onChange` callbacks on the calling thread once
 * the disk work is done, while dropAudio() tells nobody.
 */
#include "tamo/core/Library.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "tamo/core/ApplicationSupport.h"
#include "tamo/core/Log.h"
#include "platform/text/UUID.h"
#include "tamo/core/Words.h"

#include <QDateTime>
#include <QLocale>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tamo {

namespace fsys = std::filesystem;

std::vector<std::function<void()>> Library::onChange;

namespace {

constexpr const char* recordName = "meeting.json";

void runCallbacks() {
    // The loop walks the shared vector itself, so a callback must not add or remove entries while
    // it runs.
    for (const auto& callback : Library::onChange) callback();
}

std::optional<std::string> readWhole(const fsys::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream buffer;
    buffer << file.rdbuf();
    // An empty file gives an empty string, not none: copying no characters marks `buffer` as
    // failed, not `file`.
    if (file.bad()) return std::nullopt;
    return buffer.str();
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// Whole seconds toward zero; negative and non-finite times count as 0 and
// times beyond a 64-bit count are held at its end.
std::int64_t wholeSeconds(double seconds) {
    // Written as a negation so that NaN, which fails any comparison, lands here too.
    if (!(seconds > 0)) return 0;
    // The limit lies just below 2^63 (about 9.22e18), so the cast below stays in range.
    if (seconds >= 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(seconds);
}

std::string dateLine(const Meeting& meeting, Date now) {
    using namespace std::chrono;
    // The locale is fixed here and not taken from the system, while toLocalTime() gives the start
    // in the machine's own time zone.
    const QLocale locale = Words::locale(Words::english);
    const QDateTime started =
        QDateTime::fromSecsSinceEpoch(floor<seconds>(meeting.startedAt).time_since_epoch().count()).toLocalTime();
    const QString when =
        locale.toString(started.date(), QLocale::LongFormat) + " " + locale.toString(started.time(), QLocale::ShortFormat);
    return when.toStdString() + " \u00B7 " + std::to_string(meeting.minutes(now)) + " min";
}

void appendNotes(std::vector<std::string>& lines, const Meeting& meeting, const Meeting::Notes& notes) {
    lines.push_back("");
    lines.push_back("## " + Words::say("Summary"));
    // The summary heading appears even with no points; the two sections below are left out when
    // empty.
    for (const std::string& point : notes.summary) lines.push_back("- " + point);
    if (!notes.decisions.empty()) {
        lines.push_back("");
        lines.push_back("## " + Words::say("Decisions"));
        for (const std::string& decision : notes.decisions) lines.push_back("- " + decision);
    }
    if (!notes.actions.empty()) {
        lines.push_back("");
        lines.push_back("## " + Words::say("Next steps"));
        for (const Meeting::Action& action : notes.actions) {
            // An action whose `done` was never set counts as open.
            const std::string box = action.done.value_or(false) ? "- [x] " : "- [ ] ";
            lines.push_back(box + action.task + " (" + meeting.name(action.owner) + ")");
        }
    }
}

void appendTranscript(std::vector<std::string>& lines, const Meeting& meeting) {
    lines.push_back("");
    lines.push_back("## " + Words::say("Transcript"));
    lines.push_back("");
    // The caller must have checked that `turns` is set.
    for (const Meeting::Turn& turn : *meeting.turns) {
        // Two spaces at the end are a Markdown line break: the spoken text starts on its own line
        // but stays in the speaker's paragraph.
        lines.push_back("**" + meeting.name(turn.speaker) + "** " + Library::clock(turn.start) + "  ");
        lines.push_back(turn.text);
        lines.push_back("");
    }
}

}  // namespace

fsys::path Library::root() { return ApplicationSupport::tamo() / "Meetings"; }

std::optional<fsys::path> Library::folder(std::string_view id) {
    // An id has to be a single folder name. With ".." deleteMeeting() would remove the folder
    // above root(), a slash could lead elsewhere, and a NUL would cut the path short in system
    // calls.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
        id.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return root() / fsys::path(std::string(id));
}

std::string Library::makeId(Date at) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // The random tail keeps two meetings of the same millisecond apart. A start 1.5 s after the
    // epoch gives "1500-" and eight hex digits.
    return std::to_string(milliseconds) + "-" + lowercased(platform::text::UUID::random().uuidString().substr(0, 8));
}

Meeting Library::newMeeting(const std::string& app, Date at) {
    Meeting meeting;
    meeting.id = makeId(at);
    meeting.startedAt = at;
    meeting.app = app;
    meeting.status = Meeting::Status::recording;
    // Dereferenced unchecked because makeId() yields just digits, dashes and hex letters, which
    // folder() accepts.
    platform::fs::createOwnerOnlyDirectories(*folder(meeting.id));
    save(meeting);
    return meeting;
}

void Library::save(const Meeting& meeting) {
    const auto place = folder(meeting.id);
    // Throws where read() would answer none, so a caller learns that the record was not stored.
    if (!place) throw platform::FileError(EINVAL, "save meeting", fsys::path(meeting.id));
    const std::string bytes = meeting.encode();
    const fsys::path file = *place / recordName;
    // A record keeps the mode it has (the user's or a peer's choice); a new
    // one is the owner's alone.
    struct stat before {};
    // Read before the write, which puts a new file in place of the old one. The mask drops the
    // file type bits: 0100640 becomes 0640.
    const mode_t mode = ::stat(file.c_str(), &before) == 0 ? (before.st_mode & 07777) : 0600;
    platform::fs::atomicWrite(file, bytes);
    ::chmod(file.c_str(), mode);  // a failure leaves the temporary file's own 0600
    // Reached only after the write has succeeded; a write that throws leaves the listeners
    // uncalled.
    runCallbacks();
}

std::vector<Meeting> Library::all() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code a missing root gives an empty list instead of an exception, and a
    // failure midway keeps the names found so far.
    for (fsys::directory_iterator it(root(), error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Descending text order is newest first as long as the millisecond counts have equally many
    // digits, which holds for 13-digit counts from 2001 to 2286.
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<Meeting> meetings;
    for (const std::string& name : names) {
        // Stray files and folders without a readable record drop out here.
        if (auto meeting = read(name)) meetings.push_back(std::move(*meeting));
    }
    return meetings;
}

std::optional<Meeting> Library::read(std::string_view id) {
    const auto place = folder(id);
    if (!place) return std::nullopt;
    const fsys::path file = *place / recordName;
    const auto text = readWhole(file);
    if (!text) return std::nullopt;
    Meeting meeting;
    try {
        meeting = Meeting::decode(*text);
    } catch (const std::exception& error) {
        // A damaged record stays on disk as it is; it is just not listed.
        Log::noteOnce("meeting unreadable",
                 {{"path", file.string()}, {"kept", "on disk, not listed"}, {"error", Log::oneLine(error.what())}});
        return std::nullopt;
    }
    if (meeting.id != id) {
        Log::noteOnce("meeting id differs from its folder",
                 {{"path", file.string()}, {"id", Log::oneLine(meeting.id)}, {"folder", std::string(id)}});
        // The folder name wins: with the record's own id, a later save() or deleteMeeting() would
        // act on a different folder.
        meeting.id = std::string(id);
    }
    return meeting;
}

void Library::deleteMeeting(std::string_view id) {
    if (const auto place = folder(id)) {
        std::error_code ignored;
        fsys::remove_all(*place, ignored);
    }
    // Runs even when the id was refused or nothing could be removed, so listeners must not take it
    // as proof of a deletion.
    runCallbacks();
}

void Library::dropAudio(std::string_view id) {
    const auto place = folder(id);
    if (!place) return;
    // The record and anything else in the folder stay; a file already gone is no error.
    for (const char* name : {"mic.pcm", "others.pcm"}) {
        std::error_code ignored;
        fsys::remove(*place / name, ignored);
    }
}

std::string Library::clock(double seconds) {
    const std::int64_t s = wholeSeconds(seconds);
    char text[48];
    // Hours appear from 3600 s on: 75.9 gives "1:15" and 3725 gives "1:02:05".
    if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
    }
    return text;
}

std::string Library::markdown(const Meeting& meeting) { return markdown(meeting, std::chrono::system_clock::now()); }

std::string Library::markdown(const Meeting& meeting, Date now) {
    std::vector<std::string> lines{"# " + meeting.title(), "", dateLine(meeting, now)};
    // Voices, notes and turns are optional, and a missing part leaves no trace in the text.
    if (meeting.voices && !meeting.voices->empty()) {
        std::string names;
        for (const Meeting::Voice& voice : *meeting.voices) {
            if (!names.empty()) names += ", ";
            names += meeting.name(voice.label);
        }
        lines.push_back(names);
    }
    if (meeting.notes) appendNotes(lines, meeting, *meeting.notes);
    if (meeting.turns && !meeting.turns->empty()) appendTranscript(lines, meeting);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Newlines go between lines, not after the last. A transcript ends with an empty line, so
        // a text with one still ends in a newline.
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace tamo
