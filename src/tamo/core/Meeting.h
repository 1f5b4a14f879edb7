// One recorded call: when and where it happened, how far its processing got,
// the transcript, the voices heard and the notes written about it. Stored as
// "meeting.json" in the meeting's folder (see Library).
//
//   tamo::Meeting meeting = tamo::Meeting::decode(bytes);   // throws DecodingError
//   meeting.notes = tamo::Meeting::Notes{.title = "Q4 roadmap"};
//   std::string text = meeting.encode();                   // pretty, sorted keys
#pragma once

#include "tamo/core/InternetDate.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

// A nested record's members this version does not know (a later version's,
// a peer's, a hand edit's), by name: written back as they were, so a save
// never drops them. The records are Meeting::Turn, Meeting::Voice,
// Meeting::Action, Meeting::NameGuess and Meeting::Notes.
using MeetingMembers = std::map<std::string, nlohmann::json>;

struct MeetingTurn {
    std::string speaker;  // "Me" or "Speaker <n>"
    double start = 0;     // seconds on the meeting's common time base
    double end = 0;
    std::string text;
    MeetingMembers otherMembers{};
    bool operator==(const MeetingTurn&) const = default;
};

struct MeetingVoice {
    std::string label;  // "Speaker <n>", the key turns and actions use
    std::optional<std::string> name;        // confirmed name
    std::optional<std::string> person;      // id of the known Person
    std::optional<std::string> suggestion;  // proposed, not confirmed
    std::optional<std::string> why;         // evidence shown with it
    MeetingMembers otherMembers{};
    bool operator==(const MeetingVoice&) const = default;
};

// A next step. Also reachable as Meeting::Notes::Action.
struct MeetingAction {
    std::string owner;  // a speaker label or "Me"
    std::string task;
    std::optional<bool> done;  // absent means not done
    MeetingMembers otherMembers{};
    bool operator==(const MeetingAction&) const = default;
};

struct MeetingNameGuess {
    std::string speaker;              // the label the guess is about
    std::optional<std::string> name;  // absent when the call shows none
    std::string evidence;             // the words that show it
    MeetingMembers otherMembers{};
    bool operator==(const MeetingNameGuess&) const = default;
};

struct MeetingNotes {
    using Action = MeetingAction;
    std::string title;
    std::vector<std::string> summary;
    std::vector<std::string> decisions;
    std::vector<Action> actions;
    std::optional<std::vector<MeetingNameGuess>> names;
    MeetingMembers otherMembers{};
    bool operator==(const MeetingNotes&) const = default;
};

struct Meeting {
    enum class Status { recording, processing, ready, failed };

    using Turn = MeetingTurn;
    using Voice = MeetingVoice;
    using Action = MeetingAction;
    using NameGuess = MeetingNameGuess;
    using Notes = MeetingNotes;

    std::string id;  // "<milliseconds since 1970>-<8 lower-case hex digits>"
    Date startedAt;
    std::optional<Date> endedAt;
    std::string app;  // empty when unknown
    Status status = Status::recording;
    std::optional<Date> micStartedAt;
    std::optional<Date> othersStartedAt;
    // othersStartedAt - micStartedAt in seconds at the precision of the
    // samples (the dates keep whole seconds); older records have none.
    std::optional<double> othersOffset;
    std::optional<std::vector<Turn>> turns;
    std::optional<std::vector<Voice>> voices;
    std::optional<Notes> notes;
    std::optional<std::string> event;
    std::optional<std::vector<std::string>> invitees;
    // Why processing failed; for a finished meeting with a transcript only,
    // why the notes model could not write its notes.
    std::optional<std::string> failure;
    std::optional<std::map<std::string, double>> timings;
    std::optional<std::string> model;  // "fast" or "precise"
    // Queued for its notes alone, from the stored transcript: a run that is
    // cut off goes on from here instead of listening to the call again.
    // Written only while true; older records have none.
    bool notesOnly = false;
    // The record's members this version does not know (a later version's, a
    // peer's, a hand edit's), by name: written back as they were, so a save
    // never drops them.
    MeetingMembers otherMembers;

    bool operator==(const Meeting&) const = default;

    // The display title: the notes' title, else the event's, else the
    // "Untitled call" or "Call on <app>" text.
    std::string title() const;
    // The display name of a speaker label: the "Me" text for "Me", else the
    // confirmed name of the first voice with that label, else the label.
    std::string name(std::string_view label) const;
    // How long the meeting lasted in whole minutes (cut toward zero), until
    // `now` while it has no end.
    std::int64_t minutes(Date now) const;
    // At least one turn was heard: the transcript has words.
    bool hasWords() const;
    // Finished (ready, or failed) with words but without notes: the notes
    // can be written from the stored transcript alone.
    bool lacksNotes() const;

    // meeting.json: pretty-printed, every object's keys in ascending order,
    // absent values left out, dates in the internet form. Throws
    // velora::EncodingError for a number JSON cannot hold.
    std::string encode() const;
    // Reads meeting.json; unknown members, at the top and inside turns,
    // voices, notes, actions and name guesses, go to the record's
    // otherMembers; optional ones may be null. Throws velora::DecodingError (or nlohmann's parse error for text
    // that is not JSON) when the record is unreadable.
    static Meeting decode(std::string_view text);

    static std::string_view statusText(Status status);
    static std::optional<Status> statusNamed(std::string_view text);
};

// JSON of the nested records, with the same rules as meeting.json.
void to_json(nlohmann::json& json, const Meeting::Turn& turn);
void from_json(const nlohmann::json& json, Meeting::Turn& turn);
void to_json(nlohmann::json& json, const Meeting::Voice& voice);
void from_json(const nlohmann::json& json, Meeting::Voice& voice);
void to_json(nlohmann::json& json, const Meeting::Action& action);
void from_json(const nlohmann::json& json, Meeting::Action& action);
void to_json(nlohmann::json& json, const Meeting::NameGuess& guess);
void from_json(const nlohmann::json& json, Meeting::NameGuess& guess);
void to_json(nlohmann::json& json, const Meeting::Notes& notes);
void from_json(const nlohmann::json& json, Meeting::Notes& notes);
void to_json(nlohmann::json& json, const Meeting& meeting);
void from_json(const nlohmann::json& json, Meeting& meeting);

}  // namespace tamo
