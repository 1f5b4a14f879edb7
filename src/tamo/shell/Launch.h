// The application's start, in its fixed order, once the program's entry has
// made the Qt application: one running copy per user; the "launch" log line;
// the offer to move a copy that runs from a temporary place (an AppImage's
// mount) into ~/.local/opt/Tamo, made only for an installed tree; the tray; the delegate's wiring, permissions, models,
// call detector, update checks and leftover meetings; then the first-run,
// microphone or updated note.
//
//   tamo::shell::Launch launch(shell, instance, steps);   // kept alive while the app runs
//   if (!launch.run()) return 0;   // another copy runs, or the moved copy starts
//   return app.exec();
#pragma once

#include "tamo/shell/LaunchNotes.h"
#include "tamo/shell/Shell.h"
#include "tamo/shell/SingleInstance.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tamo::shell {

// What the application delegate does at each step.
struct LaunchSteps {
    std::function<void()> claimed = [] {};           // this copy is the one that runs
    std::function<void()> wireState = [] {};         // the state's callbacks, login item, people
    std::function<void()> connectCallbacks = [] {};  // call detector, prompt, meeting store
    std::function<void()> observe = [] {};           // power-off and re-activation
    std::function<void()> checkPermissions = [] {};
    std::function<void()> loadMeetings = [] {};
    std::function<void()> prepareModels = [] {};     // the speech models, then the notes model
    std::function<void()> startCalls = [] {};
    std::function<void()> recoverLeftovers = [] {};
    std::function<void()> showWelcome = [] {};
    std::function<void()> showNotes = [] {};         // a later copy asked for the notes window
    std::function<std::optional<bool>()> microphone = [] { return std::optional<bool>(); };
    std::function<void(const std::string& title, const std::string& caption)> pop =
        [](const std::string&, const std::string&) {};
    std::function<void()> quit = [] {};
    // The move question; true for "Move to ~/.local/opt".
    std::function<bool()> askToMove;
    // Tells the user the move failed (the text is complete).
    std::function<void(const std::string& message)> tellMoveFailed;
};

class Launch {
public:
    Launch(Shell& shell, SingleInstance& instance, LaunchSteps steps);

    // False when this copy must end at once: another copy runs (it was asked
    // to show its notes), or the moved copy is starting.
    bool run();

    // ~/.local/opt/Tamo.
    static std::filesystem::path moveTarget();
    // Whether `root` is the program's own installed tree (bin/tamo and a
    // MANIFEST naming Tamo), the only thing a move copies: never a build
    // folder or whatever else holds the executable.
    static bool installedTree(const std::filesystem::path& root);
    // Copies the tree at `root` over `target` (replacing what is there) and
    // starts target/bin/tamo once process `waitFor` has ended; the failure's
    // description, or none.
    static std::optional<std::string> moveTree(const std::filesystem::path& root, const std::filesystem::path& target,
                                               pid_t waitFor);

    // The decision of the last run(), for the logs and tests.
    const LaunchNotes::Decision& decision() const { return decision_; }

    // Where the moved copy goes, the tree it copies and what "running from a
    // temporary copy" means; tests replace them.
    std::filesystem::path target = moveTarget();
    std::filesystem::path root;
    // The process whose end the moved copy waits for: this one.
    pid_t waitFor = ::getpid();
    std::function<bool()> temporaryCopy = [] { return StatusItem::runsFromTemporaryCopy(); };

private:
    bool offerToMove();

    Shell& shell_;
    SingleInstance& instance_;
    LaunchSteps steps_;
    LaunchNotes::Decision decision_;
    std::shared_ptr<update::MainLoop::Timer> updatedNote_;
};

}  // namespace tamo::shell
