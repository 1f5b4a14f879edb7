/*
 * Builds the tray application's parts, wires them together and runs their start and end. The
 * constructor only assembles: the menu, shell and launch get lambdas that forward to the delegate,
 * the surfaces or this object when called. launch() hands control to shell::Launch, whose steps
 * call back into connectCallbacks() and observe() here. From then on the detector reports calls to
 * the delegate, and the prompt's answer reaches it through the surfaces. quit() stops a running
 * recording and ends the process.
 */
#include "tamo/app/TrayApp.h"

#include "tamo/app/QtScheduler.h"
#include "tamo/app/ShutdownWatch.h"
#include "tamo/capture/MicrophoneApps.h"
#include "tamo/core/Library.h"
#include "tamo/core/LoginItem.h"
#include "tamo/core/Log.h"
#include "tamo/core/People.h"
#include "tamo/shell/Termination.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Windows.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <cstdio>

namespace tamo {

namespace {

// Plain ASCII, since openPage() reads these addresses as Latin-1.
constexpr const char* siteAddress = "https://tamo.app";
constexpr const char* changelogAddress = "https://tamo.app/changelog";
constexpr const char* authorAddress = "https://tamo.app/about";


// The detector's own lines in the application's log.
Calls::LogSink callsLog() {
    // Captures nothing, so the sink depends on no object here; the detector's plain string map is
    // copied pair by pair into Log::Fields.
    return [](const std::string& event, const std::map<std::string, std::string>& fields) {
        Log::Fields line;
        for (const auto& [key, value] : fields) line.emplace(key, value);
        Log::note(event, line);
    };
}

}  // namespace

// The order matters: the delegate's services need the surfaces, the shell is built on the
// delegate's state, and attach() then closes the circle by giving the surfaces the shell's icon
// and menu.
TrayApp::TrayApp(const ApplicationOptions& options) : surfaces_(std::make_shared<TraySurfaces>()) {
    auto scheduler = std::make_shared<QtScheduler>(QCoreApplication::instance());
    auto services = TamoDelegate::Services::installed(scheduler, surfaces_);
    // Runs before the writer is copied and the services are moved away, so a notes writer replaced
    // here is both the one the delegate gets and the one quit() unloads.
    if (options.adjust) options.adjust(services);
    writer_ = services.notesWriter;
    tamo_ = std::make_shared<TamoDelegate>(std::move(services));
    shell_ = std::make_unique<shell::Shell>(tamo_->state(), menuActions(), shellHooks());
    surfaces_->attach(tamo_->state(), shell_->item(), shell_->menu());
    calls_ = std::make_unique<Calls>(options.apps ? options.apps : Calls::AppSource(microphoneApps), callsLog());
    // Set ahead of calls_->start(), which runs only as a launch step.
    if (options.callClock) calls_->clock = options.callClock;
    if (options.callLookInterval) calls_->lookEvery = *options.callLookInterval;
    // The shell and instance_ are declared before launch_, so they are destroyed after it.
    launch_ = std::make_unique<shell::Launch>(*shell_, instance_, launchSteps());
    if (options.temporaryCopy) launch_->temporaryCopy = options.temporaryCopy;
    quitOnSignals_ = options.quitOnSignals;
}

// Defined here because the header only declares ShutdownWatch, and its unique_ptr needs the
// complete type to delete it.
TrayApp::~TrayApp() = default;

bool TrayApp::launch() {
    if (quitOnSignals_) shell::Termination::onSignal([this] { quit(); });
    try {
        if (launch_->run()) {
            // Asked after run(), so a welcome window the launch has shown already exists and can
            // be raised over the notes.
            if (!shell_->item().hasTray()) withoutTray();
            return true;
        }
        // The counterpart of the claimed step, which settles with true: this copy goes no further.
        settingsNotes_.settle(false);
    } catch (const shell::SingleInstance::Refused& refused) {
        settingsNotes_.settle(false);
        // Two copies could then record the same call: this one does not start.
        std::fprintf(stderr, "tamo: %s\n", refused.what());
        Log::note("single instance", {{"refused", std::string(refused.what())}});
        // quit() ends the process with this value; a plain false from run() leaves it at 0.
        status_ = 1;
    }
    // Both failing paths come here and undo the hook set at the top, whose lambda points at this
    // object.
    if (quitOnSignals_) shell::Termination::resetSignals();
    return false;
}

void TrayApp::quit() {
    // Kept for the next launch's recovery, not queued: the process is ending.
    if (tamo_->state().phase == TamoState::Phase::recording) tamo_->stopNotes(false);
    tamo_->endingCleanly();
    // Comes before the wait for the model, so the lines so far are written however long that
    // takes.
    Log::flush();
    // The lambda holds its own shared pointer, so the writer stays alive for the unload even when
    // the wait gives up first.
    shell::Termination::waitForUnload([writer = writer_] { writer->unload(); });
    shell::Termination::end(status_);
}

// Called from the constructor while shell_, calls_ and launch_ are still null: the lambdas may use
// members when invoked, but nothing here may do so directly.
shell::StatusMenuActions TrayApp::menuActions() {
    shell::StatusMenuActions actions;
    actions.retryModels = [this] { tamo_->retryModels(); };
    // A notes model file replaced since it failed is taken up on the next look.
    actions.opened = [this] { tamo_->recheckNotes(); };
    actions.openWelcome = [this] { surfaces_->showWelcome(); };
    actions.startNotes = [this] { tamo_->startNotes(); };
    actions.stopNotes = [this] { tamo_->stopNotes(true); };
    actions.showAllNotes = [this] { surfaces_->showNotes(std::nullopt); };
    actions.openMeeting = [this](const std::string& id) { surfaces_->showNotes(id); };
    actions.openSettings = [this] { openSettings(); };
    actions.openSite = [this] { openPage(siteAddress); };
    actions.openChangelog = [this] { openPage(changelogAddress); };
    actions.openAuthor = [this] { openPage(authorAddress); };
    actions.quit = [this] { quit(); };
    actions.play = [this](Chime::Sound sound) { tamo_->play(sound); };
    return actions;
}

shell::Shell::Hooks TrayApp::shellHooks() {
    shell::Shell::Hooks hooks;
    // Evaluated on each call, so the shell hears the phase of that moment, not that of its
    // construction.
    hooks.busy = [this] { return tamo_->state().phase == TamoState::Phase::recording || tamo_->working(); };
    // The shell brings its own rectangle, so this skips the status item's pop(), which toast()
    // goes through.
    hooks.toast = [this](const std::string& title, const std::string& caption, QRect under) {
        surfaces_->toastUnder(title, caption, under);
    };
    hooks.quit = [this] { quit(); };
    return hooks;
}

// Only says what each step does; shell::Launch decides when it runs, whatever the order of these
// assignments.
shell::LaunchSteps TrayApp::launchSteps() {
    shell::LaunchSteps steps;
    steps.claimed = [this] { settingsNotes_.settle(true); };
    steps.wireState = [this] { tamo_->wireState(); };
    steps.connectCallbacks = [this] { connectCallbacks(); };
    steps.observe = [this] { observe(); };
    steps.checkPermissions = [this] { tamo_->checkPermissions(); };
    // The first fill of the list; later changes arrive through the Library::onChange entry made in
    // connectCallbacks().
    steps.loadMeetings = [this] { tamo_->state().meetings = Library::all(); };
    steps.prepareModels = [this] {
        tamo_->prepareModels();
        tamo_->prepareNotes();
    };
    steps.startCalls = [this] { calls_->start(); };
    steps.recoverLeftovers = [this] { tamo_->recoverLeftovers(); };
    steps.showWelcome = [this] { surfaces_->showWelcome(); };
    steps.showNotes = [this] { surfaces_->showNotes(std::nullopt); };
    steps.microphone = [this] { return tamo_->state().microphone.get(); };
    steps.pop = [this](const std::string& title, const std::string& caption) { surfaces_->toast(title, caption); };
    steps.quit = [this] { quit(); };
    return steps;
}

void TrayApp::connectCallbacks() {
    std::weak_ptr<TamoDelegate> weak = tamo_;
    calls_->onStart = [weak](const Calls::App& app) {
        if (auto held = weak.lock()) held->callStarted(app);
    };
    calls_->onEnd = [weak] {
        if (auto held = weak.lock()) held->callEnded();
    };
    // Qt's timers also fire while the menu is open; the detector must not look then.
    calls_->menuOpen = [surfaces = surfaces_] { return surfaces->menuOpen(); };
    // A strong pointer here could keep the delegate and the surfaces alive through each other, as
    // the delegate's services are made with these surfaces.
    surfaces_->onAnswer = [weak](bool yes) {
        if (auto held = weak.lock()) held->promptAnswered(yes);
    };
    // This list does not belong to the application object and the entry stays in it, so a change
    // may come after the delegate is gone; the weak pointer then makes it do nothing.
    Library::onChange.push_back([weak] {
        if (auto held = weak.lock()) held->state().meetings = Library::all();
    });
}

void TrayApp::observe() {
    std::weak_ptr<TamoDelegate> weak = tamo_;
    // A power-off while recording queues the meeting at once.
    shutdown_ = std::make_unique<ShutdownWatch>([weak] {
        if (auto held = weak.lock()) held->stopNotes(true);
    });
    // The watch is also the connection's context, so it must exist by now, and Qt drops the
    // connection when it is destroyed.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, shutdown_.get(), [weak](Qt::ApplicationState now) {
        if (auto held = weak.lock(); held && now == Qt::ApplicationActive) held->checkPermissions();
    });
}

// No tray (GNOME without an extension, a bare X server): the notes window is
// the main window and holds the status menu, Quit included. Said once, when
// the application starts.
void TrayApp::withoutTray() {
    ui::Windows::shared().makeNotesTheMainWindow(shell_->menu().menu());
    surfaces_->showNotes(std::nullopt);
    // The first launch's welcome stays in front.
    if (QWidget* welcome = ui::Windows::shared().welcome()) {
        welcome->raise();
        welcome->activateWindow();
    }
    surfaces_->toast(Words::say("NO TRAY HERE"), Words::say("Tamo's menu is in its notes window"));
}

void TrayApp::openPage(const char* address) {
    // True means only that the address was handed over, not that a page loaded.
    if (QDesktopServices::openUrl(QUrl(QString::fromLatin1(address)))) return;
    // No browser to hand it to: the user can still go there.
    surfaces_->toast(Words::say("NO BROWSER"), Words::say("The page is at %@", {address}));
    Log::note("page", {{"not opened", std::string(address)}});
}

void TrayApp::openSettings() {
    // Both are read again at each opening, before the window shows, so it does not start from what
    // the state last held.
    tamo_->state().login = LoginItem::enabled();
    tamo_->state().people = People::all();
    surfaces_->showSettings();
}

}  // namespace tamo
