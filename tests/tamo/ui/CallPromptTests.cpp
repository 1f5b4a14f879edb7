/*
 * Drives the call prompt with a fake scheduler and fake screens, so that its place, its
 * thirty-second timer and its answers can be checked without waiting or depending on a real
 * desktop. Most tests show the prompt, advance the scheduler or click a button, and then look at
 * the panel, at hidePending and at the recorded answers. An answer comes from a button alone;
 * running out of time or calling hide records none. The last test leaves the panel out and checks
 * the pixels drawn by the view itself.
 */
#include "tamo/ui/CallPrompt.h"
#include "tamo/ui/Compositor.h"

#include "PanelTestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace tamo::ui {
namespace {

using testing::ensureApp;
using testing::panels::FakeScheduler;
using testing::panels::FakeScreens;

// The order of the members matters. The application has to exist before the prompt is built, hence
// the comma expression in the first member, and the scheduler and screens come before the prompt
// that receives them, so they also outlive it. The callback captures this, so a fixture must stay
// where it was built.
struct PromptFixture {
    bool app = (ensureApp(), true);
    FakeScheduler scheduler;
    FakeScreens screens = testing::panels::oneScreen();
    CallPrompt prompt{scheduler, screens};
    std::vector<bool> answers;

    PromptFixture() {
        prompt.onAnswer = [this](bool take) { answers.push_back(take); };
    }
};

const QRectF trayIcon(380, 0, 24, 24);

TEST(CallPromptShow, NamesTheApplicationInUpperCaseUnderTheTopOfTheFreeArea) {
    PromptFixture f;
    f.prompt.show("MeetUp", trayIcon);
    ASSERT_NE(f.prompt.view(), nullptr);
    EXPECT_EQ(f.prompt.view()->headline()->text(), "A CALL ON MEETUP?");
    EXPECT_TRUE(f.prompt.panel()->isVisible());
    const QRect frame = f.prompt.panel()->geometry();
    EXPECT_EQ(frame.height(), 76);
    EXPECT_EQ(frame.top(), 24 + 8);
    // Panel geometry is in whole pixels, so an odd width puts the middle half a pixel off; the
    // tolerance absorbs that.
    EXPECT_NEAR(frame.left() + frame.width() / 2.0, trayIcon.center().x(), 1.0);
    EXPECT_TRUE(f.prompt.hidePending());
    EXPECT_TRUE(f.answers.empty());
}

// Without a compositor the room for the shadow would be drawn black: the
// panel is shaped to the rounded capsule alone.
TEST(CallPromptShow, WithoutACompositorThePanelIsTheCapsuleAlone) {
    // The override is global. Resetting it in a destructor also covers the early return of a
    // failed ASSERT, so later tests do not inherit it.
    struct Restore {
        ~Restore() { Compositor::setOverride(std::nullopt); }
    } restore;
    Compositor::setOverride(false);
    PromptFixture f;
    f.prompt.show("Zoom", trayIcon);
    const QRegion shape = f.prompt.panel()->mask();
    ASSERT_FALSE(shape.isEmpty());
    const QRect capsule = f.prompt.view()->capsuleRect();
    // The three checks together describe a rounded shape: it stays within the capsule and covers
    // its centre, but leaves out the square corner.
    EXPECT_TRUE(capsule.contains(shape.boundingRect()));
    EXPECT_TRUE(shape.contains(capsule.center()));
    EXPECT_FALSE(shape.contains(capsule.topLeft()));
    EXPECT_FALSE(shape.contains(QPoint(2, 2)));

    Compositor::setOverride(true);
    // Showing again has to drop the earlier shape; an empty mask means that the panel is not
    // clipped.
    f.prompt.show("Zoom", trayIcon);
    EXPECT_TRUE(f.prompt.panel()->mask().isEmpty());
}

TEST(CallPromptShow, StaysEightPixelsInsideTheFreeAreaOfTheRightScreen) {
    ensureApp();
    struct Case {
        const char* name;
        std::vector<ScreenArea> screens;
        // The expected left edge is a function because the width of the panel is known only after
        // it is shown. For a width of 200, the far right case expects 800 - 200 - 8 = 592.
        QRectF icon;
        // Expected left edge as a function of the panel width, and top edge.
        std::function<int(int)> left;
        int top;
    };
    // The first rectangle is the whole screen, the second the area left free. Eight pixels inside
    // the free area gives a top of 24 + 8 = 32 here and 30 + 8 = 38 on the second screen.
    const ScreenArea main{QRectF(0, 0, 800, 600), QRectF(0, 24, 800, 576), 1};
    const ScreenArea second{QRectF(800, 0, 1000, 700), QRectF(860, 30, 940, 670), 1};
    const ScreenArea bare{QRectF(0, 0, 800, 600), QRectF(0, 0, 800, 600), 1};
    const std::vector<Case> cases = {
        {"far left", {main}, QRectF(0, 0, 10, 24), [](int) { return 8; }, 32},
        {"far right", {main}, QRectF(790, 0, 10, 24), [](int w) { return 800 - w - 8; }, 32},
        {"icon on the second screen uses its free area", {main, second}, QRectF(870, 0, 10, 24),
         [](int) { return 860 + 8; }, 38},
        {"icon on no screen falls back to the main one", {main, second}, QRectF(5000, 5000, 10, 24),
         [](int w) { return 800 - w - 8; }, 32},
        {"no screen at all places from the origin", {}, QRectF(380, 0, 24, 24), [](int w) { return -w - 8; }, 8},
        {"a position that is not a number counts as the origin", {main}, QRectF(qQNaN(), 0, 24, 24),
         [](int) { return 8; }, 32},
        // A bare tray, or none (the free area's corner stands in for the
        // icon): the prompt goes under the icon, never over it.
        {"icon inside the free area goes over nothing", {bare}, QRectF(700, 0, 24, 24),
         [](int w) { return 800 - w - 8; }, 24 + 8},
        {"the corner standing in for the icon", {main}, QRectF(784, 24, 16, 16), [](int w) { return 800 - w - 8; },
         40 + 8},
        {"an icon at the bottom leaves the prompt at the top", {bare}, QRectF(700, 576, 24, 24),
         [](int w) { return 800 - w - 8; }, 8},
    };
    for (const Case& c : cases) {
        FakeScheduler scheduler;
        FakeScreens screens(c.screens);
        CallPrompt prompt(scheduler, screens);
        prompt.show("Zoom", c.icon);
        const QRect frame = prompt.panel()->geometry();
        EXPECT_EQ(frame.left(), c.left(frame.width())) << c.name;
        EXPECT_EQ(frame.top(), c.top) << c.name;
        // The case without a finite position has no real rectangle to overlap, so it is left out.
        if (std::isfinite(c.icon.x())) { EXPECT_FALSE(QRectF(frame).intersects(c.icon)) << c.name; }
    }
}

TEST(CallPromptAnswer, TakeNotesHidesThenAnswersOnceAndTheTimerNoLongerActs) {
    PromptFixture f;
    f.prompt.show("Zoom", trayIcon);
    f.scheduler.advance(29);
    ASSERT_TRUE(f.prompt.panel()->isVisible());
    bool hiddenWhenAnswered = false;
    // Replaces the fixture's callback to record whether the panel was already hidden at the moment
    // of the answer, which cannot be told after the click returns.
    f.prompt.onAnswer = [&](bool take) {
        hiddenWhenAnswered = !f.prompt.panel()->isVisible();
        f.answers.push_back(take);
    };
    QTest::mouseClick(f.prompt.view()->takeNotes(), Qt::LeftButton);
    EXPECT_EQ(f.answers, std::vector<bool>{true});
    EXPECT_TRUE(hiddenWhenAnswered);
    EXPECT_FALSE(f.prompt.hidePending());
    // Shown again at 29.5 s: the first show's timer at 30 s must not hide it.
    f.scheduler.advance(0.5);
    f.prompt.show("Zoom", trayIcon);
    // The clock is now at 30.5 s, past the first deadline, while the second show runs until 59.5
    // s.
    f.scheduler.advance(1);
    EXPECT_TRUE(f.prompt.panel()->isVisible());
    EXPECT_EQ(f.answers.size(), 1u);
}

TEST(CallPromptAnswer, NotNowAnswersFalse) {
    PromptFixture f;
    f.prompt.show("Zoom", trayIcon);
    QTest::mouseClick(f.prompt.view()->notNow(), Qt::LeftButton);
    EXPECT_EQ(f.answers, std::vector<bool>{false});
    EXPECT_FALSE(f.prompt.panel()->isVisible());
}

TEST(CallPromptTimer, HidesAfterThirtySecondsWithoutAnswering) {
    PromptFixture f;
    f.prompt.show("Zoom", trayIcon);
    f.scheduler.advance(29.9);
    EXPECT_TRUE(f.prompt.panel()->isVisible());
    f.scheduler.advance(0.1);
    EXPECT_FALSE(f.prompt.panel()->isVisible());
    EXPECT_FALSE(f.prompt.hidePending());
    // Running out of time is not a refusal: "Not Now" would have recorded false.
    EXPECT_TRUE(f.answers.empty());
}

TEST(CallPromptTimer, ASecondShowReplacesTheNameAndRestartsTheThirtySeconds) {
    PromptFixture f;
    f.prompt.show("Zoom", trayIcon);
    f.scheduler.advance(20);
    f.prompt.show("Teams", trayIcon);
    EXPECT_EQ(f.prompt.view()->headline()->text(), "A CALL ON TEAMS?");
    // This step passes 30 s, when the first show would have ended.
    f.scheduler.advance(29.9);  // 49.9 s
    EXPECT_TRUE(f.prompt.panel()->isVisible());
    f.scheduler.advance(0.1);  // 50 s
    EXPECT_FALSE(f.prompt.panel()->isVisible());
    EXPECT_TRUE(f.answers.empty());
}

TEST(CallPromptTimer, HideDropsTheTimerAndIsHarmlessWhenHidden) {
    PromptFixture f;
    // Hiding comes first here on purpose, before anything was ever shown.
    f.prompt.hide();
    f.prompt.show("Zoom", trayIcon);
    f.prompt.hide();
    EXPECT_FALSE(f.prompt.panel()->isVisible());
    EXPECT_FALSE(f.prompt.hidePending());
    f.scheduler.advance(31);
    EXPECT_TRUE(f.answers.empty());
}

// Built without the fixture, because the scheduler has to outlive the prompt. The entry stays
// queued after the prompt is gone, so its callback still runs and must not touch the destroyed
// object.
TEST(CallPromptTimer, APromptDestroyedBeforeItsTimerLeavesTheTimerHarmless) {
    ensureApp();
    FakeScheduler scheduler;
    FakeScreens screens = testing::panels::oneScreen();
    {
        CallPrompt prompt(scheduler, screens);
        prompt.show("Zoom", trayIcon);
    }
    EXPECT_EQ(scheduler.pending(), 1u);
    scheduler.advance(31);
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(CallPromptView, DrawsTheDarkCapsuleCentredInALargerShot) {
    ensureApp();
    CallPromptView view("Zoom", [](bool) {});
    EXPECT_EQ(view.sizeHint().height(), 76);
    view.resize(420, 80);
    // Lets the events left by the resize run, so that the capsule has its final place before it is
    // measured.
    QCoreApplication::processEvents();
    const QImage shot = view.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(420, 80));
    const QRect capsule = view.capsule()->geometry();
    EXPECT_EQ(capsule.height(), 56);
    // QRect::center rounds down, because the right edge is left + width - 1. A capsule 300 wide
    // spans 60 to 359, and its centre is 209 rather than 210.
    EXPECT_EQ(capsule.center().x(), 420 / 2 - (capsule.width() % 2 == 0 ? 1 : 0));
    EXPECT_EQ(shot.pixelColor(0, 0).alpha(), 0);
    // The panel's own shadow just outside the capsule, fading outwards.
    const QColor near = shot.pixelColor(capsule.center().x(), capsule.top() - 2);
    const QColor far = shot.pixelColor(capsule.center().x(), capsule.top() - 9);
    EXPECT_GT(near.alpha(), far.alpha());
    EXPECT_GT(near.alpha(), 20);
    EXPECT_LT(near.red(), 10);
    // Between the sprite's left edge and the capsule's rounded end: the flat fill.
    EXPECT_TRUE(testing::near(shot.pixelColor(capsule.left() + 12, capsule.center().y()), QColor(20, 20, 20), 2));
    // The sprite's full fifth row, 4 image pixels per cell shown at 2 px per cell.
    const QPoint sprite(capsule.left() + 16, capsule.top() + (56 - 22) / 2);
    EXPECT_EQ(shot.pixelColor(sprite + QPoint(1, 9)), QColor(176, 123, 255));
    // "Take Notes" sits on the gradient, "Not Now" on the capsule.
    const QRect take = view.takeNotes()->geometry().translated(capsule.topLeft());
    const QColor pill = shot.pixelColor(take.left() + 3, take.center().y());
    EXPECT_GT(pill.blue(), 200);
    EXPECT_LT(view.notNow()->geometry().right(), view.takeNotes()->geometry().left());
}

}  // namespace
}  // namespace tamo::ui
