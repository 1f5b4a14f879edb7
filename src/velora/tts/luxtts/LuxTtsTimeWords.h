// Times read aloud for the LuxTTS English front end: clock times with and
// without am or pm, and times taken (a race's or a lap's), each from the
// match of the normaliser's pattern for it. Replacements carry their own
// spaces.
//
// Free functions without state; any thread may call at any time.
#pragma once

#include "platform/text/RegularExpression.h"

#include <string>

namespace velora::LuxTtsTimeWords {

// Groups: hour, minutes (optional), the a or p of the half of the day, and
// a dash after it that starts a range (optional). An hour above 12 is left
// as written.
std::string clockTime(const platform::text::RegexMatch& m);
// Groups: hour and minutes of a clock time without am or pm.
std::string plainClockTime(const platform::text::RegexMatch& m);
// Groups: a cue word ("in", "time of"; optional), two or three parts, and a
// unit written after them (optional). Two parts under 24 with neither a cue
// nor a unit are left to the clock rules.
std::string timeTaken(const platform::text::RegexMatch& m);

}  // namespace velora::LuxTtsTimeWords
