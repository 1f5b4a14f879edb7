// The first line of the status menu and the relative times of its meeting
// rows, as pure functions of the state and the time the menu is built.
//
//   tamo::shell::StatusLine::text(state, now);   // "Taking notes · 3 min"
//   tamo::shell::StatusLine::ago(meeting.startedAt, now);   // "now", "10m", "2h", "Thu", "Oct 3"
#pragma once

#include "tamo/core/InternetDate.h"

#include <string>

namespace tamo {
class TamoState;
}

namespace tamo::shell {

struct StatusLine {
    // The first rule that applies: models failed, downloading, waking;
    // microphone refused; then by phase.
    static std::string text(const TamoState& state, Date now);

    // "now" under a minute (and for dates ahead); minutes under an hour and
    // hours under a day in the abbreviated style; the weekday under six days;
    // else day and month. The same text as the settings window's
    // (ui::RelativeTime), so both say "10m" for ten minutes.
    static std::string ago(Date date, Date now);
};

}  // namespace tamo::shell
