// The application basics: the log's caller cost (reference: building the
// same line without queuing it) and its lines per second to disk; the
// calendar look-up over a 2000-event .ics with 500 weekly series
// (references: reading the file's bytes, and the same file without the
// series' rules); synthesising the longest sound effect (reference: the
// same number of cosines in a plain loop).

#include "bench/support/BenchmarkSupport.h"
#include "tamo/core/Agenda.h"
#include "tamo/core/Log.h"
#include "tamo/sounds/Chime.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The log goes to a scratch folder for the whole run.
const std::filesystem::path& scratch() {
    // The folder is declared before the flag because the flag's initialiser reads its path. Both
    // are set up once, on the first call; later calls only return the path.
    static benchsupport::ScratchFolder folder("tamo-app-basics");
    // A static initialiser makes setenv run a single time, however many benchmarks ask for the
    // folder.
    static const bool pointed = [] {
        ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
        return true;
    }();
    (void)pointed;
    return folder.path();
}

void logNote(benchmark::State& state) {
    // Called for its side effect: XDG_DATA_HOME has to point at the scratch folder before this
    // benchmark writes its first line.
    scratch();
    std::int64_t i = 0;
    for (auto _ : state) tamo::Log::note("notes ready", {{"ms", ++i}, {"turns", 14}, {"share", 0.25}});
    // Flushing after the loop keeps the wait for the queue out of the measured time, and keeps
    // this benchmark's backlog from running into the next one.
    tamo::Log::flush();
}

void logLineReference(benchmark::State& state) {
    std::int64_t i = 0;
    for (auto _ : state) {
        // Takes the same message and fields as logNote, with ms growing in step, so the two differ
        // in the queuing and not in the text. The clock is read in each iteration and is part of
        // this figure.
        benchmark::DoNotOptimize(tamo::Log::line(std::chrono::system_clock::now(), "notes ready",
                                                 {{"ms", ++i}, {"turns", 14}, {"share", 0.25}}));
    }
}

// Lines per second through to the file: notes, then the wait for the queue.
void logThroughput(benchmark::State& state) {
    scratch();
    constexpr int lines = 20000;
    for (auto _ : state) {
        for (int i = 0; i < lines; ++i) tamo::Log::note("call", {{"started", "zoom"}, {"i", i}});
        // Here the flush sits inside the loop, unlike in logNote, so each iteration pays for its
        // 20000 lines until the queue is done.
        tamo::Log::flush();
    }
    // The library divides this total by the elapsed time: 3 iterations count as 60000 lines, and
    // if they took 0.5 s the rate shown is 120000 lines per second.
    state.SetItemsProcessed(state.iterations() * lines);
}

// Pads to the fixed width that calendar dates need, so 3 becomes 03. The callers pass values from
// 1 to 28, so the result stays at two characters.
std::string twoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// 1500 single events over 2026 and 500 weekly series begun in 2025, in Berlin time.
std::string calendarText(bool withRules) {
    std::ostringstream ics;
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n"
           "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
           "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:19700329T020000\r\n"
           "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
           "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\n"
           "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    for (int i = 0; i < 2000; ++i) {
        // Every fourth event is a series, which gives 500 of the 2000.
        const bool series = i % 4 == 0;
        // For a series i is a multiple of 4, so i % 12 is 0, 4 or 8 and the month is January, May
        // or September. Single events use i / 4 instead, which walks through all twelve months.
        const int month = series ? 1 + i % 12 : 1 + (i / 4) % 12;
        // Stopping at day 28 keeps the date valid in every month, February included. Event 5, for
        // example, is a single one on 2026-02-06 from 13:00 to 13:30.
        const int day = 1 + i % 28;
        const int hour = 8 + i % 10;
        const std::string date = std::string(series ? "2025" : "2026") + twoDigits(month) + twoDigits(day);
        ics << "BEGIN:VEVENT\r\nUID:event-" << i << "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Meeting " << i
            << "\r\nDTSTART;TZID=Europe/Berlin:" << date << "T" << twoDigits(hour) << "0000\r\n"
            << "DTEND;TZID=Europe/Berlin:" << date << "T" << twoDigits(hour) << "3000\r\n"
            << "ATTENDEE;CN=Person " << i << ":mailto:p" << i << "@example.com\r\n"
            << "ATTENDEE;CN=Me:mailto:me@example.com\r\n";
        // The rule has neither COUNT nor UNTIL, so a series begun in 2025 still has occurrences in
        // 2026. This line is the only difference between the two files: 19 bytes for each of the
        // 500 series, 9500 in all.
        if (series && withRules) ics << "RRULE:FREQ=WEEKLY\r\n";
        ics << "END:VEVENT\r\n";
    }
    ics << "END:VCALENDAR\r\n";
    return ics.str();
}

std::filesystem::path calendarFile(bool withRules) {
    const auto path = scratch() / (withRules ? "series.ics" : "single.ics");
    // The file is written once and then shared by the benchmarks that ask for the same kind. The
    // temporary stream closes at the end of the statement, so the content is complete before the
    // path is returned.
    if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << calendarText(withRules);
    return path;
}

void lookUp(benchmark::State& state, bool withRules) {
    // Creating the file happens here, ahead of the loop, so generating the text is not measured.
    const std::string file = calendarFile(withRules).string();
    // 08:05 UTC is 10:05 in Berlin in June, which falls inside the half hour of the events that
    // start at 10:00 local time.
    const tamo::Date from = *tamo::InternetDate::parse("2026-06-10T08:05:00Z");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tamo::Agenda::event(from, from + std::chrono::seconds(60), {file}, {"me@example.com"}));
    }
}

void agendaEvent(benchmark::State& state) { lookUp(state, true); }

void agendaWithoutRulesReference(benchmark::State& state) { lookUp(state, false); }

void readCalendarReference(benchmark::State& state) {
    // Uses the file with the rules, the same one agendaEvent looks through, so both handle the
    // same number of bytes.
    const auto file = calendarFile(true);
    for (auto _ : state) {
        std::ifstream stream(file, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        benchmark::DoNotOptimize(text);
    }
}

void hooray(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tamo::Chime::samples(tamo::Chime::Sound::hooray));
}

// About as many cosines as hooray's notes need (harmonics below 18 kHz for
// each sample of each note).
void cosineReference(benchmark::State& state) {
    std::size_t count = 0;
    const double steps[] = {0.065, 0.065, 0.065, 0.065, 0.065, 0.065, 0.45};
    const int semitones[] = {0, 4, 7, 12, 16, 19, 24};
    for (int i = 0; i < 7; ++i) {
        const double frequency = 587.33 * std::pow(2.0, semitones[i] / 12.0);
        // Both factors are cut to whole numbers. The first note has 2866 samples and 18000 /
        // 587.33 gives 30 harmonics, so 85980 cosines; the last, two octaves up, has 19845 samples
        // and 7 harmonics, so 138915.
        count += static_cast<std::size_t>(steps[i] * 44100) * static_cast<std::size_t>(18000 / frequency);
    }
    state.counters["cosines"] = static_cast<double>(count);
    for (auto _ : state) {
        double sum = 0;
        // The argument changes with k and the sum is handed to DoNotOptimize, so the compiler can
        // neither reuse one cosine nor drop the loop.
        for (std::size_t k = 0; k < count; ++k) sum += std::cos(static_cast<double>(k) * 0.001);
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(logNote)->Unit(benchmark::kMicrosecond);
BENCHMARK(logLineReference)->Unit(benchmark::kMicrosecond);
// Measured in wall time because the caller spends part of each iteration waiting in flush, and CPU
// time would leave that wait out of the lines per second.
BENCHMARK(logThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(agendaEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(agendaWithoutRulesReference)->Unit(benchmark::kMillisecond);
BENCHMARK(readCalendarReference)->Unit(benchmark::kMillisecond);
BENCHMARK(hooray)->Unit(benchmark::kMillisecond);
BENCHMARK(cosineReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    // Each pair names the benchmark first and its reference second, by the functions registered
    // above. A renamed function has to be renamed here too. logThroughput has no reference and so
    // no ratio.
    benchsupport::printRatio(figures, "logNote", "logLineReference");
    benchsupport::printRatio(figures, "agendaEvent", "agendaWithoutRulesReference");
    benchsupport::printRatio(figures, "agendaEvent", "readCalendarReference");
    benchsupport::printRatio(figures, "hooray", "cosineReference");
    return 0;
}
