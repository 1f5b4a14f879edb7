#include "tamo/ui/MenuRow.h"

#include "UiTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tamo::ui {
namespace {

using testing::ensureApp;
using Accessory = MenuRow::Accessory;

qreal textWidth(const QString& text) {
    return std::ceil(QFontMetricsF(MenuRow::menuFont()).horizontalAdvance(text));
}

// Every test starts and ends with nothing measured: the measurement is shared
// by all rows of the process.
class MenuRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        MenuRow::forgetMeasured();
    }
    void TearDown() override { MenuRow::forgetMeasured(); }
};

TEST_F(MenuRowTest, WidthOfAGroupFromItsWidestTitleAndDetail) {
    const qreal open = textWidth("Open Notes");
    const qreal longer = textWidth("Check for Updates…");
    const qreal detail = textWidth("12 min");
    struct Case {
        const char* name;
        QStringList titles;
        QStringList details;
        bool accessory;
        qreal expected;
    };
    const std::vector<Case> cases = {
        {"one title", {"Open Notes"}, {}, false, std::ceil(23 + open + 16)},
        {"with an accessory", {"Open Notes"}, {}, true, std::ceil(23 + open + 36)},
        {"the widest title wins", {"Open Notes", "Check for Updates…"}, {}, false, std::ceil(23 + longer + 16)},
        {"a detail adds its width and 20", {"Open Notes"}, {"12 min"}, false, std::ceil(23 + open + detail + 20 + 16)},
        {"details are not consulted with an accessory", {"Open Notes"}, {"12 min"}, true, std::ceil(23 + open + 36)},
        {"no titles", {}, {}, false, 39},
    };
    for (const Case& c : cases) EXPECT_EQ(MenuRow::widthFor(c.titles, c.details, c.accessory), c.expected) << c.name;
}

TEST_F(MenuRowTest, LaysOutTitleDetailAndAccessoryFromTheRightEdge) {
    struct Case {
        const char* name;
        MenuRow::Content content;
        qreal detailRight;  // 0: no detail
    };
    const std::vector<Case> cases = {
        {"title only", {"Open Notes"}, 0},
        {"detail 16 from the right", {"Meeting", QString("3 min")}, 300 - 16},
        {"detail left of the accessory square", {"Meeting", QString("3 min"), false, true, Accessory::dot}, 300 - 36},
    };
    for (const Case& c : cases) {
        MenuRow row(c.content, 300);
        EXPECT_EQ(row.height(), 22) << c.name;
        const QRectF title = row.titleFrame();
        EXPECT_EQ(title.left(), 21) << c.name;
        EXPECT_NEAR(title.center().y(), 11, 0.5) << c.name;
        if (c.detailRight > 0) {
            ASSERT_TRUE(row.detailFrame()) << c.name;
            EXPECT_EQ(row.detailFrame()->right(), c.detailRight) << c.name;
            EXPECT_EQ(row.detailFrame()->width(), textWidth("3 min")) << c.name;
            EXPECT_EQ(title.right(), row.detailFrame()->left() - 20) << c.name;
        } else {
            EXPECT_FALSE(row.detailFrame()) << c.name;
            EXPECT_EQ(title.right(), 300 - 16) << c.name;
        }
        if (c.content.accessory != Accessory::none) {
            EXPECT_EQ(*row.accessoryFrame(), QRectF(300 - 30, 3, 16, 16)) << c.name;
        } else {
            EXPECT_FALSE(row.accessoryFrame()) << c.name;
        }
    }
    // A title that cannot fit keeps a frame of no width rather than a negative one.
    MenuRow narrow({"Title", QString("A very long detail text")}, 60);
    EXPECT_EQ(narrow.titleFrame().width(), 0);
}

TEST_F(MenuRowTest, HighlightDependsOnBeingEnabledAndChangesTheColours) {
    struct Case {
        const char* name;
        bool enabled;
        bool highlighted;
        bool selection;
        QColor title;
    };
    const Appearance& look = Appearance::current();
    const QColor selected = QApplication::palette().color(QPalette::HighlightedText);
    const std::vector<Case> cases = {
        {"plain", true, false, false, look.primary},
        {"highlighted", true, true, true, selected},
        {"disabled", false, false, false, look.tertiary},
        {"disabled and highlighted", false, true, false, look.tertiary},
    };
    for (const Case& c : cases) {
        MenuRow row({"Settings…", std::nullopt, false, c.enabled}, 200);
        int clicks = 0;
        row.onClick = [&] { ++clicks; };
        row.setHighlighted(c.highlighted);
        EXPECT_EQ(row.selectionVisible(), c.selection) << c.name;
        EXPECT_EQ(row.titleColor(), c.title) << c.name;
        const QImage shot = row.grab().toImage();
        const QColor corner = shot.pixelColor(8, 11);  // inside the selection, left of the title
        EXPECT_EQ(corner == QApplication::palette().color(QPalette::Highlight), c.selection) << c.name;
        // The highlight leaves 5 px free on either side.
        EXPECT_NE(shot.pixelColor(2, 11), QApplication::palette().color(QPalette::Highlight)) << c.name;
        QTest::mouseClick(&row, Qt::LeftButton);
        QTest::mouseClick(&row, Qt::RightButton);
        EXPECT_EQ(clicks, c.enabled ? 2 : 0) << c.name;
        EXPECT_EQ(row.press(), c.enabled) << c.name;
    }
}

TEST_F(MenuRowTest, RestylesOnlyWhenTheContentChanges) {
    QMenu menu;
    auto* row = new MenuRow({"Open Notes"}, 200);
    QWidgetAction* item = MenuRow::makeItem(row, &menu);
    EXPECT_EQ(item->text(), "Open Notes");
    item->setText("stale");
    row->setContent({"Open Notes"});
    EXPECT_EQ(item->text(), "stale");  // equal content: untouched
    row->setContent({"Open Notes", std::nullopt, false, false});
    EXPECT_EQ(item->text(), "Open Notes");  // only `enabled` changed: restyled
    item->setText("stale");
    row->setHighlighted(false);
    EXPECT_EQ(item->text(), "stale");
    row->setHighlighted(true);
    EXPECT_EQ(item->text(), "Open Notes");
}

TEST_F(MenuRowTest, TheMenuItemMirrorsTitleAndCheckedStateAndItsTriggerPresses) {
    QMenu menu;
    auto* row = new MenuRow({"Mute Sounds", std::nullopt, true}, 200);
    int clicks = 0;
    row->onClick = [&] { ++clicks; };
    QWidgetAction* item = MenuRow::makeItem(row, &menu);
    menu.addAction(item);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_TRUE(item->isChecked());
    ASSERT_TRUE(row->checkFrame());
    EXPECT_EQ(row->checkFrame()->right(), row->titleFrame().left());
    item->trigger();  // what the keyboard does
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(item->isChecked());  // the row's content decides, not the toggle
    row->setContent({"Mute Sounds", std::nullopt, false});
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(item->isCheckable());
    EXPECT_FALSE(row->checkFrame());
    row->setContent({"Mute Sounds", std::nullopt, false, false});
    item->trigger();
    EXPECT_EQ(clicks, 1);
}

TEST_F(MenuRowTest, ReturnOnTheRowInAShownMenuRunsItsAction) {
    QMenu menu;
    menu.addAction("Quit");
    auto* row = new MenuRow({"Open Notes"}, MenuRow::widthFor({"Open Notes"}, {}, false));
    int clicks = 0;
    row->onClick = [&] { ++clicks; };
    QWidgetAction* item = MenuRow::makeItem(row, &menu);
    menu.addAction(item);
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 60000));
    EXPECT_TRUE(row->isVisible());
    EXPECT_GE(row->width(), MenuRow::widthFor({"Open Notes"}, {}, false));
    menu.setActiveAction(item);
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
}

TEST_F(MenuRowTest, SpinnerRunsOnlyWhileItIsTheAccessory) {
    MenuRow row({"Downloading", std::nullopt, false, true, Accessory::spinner}, 200);
    EXPECT_TRUE(row.spinnerRunning());
    row.setContent({"Downloading", std::nullopt, false, true, Accessory::done});
    EXPECT_FALSE(row.spinnerRunning());
    row.setContent({"Downloading", std::nullopt, false, true, Accessory::spinner});
    row.setContent({"Downloading"});
    EXPECT_FALSE(row.spinnerRunning());
    EXPECT_FALSE(row.accessoryFrame());
}

TEST_F(MenuRowTest, DotIsTheGlowColourOrTheSelectedTextColourOnTheHighlight) {
    MenuRow row({"Update ready", std::nullopt, false, true, Accessory::dot}, 200);
    const QPointF centre = row.accessoryFrame()->center();
    EXPECT_EQ(row.grab().toImage().pixelColor(centre.toPoint()), QColor(123, 140, 255));
    row.setHighlighted(true);
    EXPECT_EQ(row.grab().toImage().pixelColor(centre.toPoint()),
              QApplication::palette().color(QPalette::HighlightedText));
}

TEST_F(MenuRowTest, AccessibilityReadsTitleAndDetailAndPressesOnlyWhenEnabled) {
    MenuRow row({"Meeting", QString("3 min")}, 200);
    int clicks = 0;
    row.onClick = [&] { ++clicks; };
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::MenuItem);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Meeting, 3 min");
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 1);
    row.setContent({"Meeting", std::nullopt, false, false});
    EXPECT_EQ(accessible->text(QAccessible::Name), "Meeting");
    EXPECT_TRUE(accessible->state().disabled);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 1);
}

// A window holding a standard title (a plain label) above a row, as a menu
// holds its standard items above the custom ones.
struct MenuWindow {
    QWidget window;
    QWidget* standard = new QWidget(&window);
    QLabel* title = new QLabel("Quit", standard);
    MenuRow* row = nullptr;

    explicit MenuWindow(QRect titleFrame) {
        window.resize(200, 44);
        standard->setGeometry(0, 0, 200, 22);
        title->setGeometry(titleFrame);
        row = new MenuRow({"Open Notes"}, 200, &window);
        row->setGeometry(0, 22, 200, 22);
    }
};

TEST_F(MenuRowTest, LinesUpWithAStandardTitleOnceMeasured) {
    MenuWindow menu(QRect(30, 2, 60, 17));
    menu.window.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(MenuRow::measured());
    EXPECT_EQ(MenuRow::measured()->x, 30);
    EXPECT_EQ(MenuRow::measured()->y, 3);
    EXPECT_EQ(menu.row->titleFrame(), QRectF(30, 2, 200 - 16 - 30, 17));
    // Every later group width uses the measured position.
    EXPECT_EQ(MenuRow::widthFor({}, {}, false), 30 + 2 + 16);
}

TEST_F(MenuRowTest, ATitleNotLaidOutYetSchedulesOneRelayout) {
    MenuWindow menu(QRect(30, 2, 60, 0));
    menu.window.show();
    EXPECT_TRUE(menu.row->relayoutPending());
    EXPECT_FALSE(MenuRow::measured());
    EXPECT_EQ(menu.row->titleFrame().left(), 21);
    menu.title->setGeometry(30, 2, 60, 17);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu.row->relayoutPending(); }, 60000));
    EXPECT_EQ(menu.row->titleFrame().left(), 30);
}

TEST_F(MenuRowTest, LabelsInsideRowsAreNotStandardTitles) {
    QWidget window;
    auto* row = new MenuRow({"Open Notes"}, 200, &window);
    auto* inner = new QLabel("inside", row);
    inner->setGeometry(50, 0, 40, 20);
    window.resize(200, 22);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(MenuRow::measured());
    EXPECT_EQ(row->titleFrame().left(), 21);
}

}  // namespace
}  // namespace tamo::ui
