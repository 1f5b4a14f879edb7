/*
 * Checks a menu row that is drawn by hand yet has to pass for one of the menu's own items.
 * Geometry and colours are tested on lone rows, while clicks, triggers and keys are tested through
 * the QWidgetAction that makeItem creates for a row. The last tests photograph real menus and
 * compare where the text starts. The title position is measured from a shown menu and shared by
 * all rows of the process, so the fixture clears it around every test.
 */
#include "tamo/core/TestRuntimeFolder.h"
#include "tamo/ui/MenuRow.h"

#include "UiTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPixmap>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Registered while the program's static objects are built, so it is in place before any test runs.
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. The variable
// exists only to make the registration happen.
[[maybe_unused]] const auto* const uiTestsRuntimeFolder =
    ::testing::AddGlobalTestEnvironment(new tamo::testing::TestRuntimeFolder);

namespace tamo::ui {
namespace {

using testing::ensureApp;
using Accessory = MenuRow::Accessory;

// Rounded up to a whole pixel, as the rows are expected to do, so that frames and widths can be
// compared exactly. It uses the rows' own font, or the numbers would not match.
qreal textWidth(const QString& text) {
    return std::ceil(QFontMetricsF(MenuRow::menuFont()).horizontalAdvance(text));
}

// Every test starts and ends with nothing measured: the measurement is shared
// by all rows of the process.
class MenuRowTest : public ::testing::Test {
protected:
    // The application must exist before fonts and styles can be asked for anything.
    void SetUp() override {
        ensureApp();
        MenuRow::forgetMeasured();
    }
    void TearDown() override { MenuRow::forgetMeasured(); }
};

// The width is title position + 2 + widest title + 16, or + 36 in place of 16 with an accessory. A
// detail adds its width + 20. With the title at 30, a title of 70 and a detail of 40: 30 + 2 + 70
// + 40 + 20 + 16 = 178, or 138 with an accessory and no detail counted.
TEST_F(MenuRowTest, WidthOfAGroupFromItsWidestTitleAndDetail) {
    const qreal open = textWidth("Open Notes");
    const qreal longer = textWidth("Check for Updates…");
    const qreal detail = textWidth("12 min");
    // Where a plain menu of the style starts its titles (Fusion: past its
    // check column, well right of the 21 once guessed).
    const qreal x = MenuRow::titleX();
    EXPECT_GT(x, MenuRow::guessedTitleX);
    struct Case {
        const char* name;
        QStringList titles;
        QStringList details;
        bool accessory;
        qreal expected;
    };
    const std::vector<Case> cases = {
        {"one title", {"Open Notes"}, {}, false, std::ceil(x + 2 + open + 16)},
        {"with an accessory", {"Open Notes"}, {}, true, std::ceil(x + 2 + open + 36)},
        {"the widest title wins", {"Open Notes", "Check for Updates…"}, {}, false, std::ceil(x + 2 + longer + 16)},
        {"a detail adds its width and 20", {"Open Notes"}, {"12 min"}, false,
         std::ceil(x + 2 + open + detail + 20 + 16)},
        {"details are not consulted with an accessory", {"Open Notes"}, {"12 min"}, true, std::ceil(x + 2 + open + 36)},
        {"no titles", {}, {}, false, std::ceil(x + 2 + 16)},
    };
    for (const Case& c : cases) EXPECT_EQ(MenuRow::widthFor(c.titles, c.details, c.accessory), c.expected) << c.name;
}

// Positions are counted from the right edge of a 300 px row. A detail ends at 284, or at 264 when
// the accessory square takes 270 to 286. The title fills what is left, stopping 20 px before the
// detail: a 40 px detail ending at 284 starts at 244, so the title ends at 224.
TEST_F(MenuRowTest, LaysOutTitleDetailAndAccessoryFromTheRightEdge) {
    struct Case {
        const char* name;
        MenuRow::Content content;
        qreal detailRight;  // 0: no detail
    };
    // The values of a content stand in the order title, detail, checked, enabled, accessory; those
    // left out keep their defaults.
    const std::vector<Case> cases = {
        {"title only", {"Open Notes"}, 0},
        {"detail 16 from the right", {"Meeting", QString("3 min")}, 300 - 16},
        {"detail left of the accessory square", {"Meeting", QString("3 min"), false, true, Accessory::dot}, 300 - 36},
    };
    for (const Case& c : cases) {
        MenuRow row(c.content, 300);
        EXPECT_EQ(row.height(), 22) << c.name;
        const QRectF title = row.titleFrame();
        EXPECT_EQ(title.left(), MenuRow::titleX()) << c.name;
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
            // The 16 px square is centred in the 22 px height, with (22 - 16) / 2 = 3 above and
            // below.
            EXPECT_EQ(*row.accessoryFrame(), QRectF(300 - 30, 3, 16, 16)) << c.name;
        } else {
            EXPECT_FALSE(row.accessoryFrame()) << c.name;
        }
    }
    // A title that cannot fit keeps a frame of no width rather than a negative one.
    MenuRow narrow({"Title", QString("A very long detail text")}, 60);
    EXPECT_EQ(narrow.titleFrame().width(), 0);
}

// A highlight is only a request: a disabled row accepts it but shows no selection and keeps its
// dimmed title. The state is checked through the getters and also in the drawn pixels.
TEST_F(MenuRowTest, HighlightDependsOnBeingEnabledAndChangesTheColours) {
    struct Case {
        const char* name;
        bool enabled;
        bool highlighted;
        bool selection;
        QColor title;
    };
    // Expected colours are read from the current appearance and palette rather than written out,
    // so the test holds for any theme.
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
        // Both mouse buttons count as a click, hence 2. This is checked before press() below,
        // which may run the action once more.
        EXPECT_EQ(clicks, c.enabled ? 2 : 0) << c.name;
        EXPECT_EQ(row.press(), c.enabled) << c.name;
    }
}

// The item's text serves as a probe. Restyling writes the title back into it, so the word stale
// survives exactly when no restyling took place. A change of highlight restyles as well, but
// setting the highlight it already has does not.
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

// The menu item is a mirror for the keyboard and for the menu, while the row's content stays the
// one source of the checked state.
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
    // Triggering a checkable action flips its checked state first, so the row has to set it back
    // from its content for the check below to hold.
    item->trigger();  // what the keyboard does
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(item->isChecked());  // the row's content decides, not the toggle
    row->setContent({"Mute Sounds", std::nullopt, false});
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(item->isCheckable());
    EXPECT_FALSE(row->checkFrame());
    row->setContent({"Mute Sounds", std::nullopt, false, false});
    // The content is now disabled, so the trigger must not reach onClick and the count stays at 1.
    item->trigger();
    EXPECT_EQ(clicks, 1);
}

// Takes the whole path of a key press: menu, active item, row, onClick. popup() is used because it
// returns at once, whereas exec() would block the test until the menu closes.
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
    // The menu may stretch the row to the width of its widest item, so the group width is a lower
    // bound here.
    EXPECT_GE(row->width(), MenuRow::widthFor({"Open Notes"}, {}, false));
    // Return acts on the active item, and nothing is active yet after popup().
    menu.setActiveAction(item);
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
}

// The animation has to stop both when another accessory takes the spinner's place and when the
// accessory disappears, otherwise it would keep running unseen.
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

// Reads the pixel at the centre of the accessory square: for a 200 px row the square starts at
// 170, 3, so the centre is 178, 11. Widget and image coordinates agree as long as one unit is one
// pixel.
TEST_F(MenuRowTest, DotIsTheGlowColourOrTheSelectedTextColourOnTheHighlight) {
    MenuRow row({"Update ready", std::nullopt, false, true, Accessory::dot}, 200);
    const QPointF centre = row.accessoryFrame()->center();
    EXPECT_EQ(row.grab().toImage().pixelColor(centre.toPoint()), QColor(123, 140, 255));
    row.setHighlighted(true);
    EXPECT_EQ(row.grab().toImage().pixelColor(centre.toPoint()),
              QApplication::palette().color(QPalette::HighlightedText));
}

// One interface is fetched and used throughout, so its name and state must be read from the row at
// the time of asking. It belongs to Qt's accessibility cache and is not deleted here. Pressing a
// disabled row does nothing.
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

// The leftmost column of `area` holding a pixel plainly unlike the colour at
// the area's right end: where the text in it starts. The edge rows may be
// the menu's frame, and a column unlike it from top to bottom is the frame's
// side, not text.
std::optional<int> inkStart(const QImage& image, const QRect& area) {
    // Two pixels in from the right end at mid height, where no text may stand, because this pixel
    // defines what counts as background.
    const QColor background = image.pixelColor(area.right() - 2, area.center().y());
    // Adds up the differences of the three channels, at most 765. The limit of 180 passes over
    // faint antialiasing: on white, a grey of 200 differs by 165 and is ignored, while black
    // differs by 765.
    const auto unlike = [&](int x, int y) {
        const QColor pixel = image.pixelColor(x, y);
        return std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green()) +
                   std::abs(pixel.blue() - background.blue()) >
               180;
    };
    for (int x = area.left(); x < area.right() - 2; ++x) {
        // A column that differs both near the top and near the bottom is taken for the frame's
        // side. An H passes this check because its strokes do not reach the edges of the row.
        if (unlike(x, area.top() + 1) && unlike(x, area.bottom() - 1)) continue;
        // Leaves out the first and the last pixel row, which may be the frame's. QRect::bottom()
        // is the last row itself, so the comparison is strict.
        for (int y = area.top() + 1; y < area.bottom(); ++y) {
            if (unlike(x, y)) return x;
        }
    }
    return std::nullopt;
}

// A real menu as the tray shows it: plain actions the menu draws itself
// around a row, every title starting with "H" so the letters' own margins
// are the same. The grab must show the row's title where the menu's are.
TEST_F(MenuRowTest, TitlesStartWhereTheMenusOwnItemsStartTheirs) {
    struct Case {
        const char* name;
        bool icon;
        bool checkable;
    };
    const std::vector<Case> cases = {
        {"plain actions", false, false},
        {"an action with a large icon widens the column", true, false},
        {"a checkable action", false, true},
    };
    for (const Case& c : cases) {
        // The measurement outlives a menu, so without this the column width of the previous case
        // would be used in the next.
        MenuRow::forgetMeasured();
        QMenu menu;
        // This item never gets an icon or a check mark, so its title marks the column in every
        // case, even when the item after the row widens it.
        QAction* before = menu.addAction(QStringLiteral("Help"));
        auto* row = new MenuRow({"Hello"}, 220);
        QWidgetAction* item = MenuRow::makeItem(row, &menu);
        menu.addAction(item);
        QAction* after = menu.addAction(QStringLiteral("Hide Tamo"));
        if (c.icon) {
            QPixmap picture(40, 40);
            picture.fill(Qt::darkGreen);
            after->setIcon(QIcon(picture));
            // Some platforms and styles leave icons out of menus. Forcing it makes sure the 40 px
            // picture really widens the column.
            after->setIconVisibleInMenu(true);
        }
        if (c.checkable) {
            after->setCheckable(true);
            after->setChecked(true);
        }
        menu.popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu)) << c.name;
        // Lets pending layout and paint work finish, so that the picture shows the row after it
        // has taken up the measured position.
        QCoreApplication::processEvents();
        const QImage shot = menu.grab().toImage();
        const auto plain = inkStart(shot, menu.actionGeometry(before));
        const auto custom = inkStart(shot, menu.actionGeometry(item));
        ASSERT_TRUE(plain && custom) << c.name;
        // Guards the search itself: ink right at the left edge would be the frame or a highlight
        // rather than a title.
        EXPECT_GT(*plain, menu.actionGeometry(before).left() + 10) << c.name;
        // One pixel of tolerance, since antialiasing can move the first clearly coloured column.
        EXPECT_NEAR(*custom, *plain, 1) << c.name;
        ASSERT_TRUE(MenuRow::measured()) << c.name;
        EXPECT_EQ(row->titleFrame().left(), MenuRow::measured()->x) << c.name;
        // Group widths must follow the measured position too: with x at 30, no titles give 30 + 2
        // + 16 = 48.
        EXPECT_EQ(MenuRow::widthFor({}, {}, false), std::ceil(MenuRow::measured()->x + 2 + 16)) << c.name;
        menu.hide();
    }
}

// Before any menu is shown, rows and group widths start from where a plain
// menu of the application's style puts its titles, not from a guess.
TEST_F(MenuRowTest, BeforeAnyMenuTheStylesOwnPositionIsUsed) {
    // This menu holds no MenuRow, so showing it leaves nothing measured, as the last check
    // confirms. It only supplies the position to compare with.
    QMenu menu;
    QAction* plain = menu.addAction(QStringLiteral("Help"));
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage shot = menu.grab().toImage();
    const QRect frame = menu.actionGeometry(plain);
    const auto ink = inkStart(shot, frame);
    ASSERT_TRUE(ink);
    MenuRow row({"Hello"}, 200);
    // The plain row's "H" starts at the title's left edge plus the letter's
    // own margin, which the menu's "H" has too.
    QImage alone(200, MenuRow::rowHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it needs an even background before the row is drawn
    // on it and searched.
    alone.fill(Qt::white);
    row.render(&alone);
    const auto rowInk = inkStart(alone, alone.rect());
    ASSERT_TRUE(rowInk);
    // The menu's ink is counted from the menu's edge and the row's from its own, so the item's
    // left edge is taken off: ink at 36 in an item that starts at 4 should match 32 in the row.
    EXPECT_NEAR(*rowInk, *ink - frame.left(), 1);
    EXPECT_FALSE(MenuRow::measured());
    menu.hide();
}

}  // namespace
}  // namespace tamo::ui
