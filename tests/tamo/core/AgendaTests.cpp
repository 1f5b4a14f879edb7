/*
 * Checks which calendar event is taken for a given span of time and whose names come with it. Most
 * tests ask a fixture calendar about a single minute, and one passes events built in memory
 * straight to the choice by overlap. The later tests go through stored settings and a temporary
 * home to see which calendars are used by default and what counts as access.
 */
#include "tamo/core/Agenda.h"

#include "tamo/core/Settings.h"
#include "tamo/core/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using tamo::Agenda;
using tamo::AgendaEvent;
using tamo::testing::TestHome;

const std::string workCalendar = std::string(TAMO_FIXTURES_DIR) + "/calendar/work.ics";

// The parse result is dereferenced unchecked, so the text must be a valid timestamp; the callers
// here pass literals.
tamo::Date at(const char* text) { return *tamo::InternetDate::parse(text); }

// The all-day event covers 5 March in the local zone; Berlin makes that
// 23:00Z on the 4th to 23:00Z on the 5th whatever the machine's zone.
class BerlinTime {
public:
    BerlinTime() {
        // Copied into a string at once, because the setenv below may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    // A TZ that was not set is removed again rather than set to an empty string, which the C
    // library would read as UTC.
    ~BerlinTime() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(Agenda, FindsTheEventOverlappingTheMinuteMost) {
    struct Case {
        const char* name;
        const char* from;
        // No value means no event was found, which differs from an event whose title is empty.
        std::optional<AgendaEvent> event;
    };
    // The series stays at 15:05 Berlin time, so its UTC time moves with the clocks: 14:05Z on 12
    // March is 15:05 at UTC+1, and 13:05Z on 2 April is 15:05 at UTC+2. In the case with 20 s
    // against 30 s, the longer overlap wins although that event starts later.
    const Case cases[] = {
        {"zoned event with its attendees", "2026-03-05T09:00:00Z",
         AgendaEvent{"Weekly design sync", {"Lena Hartl"}}},
        {"only an all-day event", "2026-03-05T15:00:00Z", std::nullopt},
        {"an event that ended five minutes earlier", "2026-03-06T10:00:00Z", std::nullopt},
        {"two events covering the minute: file order", "2026-03-09T10:15:00Z", AgendaEvent{"First tie", {}}},
        {"20 s at the start against 30 s at the end", "2026-03-10T10:00:00Z", AgendaEvent{"Late start", {}}},
        {"no title", "2026-03-11T10:05:00Z", AgendaEvent{"", {}}},
        {"recurring instance in winter time", "2026-03-12T14:05:00Z", AgendaEvent{"Team weekly", {"Ada Lind"}}},
        {"excluded instance", "2026-03-19T14:05:00Z", std::nullopt},
        {"recurring instance in summer time", "2026-04-02T13:05:00Z", AgendaEvent{"Team weekly", {"Ada Lind"}}},
        {"an hour late after the clock change", "2026-04-02T14:05:00Z", std::nullopt},
        {"before the series began", "2026-01-01T14:05:00Z", std::nullopt},
        {"the same day and time in 2610", "2026-09-24T08:35:00Z", std::nullopt},
    };
    // Set before the loop so that reading and matching both happen in Berlin time; the destructor
    // restores the old zone however the test ends.
    BerlinTime zone;
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.name);
        const tamo::Date from = at(expected.from);
        // The user's own address is passed here, which is why "Me Myself" is absent from the
        // expected attendees.
        EXPECT_EQ(Agenda::event(from, from + std::chrono::seconds(60), {workCalendar}, {"me@example.com"}),
                  expected.event);
    }
}

TEST(Agenda, AttendeesLeaveOutAddressesNamelessEntriesAndTheUser) {
    const tamo::Date from = at("2026-03-05T09:00:00Z");
    const auto minute = std::chrono::seconds(60);
    // With no own address given, the user is listed like any other attendee.
    EXPECT_EQ(Agenda::event(from, from + minute, {workCalendar}, {}),
              (AgendaEvent{"Weekly design sync", {"Lena Hartl", "Me Myself"}}));
    // An own address matches in any letter case and with a mailto: prefix, and the second address
    // takes nobody else off the list.
    EXPECT_EQ(Agenda::event(from, from + minute, {workCalendar}, {"mailto:ME@EXAMPLE.COM", "other@example.com"}),
              (AgendaEvent{"Weekly design sync", {"Lena Hartl"}}));
}

TEST(Agenda, AnEventThatOnlyTouchesTheRangeIsNotChosen) {
    using platform::calendar::CalendarEvent;
    const tamo::Date from = at("2026-03-05T09:00:00Z");
    const tamo::Date to = from + std::chrono::seconds(60);
    // One event ends exactly at the start of the range and the other begins exactly at its end, so
    // both overlaps are zero.
    const std::vector<CalendarEvent> touching{{"Before", from - std::chrono::hours(1), from, false, {}},
                                              {"After", to, to + std::chrono::hours(1), false, {}}};
    EXPECT_EQ(Agenda::choose(touching, from, to, {}), std::nullopt);
    // The second event covers only the last second of the minute; there is no smallest overlap
    // beyond being more than zero.
    const std::vector<CalendarEvent> oneSecond{{"Before", from - std::chrono::hours(1), from, false, {}},
                                               {"Barely", to - std::chrono::seconds(1), to, false, {}}};
    EXPECT_EQ(Agenda::choose(oneSecond, from, to, {}), (AgendaEvent{"Barely", {}}));
}

TEST(Agenda, DamagedOrMissingCalendarsGiveNoEventAndSpoilNoOther) {
    const std::string broken = std::string(TAMO_FIXTURES_DIR) + "/calendar/broken.ics";
    const tamo::Date from = at("2026-03-05T09:00:00Z");
    const auto minute = std::chrono::seconds(60);
    EXPECT_EQ(Agenda::event(from, from + minute, {broken}, {}), std::nullopt);
    // The two unusable files come first, so finding the event shows that the search goes on past
    // them.
    EXPECT_EQ(Agenda::event(from, from + minute, {"/nonexistent/calendar.ics", broken, workCalendar}, {})->title,
              "Weekly design sync");
}

TEST(Agenda, UsesTheConfiguredCalendarsAndAccessMeansOneIsReadable) {
    TestHome home;
    const tamo::Date from = at("2026-03-05T09:00:00Z");
    const auto minute = std::chrono::seconds(60);
    EXPECT_FALSE(Agenda::authorized());
    EXPECT_EQ(Agenda::event(from, from + minute), std::nullopt);

    // The desktop's own calendar store is looked in when nothing is configured.
    const auto store = home.root() / "home" / ".local/share/evolution/calendar/system";
    std::filesystem::create_directories(store);
    std::filesystem::copy_file(workCalendar, store / "calendar.ics");
    // The file copied in a moment ago counts at once, so the answer must not be remembered from
    // the earlier call.
    EXPECT_TRUE(Agenda::authorized());
    {
        // The block ends the settings object before the next lookup, which therefore depends on
        // what was stored and not on this object being alive.
        tamo::Settings settings;
        settings.setList(tamo::SettingsKey::calendarSelf, {"me@example.com"});
    }
    EXPECT_EQ(Agenda::event(from, from + minute), (AgendaEvent{"Weekly design sync", {"Lena Hartl"}}));

    bool answer = false;
    // The answer is checked right after the call, so the callback has to run before ask returns.
    Agenda::ask([&](bool granted) { answer = granted; });
    EXPECT_TRUE(answer);

    {
        // A configured list replaces the desktop's store instead of adding to it: the named file
        // does not exist, so access is gone although the store still holds a readable calendar.
        tamo::Settings settings;
        settings.setList(tamo::SettingsKey::calendars, {(home.root() / "elsewhere.ics").string()});
    }
    EXPECT_FALSE(Agenda::authorized());
    EXPECT_EQ(Agenda::event(from, from + minute), std::nullopt);
}

TEST(Agenda, AnUnreadableFileGivesNoAccess) {
    // Mode 0 does not keep root from reading, so the expectation below could not hold there.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TestHome home;
    const auto file = home.root() / "locked.ics";
    std::filesystem::copy_file(workCalendar, file);
    ::chmod(file.c_str(), 0);
    // The file exists and holds a good calendar, so its permissions alone turn the answer to
    // false.
    EXPECT_FALSE(Agenda::authorized({file.string()}));
}

}  // namespace
