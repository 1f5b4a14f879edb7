/*
 * Collects wall time and step counts per op family and prints them as a table, slowest family
 * first. The caller takes a start time from now(), runs the step and hands that time to record().
 * When profiling is off, record() and report() return at once.
 */
#include "platform/coreml/mil/OpProfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

namespace coreml::mil {

bool OpProfile::requested() {
    const char* value = std::getenv("VELORA_PROFILE_OPS");
    // The null test comes first because a string_view cannot be built from a null pointer. The
    // match is exact, so "true" or "01" leaves profiling off.
    return value && std::string_view(value) == "1";
}

void OpProfile::record(const std::string& family, Clock::time_point started) {
    // With profiling off, now() returned a zero time point, so the subtraction below would be
    // meaningless.
    if (!enabled_) return;
    Family& f = families_[family];
    f.time += Clock::now() - started;
    ++f.steps;
}

void OpProfile::write(std::ostream& out, const std::string& function) const {
    std::vector<std::pair<std::string, Family>> sorted(families_.begin(), families_.end());
    // The copy starts in the map's name order and the sort is stable, so families with equal time
    // stay alphabetical.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.time > b.second.time; });
    Clock::duration total{};
    int steps = 0;
    for (const auto& [name, f] : sorted) total += f.time, steps += f.steps;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // Formatting in a local stream leaves the precision and alignment flags of `out` untouched.
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << "op profile of '" << function << "': " << ms(total) << " ms in " << steps
         << " steps\n";
    for (const auto& [name, f] : sorted) {
        // Times of 3 ms and 1 ms give shares of 75.0 and 25.0; a zero total gives 0.0 instead of
        // dividing by zero.
        const double share = total.count() > 0 ? 100.0 * double(f.time.count()) / double(total.count()) : 0.0;
        text << "  " << std::left << std::setw(32) << name << std::right << std::setw(6) << f.steps << " steps "
             << std::setw(12) << ms(f.time) << " ms " << std::setprecision(1) << std::setw(6) << share << " %"
             << std::setprecision(3) << "\n";
    }
    out << text.str();
}

void OpProfile::report(const std::string& function) const {
    if (!enabled_) return;
    write(std::cerr, function);
    std::cerr.flush();
}

}  // namespace coreml::mil
