// The tray application assembled in this process with scripted models and
// recorders: its menu entries, the call prompt and the call detector reach
// the delegate, and the windows open.
#include "AppTestSupport.h"

#include "tamo/app/TrayApp.h"
#include "tamo/core/Settings.h"
#include "tamo/core/Update.h"
#include "tamo/ui/CallPrompt.h"
#include "tamo/ui/UiTestSupport.h"
#include "tamo/ui/Toast.h"
#include "tamo/ui/Windows.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <vector>

namespace {

using namespace tamo;
using namespace std::chrono_literals;

// Runs the event loop until `done` holds; false after a generous deadline.
template <class Done>
bool pumpUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QAction* entry(QMenu& menu, const std::string& prefix) {
    for (QAction* action : menu.actions())
        if (action->text().toStdString().starts_with(prefix)) return action;
    return nullptr;
}

// One application for the whole process, as in the program: the windows it
// opens keep its state.
struct Running {
    Running() {
        tamo::testing::ensureApp();
        std::filesystem::create_directories(home.root() / "runtime");
        std::filesystem::permissions(home.root() / "runtime", std::filesystem::perms::owner_all);
        // The temporary folder is the test's own, though the running-copy
        // check keeps to the runtime folder above.
        qputenv("TMPDIR", QByteArray::fromStdString(home.root().string()));
        Settings settings;
        settings.setBoolean(SettingsKey::welcomed, true);
        settings.setText(SettingsKey::lastVersion, Update::running());
        settings.setText(SettingsKey::updateBase, "http://127.0.0.1:1");
        settings.setText(SettingsKey::start, "ask");
        settings.setBoolean(SettingsKey::systemAudio, true);

        ApplicationOptions options;
        options.adjust = [this](TamoDelegate::Services& services) {
            services.engines = engines;
            services.notesWriter = std::make_shared<tamo::testing::ScriptedNotesWriter>();
            services.models = std::make_shared<tamo::testing::FolderModelFiles>(home.root() / "models");
            services.captures = captures;
            services.microphone = std::make_shared<tamo::testing::FixedMicrophone>();
            services.sound = std::make_shared<tamo::testing::RecordingSound>();
            services.agenda = [](Date, Date) { return std::optional<AgendaEvent>(); };
        };
        options.apps = [] { return std::vector<Calls::App>(); };
        // Wherever this test program lives, it is no temporary copy to move;
        // and it keeps the default handling of its signals, so a hung run
        // killed by its runner fails (the signal path runs in the program's
        // own process, in TrayProgram and EndToEnd).
        options.temporaryCopy = [] { return false; };
        options.quitOnSignals = false;
        tamo::testing::twoVoices(*engines);
        handlersBefore = handlers();
        app = std::make_unique<TrayApp>(options);
        launched = app->launch();
    }

    static std::vector<void (*)(int)> handlers() {
        std::vector<void (*)(int)> found;
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction current {};
            ::sigaction(number, nullptr, &current);
            found.push_back(current.sa_handler);
        }
        return found;
    }

    tamo::testing::TestHome home;
    std::shared_ptr<tamo::testing::ScriptedLoader> engines = std::make_shared<tamo::testing::ScriptedLoader>();
    std::shared_ptr<tamo::testing::ScriptedCaptures> captures = std::make_shared<tamo::testing::ScriptedCaptures>();
    std::unique_ptr<TrayApp> app;
    bool launched = false;
    std::vector<void (*)(int)> handlersBefore;
};

// Qt's widgets cannot be torn down once the program is ending, so the
// application stays for the process; its folder goes after the last test.
Running*& shared() {
    static Running* running = nullptr;
    return running;
}

Running& running() {
    if (!shared()) shared() = new Running;
    return *shared();
}

class RunningFolder : public ::testing::Environment {
public:
    void TearDown() override {
        if (!shared()) return;
        std::error_code ignored;
        std::filesystem::remove_all(shared()->home.root(), ignored);
    }
};

[[maybe_unused]] const auto* const runningFolder = ::testing::AddGlobalTestEnvironment(new RunningFolder);

TEST(TrayAppTest, TheMenusEntriesReachTheDelegateAndTheWindows) {
    Running& run = running();
    ASSERT_TRUE(run.launched);
    TamoState& state = run.app->delegate().state();
    ASSERT_TRUE(pumpUntil([&] { return state.ready(); }));
    QMenu& menu = *run.app->shell().menu().menu();

    run.app->shell().menu().rebuild();
    ASSERT_NE(entry(menu, "Take Notes of This Call"), nullptr);
    entry(menu, "Take Notes of This Call")->trigger();
    EXPECT_EQ(state.phase.get(), TamoState::Phase::recording);
    const std::string id = run.app->delegate().recording()->id;

    run.app->shell().menu().rebuild();
    ASSERT_NE(entry(menu, "Stop Taking Notes"), nullptr);
    entry(menu, "Stop Taking Notes")->trigger();
    EXPECT_EQ(state.phase.get(), TamoState::Phase::idle);
    // Stopped from the menu, the meeting is processed at once.
    EXPECT_TRUE(pumpUntil([&] {
        const auto meetings = Library::all();
        return std::any_of(meetings.begin(), meetings.end(),
                           [&](const Meeting& m) { return m.id == id && m.status == Meeting::Status::ready; });
    }));

    entry(menu, "Settings")->trigger();
    ASSERT_NE(ui::Windows::shared().settings(), nullptr);
    EXPECT_TRUE(ui::Windows::shared().settings()->isVisible());
    entry(menu, "All Notes")->trigger();
    ASSERT_NE(ui::Windows::shared().notes(), nullptr);
    EXPECT_TRUE(ui::Windows::shared().notes()->isVisible());
}

// Without a browser (the tests' platform opens no addresses) the pages of
// About, What's New and the makers' link are said where they are instead.
TEST(TrayAppTest, PagesWithoutABrowserAreSaidWhereTheyAre) {
    Running& run = running();
    ASSERT_TRUE(run.launched);
    QMenu& menu = *run.app->shell().menu().menu();
    run.app->shell().menu().rebuild();
    ui::Toast& toasts = run.app->surfaces().toastView();
    for (const char* title : {"About Tamo", "What's New", "Made by Tamo's makers"}) {
        SCOPED_TRACE(title);
        const int before = toasts.generation();
        QAction* action = entry(menu, title);
        ASSERT_NE(action, nullptr);
        action->trigger();
        // The menu's entries act once it has closed.
        EXPECT_TRUE(pumpUntil([&] { return toasts.generation() > before; }));
    }
    Log::flush();
    const std::string log = readFile(Log::file());
    for (const char* address : {"https://tamo.app", "https://tamo.app/changelog", "https://tamo.app/about"})
        EXPECT_NE(log.find("not opened=" + std::string(address) + "\n"), std::string::npos) << address << "\n" << log;
}

TEST(TrayAppTest, TheTestProgramKeepsItsSignalHandling) {
    Running& run = running();
    ASSERT_TRUE(run.launched);
    EXPECT_EQ(Running::handlers(), run.handlersBefore);
}

TEST(TrayAppTest, TheDetectorRestsWhileTheMenuIsOpen) {
    Running& run = running();
    ASSERT_TRUE(run.launched);
    QMenu& menu = *run.app->shell().menu().menu();
    EXPECT_FALSE(run.app->calls().menuOpen());
    emit menu.aboutToShow();
    EXPECT_TRUE(run.app->calls().menuOpen());
    emit menu.aboutToHide();
    EXPECT_TRUE(pumpUntil([&] { return !run.app->calls().menuOpen(); }));
}

TEST(TrayAppTest, TheCallPromptsAnswerStartsTheNotes) {
    Running& run = running();
    ASSERT_TRUE(run.launched);
    TamoState& state = run.app->delegate().state();
    ASSERT_TRUE(pumpUntil([&] { return state.ready(); }));
    ASSERT_EQ(state.phase.get(), TamoState::Phase::idle);

    run.app->delegate().callStarted(Calls::App{"Zoom", "zoom"});
    ui::CallPrompt& prompt = run.app->surfaces().prompt();
    ASSERT_NE(prompt.view(), nullptr);
    EXPECT_TRUE(prompt.panel()->isVisible());
    prompt.view()->takeNotes()->click();
    EXPECT_EQ(state.phase.get(), TamoState::Phase::recording);
    run.app->delegate().callEnded();
    EXPECT_EQ(state.phase.get(), TamoState::Phase::idle);
}

// The test display has no tray: the notes window is open from the start as
// the main window, headed by the status menu with Quit in it, and closing
// it only minimises it.
TEST(TrayAppTest, WithoutATrayTheNotesWindowIsTheMainWindowWithTheMenu) {
    Running& run = running();
    ASSERT_TRUE(run.launched);
    ASSERT_FALSE(run.app->shell().item().hasTray());
    QWidget* notes = ui::Windows::shared().notes();
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->isVisible());
    QMenuBar* bar = ui::Windows::shared().menuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->window(), notes);
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(bar->actions()[0]->menu(), run.app->shell().menu().menu());
    run.app->shell().menu().rebuild();
    EXPECT_NE(entry(*run.app->shell().menu().menu(), "Quit"), nullptr);

    notes->close();
    EXPECT_TRUE(notes->isVisible());
    ASSERT_EQ(ui::Windows::shared().notes(), notes);
}

}  // namespace
