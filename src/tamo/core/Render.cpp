/*
 * Builds three fixed example meetings, one ready, one processing and one failed, and hands each
 * out by constant reference. Each is made on the first call of its accessor and kept from then on.
 * Their times are all offsets from one shared moment, so they keep their distances whatever the
 * order of the calls.
 */
#include "tamo/core/Render.h"

#include "tamo/core/Words.h"

namespace tamo {

namespace {

using std::chrono::seconds;

// The static fixes the time at the first call. Reading the clock anew each time would let the
// start and end of the processing meeting drift apart from their exact 840 seconds.
Date firstUse() {
    static const Date now = std::chrono::system_clock::now();
    return now;
}

// The labels match the speakers in sampleTurns; "Me" has turns but no entry here. The entries
// differ in which optional fields are filled, down to a third with nothing but its label.
std::vector<Meeting::Voice> sampleVoices() {
    return {
        {"Speaker 1", "Lena Hartl", "1", std::nullopt, Words::say("Known voice")},
        {"Speaker 2", std::nullopt, std::nullopt, "Omar Reyes", "\"Thanks Omar, that's clear\""},
        {"Speaker 3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
}

Meeting::Notes sampleNotes() {
    Meeting::Notes notes;
    notes.title = "Q4 roadmap: what ships in November";
    notes.summary = {
        "The calendar sync slips to December: the Google API quota review takes three weeks.",
        "Offline mode ships first, on November 12, with the new onboarding.",
        "Support load is down 18% since the help center rewrite; the team keeps one person on it.",
        "Pricing stays as is until the January review.",
    };
    notes.decisions = {"Offline mode ships on November 12.", "Calendar sync moves to December."};
    notes.actions = {
        {"Speaker 1", "Send the new timeline to the sales team by Friday", true},
        {"Me", "Book the design review for the onboarding next week", std::nullopt},
        {"Speaker 2", "Ask Google for an earlier quota review", std::nullopt},
    };
    return notes;
}

// Turns are in time order without overlap, and "Speaker 1" comes back in the fourth, so a label
// can occur more than once.
std::vector<Meeting::Turn> sampleTurns() {
    return {
        {"Speaker 1", 4, 18,
         "Okay, let's start with the calendar sync. The quota review from Google is going to take about three weeks, "
         "so November is not realistic anymore."},
        {"Me", 19, 26, "So what do we ship first? I'd rather not leave November empty."},
        {"Speaker 2", 27, 41,
         "Offline mode is ready. We could ship it on the twelfth with the new onboarding, if design signs off next week."},
        {"Speaker 1", 42, 47, "Thanks Omar, that's clear. Let's do that."},
        {"Speaker 3", 48, 58,
         "On support, we're down eighteen percent since the help center rewrite. I'd keep one person on it."},
    };
}

// Starts 90 minutes before the shared moment and lasts 42, so it ended 48 minutes before it.
Meeting makeSample() {
    Meeting meeting;
    meeting.id = "1760600000000-sample01";
    meeting.app = "Zoom";
    meeting.status = Meeting::Status::ready;
    meeting.startedAt = firstUse() - seconds(5400);
    meeting.endedAt = meeting.startedAt + seconds(2520);
    meeting.voices = sampleVoices();
    meeting.notes = sampleNotes();
    meeting.turns = sampleTurns();
    return meeting;
}

// Notes, turns and voices are left at their defaults; only the ready meeting fills them.
Meeting makeProcessing() {
    Meeting meeting;
    meeting.id = "1760590000000-sample02";
    meeting.app = "Google Meet (Chrome)";
    meeting.status = Meeting::Status::processing;
    meeting.startedAt = firstUse() - seconds(900);
    meeting.endedAt = firstUse() - seconds(60);
    meeting.event = "Weekly design sync";
    return meeting;
}

// Starts two days before the shared moment and lasts 25 minutes; it is the one example that sets
// `failure`.
Meeting makeFailed() {
    Meeting meeting;
    meeting.id = "1760500000000-sample03";
    meeting.app = "Microsoft Teams";
    meeting.status = Meeting::Status::failed;
    meeting.startedAt = firstUse() - seconds(172800);
    meeting.endedAt = meeting.startedAt + seconds(1500);
    meeting.failure = "The notes model failed";
    return meeting;
}

}  // namespace

// The text from Words::say is fetched during this one construction, so later calls return the same
// wording.
const Meeting& Render::sample() {
    static const Meeting meeting = makeSample();
    return meeting;
}

const Meeting& Render::processing() {
    static const Meeting meeting = makeProcessing();
    return meeting;
}

const Meeting& Render::failed() {
    static const Meeting meeting = makeFailed();
    return meeting;
}

}  // namespace tamo
