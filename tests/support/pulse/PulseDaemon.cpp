/*
 * Runs a private PulseAudio daemon with virtual devices in a temporary folder, and points this
 * process's PULSE_SERVER and PULSE_COOKIE at it. Starting goes from the device script through the
 * readiness watch and the spawn to recorders that hold the sinks at a short latency; most failures
 * give null and leave a reason behind. The destructor undoes a partial start as well as a full
 * one. Because the environment belongs to the whole process, daemons that overlap must end in
 * reverse order of starting. A child process wrapper, which shares the spawn helper, and a WAV
 * writer complete the helpers.
 */
#include "support/pulse/PulseDaemon.h"

#include "support/pulse/FakeRecorder.h"
#include "support/pulse/ServerReadiness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <system_error>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tamo::testing {

namespace {

// Written by a failing start and not cleared by a later success, so it means something only right
// after a null result.
std::string& reason() {
    static std::string text;
    return text;
}

// Builds the daemon's startup script. The commands run in order, so a sink must be loaded before a
// module or default that names it.
std::string script(PulseDaemon::Layout layout, const std::filesystem::path& socket) {
    std::string text;
    switch (layout) {
    // Audio played into mic_feed comes out of "mic" through the sink's monitor, and "both" plays
    // into speakers and mic_feed at once.
    case PulseDaemon::Layout::full:
        text += "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers\n"
                "load-module module-null-sink sink_name=mic_feed sink_properties=device.description=MicFeed\n"
                "load-module module-remap-source master=mic_feed.monitor source_name=mic "
                "source_properties=device.description=Mic\n"
                "load-module module-combine-sink sink_name=both slaves=speakers,mic_feed\n"
                "set-default-sink speakers\n"
                "set-default-source mic\n";
        break;
    // The microphone is a remap of the speakers' monitor, so whatever plays there is also
    // recorded.
    case PulseDaemon::Layout::microphoneHearsTheSpeakers:
        text += "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers\n"
                "load-module module-remap-source master=speakers.monitor source_name=mic "
                "source_properties=device.description=Mic\n"
                "set-default-sink speakers\n"
                "set-default-source mic\n";
        break;
    case PulseDaemon::Layout::noOutputDevice:
        text += "load-module module-sine-source source_name=mic rate=48000 frequency=440\n"
                "set-default-source mic\n";
        break;
    case PulseDaemon::Layout::noMicrophone:
        text += "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers\n"
                "set-default-sink speakers\n";
        break;
    case PulseDaemon::Layout::twoOutputs:
        text += "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers\n"
                "load-module module-null-sink sink_name=headset sink_properties=device.description=Headset\n"
                "set-default-sink speakers\n";
        break;
    // The default output is the headset, so a stream reaches the speakers only by naming them.
    case PulseDaemon::Layout::call:
        text += "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers\n"
                "load-module module-null-sink sink_name=headset sink_properties=device.description=Headset\n"
                "load-module module-null-sink sink_name=mic_feed sink_properties=device.description=MicFeed\n"
                "load-module module-remap-source master=mic_feed.monitor source_name=mic "
                "source_properties=device.description=Mic\n"
                "set-default-sink headset\n"
                "set-default-source mic\n";
        break;
    }
    // The socket comes last: once it shows, every device is there.
    text += "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() + "\n";
    return text;
}

// Returns the first executable match, or an empty path. For "/usr/bin:/bin" the entries start at 0
// and 9; the last one sets start to 14, past the size of 13, which ends the loop.
std::filesystem::path findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
            const std::filesystem::path& output) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    for (const auto& extra : extraEnvironment) {
        // The name keeps its "=", so "HOME=" does not also remove "HOMEDIR=...". Each extra must
        // have the form NAME=value, since an empty name would match every entry. The old entry
        // goes first because a lookup may find the earlier of two duplicates.
        auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
        environment.push_back(extra);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // These pointers refer into the environment strings, so that vector must not change from here
    // until posix_spawn returns.
    std::vector<char*> env;
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = output.empty() ? "/dev/null" : output.string();
    // Output and errors are opened separately on one file; appending keeps them from overwriting
    // each other.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The helpers must not inherit a blocked or ignored signal from the test.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn ignores the mask and the default signals set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::filesystem::path program = argv[0].find('/') == std::string::npos ? findProgram(argv[0]) : std::filesystem::path(argv[0]);
    pid_t pid = -1;
    int status = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number instead of setting errno, and the pid counts only when
    // that is 0.
    return status == 0 ? pid : -1;
}

}  // namespace

const std::string& PulseDaemon::skipReason() { return reason(); }

bool PulseDaemon::onCI() {
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; "1" does not.
    return ci && std::strcmp(ci, "true") == 0;
}

std::unique_ptr<PulseDaemon> PulseDaemon::start(Layout layout, Speakers speakers) {
    std::filesystem::path program = findProgram("pulseaudio");
    if (program.empty()) {
        reason() = "no pulseaudio program on PATH";
        return nullptr;
    }
    std::unique_ptr<PulseDaemon> daemon(new PulseDaemon());
    // Saved before the first return that destroys the daemon object, because its destructor
    // restores these values and would otherwise unset variables the user had set.
    if (const char* old = std::getenv("PULSE_SERVER")) daemon->savedServer_ = old;
    if (const char* old = std::getenv("PULSE_COOKIE")) daemon->savedCookie_ = old;
    std::random_device random;
    daemon->folder_ = std::filesystem::temp_directory_path() /
                      ("tamo-pulse-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(daemon->folder_ / "xdg");
    std::filesystem::create_directories(daemon->folder_ / "home");
    ::chmod(daemon->folder_.c_str(), 0700);
    ::chmod((daemon->folder_ / "xdg").c_str(), 0700);
    auto socket = daemon->folder_ / "native";
    std::ofstream(daemon->folder_ / "test.pa") << script(layout, socket);
    // A daemon built with systemd support says "READY=1" on the notify
    // socket once it serves, as to a service manager; any other shows it by
    // its socket accepting connections.
    std::optional<ServerReadiness> readiness;
    try {
        // Set up before the spawn, so a fast daemon cannot report ready before anyone listens.
        // Being declared after the daemon object, it is also destroyed before the folder is
        // removed.
        readiness.emplace(daemon->folder_ / "notify", socket);
    } catch (const std::system_error& error) {
        reason() = std::string("no watch for the daemon's readiness: ") + error.what();
        return nullptr;
    }
    if (!*readiness) {
        reason() = "no socket for the daemon's readiness";
        return nullptr;
    }
    // "-n" skips the default script, leaving only the devices written above. Staying in the
    // foreground makes the spawned pid the server itself, which kill() and the destructor rely on,
    // and the idle setting keeps it up without clients.
    daemon->pid_ = spawn({program.string(), "-n", "-F", (daemon->folder_ / "test.pa").string(), "--daemonize=no",
                          "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--system=no",
                          "--log-target=stderr", "--log-level=warn"},
                         {"HOME=" + (daemon->folder_ / "home").string(),
                          "XDG_RUNTIME_DIR=" + (daemon->folder_ / "xdg").string(),
                          "NOTIFY_SOCKET=" + (daemon->folder_ / "notify").string()},
                         daemon->folder_ / "daemon.log");
    if (daemon->pid_ < 0) {
        reason() = "pulseaudio could not be started";
        return nullptr;
    }
    // Set in this process too, so that libpulse clients here, the keepers below included, reach
    // this daemon.
    daemon->server_ = "unix:" + socket.string();
    ::setenv("PULSE_SERVER", daemon->server_.c_str(), 1);
    ::setenv("PULSE_COOKIE", (daemon->folder_ / "cookie").c_str(), 1);
    const auto outcome = readiness->wait(daemon->pid_, std::chrono::seconds(30));
    if (outcome == ServerReadiness::Outcome::exited || outcome == ServerReadiness::Outcome::timedOut) {
        // If the daemon has already ended, this reaps it and clears the pid, so the destructor
        // cannot signal a reused one. If it still runs, waitpid returns 0 and the destructor stops
        // it.
        if (::waitpid(daemon->pid_, nullptr, WNOHANG) == daemon->pid_) daemon->pid_ = -1;
        // Read now, because returning null deletes the folder with the log in it.
        std::ifstream log(daemon->folder_ / "daemon.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        reason() = std::string("pulseaudio did not come up (") +
                   (outcome == ServerReadiness::Outcome::exited ? "it ended" : "no sign of it serving within 30 s") +
                   "): " + text;
        return nullptr;
    }
    // Devices that get a short-latency reader. A layout without an output device gets none.
    std::vector<std::string> monitors;
    if (layout == Layout::full || layout == Layout::microphoneHearsTheSpeakers) monitors = {"speakers.monitor", "mic"};
    if (layout == Layout::noMicrophone) monitors = {"speakers.monitor"};
    if (layout == Layout::twoOutputs) monitors = {"speakers.monitor", "headset.monitor"};
    if (layout == Layout::call) monitors = {"speakers.monitor", "headset.monitor", "mic"};
    // Leaving out a device's keeper leaves its block length to the server. With no keepers at all
    // there is no data to wait for below.
    if (speakers == Speakers::inLongBlocks) std::erase(monitors, "speakers.monitor");
    if (speakers == Speakers::allInLongBlocks) monitors.clear();
    // A recorder that cannot start throws out of this function instead of giving null.
    for (const auto& device : monitors) daemon->keepers_.push_back(std::make_unique<FakeRecorder>(FakeRecorder::keeperOf(device)));
    // The sinks take the short latency only when their current block ends.
    for (const auto& keeper : daemon->keepers_) {
        // The bound applies to each keeper in turn, not to all of them together.
        if (!keeper->waitForData(std::chrono::seconds(30))) {
            reason() = "the test sinks did not start";
            return nullptr;
        }
    }
    return daemon;
}

void PulseDaemon::kill() {
    // The recorders disconnect while the server is still there to answer.
    keepers_.clear();
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second kill() and the destructor leave the process alone. The folder and the
    // environment stay until destruction.
    pid_ = -1;
}

PulseDaemon::~PulseDaemon() {
    keepers_.clear();
    // SIGTERM lets the daemon shut down by itself, and waiting for its end means it no longer
    // writes to the folder when that is removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A variable that was absent before is removed, not left empty.
    if (savedServer_) ::setenv("PULSE_SERVER", savedServer_->c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
    if (savedCookie_) ::setenv("PULSE_COOKIE", savedCookie_->c_str(), 1);
    else ::unsetenv("PULSE_COOKIE");
    std::error_code ignored;
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(folder_, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           const std::filesystem::path& output)
    : pid_(spawn(argv, environment, output)) {}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // A child that exits with 3 gives 3; one ended by a signal gives -1, as does one that never
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds bound) {
    if (pid_ <= 0 || reaped_) return wait();
    // The process's end as an event: its pidfd turns readable.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // Without a pidfd the wait has no time bound.
    if (ended < 0) return wait();
    pollfd ready{ended, POLLIN, 0};
    int polled = -1;
    do {
        // A poll interrupted by a signal starts again with the full bound, so the total can exceed
        // it.
        polled = ::poll(&ready, 1, static_cast<int>(bound.count()));
    } while (polled < 0 && errno == EINTR);
    ::close(ended);
    // On a timeout the child is still running and unreaped, so the caller can wait again or stop
    // it.
    if (polled <= 0) return std::nullopt;
    return wait();
}

void ChildProcess::stop(int signal) {
    // Only sends the signal; wait() or the destructor still has to reap the child.
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// Writes mono 16-bit PCM. Integers go out in the machine's byte order, which must be little-endian
// to match WAV.
void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, unsigned rate) {
    std::ofstream file(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    file.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes of the 44-byte header: 16000 samples are
    // 32000 data bytes, giving 32036.
    u32(36 + bytes);
    file.write("WAVEfmt ", 8);
    // The format block is 16 bytes long; the two ones after it mean PCM and one channel.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    file.write("data", 4);
    u32(bytes);
    // Clamping comes first because converting a float outside the 16-bit range is undefined. 0.5
    // becomes 16383 after truncation, and -1 becomes -32767.
    for (float s : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767)));
}

}  // namespace tamo::testing
