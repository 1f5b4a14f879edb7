/*
 * Checks how CalendarFile turns iCalendar files into event instances within a time window, and how
 * it expands path patterns. Most tests write a small calendar into a temporary folder, look up a
 * window given in UTC, and compare the result as "title @ start" lines, so the order of the events
 * is checked too. Look-ups can take a step counter that is counted down as rules are walked; what
 * is left of it shows whether a rule was entered near the window or followed from its start. The
 * time zone and home folder belong to the whole process, so tests that change them put them back.
 */
#include "platform/calendar/CalendarFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::calendar::CalendarEvent;
using platform::calendar::CalendarFile;
using platform::calendar::TimePoint;

const std::filesystem::path fixtures = std::filesystem::path(TAMO_FIXTURES_DIR) / "calendar";

// "2026-03-05T09:00:00Z" as a time point.
TimePoint utc(const std::string& text) {
    std::tm parts{};
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                &parts.tm_min, &parts.tm_sec);
    // tm counts years from 1900 and months from 0, so 2026-03 is stored as 126 and 2.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC whatever TZ says, which matters where a test sets another
    // local zone. The trailing Z of the text is not parsed.
    return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

std::vector<std::string> titlesAndStarts(const std::vector<CalendarEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
        const std::time_t start = std::chrono::system_clock::to_time_t(event.start);
        // A time with a four-digit year takes 20 characters and the terminator, so 32 bytes are
        // enough.
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&start));
        out.push_back(event.title + " @ " + text);
    }
    return out;
}

// A temporary folder that exists as long as the object does, and is removed with everything in it
// at the end of the test.
class CalendarFolder {
public:
    CalendarFolder() {
        std::random_device random;
        // The random number keeps test processes that run at the same time out of each other's
        // folders.
        root_ = std::filesystem::temp_directory_path() / ("tamo-calendar-" + std::to_string(random()));
        std::filesystem::create_directories(root_);
    }
    ~CalendarFolder() {
        // Taking an error code keeps a failed removal from throwing out of the destructor, which
        // would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

    // A calendar holding `body` between the VCALENDAR lines.
    std::filesystem::path write(const std::string& name, const std::string& body) const {
        // `name` may contain a subfolder, but that folder must exist already, since opening a file
        // does not create it. An existing file of the same name is overwritten.
        const auto path = root_ / name;
        // `body` must end with a line break, because END:VCALENDAR follows it directly. The stream
        // is a temporary, so the file is written and closed before the path is returned.
        std::ofstream(path, std::ios::binary) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n"
                                              << body << "END:VCALENDAR\r\n";
        return path;
    }

private:
    std::filesystem::path root_;
};

// Sets TZ for one test and restores it afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        // The value is copied because the pointer from getenv may no longer hold once setenv has
        // run. An empty optional means TZ was not set at all, which the destructor restores by
        // unsetting it instead of making it empty.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(CalendarFile, ZonedWeeklySeriesFollowsTheZonesDaylightSavingChange) {
    // 15:00 in Berlin is 14:00Z in winter and 13:00Z from 29 March on; one
    // Thursday is excluded.
    const auto events = CalendarFile::events(fixtures / "work.ics", utc("2026-03-12T00:00:00Z"),
                                             utc("2026-04-03T00:00:00Z"));
    // The window can hold other events of the same file, so only the series in question is
    // compared.
    std::vector<std::string> weekly;
    for (const auto& line : titlesAndStarts(events)) {
        if (line.starts_with("Team weekly")) weekly.push_back(line);
    }
    // The Thursday left out is 19 March. On 2 April the same 15:00 in Berlin is an hour earlier in
    // UTC; adding seven days to a UTC time would have kept 14:00Z.
    EXPECT_EQ(weekly, (std::vector<std::string>{"Team weekly @ 2026-03-12T14:00:00Z",
                                                 "Team weekly @ 2026-03-26T14:00:00Z",
                                                 "Team weekly @ 2026-04-02T13:00:00Z"}));
}

TEST(CalendarFile, ExtraDatesOverridesAndExclusionsShapeASeries) {
    CalendarFolder folder;
    // COUNT=4 gives 2, 3, 4 and 5 March. The 3rd is excluded but still counts, so no 6 March takes
    // its place. The 4th is replaced by the second event, which has the same UID and names the
    // original start in RECURRENCE-ID. RDATE adds the 10th on top of the count.
    const auto file = folder.write("series.ics",
                                   "BEGIN:VEVENT\r\nUID:s\r\nSUMMARY:Daily\r\n"
                                   "DTSTART:20260302T080000Z\r\nDURATION:PT15M\r\n"
                                   "RRULE:FREQ=DAILY;COUNT=4\r\n"
                                   "EXDATE:20260303T080000Z\r\n"
                                   "RDATE:20260310T120000Z\r\n"
                                   "END:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:s\r\nSUMMARY:Daily moved\r\n"
                                   "RECURRENCE-ID:20260304T080000Z\r\n"
                                   "DTSTART:20260304T090000Z\r\nDTEND:20260304T091500Z\r\n"
                                   "END:VEVENT\r\n");
    const auto events = CalendarFile::events(file, utc("2026-03-01T00:00:00Z"), utc("2026-03-31T00:00:00Z"));
    // The result is not sorted by time: the override follows the instances of its series although
    // it starts before two of them.
    EXPECT_EQ(titlesAndStarts(events), (std::vector<std::string>{
                                           "Daily @ 2026-03-02T08:00:00Z",
                                           "Daily @ 2026-03-05T08:00:00Z",
                                           "Daily @ 2026-03-10T12:00:00Z",
                                           "Daily moved @ 2026-03-04T09:00:00Z",
                                       }));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].end - events[0].start, std::chrono::minutes(15));
}

TEST(CalendarFile, LongRunningRulesKeepTheirRhythmFarFromTheirStart) {
    CalendarFolder folder;
    // The first and last rule depend on their distance from the start. 2 March 2026 is 420 days,
    // or 30 fortnights, after 6 January 2025, so 9 March would be the wrong week. The 62nd weekly
    // instance is 61 weeks, or 427 days, after 1 January 2025, which is 4 March 2026.
    const auto file = folder.write("rules.ics",
                                   "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Fortnightly\r\n"
                                   "DTSTART:20250106T100000Z\r\nDTEND:20250106T110000Z\r\n"
                                   "RRULE:FREQ=WEEKLY;INTERVAL=2\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Second Tuesday\r\n"
                                   "DTSTART:20240109T120000Z\r\nDTEND:20240109T130000Z\r\n"
                                   "RRULE:FREQ=MONTHLY;BYDAY=2TU\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:Until February\r\n"
                                   "DTSTART:20250101T080000Z\r\nDTEND:20250101T081500Z\r\n"
                                   "RRULE:FREQ=DAILY;UNTIL=20260301T000000Z\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:d\r\nSUMMARY:Counted\r\n"
                                   "DTSTART:20250101T090000Z\r\nDTEND:20250101T091500Z\r\n"
                                   "RRULE:FREQ=WEEKLY;COUNT=62\r\nEND:VEVENT\r\n");
    const auto events = CalendarFile::events(file, utc("2026-02-27T00:00:00Z"), utc("2026-03-20T00:00:00Z"));
    // The daily rule stops on 28 February, because its next instance at 08:00 on 1 March is later
    // than UNTIL at midnight. "Counted" has used up its last instance on 4 March, so 11 March is
    // missing although it lies in the window.
    EXPECT_EQ(titlesAndStarts(events), (std::vector<std::string>{
                                           "Fortnightly @ 2026-03-02T10:00:00Z",
                                           "Fortnightly @ 2026-03-16T10:00:00Z",
                                           "Second Tuesday @ 2026-03-10T12:00:00Z",
                                           "Until February @ 2026-02-27T08:00:00Z",
                                           "Until February @ 2026-02-28T08:00:00Z",
                                           "Counted @ 2026-03-04T09:00:00Z",
                                       }));
}

TEST(CalendarFile, OnlyInstancesMeetingTheWindowAreReturned) {
    CalendarFolder folder;
    // The window is 09:00 to 10:00. An event that ends exactly at 09:00 still meets it, while one
    // that ends a second earlier, or starts a second after 10:00, does not.
    const auto file = folder.write("window.ics",
                                   "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Before\r\n"
                                   "DTSTART:20260305T080000Z\r\nDTEND:20260305T085959Z\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Touching\r\n"
                                   "DTSTART:20260305T080000Z\r\nDTEND:20260305T090000Z\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:After\r\n"
                                   "DTSTART:20260305T100001Z\r\nDTEND:20260305T110000Z\r\nEND:VEVENT\r\n");
    const auto events = CalendarFile::events(file, utc("2026-03-05T09:00:00Z"), utc("2026-03-05T10:00:00Z"));
    EXPECT_EQ(titlesAndStarts(events), (std::vector<std::string>{"Touching @ 2026-03-05T08:00:00Z"}));
}

TEST(CalendarFile, DatesTheClockCannotHoldAreLeftOutNotWrapped) {
    // 2610 wrapped around the nanosecond clock lands in 2026; 1800 is old but
    // representable and must not come back as 1969.
    CalendarFolder folder;
    // A signed 64-bit count of nanoseconds from 1970 reaches about 292 years each way, roughly
    // 1677 to 2262. The years 1500, 2610, 3000 and 9999 fall outside it, while 1800 is inside.
    const auto file = folder.write("years.ics",
                                   "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Typo year\r\n"
                                   "DTSTART:26100924T083434Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Endless\r\n"
                                   "DTSTART:20260924T080000Z\r\nDTEND:30000101T000000Z\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:Weekly\r\n"
                                   "DTSTART:20260917T083000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=WEEKLY\r\n"
                                   "RDATE:26100924T090000Z\r\nEXDATE:15000101T000000Z\r\n"
                                   "RDATE:20260924T093000Z\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:Moved\r\n"
                                   "RECURRENCE-ID:99991231T000000Z\r\n"
                                   "DTSTART:20260924T100000Z\r\nDURATION:PT30M\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:d\r\nSUMMARY:Old\r\n"
                                   "DTSTART:18000924T083000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n");
    // "Endless" starts on this day but is left out whole because its end cannot be held. In
    // "Weekly" only the unusable extra and excluded dates drop out: the rule and the other RDATE
    // still count. "Moved" names an original start that cannot be held, so it replaces nothing and
    // appears as an event of its own.
    EXPECT_EQ(titlesAndStarts(CalendarFile::events(file, utc("2026-09-24T08:00:00Z"), utc("2026-09-24T12:00:00Z"))),
              (std::vector<std::string>{"Weekly @ 2026-09-24T08:30:00Z", "Weekly @ 2026-09-24T09:30:00Z",
                                        "Moved @ 2026-09-24T10:00:00Z"}));
    // The window itself may lie before 1970. Only the old event may appear, so this also catches
    // later dates that wrap into the past.
    EXPECT_EQ(titlesAndStarts(CalendarFile::events(file, utc("1800-09-24T08:00:00Z"), utc("1800-09-24T12:00:00Z"))),
              (std::vector<std::string>{"Old @ 1800-09-24T08:30:00Z"}));
}

TEST(CalendarFile, CountedRulesStartNearTheWindowWithTheSameInstances) {
    CalendarFolder folder;
    // Every minute since 2000: millions of steps from the start, a handful from
    // the window. The second rule ended before the window, the third is
    // counted irregularly and walked from its start.
    const auto file = folder.write("counted.ics",
                                   "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Minutely\r\n"
                                   "DTSTART:20000101T000000Z\r\nDURATION:PT1M\r\n"
                                   "RRULE:FREQ=MINUTELY;INTERVAL=7;COUNT=2000000000\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Ended\r\n"
                                   "DTSTART:20000101T000000Z\r\nDURATION:PT1H\r\n"
                                   "RRULE:FREQ=HOURLY;COUNT=230000\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:Last hour\r\n"
                                   "DTSTART:20000101T000000Z\r\nDURATION:PT1H\r\n"
                                   "RRULE:FREQ=HOURLY;COUNT=230003\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:d\r\nSUMMARY:Weekdays\r\n"
                                   "DTSTART:20250106T104500Z\r\nDURATION:PT15M\r\n"
                                   "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=1000\r\nEND:VEVENT\r\n");
    // 230,000 hours after 2000-01-01 is 2026-03-28T08:00Z: "Ended" stops just
    // before it, "Last hour" has three more.
    long steps = CalendarFile::maximumSteps;
    // The counter is passed by reference and comes back reduced by the steps taken. 10:41 is
    // 1,971,863 intervals of seven minutes after the start, so following "Minutely" from 2000
    // would cost that many. The Monday of this window is 64 weeks after the start of "Weekdays",
    // which makes it instance 321 of 1000.
    const auto events = CalendarFile::events(file, utc("2026-03-30T10:40:00Z"), utc("2026-03-30T10:50:00Z"), steps);
    EXPECT_EQ(titlesAndStarts(events), (std::vector<std::string>{"Minutely @ 2026-03-30T10:41:00Z",
                                                                 "Minutely @ 2026-03-30T10:48:00Z",
                                                                 "Weekdays @ 2026-03-30T10:45:00Z"}));
    const auto around = CalendarFile::events(file, utc("2026-03-28T07:30:00Z"), utc("2026-03-28T10:30:00Z"));
    std::vector<std::string> hourly;
    for (const auto& line : titlesAndStarts(around)) {
        // "Minutely" has an instance every seven minutes and would swamp this window of three
        // hours. "Weekdays" needs no filter, because 28 March 2026 is a Saturday.
        if (!line.starts_with("Minutely")) hourly.push_back(line);
    }
    // With 230,000 instances the last one starts 229,999 hours after the first, at 07:00, and it
    // meets the window because it runs until 08:00. Three more instances take the other rule to
    // 10:00.
    EXPECT_EQ(hourly, (std::vector<std::string>{"Ended @ 2026-03-28T07:00:00Z", "Last hour @ 2026-03-28T07:00:00Z",
                                                "Last hour @ 2026-03-28T08:00:00Z", "Last hour @ 2026-03-28T09:00:00Z",
                                                "Last hour @ 2026-03-28T10:00:00Z"}));
    // Every rule jumps: the weekdays after counting their first two weeks.
    EXPECT_GT(steps, CalendarFile::maximumSteps - 1000);
}

// Rules whose instances repeat every few days or weeks, counted or not,
// looked up ten years after their start: the walk jumps to the window (a
// few hundred steps at most) and finds exactly the instances that a walk
// from the start finds, the count's last one included.
TEST(CalendarFile, RepeatingRulesJumpToTheWindowAndKeepTheirCount) {
    // `start` and `rule` go into the calendar text as they are, while `from` and `to` bound the
    // window. `starts` lists every instance expected in it, in UTC.
    struct Case {
        const char* name;
        const char* start;
        const char* rule;
        const char* from;
        const char* to;
        std::vector<std::string> starts;
    };
    // The counts end inside the windows, so being off by one changes the result. 2700 weekdays are
    // exactly 540 weeks, ending on Friday 8 May 2026, and one more reaches the Monday. 531
    // instances at two a fortnight are 265 fortnights and one more, Tuesday 3 March, which leaves
    // out the Thursday. 2125 weekend hours at four a weekend are 531 weekends and the first hour
    // of the next.
    const std::vector<Case> cases{
        {"weekdays, the count ends on a Friday", "20160104T090000Z", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=2700",
         "2026-05-08T00:00:00Z", "2026-05-12T00:00:00Z", {"2026-05-08T09:00:00Z"}},
        {"weekdays, one more reaches Monday", "20160104T090000Z", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=2701",
         "2026-05-08T00:00:00Z", "2026-05-12T00:00:00Z", {"2026-05-08T09:00:00Z", "2026-05-11T09:00:00Z"}},
        {"fortnightly on two days, counted", "20160105T140000Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=531",
         "2026-03-01T00:00:00Z", "2026-03-20T00:00:00Z", {"2026-03-03T14:00:00Z"}},
        {"fortnightly on two days", "20160105T140000Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH", "2026-03-01T00:00:00Z",
         "2026-03-20T00:00:00Z",
         {"2026-03-03T14:00:00Z", "2026-03-05T14:00:00Z", "2026-03-17T14:00:00Z", "2026-03-19T14:00:00Z"}},
        {"every third day when a Monday", "20160104T080000Z", "FREQ=DAILY;INTERVAL=3;BYDAY=MO",
         "2026-04-21T00:00:00Z", "2026-05-31T00:00:00Z", {"2026-05-11T08:00:00Z"}},
        {"weekend hours, counted", "20160102T100000Z", "FREQ=HOURLY;BYDAY=SA,SU;BYHOUR=10,11;COUNT=2125",
         "2026-03-07T00:00:00Z", "2026-03-09T00:00:00Z", {"2026-03-07T10:00:00Z"}},
        {"every 35 minutes on weekdays, counted", "20160104T070000Z",
         "FREQ=MINUTELY;INTERVAL=35;BYDAY=MO,TU,WE,TH,FR;COUNT=109303", "2026-03-05T05:30:00Z",
         "2026-03-05T07:00:00Z", {"2026-03-05T05:35:00Z", "2026-03-05T06:10:00Z"}},
        {"every third week", "20160106T160000Z", "FREQ=WEEKLY;INTERVAL=3", "2026-02-20T00:00:00Z",
         "2026-04-01T00:00:00Z", {"2026-03-11T16:00:00Z"}},
    };
    CalendarFolder folder;
    // Some rules come back to the same weekday only after several rounds: every third day falls on
    // a Monday every 21 days, and 11 May 2026 is 180 such rounds from the start. Steps of 35
    // minutes fit a week exactly, 288 times, with 206 of them on weekdays; 109303 is 530 weeks and
    // 123 more, which ends on Thursday at 06:10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, so the look-up must read it anew every time.
        const auto file = folder.write("repeating.ics", std::string("BEGIN:VEVENT\r\nUID:r\r\nSUMMARY:R\r\nDTSTART:") +
                                                            c.start + "\r\nDURATION:PT10M\r\nRRULE:" + c.rule +
                                                            "\r\nEND:VEVENT\r\n");
        // Reset for each case, so that the cost of one rule is not charged to the next.
        long steps = CalendarFile::maximumSteps;
        std::vector<std::string> expected;
        for (const std::string& start : c.starts) expected.push_back("R @ " + start);
        EXPECT_EQ(titlesAndStarts(CalendarFile::events(file, utc(c.from), utc(c.to), steps)), expected);
        // A rule counted to 109303 could not be followed one instance at a time within this
        // allowance.
        EXPECT_GT(steps, CalendarFile::maximumSteps - 2000);
    }
}

TEST(CalendarFile, OneStepBudgetServesTheWholeLookUp) {
    // Counted rules that can only be walked from their start (months differ
    // in length), each needing far more steps than one look-up has: the
    // look-up stops once its budget is spent and still returns the plain events.
    std::string body;
    // Twenty rules draw on the same counter. If each had a budget of its own, the look-up could
    // take twenty times as long.
    for (int i = 0; i < 20; ++i) {
        // At two instances a minute the count lasts about 95 years, so these rules do have
        // instances in the window. They are missing from the result because the budget runs out
        // before the walk gets there.
        body += "BEGIN:VEVENT\r\nUID:r" + std::to_string(i) + "\r\nSUMMARY:Busy\r\n"
                "DTSTART:20200101T000000Z\r\nDURATION:PT1S\r\n"
                "RRULE:FREQ=SECONDLY;BYSECOND=0,30;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;COUNT=100000000\r\n"
                "END:VEVENT\r\n";
    }
    // Placed last in the file, so it is only found if the look-up goes on after the rules have
    // used up the budget.
    body += "BEGIN:VEVENT\r\nUID:p\r\nSUMMARY:Plain\r\nDTSTART:20260330T100000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n";
    CalendarFolder folder;
    const auto file = folder.write("busy.ics", body);
    long steps = CalendarFile::maximumSteps;
    const auto events = CalendarFile::events(file, utc("2026-03-30T10:40:00Z"), utc("2026-03-30T10:50:00Z"), steps);
    EXPECT_EQ(titlesAndStarts(events), (std::vector<std::string>{"Plain @ 2026-03-30T10:00:00Z"}));
    // Exactly zero: the budget is used up, and the rules that come after do not push it below.
    EXPECT_EQ(steps, 0);
}

TEST(CalendarFile, ZoneNamesWithoutTheirDefinitionAndFloatingTimes) {
    // Set before the look-up and kept until the end of the test, because times without a zone are
    // read in the local one.
    LocalZone zone("Asia/Tokyo");
    CalendarFolder folder;
    const auto file = folder.write("zones.ics",
                                   "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:New York\r\n"
                                   "DTSTART;TZID=America/New_York:20260305T090000\r\n"
                                   "DTEND;TZID=America/New_York:20260305T100000\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Local\r\n"
                                   "DTSTART:20260305T090000\r\nDTEND:20260305T100000\r\nEND:VEVENT\r\n"
                                   "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:All day\r\n"
                                   "DTSTART;VALUE=DATE:20260305\r\nEND:VEVENT\r\n");
    const auto events = CalendarFile::events(file, utc("2026-03-04T00:00:00Z"), utc("2026-03-06T00:00:00Z"));
    // The file defines no zones, so New York must be found by name: 09:00 on 5 March is still
    // winter time there, or 14:00Z. Tokyo is nine hours ahead of UTC, so the local 09:00 is
    // 00:00Z, and the day that begins there on the 5th starts at 15:00Z on the 4th.
    EXPECT_EQ(titlesAndStarts(events), (std::vector<std::string>{"New York @ 2026-03-05T14:00:00Z",
                                                                 "Local @ 2026-03-05T00:00:00Z",
                                                                 "All day @ 2026-03-04T15:00:00Z"}));
    // Asserted, not just expected, because the lines below index the events.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(events[0].allDay);
    EXPECT_TRUE(events[2].allDay);
    // The event has a date but no DTEND, and so lasts the whole day.
    EXPECT_EQ(events[2].end - events[2].start, std::chrono::hours(24));
}

TEST(CalendarFile, FoldedLinesAndAttendees) {
    // The window is one minute long, so the result is a single event that takes place around it.
    const auto events = CalendarFile::events(fixtures / "utc.ics", utc("2026-03-12T16:10:00Z"),
                                             utc("2026-03-12T16:11:00Z"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "Quarterly planning review");
    ASSERT_EQ(events[0].attendees.size(), 1u);
    EXPECT_EQ(events[0].attendees[0].name, "Beatrix Olsen");
    // The address keeps its mailto: prefix, so callers that need the bare address have to remove
    // it.
    EXPECT_EQ(events[0].attendees[0].address, "mailto:bea@example.com");
}

TEST(CalendarFile, UnreadableOrDamagedFilesGiveNoEvents) {
    CalendarFolder folder;
    // The length is given because the text begins with a zero byte: read as a plain C string it
    // would be empty. It counts three control bytes and the seven letters.
    std::ofstream(folder.root() / "binary.ics", std::ios::binary) << std::string("\0\x01\x02garbage", 10);
    std::ofstream(folder.root() / "empty.ics", std::ios::binary) << "";
    // The last entry is a folder, not a file. In each of these cases the answer is an empty list,
    // not an exception.
    for (const auto& file : {fixtures / "broken.ics", folder.root() / "missing.ics", folder.root() / "binary.ics",
                             folder.root() / "empty.ics", folder.root()}) {
        EXPECT_TRUE(CalendarFile::events(file, utc("2026-03-01T00:00:00Z"), utc("2026-03-31T00:00:00Z")).empty())
            << file;
    }
}

TEST(CalendarFile, ExpandTakesPathsAndPatternsInNameOrder) {
    CalendarFolder folder;
    // Created out of name order, so paths returned in order of creation would fail the comparison
    // below.
    for (const char* name : {"b", "a", "c"}) {
        std::filesystem::create_directories(folder.root() / "evolution" / name);
        folder.write(std::string("evolution/") + name + "/calendar.ics", "");
    }
    // Read as a pattern, [1] stands for the single character 1 and would match "plain 1.ics" but
    // not this file. An existing path must therefore be taken literally.
    const std::string plain = (folder.root() / "plain [1].ics").string();
    std::ofstream(plain) << "";
    // Sorting applies within one pattern, while the arguments keep their own order: the plain path
    // comes last because it was given after the pattern. A pattern without matches adds nothing.
    const auto paths = CalendarFile::expand({(folder.root() / "evolution/*/calendar.ics").string(), plain,
                                             (folder.root() / "nothing/*.ics").string()});
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{folder.root() / "evolution/a/calendar.ics",
                                                         folder.root() / "evolution/b/calendar.ics",
                                                         folder.root() / "evolution/c/calendar.ics", plain}));
}

TEST(CalendarFile, ExpandResolvesTheHomeFolder) {
    CalendarFolder folder;
    std::optional<std::string> saved;
    // Copied, since changing HOME below may invalidate the pointer from getenv.
    if (const char* old = std::getenv("HOME")) saved = old;
    ::setenv("HOME", folder.root().c_str(), 1);
    folder.write("mine.ics", "");
    const auto paths = CalendarFile::expand({"~/*.ics"});
    // Put back before the comparison, so tests that follow see the real home folder whatever the
    // outcome. A HOME that was not set is unset again, not left empty.
    if (saved) ::setenv("HOME", saved->c_str(), 1);
    else ::unsetenv("HOME");
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{folder.root() / "mine.ics"}));
}

}  // namespace
