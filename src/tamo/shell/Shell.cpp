/*
 * Builds the updater, the menu and the tray icon in that order, because each later part takes the
 * one before it. The updater reaches back through the host's callbacks, which look up the menu and
 * icon only when called. Those callbacks capture this, so the Shell must stay at one address while
 * they can run.
 */
#include "tamo/shell/Shell.h"

#include "tamo/core/Settings.h"
#include "tamo/core/Update.h"
#include "tamo/update/Installer.h"
#include "tamo/update/Manifest.h"

#include <unistd.h>

namespace tamo::shell {

Shell::Shell(TamoState& state, StatusMenuActions actions, Hooks hooks)
    : actions_(std::move(actions)), hooks_(std::move(hooks)) {
    update::Updater::Host host;
    host.runsFromTemporaryCopy = [] { return StatusItem::runsFromTemporaryCopy(); };
    host.busy = [this] { return hooks_.busy(); };
    host.noAutoUpdate = [] { return Settings().boolean(SettingsKey::noAutoUpdate); };
    // The tray item supplies the rectangle that the toast is shown under.
    host.pop = [this](const std::string& title, const std::string& caption) {
        item_->pop([&](QRect under) { hooks_.toast(title, caption, under); });
    };
    host.play = [this](Chime::Sound sound) { actions_.play(sound); };
    host.openSite = [this] { actions_.openSite(); };
    host.menuOpen = [this] { return menu_->isOpen(); };
    host.afterMenu = [this](std::function<void()> action) { menu_->afterMenu(std::move(action)); };
    host.updateRow = [this] { return menu_->updateRow(); };
    // The relaunch is given this process's id and started before quitting.
    host.relaunch = [this] {
        update::Installer::relaunch(::getpid(), update::Installer::installRoot());
        hooks_.quit();
    };
    const update::Installer installer{update::UpdateServer::fromSettings(), update::Manifest::makerKey()};
    updater_ = std::make_unique<update::Updater>(QtMainLoop::instance(), std::move(host),
                                                 update::Updater::releaseFrom(installer, update::Installer::installRoot()),
                                                 Update::running());
    // Uses the member actions_, since the parameter was moved from above.
    menu_ = std::make_unique<StatusMenu>(state, actions_, QtMainLoop::instance(), updater_.get());
    item_ = std::make_unique<StatusItem>(state, *menu_);
}

}  // namespace tamo::shell
