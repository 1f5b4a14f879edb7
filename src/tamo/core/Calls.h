// The call detector: notices that the user is in a call by watching which
// applications hold the microphone. An application holding it for 3.0 s
// starts a call; the microphone free for 12.0 s during a call ends it.
//
// On Linux an application is known by its binary name (PulseAudio's
// "application.process.binary"); the identifiers of the original platform are
// kept in the rules so that the same rules hold everywhere.
//
//   tamo::Calls calls(microphoneApps, log);
//   calls.onStart = [](const tamo::Calls::App& app) { ... };
//   calls.onEnd = [] { ... };
//   calls.start();   // one look every 2.0 s on the thread's event loop
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QTimer;

namespace tamo {

class Calls {
public:
    using Clock = std::chrono::system_clock;

    struct App {
        std::string name;      // shown to the user; the binary when the application gives none
        std::string bundleID;  // the binary name
        bool operator==(const App&) const = default;
    };

    // One stream recording from a source, as the sound server lists it.
    struct Stream {
        int pid = -1;
        std::string binary;
        std::string applicationName;
        bool corked = false;
        bool sourceIsMonitor = false;
        bool hasClient = true;
    };

    using AppSource = std::function<std::vector<App>()>;
    using LogSink = std::function<void(const std::string& event, const std::map<std::string, std::string>& fields)>;

    // `apps` answers which applications hold the microphone now; `log` hears
    // the "call" lines.
    explicit Calls(AppSource apps, LogSink log = {});
    ~Calls();
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

    std::function<void(const App&)> onStart = [](const App&) {};
    std::function<void()> onEnd = [] {};
    // True while the status menu is open: the timer's tick then does nothing,
    // as no observation happens while the user is choosing from the menu.
    std::function<bool()> menuOpen = [] { return false; };
    // The time of a tick's observation.
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
    // The time between looks, read by start(): a clock that runs faster than
    // the wall wants looks as much more often to keep the same rhythm.
    std::chrono::milliseconds lookEvery = interval;

    // Starts the repeating look (every 2.0 s) on the calling thread's Qt event loop.
    void start();
    // One tick of the timer: an observation unless the menu is open.
    void tick();
    // One observation at `now`.
    void look(Clock::time_point now);

    const std::optional<App>& current() const noexcept { return current_; }

    // The applications that hold the microphone among `streams`, in stream
    // order, each once: streams that are running, record from a real input
    // (not an output's monitor), belong to a client, come from another
    // process than `ownPid`, and whose application counts as a call. A stream
    // without a binary name takes the name of its process's executable
    // through `executableName` (empty: unknown).
    static std::vector<App> appsUsingMicrophone(const std::vector<Stream>& streams, int ownPid,
                                                const std::function<std::string(int pid)>& executableName);
    // The base name of /proc/<pid>/exe, or empty.
    static std::string executableOf(int pid);

    // Never taken for a call: this application, its sibling, the system's
    // speech services, recorders and sound settings that keep the microphone
    // open.
    static const std::set<std::string, std::less<>>& ignored();

    // The system's own applications ("com.apple." identifiers) that do carry
    // calls; every other one of them does not.
    static const std::set<std::string, std::less<>>& appleCalls();

    // Whether an application holding the microphone counts as a call.
    static bool countsAsCall(std::string_view bundleID);

    static constexpr std::chrono::milliseconds interval{2000};
    static constexpr std::chrono::milliseconds startAfter{3000};
    static constexpr std::chrono::milliseconds endAfter{12000};

private:
    void note(const std::string& key, const std::string& bundleID);

    AppSource apps_;
    LogSink log_;
    std::optional<App> current_;
    std::optional<Clock::time_point> heardSince_;
    std::optional<Clock::time_point> quietSince_;
    std::optional<App> candidate_;
    std::unique_ptr<QTimer> timer_;
};

}  // namespace tamo
