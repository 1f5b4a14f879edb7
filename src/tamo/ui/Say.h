// The user-facing text of a key in the user's language, as a QString for the
// views (tamo::Words holds the texts).
//
//     auto* title = new QLabel(tamo::ui::say("Call on %@", {"Zoom"}));
#pragma once

#include "tamo/core/Words.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace tamo::ui {

inline QString say(std::string_view key, const std::vector<std::string>& arguments = {}) {
    return QString::fromStdString(Words::say(key, arguments));
}

}  // namespace tamo::ui
