/*
 * Checks the tray item without a real tray: how its sprites are drawn, which rectangle it anchors
 * to, which program paths count as a mounted temporary copy, and how it behaves while the menu is
 * open. The first four tests call static functions with made-up palettes, rectangles and paths.
 * The last one builds an item on a StatusMenu with the same state and a loop driven by hand. There
 * the order counts: emitting the QMenu signals opens and closes the menu, and the loop must run
 * before a close takes effect.
 */
#include "tamo/core/Log.h"
#include "tamo/core/TamoState.h"
#include "tamo/core/TestHome.h"
#include "tamo/shell/StatusItem.h"
#include "tamo/shell/StatusMenu.h"
#include "tamo/ui/UiTestSupport.h"
#include "tamo/update/ManualLoop.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// fontconfig keeps its font sets for the life of the process and Qt never
// releases them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

using tamo::shell::StatusItem;

TEST(StatusItemSprite, ElevenCellsAtScaleThreeInThePanelsColour) {
    tamo::testing::ensureApp();
    QPalette light;
    light.setColor(QPalette::Window, QColor("#f0f0f0"));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor("#202020"));
    const QPixmap onLight = StatusItem::sprite(StatusItem::resting(), light);
    ASSERT_FALSE(onLight.isNull());
    // 11 cells of 3 pixels make 33; a logical width of 16.5 means the pixmap carries a device
    // pixel ratio of 2.
    EXPECT_EQ(onLight.size(), QSize(33, 33));
    EXPECT_DOUBLE_EQ(onLight.deviceIndependentSize().width(), 16.5);
    const QImage image = onLight.toImage();
    // Row 0 ".##.....##.": cell 1 filled, cell 0 empty, each 3 × 3 pixels.
    EXPECT_EQ(image.pixelColor(3, 0), QColor(Qt::black));
    // Cell 1 covers pixels 3 to 5, so (3, 0) and (5, 2) are its opposite corners, while (2, 2) is
    // the last pixel of the empty cell 0.
    EXPECT_EQ(image.pixelColor(5, 2), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
    EXPECT_EQ(StatusItem::sprite(StatusItem::happy(), dark).toImage().pixelColor(3, 0), QColor(Qt::white));
    EXPECT_TRUE(StatusItem::sprite({}, light).isNull());
    // The poses share one 11 × 11 grid, so changing from one to another keeps the sprite's size.
    for (const QStringList* rows : {&StatusItem::resting(), &StatusItem::listening(), &StatusItem::happy()}) {
        ASSERT_EQ(rows->size(), 11);
        for (const QString& row : *rows) EXPECT_EQ(row.size(), 11);
    }
}

TEST(StatusItemAnchor, FallsBackToTheTopRightOfThePrimaryScreen) {
    const QRect screen(0, 0, 1920, 1080);
    // A real rectangle comes back unchanged; an empty one becomes a 17 × 17 square in the screen's
    // corner.
    EXPECT_EQ(StatusItem::anchor(QRect(1800, 0, 24, 24), screen), QRect(1800, 0, 24, 24));
    EXPECT_EQ(StatusItem::anchor(QRect(), screen), QRect(1920 - 17, 0, 17, 17));
    // The screen's own origin counts: its right edge is 100 + 800 = 900, so the square starts at x
    // = 883, y = 30.
    EXPECT_EQ(StatusItem::anchor(QRect(0, 0, 0, 0), QRect(100, 30, 800, 600)), QRect(900 - 17, 30, 17, 17));
}

TEST(StatusItemTemporaryCopy, OnlyAnAppImageMountInTheTemporaryFolder) {
    struct Case {
        std::string executable;
        std::string temporaryFolder;
        bool temporary;
    };
    // To count, the path must be absolute, with a named ".mount_" folder directly in the temporary
    // folder and something below it. A ".." in the path or a mere text prefix such as "/tmpfiles"
    // does not pass.
    const std::vector<Case> cases{
        {"/tmp/.mount_TamoAbc/bin/tamo", "/tmp", true},
        {"/tmp/.mount_TamoAbc/usr/bin/tamo", "/tmp/", true},
        {"/run/user/1000/t/.mount_Tamo12/bin/tamo", "/run/user/1000/t", true},
        // A build or a clone under /tmp lasts as long as its owner wants.
        {"/tmp/h42clone/build/test/src/tamo/app/tamo", "/tmp", false},
        {"/tmp/Tamo/bin/tamo", "/tmp", false},
        {"/tmp/work/.mount_TamoAbc/bin/tamo", "/tmp", false},
        {"/home/ana/Apps/.mount_Tamo12/bin/tamo", "/tmp", false},
        {"/tmp/.mount_/bin/tamo", "/tmp", false},
        {"/tmp/.mount_TamoAbc", "/tmp", false},
        {"/tmp/.mount_TamoAbc/../h42/bin/tamo", "/tmp", false},
        {"/home/ana/.local/opt/Tamo/bin/tamo", "/tmp", false},
        {"/tmpfiles/.mount_TamoAbc/bin/tamo", "/tmp", false},
        {"tmp/.mount_TamoAbc/bin/tamo", "tmp", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusItem::runsFromTemporaryCopy(c.executable, c.temporaryFolder), c.temporary)
            << c.executable << " in " << c.temporaryFolder;
}

TEST(StatusItemTemporaryCopy, TheTemporaryFolderIsTmpOrTmpdir) {
    struct Tmpdir {
        // The old value is saved before the body overwrites it; "had" tells an unset variable from
        // an empty one, which qgetenv returns alike.
        Tmpdir() : saved(qgetenv("TMPDIR")), had(qEnvironmentVariableIsSet("TMPDIR")) { qputenv("TMPDIR", "/var/tmp/ana"); }
        ~Tmpdir() { had ? qputenv("TMPDIR", saved) : qunsetenv("TMPDIR"); }
        QByteArray saved;
        bool had;
    } tmpdir;
    // /tmp counts even though TMPDIR points elsewhere, but /var/tmp, only the parent of TMPDIR
    // here, does not.
    EXPECT_TRUE(StatusItem::runsFromTemporaryCopy("/tmp/.mount_TamoAbc/bin/tamo"));
    EXPECT_TRUE(StatusItem::runsFromTemporaryCopy("/var/tmp/ana/.mount_TamoAbc/bin/tamo"));
    EXPECT_FALSE(StatusItem::runsFromTemporaryCopy("/var/tmp/.mount_TamoAbc/bin/tamo"));
    // This test program lives in a build folder, wherever the clone is.
    EXPECT_FALSE(StatusItem::runsFromTemporaryCopy());
}

TEST(StatusItemWhileTheMenuIsOpen, ToastsAreDroppedAndTheEarsRest) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    tamo::TamoState state;
    tamo::update::testing::ManualLoop loop;
    tamo::shell::StatusMenu menu(state, {}, loop);
    StatusItem item(state, menu);
    tamo::Log::flush();
    // Nothing is placed before the first sprite.
    EXPECT_EQ(tamo::testing::readFile(tamo::Log::file()).find(" no tray"), std::string::npos);
    item.show(StatusItem::resting());
    // The offscreen platform has no tray: the item still works, and says so in the log.
    EXPECT_FALSE(item.hasTray());
    tamo::Log::flush();
    EXPECT_NE(tamo::testing::readFile(tamo::Log::file()).find(" no tray"), std::string::npos);
    int toasts = 0;
    item.pop([&](QRect) { ++toasts; });
    EXPECT_EQ(toasts, 1);

    state.phase = tamo::TamoState::Phase::recording;
    // A level of 0.5 while recording raises the ears and 0.02 lets them rest.
    item.earTick(0.5f);
    EXPECT_EQ(item.shown(), StatusItem::listening());
    item.earTick(0.02f);
    EXPECT_EQ(item.shown(), StatusItem::resting());

    // Emitting the signal opens the menu as far as the item can tell, with no window on screen.
    emit menu.menu()->aboutToShow();
    item.pop([&](QRect) { ++toasts; });
    item.earTick(0.5f);
    EXPECT_EQ(toasts, 1);
    EXPECT_EQ(item.shown(), StatusItem::resting());

    emit menu.menu()->aboutToHide();
    // The close takes effect on the loop's next step, not inside aboutToHide. The count then goes
    // from 1 to 2, so the toast popped meanwhile was dropped and not kept for later.
    loop.advance(std::chrono::milliseconds(0));
    item.pop([&](QRect) { ++toasts; });
    EXPECT_EQ(toasts, 2);
}
