// The tray shell put together: the status menu, the tray icon and the update
// flow, bound to each other on Qt's event loop. The application delegate
// gives the menu's actions and a few hooks; the shell gives back the parts
// the delegate drives (sprites, toasts' anchor, the menu's open state).
//
//   tamo::shell::Shell shell(state, actions, hooks);
//   shell.item().show(StatusItem::resting());
//   shell.updater().scheduleUpdates();
#pragma once

#include "tamo/shell/QtMainLoop.h"
#include "tamo/shell/StatusItem.h"
#include "tamo/shell/StatusMenu.h"
#include "tamo/update/Updater.h"

#include <QRect>

#include <functional>
#include <memory>
#include <string>

namespace tamo::shell {

class Shell {
public:
    struct Hooks {
        // A call is recorded or a meeting is processed: installs wait.
        std::function<bool()> busy = [] { return false; };
        // Shows a toast note under the rectangle.
        std::function<void(const std::string& title, const std::string& caption, QRect under)> toast =
            [](const std::string&, const std::string&, QRect) {};
        // Asks the application to quit (after the relaunch was started).
        std::function<void()> quit = [] {};
    };

    Shell(TamoState& state, StatusMenuActions actions, Hooks hooks);

    StatusMenu& menu() { return *menu_; }
    StatusItem& item() { return *item_; }
    update::Updater& updater() { return *updater_; }
    update::MainLoop& loop() { return QtMainLoop::instance(); }

private:
    StatusMenuActions actions_;
    Hooks hooks_;
    std::unique_ptr<update::Updater> updater_;
    std::unique_ptr<StatusMenu> menu_;
    std::unique_ptr<StatusItem> item_;
};

}  // namespace tamo::shell
