// What the status menu's entries do: the application delegate binds these.
// The menu itself decides when they run (at once, or 0.1 s after it closed).
#pragma once

#include "tamo/sounds/Chime.h"

#include <functional>
#include <string>

namespace tamo::shell {

struct StatusMenuActions {
    std::function<void()> retryModels = [] {};
    std::function<void()> opened = [] {};             // the menu is about to show
    std::function<void()> openWelcome = [] {};
    std::function<void()> startNotes = [] {};
    std::function<void()> stopNotes = [] {};          // stop and queue for processing
    std::function<void()> showAllNotes = [] {};       // the notes window, nothing selected
    std::function<void(const std::string& meeting)> openMeeting = [](const std::string&) {};
    std::function<void()> openSettings = [] {};
    std::function<void()> openSite = [] {};
    std::function<void()> openChangelog = [] {};
    std::function<void()> openAuthor = [] {};
    std::function<void()> quit = [] {};
    // Plays a sound effect (silent while muted).
    std::function<void(Chime::Sound)> play = [](Chime::Sound) {};
};

}  // namespace tamo::shell
