// The application's side of the self-update: when to check, what an answer
// means, when to install, and what the user is told. Main thread only; the
// server and the install run on the loop's background threads and hand their
// results back through `onMain`.
//
//   tamo::update::Updater updater(loop, host, release, tamo::Update::running());
//   updater.scheduleUpdates();                  // a check soon after launch, then every 6 hours
//   updater.checkForUpdate(true);               // the user chose the update row
//   row.setState(updater.updateState());
//
// An asked check ends with a toast and a sound, or with the answer on the
// update row while the menu shows it; automatic checks only change the row.
#pragma once

#include "tamo/sounds/Chime.h"
#include "tamo/update/Installer.h"
#include "tamo/update/MainLoop.h"
#include "tamo/update/Manifest.h"
#include "tamo/update/UpdateRowModel.h"
#include "tamo/update/UpdateRowState.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tamo::update {

class Updater {
public:
    // How a check or install ended, for the user.
    struct Outcome {
        std::string title;
        std::string caption;
        std::optional<UpdateRowState> row;
        Chime::Sound sound = Chime::Sound::select;
    };

    // What the rest of the application offers the update flow.
    struct Host {
        std::function<bool()> runsFromTemporaryCopy = [] { return false; };
        // A call is recorded or a meeting is processed: installs wait.
        std::function<bool()> busy = [] { return false; };
        // Automatic installs are off ("noAutoUpdate").
        std::function<bool()> noAutoUpdate = [] { return false; };
        std::function<void(const std::string& title, const std::string& caption)> pop = [](const std::string&, const std::string&) {};
        std::function<void(Chime::Sound)> play = [](Chime::Sound) {};
        std::function<void()> openSite = [] {};
        // The status menu is open.
        std::function<bool()> menuOpen = [] { return false; };
        // Runs the action once the open menu has closed, and closes it.
        std::function<void(std::function<void()>)> afterMenu = [](std::function<void()> action) { action(); };
        // The update row of the open menu, or null.
        std::function<UpdateRowModel*()> updateRow = [] { return nullptr; };
        // Starts the new copy once this process has ended and quits.
        std::function<void()> relaunch = [] {};
    };

    // The server side; every call blocks and runs on a background thread.
    struct Release {
        std::function<std::optional<std::string>()> latest;
        // This copy may replace itself (writable and genuine).
        std::function<bool()> replaceable;
        // None on success, else the failed step.
        std::function<std::optional<std::string>(const std::string& version)> install;
    };

    // The real server and install tree behind a Release.
    static Release releaseFrom(const Installer& installer, const std::filesystem::path& root);

    static constexpr std::chrono::hours checkInterval{6};
    static constexpr std::chrono::minutes checkTolerance{30};
    static constexpr std::chrono::seconds installRetry{60};

    Updater(MainLoop& loop, Host host, Release release, std::string running);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The first check's delay: "updateDelay" seconds (a number, "2.5" too)
    // when above 0, else 60; a year at most.
    static std::chrono::milliseconds firstCheckDelay();

    void scheduleUpdates();
    void checkForUpdate(bool asked);
    void found(const std::optional<std::string>& latest, const std::optional<std::string>& newer, bool replaceable);
    void settle(const std::optional<Outcome>& outcome, bool openSite);
    void install(const std::string& version);
    UpdateRowState updateState() const;

    bool updating() const { return updating_; }
    bool asked() const { return asked_; }
    const std::optional<std::string>& available() const { return available_; }
    const std::optional<std::string>& installing() const { return installing_; }

private:
    template <class F>
    auto guarded(F action) {
        std::weak_ptr<Updater*> self = self_;
        return [self, action = std::move(action)](auto&&... arguments) {
            if (self.lock()) action(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    MainLoop& loop_;
    Host host_;
    Release release_;
    std::string running_;
    std::shared_ptr<MainLoop::Timer> updateTimer_;
    std::shared_ptr<MainLoop::Timer> firstCheck_;
    std::shared_ptr<MainLoop::Timer> retry_;
    bool updating_ = false;
    bool asked_ = false;
    std::optional<std::string> available_;
    std::optional<std::string> installing_;
    std::shared_ptr<Updater*> self_;
};

}  // namespace tamo::update
