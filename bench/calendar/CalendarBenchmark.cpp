// Looking up the events around a call in calendars full of counted recurring
// series that began years before: a 6.5 KB file (34 series) and a 66 KB one
// (345). Half step evenly (every few minutes), half only on weekdays; all
// began in 2016 and most run past today (goal: the 66 KB look-up under 50 ms).
// Reference: the same look-up in a file of
// the same size whose events do not repeat (reading and parsing alone).

#include <benchmark/benchmark.h>

#include "platform/calendar/CalendarFile.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::calendar::CalendarFile;
using platform::calendar::TimePoint;

const TimePoint callStart = std::chrono::system_clock::from_time_t(1772701200);  // 2026-03-05T09:00Z

std::string event(int number, bool recurring) {
    char text[512];
    const char* rule = number % 2 == 0 ? "FREQ=MINUTELY;INTERVAL=%d;COUNT=5000000"
                                       : "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=%d00";
    char ruleText[96];
    std::snprintf(ruleText, sizeof ruleText, rule, 5 + number % 50);
    std::snprintf(text, sizeof text,
                  "BEGIN:VEVENT\r\nUID:series-%04d@example.com\r\nDTSTAMP:20160101T000000Z\r\n"
                  "SUMMARY:Series %d\r\nDTSTART:201601%02dT%02d%02d00Z\r\nDURATION:PT25M\r\n%s%s%sEND:VEVENT\r\n",
                  number, number, 4 + number % 20, 7 + number % 10, number % 60, recurring ? "RRULE:" : "",
                  recurring ? ruleText : "", recurring ? "\r\n" : "");
    return text;
}

fs::path calendar(int events, bool recurring) {
    const fs::path path = fs::temp_directory_path() /
                          ("tamo-bench-calendar-" + std::to_string(::getpid()) + "-" + std::to_string(events) +
                           (recurring ? "r" : "p") + ".ics");
    std::ofstream out(path, std::ios::binary);
    out << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
    for (int i = 0; i < events; ++i) out << event(i, recurring);
    out << "END:VCALENDAR\r\n";
    return path;
}

void lookUp(benchmark::State& state, bool recurring) {
    const fs::path file = calendar(static_cast<int>(state.range(0)), recurring);
    size_t found = 0;
    for (auto _ : state) {
        const auto events = CalendarFile::events(file, callStart - std::chrono::minutes(10),
                                                 callStart + std::chrono::minutes(11));
        found = events.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
    state.counters["events_found"] = static_cast<double>(found);
    fs::remove(file);
}

void BM_RecurringCalendarLookUp(benchmark::State& state) { lookUp(state, true); }
void BM_PlainCalendarLookUp(benchmark::State& state) { lookUp(state, false); }

BENCHMARK(BM_RecurringCalendarLookUp)->Arg(34)->Arg(345)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainCalendarLookUp)->Arg(34)->Arg(345)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
