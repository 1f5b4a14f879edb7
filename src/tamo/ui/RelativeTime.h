// How long ago something happened, in a word or two: "now", "5m", "3h", the
// weekday within six days, else the day and month. Used for when a known
// voice was last heard.
#pragma once

#include "tamo/core/InternetDate.h"

#include <string>

namespace tamo::ui {

struct RelativeTime {
    // A date in the future counts as now.
    static std::string ago(Date date, Date now);
};

}  // namespace tamo::ui
