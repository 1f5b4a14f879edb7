/*
 * Turns repeated looks at who records from the microphone into the start and end of a call. tick()
 * passes the time to look(), which is in one of two states: without `current_` it times the first
 * application listed through `candidate_` and `heardSince_`, and during a call it times the
 * silence through `quietSince_`. Waits are measured between the times handed in, not by counting
 * looks, so a caller may drive look() with its own clock. The members are not locked, so looks
 * belong on one thread.
 */
#include "tamo/core/Calls.h"

#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tamo {

const std::set<std::string, std::less<>>& Calls::ignored() {
    static const std::set<std::string, std::less<>> identifiers{
        // This application and its sibling.
        "tamo",
        "pelo",
        // The system's speech services and recorders on the original platform.
        "com.apple.SpeechRecognitionCore",
        "com.apple.siri",
        "com.apple.assistantd",
        "com.apple.corespeechd",
        "com.apple.VoiceMemos",
        "com.apple.dictation",
        "com.apple.controlcenter",
        // Their Linux counterparts: speech services, recorders, and level
        // meters and sound settings that hold a microphone stream open.
        "speech-dispatcher",
        "gnome-sound-recorder",
        "audio-recorder",
        "pavucontrol",
        "pavucontrol-qt",
        "gnome-control-center",
        "plasmashell",
        "systemsettings",
        "easyeffects",
        "noisetorch",
    };
    return identifiers;
}

const std::set<std::string, std::less<>>& Calls::appleCalls() {
    static const std::set<std::string, std::less<>> identifiers{
        "com.apple.FaceTime",
        "com.apple.Safari",
        "com.apple.SafariTechnologyPreview",
        "com.apple.MobileSMS",
    };
    return identifiers;
}

Calls::Calls(AppSource apps, LogSink log) : apps_(std::move(apps)), log_(std::move(log)) {}

// Defined here, where QTimer is a complete type: the header only declares it, and unique_ptr needs
// the full type to delete it.
Calls::~Calls() = default;

void Calls::start() {
    // A second start() changes nothing, so `lookEvery` has to be set before the first.
    if (timer_) return;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(static_cast<int>(lookEvery.count()));
    timer_->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
    timer_->start();
}

void Calls::tick() {
    // Time spent in the menu still counts toward the waits, as the next look compares clock times.
    if (menuOpen && menuOpen()) return;
    look(clock ? clock() : Clock::now());
}

void Calls::look(Clock::time_point now) {
    std::vector<App> holding = apps_ ? apps_() : std::vector<App>{};
    if (current_) {
        // Another application taking over the microphone also keeps the call going; `current_`
        // stays the one that started it.
        if (!holding.empty()) {
            quietSince_.reset();
            return;
        }
        if (!quietSince_) quietSince_ = now;
        if (now - *quietSince_ >= endAfter) {
            // Copied because reset() destroys it. The state is cleared before onEnd runs, so a
            // callback that asks current() finds no call.
            std::string ended = current_->bundleID;
            current_.reset();
            quietSince_.reset();
            // The next call, even from the same application right away,
            // is counted afresh: back-to-back meetings in one app are usual.
            candidate_.reset();
            heardSince_.reset();
            note("ended", ended);
            if (onEnd) onEnd();
        }
        return;
    }
    if (holding.empty()) {
        heardSince_.reset();
        candidate_.reset();
        return;
    }
    const App& first = holding.front();
    if (!candidate_ || *candidate_ != first) {
        candidate_ = first;
        heardSince_ = now;
    }
    // With looks 2 s apart, an application first heard at 0 s is too young at 2 s and starts the
    // call at 4 s.
    if (heardSince_ && now - *heardSince_ >= startAfter) {
        current_ = first;
        heardSince_.reset();
        note("started", first.bundleID);
        if (onStart) onStart(first);
    }
}

void Calls::note(const std::string& key, const std::string& bundleID) {
    if (log_) log_("call", {{key, bundleID}});
}

std::vector<Calls::App> Calls::appsUsingMicrophone(const std::vector<Stream>& streams, int ownPid,
                                                   const std::function<std::string(int pid)>& executableName) {
    std::vector<App> apps;
    for (const Stream& stream : streams) {
        if (stream.corked || stream.sourceIsMonitor || !stream.hasClient) continue;
        if (stream.pid < 1 || stream.pid == ownPid) continue;
        std::string binary = stream.binary;
        if (binary.empty() && executableName) binary = executableName(stream.pid);
        if (binary.empty()) continue;
        if (!countsAsCall(binary)) continue;
        App app{stream.applicationName.empty() ? binary : stream.applicationName, binary};
        if (std::find(apps.begin(), apps.end(), app) == apps.end()) apps.push_back(std::move(app));
    }
    return apps;
}

std::string Calls::executableOf(int pid) {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // An ended process leaves no link to read; its stream is then skipped for want of a name.
    if (error) return "";
    return target.filename().string();
}

bool Calls::countsAsCall(std::string_view bundleID) {
    if (ignored().contains(bundleID)) return false;
    return !bundleID.starts_with("com.apple.") || appleCalls().contains(bundleID);
}

}  // namespace tamo
