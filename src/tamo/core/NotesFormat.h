// What the notes model reads and may write: the transcript text it is given
// (one line per turn, cut to a character budget) and the grammar that holds
// its answer to one JSON shape.
//
//   std::string text = tamo::NotesFormat::transcript(turns, [&](const std::string& label) {
//       return meeting.name(label);
//   }, 90000);
#pragma once

#include "tamo/core/Meeting.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

struct NotesFormat {
    // The GBNF grammar (start rule "root") admitting one object with "title",
    // "summary", "decisions", "actions" and "names", in that order.
    static const std::string_view grammar;

    // "[<clock>] <names(speaker)>: <text>" per turn, joined by line feeds.
    // While the text has more user-perceived characters than `budget` and
    // more than one line, the last line goes, so the meeting's start stays.
    static std::string transcript(const std::vector<Meeting::Turn>& turns,
                                  const std::function<std::string(const std::string&)>& names, std::int64_t budget);
};

}  // namespace tamo
