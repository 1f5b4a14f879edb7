/*
 * Checks how a rectangle or a point is matched to a screen. The rules are tested on a FakeScreens
 * list with known frames; the real system list is then compared with what Qt reports. The first
 * screen in a list counts as the main one, so the order matters in both.
 */
#include "tamo/ui/Screens.h"

#include "PanelTestSupport.h"
#include "UiTestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace tamo::ui {
namespace {

using testing::panels::FakeScreens;

TEST(Screens, PicksTheFirstScreenThatHoldsOrOverlaps) {
    // Two screens side by side, meeting at x = 800. Their scales, 1 and 2, serve to tell them
    // apart in the results.
    const FakeScreens screens({{QRectF(0, 0, 800, 600), QRectF(0, 24, 800, 576), 1},
                               {QRectF(800, 0, 1000, 700), QRectF(800, 0, 1000, 700), 2}});
    struct Case {
        const char* name;
        QRectF rect;
        std::optional<qreal> intersecting;  // the scale of the screen found
        std::optional<qreal> containingBottomLeft;
    };
    // The first point tested is (10, 23.5), inside the bar, so the whole frame counts and not just
    // the available part. At x = 800 a point belongs to the second screen, and a rectangle with
    // area that merely touches the first does not overlap it.
    const std::vector<Case> cases = {
        {"inside the first", QRectF(10, 0, 24, 24), 1, 1},
        {"across both: the first wins", QRectF(790, 0, 24, 24), 1, 1},
        {"bottom-left corner on the second", QRectF(800, 0, 24, 24), 2, 2},
        {"below every screen", QRectF(10, 800, 24, 24), std::nullopt, std::nullopt},
        {"a rectangle without area on an edge still overlaps", QRectF(800, 10, 0, 0), 1, 2},
    };
    for (const Case& c : cases) {
        const auto found = screens.firstIntersecting(c.rect);
        EXPECT_EQ(found ? std::optional(found->scale) : std::nullopt, c.intersecting) << c.name;
        // Half a pixel above the bottom edge, to stay inside the rectangle's last row.
        const auto holding = screens.firstContaining(QPointF(c.rect.left(), c.rect.bottom() - 0.5));
        EXPECT_EQ(holding ? std::optional(holding->scale) : std::nullopt, c.containingBottomLeft) << c.name;
    }
    EXPECT_FALSE(FakeScreens({}).mainScreen());
    EXPECT_EQ(screens.mainScreen()->frame, QRectF(0, 0, 800, 600));
}

TEST(Screens, TheSystemListHoldsThePlatformsScreensMainFirst) {
    testing::ensureApp();
    const auto screens = Screens::system().list();
    const QList<QScreen*> platform = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), static_cast<std::size_t>(platform.size()));
    // front() below needs at least one screen.
    ASSERT_FALSE(screens.empty());
    const QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(screens.front().frame, QRectF(primary->geometry()));
    EXPECT_EQ(screens.front().available, QRectF(primary->availableGeometry()));
    EXPECT_EQ(screens.front().scale, primary->devicePixelRatio());
    EXPECT_EQ(Screens::system().mainScreen()->frame, QRectF(primary->geometry()));
    // A point on the main screen finds it; one far outside every screen none.
    EXPECT_EQ(Screens::system().firstContaining(QRectF(primary->geometry()).center())->frame, screens.front().frame);
    EXPECT_FALSE(Screens::system().firstContaining(QPointF(-1e6, -1e6)));
}

// One bad component empties the whole rectangle; the finite ones are not kept.
TEST(Screens, RectanglesThatAreNotNumbersBecomeEmpty) {
    EXPECT_EQ(finiteOrEmpty(QRectF(1, 2, 3, 4)), QRectF(1, 2, 3, 4));
    EXPECT_EQ(finiteOrEmpty(QRectF(qQNaN(), 2, 3, 4)), QRectF());
    EXPECT_EQ(finiteOrEmpty(QRectF(1, 2, qInf(), 4)), QRectF());
}

}  // namespace
}  // namespace tamo::ui
