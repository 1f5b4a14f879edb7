// Any .ics file looked up around a moment the input picks (within the years
// the clock holds): the instances found meet the window and end after they
// start.
#include "FuzzInput.h"

#include "platform/calendar/CalendarFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace std::chrono;
    fuzzing::FuzzInput input(data, size);
    // 2026-03-05T09:00Z, moved by up to about 68 years either way.
    const auto shift = seconds(input.take<int32_t>());
    const auto length = seconds(input.take<uint16_t>());
    const auto from = platform::calendar::TimePoint(seconds(1772701200)) + shift;
    const auto to = from + length;
    const auto path = fuzzing::scratchFolder() / "calendar.ics";
    fuzzing::writeFile(path, input.rest());
    for (const auto& event : platform::calendar::CalendarFile::events(path, from, to)) {
        if (event.end < event.start || event.end < from || event.start > to) __builtin_trap();
    }
    return 0;
}
