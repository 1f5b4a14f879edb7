// The end of the application: the notes model gets at most 2 s to unload,
// then the process ends at once with status 0, streams flushed, without exit-time handlers (the model libraries' would run after
// their threads are gone).
//
//   tamo::shell::Termination::onSignal([&] { app.quit(); });   // SIGTERM, SIGINT, SIGHUP
//   ...
//   tamo::shell::Termination::waitForUnload([&] { noteTaker.unload(); });
//   tamo::shell::Termination::end();
#pragma once

#include <chrono>
#include <functional>

namespace tamo::shell {

struct Termination {
    static constexpr std::chrono::milliseconds unloadLimit{2000};

    // Runs `unload` on a thread of its own and waits for it at most `limit`;
    // true when it finished in time. A late unload keeps running unwatched.
    static bool waitForUnload(std::function<void()> unload, std::chrono::milliseconds limit = unloadLimit);

    [[noreturn]] static void end(int status = 0);

    // SIGTERM, SIGINT and SIGHUP (the session ends) call `quit` on the main
    // thread, so a recording is stopped and saved as on any quit. Needs the
    // Qt application object; a later call replaces the callback.
    static void onSignal(std::function<void()> quit);
    // Gives those signals back their default handling.
    static void resetSignals();
};

}  // namespace tamo::shell
