/*
 * Checks dates as text, the arithmetic on them, and the meeting record that stores them as JSON.
 * Dates are held finer than a second but written in whole seconds, so a record reads back equal
 * only if its dates carry no fraction. Encoding and decoding are tested as a pair: members the
 * record does not know pass through both, unset ones are left out, and mistyped ones are refused.
 * The rules for titles, names and missing notes are checked on meetings built in memory; those
 * that expect English text set the shared Words::english first.
 */
#include "tamo/core/Meeting.h"

#include "tamo/core/Words.h"
#include "TestHome.h"
#include "velora/shared/DecodingError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using tamo::Date;
using tamo::InternetDate;
using tamo::Meeting;
using tamo::testing::fixture;
using namespace std::chrono_literals;

// The text must be a valid date: the optional from parse is dereferenced without a check, so a
// rejected text would be undefined behaviour and not a failed expectation.
Date meetingAt(std::string_view text) { return *InternetDate::parse(text); }

// Fills the optional members too, so that a round trip covers them. The dates are whole seconds on
// purpose, since a fraction would be lost in writing and the comparison would fail. Within voices
// and name guesses some values stay unset, to cover both forms side by side.
Meeting fullMeeting() {
    Meeting meeting;
    meeting.id = "1760600000000-0a1b2c3d";
    meeting.startedAt = meetingAt("2026-03-05T14:07:09Z");
    meeting.endedAt = meetingAt("2026-03-05T14:49:09Z");
    meeting.app = "Zoom";
    meeting.status = Meeting::Status::ready;
    meeting.micStartedAt = meetingAt("2026-03-05T14:07:10Z");
    meeting.othersStartedAt = meetingAt("2026-03-05T14:07:11Z");
    // 1.5390625 is 197/128 and thus exact in binary, so it can be searched for digit by digit in
    // the encoded text.
    meeting.othersOffset = 1.5390625;
    meeting.turns = {{"Speaker 1", 0.25, 4.5, "Hello there."}, {"Me", 5, 6.125, "Hi!"}};
    meeting.voices = {{"Speaker 1", "Lena", "P-1", std::nullopt, "Known voice"},
                      {"Speaker 2", std::nullopt, std::nullopt, "Omar", "\"Thanks Omar\""}};
    meeting.notes = Meeting::Notes{"Plan", {"One", "Two"}, {"Ship"}, {{"Me", "Book it", true}, {"Speaker 1", "Send", {}}},
                                   std::vector<Meeting::NameGuess>{{"Speaker 2", "Omar", "Thanks Omar"},
                                                                   {"Speaker 1", std::nullopt, ""}}};
    meeting.event = "Weekly sync";
    meeting.invitees = {"Lena", "Omar"};
    meeting.failure = "none";
    meeting.timings = {{"words", 1.5}, {"echo_lag", 0.25}, {"total", 12}};
    meeting.model = "fast";
    meeting.notesOnly = true;
    return meeting;
}

TEST(InternetDate, FormatsUtcWithWholeSeconds) {
    const Date base = meetingAt("2026-03-05T14:07:09Z");
    EXPECT_EQ(InternetDate::format(base), "2026-03-05T14:07:09Z");
    // Fractions are cut by rounding down, not to the nearest second: 999 ms later is still :09.
    // Before 1970 this matters more, as half a second before the epoch belongs to 23:59:59 of the
    // day before, while cutting toward zero would give 1970 again.
    EXPECT_EQ(InternetDate::format(base + 999ms), "2026-03-05T14:07:09Z");
    EXPECT_EQ(InternetDate::format(Date{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(InternetDate::format(Date{} - 500ms), "1969-12-31T23:59:59Z");
}

TEST(InternetDate, ParsesZonesAndRejectsEverythingElse) {
    struct Case {
        const char* text;
        const char* utc;  // null: rejected
    };
    // The offset is subtracted to get UTC: 15:07:09+01:00 is 14:07:09Z, and 00:30 at -02:30 is
    // 03:00Z. The form is strict, with two-digit fields, a capital T and Z, a colon in the offset
    // and nothing before or after. The range of the clock is judged after the offset is applied,
    // so 2262-04-12T00:30+01:00 passes as 23:30Z of the day before, while 23:50Z of that day does
    // not.
    const Case cases[] = {
        {"2026-03-05T14:07:09Z", "2026-03-05T14:07:09Z"},
        {"2026-03-05T15:07:09+01:00", "2026-03-05T14:07:09Z"},
        {"2026-03-05T00:30:00-02:30", "2026-03-05T03:00:00Z"},
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
        {"2026-03-05T14:07:09.250Z", nullptr},
        {"2026-03-05T14:07:09", nullptr},
        {"2026-03-05 14:07:09Z", nullptr},
        {"2026-03-05T14:07:09z", nullptr},
        {"2026-03-05T14:07:09+0100", nullptr},
        {"2026-02-30T14:07:09Z", nullptr},
        {"2026-13-05T14:07:09Z", nullptr},
        {"2026-03-05T24:00:00Z", nullptr},
        {"2026-03-05T14:60:00Z", nullptr},
        {"2026-3-05T14:07:09Z", nullptr},
        {"2026-03-05T14:07:09Z ", nullptr},
        {"", nullptr},
        // The clock holds 1677-09-21T00:12:44Z to 2262-04-11T23:47:15Z;
        // beyond that a date would wrap around.
        {"1678-01-01T00:00:00Z", "1678-01-01T00:00:00Z"},
        {"2261-12-31T23:59:59Z", "2261-12-31T23:59:59Z"},
        {"1677-09-21T00:00:00Z", nullptr},
        {"2262-04-12T00:00:00Z", nullptr},
        {"6026-03-05T14:07:09Z", nullptr},
        {"9999-12-31T23:59:59Z", nullptr},
        {"0000-01-01T00:00:00Z", nullptr},
        {"2262-04-12T00:30:00+01:00", "2262-04-11T23:30:00Z"},
        {"2262-04-11T23:50:00Z", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = InternetDate::parse(c.text);
        if (c.utc) {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(InternetDate::format(*parsed), c.utc);
        } else {
            EXPECT_FALSE(parsed);
        }
    }
}

TEST(InternetDate, SecondsBetweenAnyTwoDatesWithoutOverflow) {
    const Date first = meetingAt("1678-01-01T00:00:00Z");
    const Date last = meetingAt("2261-12-31T23:59:59Z");
    // 1678-01-01 to 2262-01-01: 584 years, 141 of them leap years.
    const std::int64_t span = (584LL * 365 + 141) * 86400 - 1;
    // The span of 584 years is about twice what a signed 64-bit count of nanoseconds can hold, so
    // subtracting the two dates directly would overflow. The seconds have to be formed before the
    // difference is taken.
    EXPECT_EQ(tamo::secondsBetween(first, last), span);
    EXPECT_EQ(tamo::secondsBetween(last, first), -span);
    // The ends of the clock lie at about -9223372036.85 and +9223372036.85 seconds. That makes
    // 18446744073.7 seconds between them, which is 2 * 9223372036 + 1 once the fraction is
    // dropped.
    EXPECT_EQ(tamo::secondsBetween(Date::min(), Date::max()), 2 * 9223372036LL + 1);
    // The exact distance is 59.999 seconds; the fraction is dropped, not rounded up to a minute.
    EXPECT_EQ(tamo::secondsBetween(meetingAt("2026-03-05T14:07:09Z"), meetingAt("2026-03-05T14:08:08Z") + 999ms), 59);
}

// The exact span counts, not the whole seconds of its ends: a start late in
// its second and an end early in its own are less than the seconds between.
TEST(InternetDate, WholeMinutesOfTheExactSpanCutTowardZero) {
    const Date start = meetingAt("2026-03-05T14:07:09Z");
    const Date first = meetingAt("1678-01-01T00:00:00Z");
    const Date last = meetingAt("2261-12-31T23:59:59Z");
    // The last date ends in :59, so the division leaves 59 seconds over and drops them, just as
    // the function under test has to.
    const std::int64_t span = ((584LL * 365 + 141) * 86400 - 1) / 60;
    // From 0.9 to 60.5 seconds is 59.6 and so 0 minutes, although the whole seconds of the ends, 0
    // and 60, would give 1. Cutting toward zero turns -59 s into 0 and -61 s into -1, where
    // rounding down would give -1 and -2. The whole clock spans 307445734.56 minutes.
    const struct {
        const char* name;
        Date from;
        Date to;
        std::int64_t minutes;
    } cases[] = {
        {"none yet", start, start + 59900ms, 0},
        {"one", start, start + 60s, 1},
        {"59.6 s across 61 second marks", start + 900ms, start + 60500ms, 0},
        {"60 s off the second marks", start + 500ms, start + 60500ms, 1},
        {"119.9 s", start, start + 119900ms, 1},
        {"backwards under a minute", start, start - 59s, 0},
        {"backwards over a minute", start, start - 61s, -1},
        {"the widest span of dates", first, last, span},
        {"that span backwards", last, first, -span},
        {"the whole clock", Date::min(), Date::max(), 307445734},
    };
    for (const auto& c : cases) EXPECT_EQ(tamo::wholeMinutesBetween(c.from, c.to), c.minutes) << c.name;
}

TEST(Meeting, LastsUntilItsEndOrUntilNowWhileItHasNone) {
    Meeting meeting;
    meeting.startedAt = meetingAt("2026-03-05T14:07:09Z") + 900ms;
    // 185 seconds are 3 full minutes and 5 seconds. Once endedAt is set, now no longer counts: 119
    // seconds give 1.
    const Date now = meeting.startedAt + 185s;
    EXPECT_EQ(meeting.minutes(now), 3);
    meeting.endedAt = meeting.startedAt + 119s;
    EXPECT_EQ(meeting.minutes(now), 1);
    // An end before the start is not raised to zero; the caller gets the negative length.
    meeting.endedAt = meeting.startedAt - 2h;
    EXPECT_EQ(meeting.minutes(now), -120);
}

TEST(InternetDate, AddingSecondsStopsAtTheEndsOfTheClock) {
    const Date start = meetingAt("2026-03-05T14:07:09Z");
    const Date late = meetingAt("2261-12-31T23:59:59Z");
    const Date early = meetingAt("1678-01-01T00:00:00Z");
    struct Case {
        const char* name;
        Date date;
        double seconds;
        Date expected;
    };
    // Results beyond the clock stop at Date::min() or Date::max() and do not wrap. 1e9 seconds are
    // almost 32 years, more than is left after 2261, and 1e300 fits no 64-bit integer, so the
    // limit has to be applied before the double is converted. Not a number has no direction to
    // stop in and leaves the date as it was.
    const Case cases[] = {
        {"forward", start, 3.5, start + 3500ms},
        {"back", start, -60, start - 60s},
        {"zero", early, 0, early},
        {"not a number", start, std::nan(""), start},
        {"past the end", late, 1e9, Date::max()},
        {"far past the end", early, 1e300, Date::max()},
        {"infinity", start, std::numeric_limits<double>::infinity(), Date::max()},
        {"before the start", early, -1e9, Date::min()},
        {"from before 1970 forward", early, 3600, early + 1h},
    };
    for (const Case& c : cases) EXPECT_EQ(tamo::addingSeconds(c.date, c.seconds), c.expected) << c.name;
}

TEST(MeetingRecord, ReadsBackEqualExceptForFractionsOfSeconds) {
    Meeting meeting = fullMeeting();
    EXPECT_EQ(Meeting::decode(meeting.encode()), meeting);
    // The streams' offset at sample precision beside the whole-second dates.
    EXPECT_NE(meeting.encode().find("\"othersOffset\": 1.5390625,"), std::string::npos);
    EXPECT_NE(meeting.encode().find("\"notesOnly\": true,"), std::string::npos);

    Meeting fractional = meeting;
    fractional.startedAt += 750ms;
    // Both dates gain a fraction that writing drops, so the record read back is compared with the
    // whole-second meeting and not with the one that was encoded.
    fractional.endedAt = *fractional.endedAt + 10ms;
    EXPECT_EQ(Meeting::decode(fractional.encode()), meeting);
}

TEST(MeetingRecord, WritesSortedKeysWithoutNullsPrettyPrinted) {
    Meeting meeting;
    meeting.id = "1760600000000-0a1b2c3d";
    meeting.startedAt = meetingAt("2026-03-05T14:07:09Z") + 400ms;
    meeting.app = "Zoom";
    meeting.voices = {{"Speaker 1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    // The timings are given out of order and with a whole number, to show that keys are sorted
    // inside nested objects as well and that 2 is written as 2.0, still a floating-point number.
    // Members never set, such as endedAt or notes, leave no key behind, and the 400 ms of the
    // start are gone.
    meeting.timings = {{"words", 2}, {"echo_lag", 0.5}};
    EXPECT_EQ(meeting.encode(),
              "{\n"
              "  \"app\": \"Zoom\",\n"
              "  \"id\": \"1760600000000-0a1b2c3d\",\n"
              "  \"startedAt\": \"2026-03-05T14:07:09Z\",\n"
              "  \"status\": \"recording\",\n"
              "  \"timings\": {\n"
              "    \"echo_lag\": 0.5,\n"
              "    \"words\": 2.0\n"
              "  },\n"
              "  \"voices\": [\n"
              "    {\n"
              "      \"label\": \"Speaker 1\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(MeetingRecord, RefusesNumbersJsonCannotHold) {
    // JSON has no form for these values. Encoding must throw and not write null in their place, as
    // a null would not read back as the number it replaced.
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity()};
    for (double value : bad) {
        // A fresh record for each place, so that the one bad value is the only reason to throw:
        // first in a map of numbers, then inside a turn.
        Meeting withTiming = fullMeeting();
        (*withTiming.timings)["words"] = value;
        EXPECT_THROW(withTiming.encode(), velora::EncodingError);
        Meeting withTurn = fullMeeting();
        (*withTurn.turns)[0].end = value;
        EXPECT_THROW(withTurn.encode(), velora::EncodingError);
    }
}

TEST(MeetingRecord, ReadsTheStoredVariants) {
    const Meeting minimal = Meeting::decode(fixture("minimal.json"));
    EXPECT_EQ(minimal.id, "1760600000000-0a1b2c3d");
    EXPECT_EQ(minimal.app, "Zoom");
    EXPECT_EQ(minimal.status, Meeting::Status::recording);
    // A member absent from the JSON reads as unset, not as an error or an empty value. An absent
    // transcript and an empty one therefore stay distinct.
    EXPECT_FALSE(minimal.endedAt || minimal.turns || minimal.voices || minimal.notes || minimal.timings ||
                 minimal.notesOnly);

    EXPECT_EQ(InternetDate::format(Meeting::decode(fixture("offset-date.json")).startedAt), "2026-03-05T14:07:09Z");

    const Meeting nullName = Meeting::decode(fixture("null-name.json"));
    ASSERT_TRUE(nullName.voices);
    // An explicit null reads the same as a missing member, while the other members of that voice
    // are still taken.
    EXPECT_FALSE((*nullName.voices)[0].name);
    EXPECT_EQ((*nullName.voices)[0].why, "Known voice");
    EXPECT_FALSE(nullName.endedAt);

    const Meeting unknown = Meeting::decode(fixture("unknown-members.json"));
    EXPECT_EQ(unknown.status, Meeting::Status::failed);
    ASSERT_TRUE(unknown.turns && unknown.notes && unknown.timings);
    // The last brace holds the members the turn does not know, here mood. They take part in
    // equality, so losing one on the way would fail the comparison.
    EXPECT_EQ((*unknown.turns)[0], (Meeting::Turn{"Me", 1.5, 2, "Hello", {{"mood", 3}}}));
    EXPECT_EQ(unknown.notes->actions[0], (Meeting::Action{"Me", "Ship", std::nullopt, {{"priority", "high"}}}));
    EXPECT_FALSE(unknown.notes->names);
    EXPECT_EQ(unknown.timings->at("words"), 1.25);
    // A top-level member this version does not know is written back as it
    // was; a known one cleared since is not brought back.
    EXPECT_EQ(unknown.otherMembers, (std::map<std::string, nlohmann::json>{{"colour", "blue"}}));
    Meeting changed = unknown;
    // Clearing a known member must remove its key. Since otherMembers holds the unknown ones
    // alone, nothing keeps the old failure text alive.
    changed.failure.reset();
    const nlohmann::json written = nlohmann::json::parse(changed.encode());
    EXPECT_EQ(written.at("colour"), "blue");
    EXPECT_FALSE(written.contains("failure"));
    EXPECT_EQ(Meeting::decode(changed.encode()), changed);
    // So are those inside turns, voices, notes and their actions and name
    // guesses, while what this version knows of them is its own.
    (*changed.turns)[0].text = "Hello again";
    // The guess is read from JSON so that certainty lands among its unknown members, as it would
    // from a stored record.
    changed.notes->names = std::vector<Meeting::NameGuess>{
        nlohmann::json::parse(R"({"speaker": "Speaker 1", "evidence": "I'm Ana", "certainty": 0.9})")
            .get<Meeting::NameGuess>()};
    const nlohmann::json nested = nlohmann::json::parse(changed.encode());
    // Compared as parsed JSON, so neither the order of keys nor 2 against 2.0 makes a difference.
    EXPECT_EQ(nested.at("turns")[0], nlohmann::json::parse(
                                         R"({"speaker": "Me", "start": 1.5, "end": 2, "text": "Hello again", "mood": 3})"));
    EXPECT_EQ(nested.at("voices")[0], nlohmann::json::parse(R"({"label": "Speaker 1", "pitch": [1, 2]})"));
    EXPECT_EQ(nested.at("notes").at("tone"), "calm");
    EXPECT_EQ(nested.at("notes").at("actions")[0],
              nlohmann::json::parse(R"({"owner": "Me", "task": "Ship", "priority": "high"})"));
    EXPECT_EQ(nested.at("notes").at("names")[0],
              nlohmann::json::parse(R"({"speaker": "Speaker 1", "evidence": "I'm Ana", "certainty": 0.9})"));
    EXPECT_EQ(Meeting::decode(changed.encode()), changed);
}

TEST(MeetingRecord, RefusesRecordsMissingOrMistypingWhatItNeeds) {
    const char* unreadable[] = {
        "no-app.json",
        "status-done.json",
        "fractional-date.json",
    };
    for (const char* name : unreadable) {
        SCOPED_TRACE(name);
        EXPECT_THROW(Meeting::decode(fixture(name)), velora::DecodingError);
    }
    // Well-formed values for id, startedAt, app and status. A text built on this head can fail
    // only through the optional member appended to it.
    const std::string head = R"("id": "x", "startedAt": "2026-03-05T14:07:09Z", "app": "", "status": "ready")";
    // No value is converted to make it fit: a number in quotes is not a number, "yes" is not true,
    // and a single string is not a list of one. An optional member that is present but wrong
    // refuses the whole record and is not read as unset.
    const std::string bad[] = {
        "[]",
        R"({"startedAt": "2026-03-05T14:07:09Z", "app": "", "status": "ready"})",
        R"({"id": 5, "startedAt": "2026-03-05T14:07:09Z", "app": "", "status": "ready"})",
        R"({"id": "x", "startedAt": 0, "app": "", "status": "ready"})",
        "{" + head + R"(, "turns": [{"speaker": "Me", "start": 1, "text": "a"}]})",
        "{" + head + R"(, "turns": [{"speaker": "Me", "start": "1", "end": 2, "text": "a"}]})",
        "{" + head + R"(, "voices": [{"name": "Lena"}]})",
        "{" + head + R"(, "voices": [{"label": "Speaker 1", "name": 7}]})",
        "{" + head + R"(, "notes": {"title": "t", "summary": [], "decisions": []}})",
        "{" + head + R"(, "notes": {"title": "t", "summary": [1], "decisions": [], "actions": []}})",
        "{" + head + R"(, "notes": {"title": "t", "summary": [], "decisions": [], "actions": [{"owner": "Me"}]}})",
        "{" + head + R"(, "notes": {"title": "t", "summary": [], "decisions": [], "actions": [{"owner": "Me", "task": "a", "done": "yes"}]}})",
        "{" + head + R"(, "notes": {"title": "t", "summary": [], "decisions": [], "actions": [], "names": [{"speaker": "S"}]}})",
        "{" + head + R"(, "endedAt": "yesterday"})",
        "{" + head + R"(, "timings": {"words": "fast"}})",
        "{" + head + R"(, "invitees": "Lena"})",
        "{" + head + R"(, "notesOnly": "yes"})",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Meeting::decode(text), velora::DecodingError);
    }
    // The text breaks off and is no JSON at all. Any exception will do here, unlike above, where
    // the type is part of what is checked.
    EXPECT_ANY_THROW(Meeting::decode("{\"id\": "));
}

TEST(MeetingRecord, TitleFallsBackFromNotesToEventToApp) {
    // Shared state that stays set after the test. Without it the expected titles would depend on
    // the language in effect.
    tamo::Words::english = true;
    struct Case {
        std::optional<std::string> notesTitle;
        std::optional<std::string> event;
        std::string app;
        std::string title;
    };
    // Presence decides, not content: notes with an empty title still win over the event and give
    // an empty title. An empty app, by contrast, gets the text for an untitled call. The last name
    // contains characters with a meaning in format strings and has to come out unchanged.
    const Case cases[] = {
        {"", "Weekly sync", "Zoom", ""},
        {"Plan", "Weekly sync", "Zoom", "Plan"},
        {std::nullopt, "Weekly sync", "Zoom", "Weekly sync"},
        {std::nullopt, std::nullopt, "", "Untitled call"},
        {std::nullopt, std::nullopt, "Zoom", "Call on Zoom"},
        {std::nullopt, std::nullopt, "50%@ off", "Call on 50%@ off"},
    };
    for (const Case& c : cases) {
        Meeting meeting;
        if (c.notesTitle) meeting.notes = Meeting::Notes{*c.notesTitle, {}, {}, {}, std::nullopt};
        meeting.event = c.event;
        meeting.app = c.app;
        EXPECT_EQ(meeting.title(), c.title);
    }
}

TEST(MeetingRecord, NamesALabelByItsFirstVoice) {
    tamo::Words::english = true;
    Meeting meeting;
    // "Me" stays "Me" even if a voice gives it a name. The first "Speaker 2" has no name, which
    // settles it: neither the "Omar" in its fourth member nor the name of the later entry is used.
    // Labels are compared with their case, so "speaker 1" finds nothing and is returned as it is.
    meeting.voices = {{"Me", "Someone", std::nullopt, std::nullopt, std::nullopt},
                      {"Speaker 1", "Lena", std::nullopt, std::nullopt, std::nullopt},
                      {"Speaker 2", std::nullopt, std::nullopt, "Omar", std::nullopt},
                      {"Speaker 2", "Later", std::nullopt, std::nullopt, std::nullopt}};
    const std::pair<const char*, const char*> cases[] = {
        {"Me", "Me"}, {"Speaker 1", "Lena"}, {"Speaker 2", "Speaker 2"}, {"Speaker 3", "Speaker 3"}, {"speaker 1", "speaker 1"},
    };
    for (const auto& [label, name] : cases) EXPECT_EQ(meeting.name(label), name) << label;
    EXPECT_EQ(Meeting{}.name("Speaker 1"), "Speaker 1");
}

// Notes can be written later only for a finished call that has words and no
// notes; an empty transcript means nothing was heard.
TEST(MeetingRecord, LacksNotesOnlyWhenFinishedWithWordsButNoNotes) {
    const std::vector<Meeting::Turn> words{{"Speaker 1", 0.5, 1.5, "Hello there."}};
    struct Case {
        const char* name;
        Meeting::Status status;
        std::optional<std::vector<Meeting::Turn>> turns;
        bool notes;
        bool hasWords;
        bool lacksNotes;
    };
    // hasWords looks at the turns alone and so holds while a call is still processing; lacksNotes
    // also asks for a finished status. Failed counts as finished, so a call that failed after its
    // transcript still qualifies. An empty list of turns is treated like none.
    const Case cases[] = {
        {"ready, transcript only", Meeting::Status::ready, words, false, true, true},
        {"failed with a transcript", Meeting::Status::failed, words, false, true, true},
        {"ready with notes", Meeting::Status::ready, words, true, true, false},
        {"ready, nothing heard", Meeting::Status::ready, std::vector<Meeting::Turn>{}, false, false, false},
        {"ready, no transcript", Meeting::Status::ready, std::nullopt, false, false, false},
        {"failed before any words", Meeting::Status::failed, std::nullopt, false, false, false},
        {"processing", Meeting::Status::processing, words, false, true, false},
        {"recording", Meeting::Status::recording, std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        Meeting meeting;
        meeting.status = c.status;
        meeting.turns = c.turns;
        if (c.notes) meeting.notes = Meeting::Notes{"Plan", {}, {}, {}, std::nullopt};
        EXPECT_EQ(meeting.hasWords(), c.hasWords) << c.name;
        EXPECT_EQ(meeting.lacksNotes(), c.lacksNotes) << c.name;
    }
}

}  // namespace
