// The meeting store: one folder per meeting under
// "$XDG_DATA_HOME/Tamo/Meetings", holding "meeting.json" (the record),
// the raw audio "mic.pcm" and "others.pcm" until processing ends, and
// "voices.json" (the voice prints by speaker label).
//
//   tamo::Meeting meeting = tamo::Library::newMeeting("Zoom", now);  // folder + first save
//   meeting.status = tamo::Meeting::Status::processing;
//   tamo::Library::save(meeting);                      // atomic, 0600, runs onChange
//   for (const tamo::Meeting& m : tamo::Library::all()) ...   // newest first
#pragma once

#include "tamo/core/Meeting.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

struct Library {
    // Run in order, on the calling thread, after every save and delete.
    // Callbacks are only ever added.
    static std::vector<std::function<void()>> onChange;

    // "$XDG_DATA_HOME/Tamo/Meetings".
    static std::filesystem::path root();

    // A new "recording" meeting started at `at`, with its folder (created
    // owner-only, parents too) and first meeting.json. Throws the file
    // system's error when the folder can't be made, and the save's error.
    static Meeting newMeeting(const std::string& app, Date at);

    // The meeting's folder. None for an id that is not a single plain name
    // (empty, ".", "..", or holding "/"), which no meeting can have.
    static std::optional<std::filesystem::path> folder(std::string_view id);

    // Writes <folder>/meeting.json atomically (keeping the mode of the record
    // it replaces; 0600 for a new one), then runs the
    // callbacks. Throws velora::EncodingError for a value JSON cannot hold,
    // platform::FileError for a bad id or a failed write (a missing folder
    // included); the previous file is then untouched and no callback runs.
    static void save(const Meeting& meeting);

    // The meeting whose record is in the folder named `id`. The record is
    // keyed on that folder: when its own "id" names another one (a copied
    // folder, a hand edit, a damaged file) it comes back under the folder's
    // name, so saving or deleting it never touches the other folder, and the
    // mismatch is logged. None for a bad id, a folder without a record, or a
    // record that does not decode (logged, and left on disk as it is).
    static std::optional<Meeting> read(std::string_view id);

    // Every readable meeting (see read), newest first (folder names in
    // descending order). Entries that can't be read or decoded are skipped
    // and left alone.
    static std::vector<Meeting> all();

    // Removes the meeting's folder with everything in it, then runs the
    // callbacks. Errors are ignored; a bad id does nothing.
    static void deleteMeeting(std::string_view id);

    // Removes "mic.pcm" and then "others.pcm". Errors are ignored; a bad id
    // does nothing; no callbacks.
    static void dropAudio(std::string_view id);

    // The meeting as Markdown ("Copy as Markdown"). A meeting without an end
    // counts its minutes up to `now`.
    static std::string markdown(const Meeting& meeting);
    static std::string markdown(const Meeting& meeting, Date now);

    // Turn times: "m:ss" below an hour, "h:mm:ss" from an hour on. Fractions
    // are cut off; a negative or non-finite time shows as 0:00.
    static std::string clock(double seconds);

    // The id of a meeting started at `at`: milliseconds since 1970, "-", and
    // the first 8 characters of a new random UUID in lower case.
    static std::string makeId(Date at);
};

}  // namespace tamo
