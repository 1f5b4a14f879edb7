// The delegate's surfaces over the tray: sprites on the status item, toasts
// dropped while the menu is open, the call prompt's answer, the windows.
#include "tamo/app/TraySurfaces.h"
#include "tamo/core/Log.h"
#include "tamo/core/TamoState.h"
#include "tamo/core/TestHome.h"
#include "tamo/shell/StatusItem.h"
#include "tamo/shell/StatusMenu.h"
#include "tamo/ui/CallPrompt.h"
#include "tamo/ui/Toast.h"
#include "tamo/ui/UiTestSupport.h"
#include "tamo/ui/Windows.h"
#include "tamo/update/ManualLoop.h"

#include <QAbstractButton>
#include <QMenu>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

// fontconfig keeps its font sets for the life of the process and Qt never
// releases them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace tamo;
using shell::StatusItem;

// Members are built from top to bottom and destroyed from bottom to top, so their order matters:
// state exists before the menu and item that take it, and surfaces, being last, goes before the
// objects it was attached to. The constructor body attaches only once all of them exist.
struct Tray {
    Tray() { surfaces.attach(state, item, menu); }
    // Before any widget.
    QApplication& application = tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    TamoState state;
    update::testing::ManualLoop loop;
    shell::StatusMenu menu{state, {}, loop};
    StatusItem item{state, menu};
    TraySurfaces surfaces;
};

TEST(TraySurfacesTest, EachSpriteShowsOnTheStatusItem) {
    Tray tray;
    // The lists are held by address, so the comparison below reads the item's own rows and copies
    // none.
    const std::pair<Sprite, const QStringList*> cases[] = {
        {Sprite::listening, &StatusItem::listening()},
        {Sprite::happy, &StatusItem::happy()},
        {Sprite::resting, &StatusItem::resting()},
    };
    for (const auto& [sprite, rows] : cases) {
        tray.surfaces.show(sprite);
        EXPECT_EQ(tray.item.shown(), *rows);
    }
}

TEST(TraySurfacesTest, AnOpenMenuIsSeenAndDropsToasts) {
    Tray tray;
    ui::Toast& toasts = tray.surfaces.toastView();
    // Counts are checked relative to this start, so the test does not depend on what the view's
    // counter begins at.
    const int before = toasts.generation();
    tray.surfaces.toast("REPORT COPIED", "No words from your calls are in it");
    EXPECT_EQ(toasts.generation(), before + 1);

    // Emitting the signal stands in for opening the menu, so no popup has to appear on a screen.
    emit tray.menu.menu()->aboutToShow();
    EXPECT_TRUE(tray.surfaces.menuOpen());
    tray.surfaces.toast("UP TO DATE", "Tamo is the latest");
    EXPECT_EQ(toasts.generation(), before + 1);

    emit tray.menu.menu()->aboutToHide();
    // No time passes, but the loop gets its turn to run work due at once before the menu is
    // checked as closed.
    tray.loop.advance(std::chrono::milliseconds(0));
    EXPECT_FALSE(tray.surfaces.menuOpen());
    tray.surfaces.toast("UP TO DATE", "Tamo is the latest");
    // Three toasts were asked for and two counted: the one dropped under the open menu is not
    // shown later.
    EXPECT_EQ(toasts.generation(), before + 2);
}

TEST(TraySurfacesTest, ThePromptsButtonsAnswerAndHidingSaysNothing) {
    Tray tray;
    std::vector<bool> answers;
    tray.surfaces.onAnswer = [&](bool yes) { answers.push_back(yes); };
    const std::pair<bool, QAbstractButton* (ui::CallPromptView::*)() const> buttons[] = {
        {true, &ui::CallPromptView::takeNotes},
        {false, &ui::CallPromptView::notNow},
    };
    for (const auto& [answer, button] : buttons) {
        tray.surfaces.askToTakeNotes("Zoom");
        ASSERT_NE(tray.surfaces.prompt().view(), nullptr);
        EXPECT_TRUE(tray.surfaces.prompt().panel()->isVisible());
        (tray.surfaces.prompt().view()->*button)()->click();
        EXPECT_FALSE(tray.surfaces.prompt().panel()->isVisible());
        // Stops the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back(), answer);
    }
    tray.surfaces.askToTakeNotes("Teams");
    tray.surfaces.hidePrompt();
    EXPECT_FALSE(tray.surfaces.prompt().panel()->isVisible());
    EXPECT_FALSE(tray.surfaces.prompt().hidePending());
    // One answer for each of the two clicks; had hiding counted as a "no", there would be three.
    EXPECT_EQ(answers.size(), 2u);
}

// Builds its parts by hand because Tray attaches in its constructor, which would leave no
// unattached stage to test.
TEST(TraySurfacesTest, WindowsOpenOnlyOnceAttached) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    const auto shown = [] {
        // Lines still held by the log must reach the file before it is read.
        Log::flush();
        std::istringstream text(tamo::testing::readFile(Log::file()));
        std::vector<std::string> windows;
        for (std::string line; std::getline(text, line);)
            if (const auto at = line.find(" window shown="); at != std::string::npos) windows.push_back(line.substr(at + 14));
        return windows;
    };
    // The process's windows keep the state they show and are never torn down.
    static TamoState state;
    TraySurfaces surfaces;
    // Before attach the calls must do nothing: no window is logged and no menu counts as open.
    surfaces.showNotes(std::nullopt);
    surfaces.toast("UP TO DATE", "Tamo is the latest");
    EXPECT_FALSE(surfaces.menuOpen());
    EXPECT_TRUE(shown().empty());

    update::testing::ManualLoop loop;
    shell::StatusMenu menu(state, {}, loop);
    StatusItem item(state, menu);
    surfaces.attach(state, item, menu);
    surfaces.showNotes(std::nullopt);
    ASSERT_NE(ui::Windows::shared().notes(), nullptr);
    EXPECT_TRUE(ui::Windows::shared().notes()->isVisible());
    surfaces.showWelcome();
    ASSERT_NE(ui::Windows::shared().welcome(), nullptr);
    EXPECT_TRUE(ui::Windows::shared().welcome()->isVisible());
    // The exact list also shows that the notes request made before attaching was not kept and
    // replayed, which would have logged "notes" twice.
    EXPECT_EQ(shown(), (std::vector<std::string>{"notes", "welcome"}));
}

}  // namespace
