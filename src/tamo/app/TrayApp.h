// The menu-bar application put together on a running QApplication: the
// delegate with its services, the tray shell (icon, menu, updates), the call
// detector, one running copy per user, the launch in its fixed order, and the
// one way out (the quit entry, SIGTERM, SIGINT, SIGHUP, an update's relaunch):
// a recording is stopped and kept, the notes model gets at most 2 s to
// unload, and the process ends with status 0 (1 when the folder of the
// running-copy check is not the user's alone).
//
//   QApplication application(argc, argv);
//   tamo::TrayApp app(options);
//   if (app.launch()) application.exec();   // false: another copy runs (it opens its notes)
//   app.quit();                             // ends the process with status 0
#pragma once

#include "tamo/app/Application.h"
#include "tamo/app/TamoDelegate.h"
#include "tamo/app/TraySurfaces.h"
#include "tamo/core/Calls.h"
#include "tamo/core/Log.h"
#include "tamo/shell/Launch.h"
#include "tamo/shell/Shell.h"
#include "tamo/shell/SingleInstance.h"
#include "tamo/shell/StatusMenuActions.h"

#include <memory>

namespace tamo {

class ShutdownWatch;

class TrayApp {
public:
    explicit TrayApp(const ApplicationOptions& options = {});
    ~TrayApp();
    TrayApp(const TrayApp&) = delete;
    TrayApp& operator=(const TrayApp&) = delete;

    // Runs the launch; false when this copy must end at once (another copy
    // runs, or the running-copy check refused its folder: said on standard error).
    bool launch();
    // The way out; does not return.
    [[noreturn]] void quit();

    TamoDelegate& delegate() { return *tamo_; }
    shell::Shell& shell() { return *shell_; }
    TraySurfaces& surfaces() { return *surfaces_; }
    Calls& calls() { return *calls_; }

private:
    shell::StatusMenuActions menuActions();
    shell::Shell::Hooks shellHooks();
    shell::LaunchSteps launchSteps();
    void connectCallbacks();
    void observe();
    void openSettings();
    // Hands `address` to the desktop's browser, or says where the page is.
    void openPage(const char* address);
    void withoutTray();

    // A fault in the settings the delegate reads now is logged once the
    // launch is this copy's: not by a copy that only opens the running
    // one's notes.
    Log::OnceNotesHeld settingsNotes_;
    std::shared_ptr<TraySurfaces> surfaces_;
    std::shared_ptr<NotesWriter> writer_;
    std::shared_ptr<TamoDelegate> tamo_;
    std::unique_ptr<shell::Shell> shell_;
    std::unique_ptr<Calls> calls_;
    std::unique_ptr<ShutdownWatch> shutdown_;
    shell::SingleInstance instance_;
    std::unique_ptr<shell::Launch> launch_;
    bool quitOnSignals_ = true;
    // 1 when this copy could not tell whether another runs.
    int status_ = 0;
};

}  // namespace tamo
