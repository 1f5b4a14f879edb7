#include "tamo/app/Application.h"

#include "tamo/app/QtScheduler.h"
#include "tamo/app/ShutdownWatch.h"
#include "tamo/app/TamoDelegate.h"
#include "tamo/capture/MicrophoneApps.h"
#include "tamo/core/Library.h"
#include "tamo/core/Log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThreadPool>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <future>
#include <thread>
#include <unistd.h>

namespace tamo {

namespace {

// Without a tray the user sees nothing, so what would be shown is logged.
class LoggedSurfaces : public Surfaces {
public:
    void toast(const std::string& title, const std::string& caption) override {
        Log::note("toast", {{"title", title}, {"caption", caption}});
    }
    void askToTakeNotes(const std::string& app) override { Log::note("prompt", {{"app", app}}); }
    void hidePrompt() override {}
    void show(Sprite) override {}
    bool menuOpen() const override { return false; }
    void showNotes(const std::optional<std::string>&) override {}
    void showWelcome() override {}
    void copyToClipboard(const std::string& text) override {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    }
    void openSoundSettings(bool) override {}
};

int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// The way out: the recording closed and kept, the notes model unloaded for
// at most 2 s, then the process ends at once (exit-time handlers of the
// model libraries must not run).
[[noreturn]] void terminate(TamoDelegate& tamo, const std::shared_ptr<NotesWriter>& writer) {
    if (tamo.state().phase == TamoState::Phase::recording) tamo.stopNotes(false);
    Log::flush();
    auto unloaded = std::async(std::launch::async, [writer] { writer->unload(); });
    unloaded.wait_for(std::chrono::seconds(2));
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

int runApplication(int argc, char** argv, const ApplicationOptions& options) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Log::note("launch", {{"version", TAMO_VERSION}});

    auto scheduler = std::make_shared<QtScheduler>(&application);
    auto services = TamoDelegate::Services::installed(scheduler, std::make_shared<LoggedSurfaces>());
    if (options.adjust) options.adjust(services);
    auto writer = services.notesWriter;
    auto tamo = std::make_shared<TamoDelegate>(std::move(services));

    if (::pipe2(signalPipe, O_CLOEXEC) != 0) return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] { terminate(*tamo, writer); });
    for (int number : {SIGTERM, SIGINT, SIGHUP}) std::signal(number, onSignal);

    tamo->wireState();
    std::weak_ptr<TamoDelegate> weak = tamo;
    Calls calls(options.apps ? options.apps : Calls::AppSource(microphoneApps), [](const std::string& event, const std::map<std::string, std::string>& fields) {
        Log::Fields line;
        for (const auto& [key, value] : fields) line.emplace(key, value);
        Log::note(event, line);
    });
    calls.onStart = [weak](const Calls::App& app) {
        if (auto held = weak.lock()) held->callStarted(app);
    };
    calls.onEnd = [weak] {
        if (auto held = weak.lock()) held->callEnded();
    };
    Library::onChange.push_back([weak] {
        if (auto held = weak.lock()) held->state().meetings = Library::all();
    });

    // A power-off while recording queues the meeting at once.
    ShutdownWatch shutdown([weak] {
        if (auto held = weak.lock()) held->stopNotes(true);
    });

    tamo->checkPermissions();
    tamo->state().meetings = Library::all();
    tamo->prepareModels();
    tamo->prepareNotes();
    calls.start();
    tamo->recoverLeftovers();
    const int status = application.exec();
    terminate(*tamo, writer);
    return status;
}

}  // namespace tamo
