/*
 * Turns a meeting into JSON text and back, and answers the questions about it that depend on
 * several fields, such as its title or the name behind a speaker label. encode and decode drive a
 * pair of to_json and from_json overloads for each nested record, which nlohmann finds by argument
 * type. Each record carries the members it does not know in otherMembers: reading collects them,
 * and writing lays them down first so that the known fields go on top. Decoding is strict about
 * known members: one of the wrong type makes the whole meeting fail with an exception.
 */
#include "tamo/core/Meeting.h"

#include "tamo/core/Words.h"
#include "velora/shared/JsonFields.h"
#include "velora/shared/DecodingError.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace tamo {

namespace {

namespace fields = velora::json_fields;
using velora::DecodingError;
using Json = nlohmann::json;

// The members a record of this version reads and writes, at any level.
using Members = std::span<const std::string_view>;
using OtherMembers = std::map<std::string, Json>;

// The members of `object` not among `known`, so a save writes back what a
// later version, a peer or a hand edit put into a nested record.
OtherMembers othersOf(const Json& object, Members known) {
    OtherMembers others;
    for (const auto& [name, value] : object.items()) {
        if (std::find(known.begin(), known.end(), name) == known.end()) others.emplace(name, value);
    }
    return others;
}

// A fresh object holding `others`, which the known members written after it
// then override.
Json objectWith(const OtherMembers& others, Members known) {
    Json object = Json::object();
    for (const auto& [name, value] : others) {
        // Known names are filtered out here as well, or a stale "notes" among the others would
        // come back to life in a record whose notes are absent, since an absent optional writes
        // nothing over it.
        if (std::find(known.begin(), known.end(), name) == known.end()) object[name] = value;
    }
    return object;
}

// A new field has to be added here as well as in to_json and from_json. If it is missing from the
// list, its value is also kept in otherMembers, and a later save writes the old value back after
// the field has been cleared.
constexpr auto meetingMembers = std::to_array<std::string_view>({
    "id",    "startedAt", "endedAt", "app",      "status",  "micStartedAt", "othersStartedAt", "othersOffset", "turns",
    "voices", "notes",    "event",   "invitees", "failure", "timings",      "model",           "notesOnly",
});
constexpr auto turnMembers = std::to_array<std::string_view>({"speaker", "start", "end", "text"});
constexpr auto voiceMembers = std::to_array<std::string_view>({"label", "name", "person", "suggestion", "why"});
constexpr auto actionMembers = std::to_array<std::string_view>({"owner", "task", "done"});
constexpr auto guessMembers = std::to_array<std::string_view>({"speaker", "name", "evidence"});
constexpr auto notesMembers = std::to_array<std::string_view>({"title", "summary", "decisions", "actions", "names"});

// Serves both directions, statusText and statusNamed. The texts are stored in the records, so
// changing one makes existing files with the old text fail to decode.
constexpr std::array<std::pair<Meeting::Status, std::string_view>, 4> statusTexts{{
    {Meeting::Status::recording, "recording"},
    {Meeting::Status::processing, "processing"},
    {Meeting::Status::ready, "ready"},
    {Meeting::Status::failed, "failed"},
}};

// Writing: an absent optional is left out, never written as null.
template <class T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

void putDate(Json& object, const char* key, Date date) { object[key] = InternetDate::format(date); }

void putOptionalDate(Json& object, const char* key, const std::optional<Date>& date) {
    if (date) putDate(object, key, *date);
}

Date readDate(const Json& value, const char* key) {
    const auto date = InternetDate::parse(fields::readString(value, key));
    // A string that is not a date is an error even for an optional date; only a member without a
    // value gives none.
    if (!date) throw DecodingError::typeMismatch(key, "an internet date-time");
    return *date;
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = fields::optional(object, key);
    if (!value) return std::nullopt;
    return fields::readString(*value, key);
}

std::optional<Date> optionalDate(const Json& object, const char* key) {
    const Json* value = fields::optional(object, key);
    if (!value) return std::nullopt;
    return readDate(*value, key);
}

template <class Record>
std::vector<Record> readList(const Json& value, const char* key) {
    // Iterating would not catch this: nlohmann walks the values of an object and treats a number
    // or string as a single element.
    if (!value.is_array()) throw DecodingError::typeMismatch(key, "an array");
    std::vector<Record> records;
    records.reserve(value.size());
    // Calls the from_json of the record type. An element that throws ends the whole list, so no
    // turn or action is silently left out.
    for (const Json& element : value) records.push_back(element.get<Record>());
    return records;
}

template <class Record>
std::optional<std::vector<Record>> optionalList(const Json& object, const char* key) {
    const Json* value = fields::optional(object, key);
    if (!value) return std::nullopt;
    return readList<Record>(*value, key);
}

std::optional<std::vector<std::string>> optionalStrings(const Json& object, const char* key) {
    const Json* value = fields::optional(object, key);
    if (!value) return std::nullopt;
    return fields::readStrings(*value, key);
}

std::optional<std::map<std::string, double>> optionalTimings(const Json& object) {
    const Json* value = fields::optional(object, "timings");
    if (!value) return std::nullopt;
    if (!value->is_object()) throw DecodingError::typeMismatch("timings", "an object of numbers");
    std::map<std::string, double> timings;
    // The error names "timings" as a whole, not the entry with the bad number.
    for (const auto& [key, number] : value->items()) timings[key] = fields::readDouble(number, "timings");
    return timings;
}

Json finiteTimings(const std::map<std::string, double>& timings) {
    Json object = Json::object();
    for (const auto& [key, value] : timings) object[key] = fields::finiteNumber(value, "timings");
    return object;
}

}  // namespace

std::string_view Meeting::statusText(Status status) {
    for (const auto& [value, text] : statusTexts) {
        if (value == status) return text;
    }
    // Reached only for a value outside the table, such as a new status that has not been added
    // there.
    return "recording";
}

std::optional<Meeting::Status> Meeting::statusNamed(std::string_view text) {
    for (const auto& [value, name] : statusTexts) {
        if (name == text) return value;
    }
    return std::nullopt;
}

std::string Meeting::title() const {
    // The title of the notes wins, then the calendar event, then the app. An empty notes title is
    // still used, because only the presence of notes is tested.
    if (notes) return notes->title;
    if (event) return *event;
    if (app.empty()) return Words::say("Untitled call");
    return Words::say("Call on %@", {app});
}

std::string Meeting::name(std::string_view label) const {
    // Tested before the voices, so a voice labelled "Me" cannot replace the translated word with
    // its own name.
    if (label == "Me") return Words::say("Me");
    if (voices) {
        for (const Voice& voice : *voices) {
            if (voice.label != label) continue;
            if (voice.name) return *voice.name;
            // The first voice with the label decides. If it has no name, the search stops and the
            // label itself is shown, so an unnamed "S1" reads "S1" even if a later duplicate has a
            // name.
            break;
        }
    }
    return std::string(label);
}

std::int64_t Meeting::minutes(Date now) const { return wholeMinutesBetween(startedAt, endedAt.value_or(now)); }

// Absent turns and an empty list both count as no words, although they are stored differently.
bool Meeting::hasWords() const { return turns && !turns->empty(); }

bool Meeting::lacksNotes() const {
    // A meeting still recording or processing never counts as lacking notes, and neither does one
    // without words, which leaves nothing to write notes from.
    return (status == Status::ready || status == Status::failed) && !notes && hasWords();
}

std::string Meeting::encode() const {
    // Checked before any JSON is built: a throw from inside nlohmann's
    // converting constructors would leak the half-built value.
    if (turns) {
        for (const Turn& turn : *turns) {
            fields::finiteNumber(turn.start, "start");
            fields::finiteNumber(turn.end, "end");
        }
    }
    if (timings) {
        for (const auto& [key, value] : *timings) fields::finiteNumber(value, "timings");
    }
    Json json;
    to_json(json, *this);
    // nlohmann keeps object members sorted by name, so the order of the assignments in to_json
    // does not show in the text. dump throws for a string that is not valid UTF-8.
    return json.dump(2);
}

// Text that is not JSON throws nlohmann's parse error, while a wrong or missing member throws from
// the from_json functions, so a caller has to expect both kinds.
Meeting Meeting::decode(std::string_view text) { return Json::parse(text).get<Meeting>(); }

void to_json(Json& json, const Meeting::Turn& turn) {
    // Has to come first, as it replaces the whole value; members set before it would be lost. The
    // other to_json functions begin the same way for the same reason.
    json = objectWith(turn.otherMembers, turnMembers);
    json["speaker"] = turn.speaker;
    json["start"] = fields::finiteNumber(turn.start, "start");
    json["end"] = fields::finiteNumber(turn.end, "end");
    json["text"] = turn.text;
}

void from_json(const Json& json, Meeting::Turn& turn) {
    fields::requireObject(json, "an object of a turn");
    // The fields are filled one by one, so a throw halfway leaves the turn partly read. That does
    // no harm in readList, where each element is a new object that is discarded with the
    // exception.
    turn.speaker = fields::requiredString(json, "speaker");
    turn.start = fields::requiredDouble(json, "start");
    turn.end = fields::requiredDouble(json, "end");
    turn.text = fields::requiredString(json, "text");
    turn.otherMembers = othersOf(json, turnMembers);
}

void to_json(Json& json, const Meeting::Voice& voice) {
    json = objectWith(voice.otherMembers, voiceMembers);
    json["label"] = voice.label;
    putOptional(json, "name", voice.name);
    putOptional(json, "person", voice.person);
    putOptional(json, "suggestion", voice.suggestion);
    putOptional(json, "why", voice.why);
}

void from_json(const Json& json, Meeting::Voice& voice) {
    fields::requireObject(json, "an object of a voice");
    voice.label = fields::requiredString(json, "label");
    voice.name = optionalString(json, "name");
    voice.person = optionalString(json, "person");
    voice.suggestion = optionalString(json, "suggestion");
    voice.why = optionalString(json, "why");
    voice.otherMembers = othersOf(json, voiceMembers);
}

void to_json(Json& json, const Meeting::Action& action) {
    json = objectWith(action.otherMembers, actionMembers);
    json["owner"] = action.owner;
    json["task"] = action.task;
    // Three states survive a save: absent, false and true. An action without "done" does not turn
    // into one marked false.
    putOptional(json, "done", action.done);
}

void from_json(const Json& json, Meeting::Action& action) {
    fields::requireObject(json, "an object of an action");
    action.owner = fields::requiredString(json, "owner");
    action.task = fields::requiredString(json, "task");
    // Clears what a reused target held, since the assignment below is skipped when the member has
    // no value.
    action.done.reset();
    if (const Json* done = fields::optional(json, "done")) {
        if (!done->is_boolean()) throw DecodingError::typeMismatch("done", "a boolean");
        action.done = done->get<bool>();
    }
    action.otherMembers = othersOf(json, actionMembers);
}

void to_json(Json& json, const Meeting::NameGuess& guess) {
    json = objectWith(guess.otherMembers, guessMembers);
    json["speaker"] = guess.speaker;
    putOptional(json, "name", guess.name);
    json["evidence"] = guess.evidence;
}

void from_json(const Json& json, Meeting::NameGuess& guess) {
    fields::requireObject(json, "an object of a name guess");
    guess.speaker = fields::requiredString(json, "speaker");
    guess.name = optionalString(json, "name");
    guess.evidence = fields::requiredString(json, "evidence");
    guess.otherMembers = othersOf(json, guessMembers);
}

void to_json(Json& json, const Meeting::Notes& notes) {
    json = objectWith(notes.otherMembers, notesMembers);
    json["title"] = notes.title;
    json["summary"] = notes.summary;
    json["decisions"] = notes.decisions;
    // Each element goes through the to_json of Action above, so unknown members of a single action
    // are kept too.
    json["actions"] = notes.actions;
    putOptional(json, "names", notes.names);
}

void from_json(const Json& json, Meeting::Notes& notes) {
    fields::requireObject(json, "an object of notes");
    notes.title = fields::requiredString(json, "title");
    // The lists have to be present but may be empty; only "names" may be missing from the notes.
    notes.summary = fields::readStrings(fields::required(json, "summary"), "summary");
    notes.decisions = fields::readStrings(fields::required(json, "decisions"), "decisions");
    notes.actions = readList<Meeting::Action>(fields::required(json, "actions"), "actions");
    notes.names = optionalList<Meeting::NameGuess>(json, "names");
    notes.otherMembers = othersOf(json, notesMembers);
}

void to_json(Json& json, const Meeting& meeting) {
    json = objectWith(meeting.otherMembers, meetingMembers);
    json["id"] = meeting.id;
    putDate(json, "startedAt", meeting.startedAt);
    putOptionalDate(json, "endedAt", meeting.endedAt);
    json["app"] = meeting.app;
    json["status"] = Meeting::statusText(meeting.status);
    putOptionalDate(json, "micStartedAt", meeting.micStartedAt);
    putOptionalDate(json, "othersStartedAt", meeting.othersStartedAt);
    // Checked because JSON has no form for NaN or infinity; nlohmann would write null in its
    // place.
    if (meeting.othersOffset) json["othersOffset"] = fields::finiteNumber(*meeting.othersOffset, "othersOffset");
    // An empty list is written as [] and an absent one not at all, so reading gives back the same
    // distinction.
    putOptional(json, "turns", meeting.turns);
    putOptional(json, "voices", meeting.voices);
    putOptional(json, "notes", meeting.notes);
    putOptional(json, "event", meeting.event);
    putOptional(json, "invitees", meeting.invitees);
    putOptional(json, "failure", meeting.failure);
    if (meeting.timings) json["timings"] = finiteTimings(*meeting.timings);
    putOptional(json, "model", meeting.model);
    // Written only when true. A record without the member leaves the field as a new Meeting has
    // it.
    if (meeting.notesOnly) json["notesOnly"] = true;
}

void from_json(const Json& json, Meeting& meeting) {
    fields::requireObject(json, "an object of a meeting");
    // Everything is read into a local meeting and moved over at the end, so a throw at any member
    // leaves the caller's meeting as it was.
    Meeting decoded;
    decoded.id = fields::requiredString(json, "id");
    decoded.startedAt = readDate(fields::required(json, "startedAt"), "startedAt");
    decoded.endedAt = optionalDate(json, "endedAt");
    decoded.app = fields::requiredString(json, "app");
    const auto status = Meeting::statusNamed(fields::requiredString(json, "status"));
    // Unlike an unknown member, an unknown status is not carried along: a text such as "paused"
    // makes the whole record fail to decode.
    if (!status) throw DecodingError::valueOutOfRange("status", "not a meeting status");
    decoded.status = *status;
    decoded.micStartedAt = optionalDate(json, "micStartedAt");
    decoded.othersStartedAt = optionalDate(json, "othersStartedAt");
    if (const Json* offset = fields::optional(json, "othersOffset"))
        decoded.othersOffset = fields::readDouble(*offset, "othersOffset");
    decoded.turns = optionalList<Meeting::Turn>(json, "turns");
    decoded.voices = optionalList<Meeting::Voice>(json, "voices");
    // Notes are all or nothing: if one required member in them is missing, the exception ends the
    // decoding of the whole meeting.
    if (const Json* notes = fields::optional(json, "notes")) decoded.notes = notes->get<Meeting::Notes>();
    decoded.event = optionalString(json, "event");
    decoded.invitees = optionalStrings(json, "invitees");
    decoded.failure = optionalString(json, "failure");
    decoded.timings = optionalTimings(json);
    decoded.model = optionalString(json, "model");
    if (const Json* notesOnly = fields::optional(json, "notesOnly")) {
        if (!notesOnly->is_boolean()) throw DecodingError::typeMismatch("notesOnly", "a boolean");
        decoded.notesOnly = notesOnly->get<bool>();
    }
    // Collects the top level only; the nested records have already gathered their own unknown
    // members.
    decoded.otherMembers = othersOf(json, meetingMembers);
    meeting = std::move(decoded);
}

}  // namespace tamo
