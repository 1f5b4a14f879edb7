/*
 * Checks the shared widgets and drawing helpers, each on its own and without the rest of the
 * application. Layout rules are tested first as plain arithmetic on sizes and then once through
 * real widgets. Tests of looks draw a widget into an image and compare single pixels, mostly with
 * tolerances, while tests of behaviour click buttons and count the callbacks. The appearance is
 * shared by the whole process, so the tests that switch it to dark set it back to light at the
 * end.
 */
#include "tamo/ui/CandyBar.h"
#include "tamo/ui/FlowLayout.h"
#include "tamo/ui/PillButton.h"
#include "tamo/ui/StepRow.h"
#include "tamo/ui/Symbols.h"
#include "tamo/ui/Tag.h"
#include "tamo/ui/Tags.h"
#include "tamo/ui/TamoIcon.h"
#include "tamo/ui/UiTestSupport.h"
#include "tamo/ui/ViewStyle.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <limits>

namespace tamo::ui {
namespace {

using testing::ensureApp;

std::vector<QSizeF> sizes(std::initializer_list<QSizeF> list) { return list; }

// The gap between items is not part of a case: the test passes 6 for each of them. The expected
// rectangles follow the order of the items.
struct FlowCase {
    const char* name;
    std::vector<QSizeF> items;
    qreal maxWidth;
    std::vector<QRectF> expected;
};

TEST(FlowLayoutPlace, WrapsExactlyWhenTheNextItemWouldPassTheWidth) {
    // Two items of 50 with a gap of 6 need exactly 106, so 105 wraps, and the second line starts
    // at 20 + 6 = 26. An item wider than the limit is not shrunk; it gets a line to itself. In the
    // last case 40 + 6 + 40 = 86 fits into 90 and the third item does not, so it starts below the
    // tallest one, at 30 + 6 = 36.
    const std::vector<FlowCase> cases = {
        {"exact fit stays on the line", sizes({{50, 20}, {50, 20}}), 106, {{0, 0, 50, 20}, {56, 0, 50, 20}}},
        {"one short wraps", sizes({{50, 20}, {50, 20}}), 105, {{0, 0, 50, 20}, {0, 26, 50, 20}}},
        {"wide first item stays alone at x 0", sizes({{300, 10}, {20, 10}}), 100, {{0, 0, 300, 10}, {0, 16, 20, 10}}},
        {"wide item after another starts a line", sizes({{20, 10}, {300, 10}, {20, 10}}), 100,
         {{0, 0, 20, 10}, {0, 16, 300, 10}, {0, 32, 20, 10}}},
        {"line height is the tallest item", sizes({{40, 10}, {40, 30}, {40, 12}}), 90,
         {{0, 0, 40, 10}, {46, 0, 40, 30}, {0, 36, 40, 12}}},
    };
    for (const FlowCase& c : cases) {
        EXPECT_EQ(FlowLayout::place(c.items, 6, c.maxWidth), c.expected) << c.name;
    }
}

TEST(FlowLayoutMeasure, UsesTheProposedWidthOrTheWidestLine) {
    EXPECT_EQ(FlowLayout::measure({}, 6, std::nullopt), QSizeF(0, 0));
    // A proposed width is returned as it is, even with nothing to place.
    EXPECT_EQ(FlowLayout::measure({}, 6, 240), QSizeF(240, 0));
    EXPECT_EQ(FlowLayout::measure(sizes({{50, 20}, {50, 20}}), 6, std::nullopt), QSizeF(106, 20));
    // The two items wrap, which makes the height 20 + 6 + 20 = 46. The width stays the proposed
    // 105, although the widest line takes only 50.
    EXPECT_EQ(FlowLayout::measure(sizes({{50, 20}, {50, 20}}), 6, 105), QSizeF(105, 46));
}

TEST(FlowLayoutWidgets, PlacesChildrenByTheSameRulesInsideTheBounds) {
    ensureApp();
    QWidget host;
    auto* flow = new FlowLayout(6, &host);
    std::vector<QWidget*> items;
    for (int i = 0; i < 3; ++i) {
        auto* item = new QWidget(&host);
        // The heights are 20, 25 and 30, so that a line measured by its first item instead of its
        // tallest would show up. The first line is 25 high, and the third item starts at 25 + 6 =
        // 31.
        item->setFixedSize(50, 20 + 5 * i);
        flow->addWidget(item);
        items.push_back(item);
    }
    EXPECT_EQ(flow->heightForWidth(106), 25 + 6 + 30);
    host.resize(106, flow->heightForWidth(106));
    // The host is never shown, so the layout is run by hand.
    flow->activate();
    flow->setGeometry(host.rect());
    EXPECT_EQ(items[0]->geometry(), QRect(0, 0, 50, 20));
    EXPECT_EQ(items[1]->geometry(), QRect(56, 0, 50, 25));
    EXPECT_EQ(items[2]->geometry(), QRect(0, 31, 50, 30));
}

TEST(CandyBar, FillsItsShareWithAnEightPixelMinimumAndClampsBadShares) {
    ensureApp();
    struct Case {
        double share;
        qreal fill;
        const char* value;
    };
    // The bar is 200 wide, so 0.423 fills 84.6 pixels and reads as 42%. The minimum of 8 pixels
    // affects only the drawing: a share of zero still reads as 0%. Not-a-number counts as zero,
    // and infinity as full.
    const Case cases[] = {
        {0, 8, "0%"},
        {0.423, 0.423 * 200, "42%"},
        {0.5, 100, "50%"},
        {1, 200, "100%"},
        {1.7, 200, "100%"},
        {-0.3, 8, "0%"},
        {std::numeric_limits<double>::quiet_NaN(), 8, "0%"},
        {std::numeric_limits<double>::infinity(), 200, "100%"},
    };
    for (const Case& c : cases) {
        CandyBar bar(c.share);
        bar.resize(200, 6);
        EXPECT_DOUBLE_EQ(bar.fillWidth(), c.fill) << c.share;
        EXPECT_EQ(bar.accessibleValue().toStdString(), c.value) << c.share;
        EXPECT_EQ(bar.accessibleName().toStdString(), "Download");
    }
}

TEST(CandyBar, UnknownShareSwingsAThirdWideSegmentWithAnEmptyValue) {
    ensureApp();
    QWidget window;
    auto* bar = new CandyBar(std::nullopt, &window);
    bar->resize(200, 6);
    EXPECT_TRUE(bar->accessibleValue().isEmpty());
    // The moving segment takes 0.28 of the bar: 0.28 * 200 = 56. Its left edge may go no further
    // than 144, which keeps the whole segment inside.
    EXPECT_DOUBLE_EQ(bar->fillWidth(), 56);
    EXPECT_GE(bar->fillLeft(), 0);
    EXPECT_LE(bar->fillLeft(), 200 - 56);
    window.show();
    EXPECT_TRUE(bar->animating());
    // A known share ends the swinging, with the window still shown.
    bar->setShare(0.5);
    EXPECT_FALSE(bar->animating());
}

TEST(CandyBar, GradientFillAndFaintTrackShowInTheImage) {
    ensureApp();
    CandyBar bar(0.5);
    bar.resize(200, 6);
    QImage image = bar.grab().toImage();
    // Half of 200 is filled, so column 10 lies in the fill and column 190 in the bare track; row 3
    // is half-way down the bar.
    QColor fill = image.pixelColor(10, 3);
    QColor track = image.pixelColor(190, 3);
    // The gradient starts violet; the track is a faint grey over white.
    EXPECT_GT(fill.blue(), fill.green() + 40) << fill.name().toStdString();
    EXPECT_NEAR(track.red(), track.blue(), 3);
}

TEST(BrandGradient, RunsVioletPeriwinkleMintFromTopLeftToBottomRight) {
    ensureApp();
    // With 101 pixels a side, pixel 50 is the exact middle, where the middle colour is expected.
    QImage image(101, 101, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), Brand::gradient(QRectF(0, 0, 101, 101)));
    // Painting has to be finished before the pixels are read.
    painter.end();
    EXPECT_TRUE(testing::near(image.pixelColor(0, 0), QColor(176, 123, 255)));
    EXPECT_TRUE(testing::near(image.pixelColor(50, 50), QColor(123, 140, 255)));
    EXPECT_TRUE(testing::near(image.pixelColor(100, 100), QColor(95, 224, 208)));
    // Along the other diagonal the colour stays the middle one.
    EXPECT_TRUE(testing::near(image.pixelColor(100, 0), image.pixelColor(0, 100)));
}

TEST(BrandTitle, UsesThePixelFontWithTrackingOfAnEighthOfTheSize) {
    ensureApp();
    // An ASSERT, because without the font Qt would substitute another family and the checks below
    // would say little.
    ASSERT_TRUE(Brand::titleFontLoaded());
    for (int size : {13, 16, 24}) {
        QFont font = Brand::titleFont(size);
        EXPECT_EQ(QFontInfo(font).family().toStdString(), "Silkscreen");
        EXPECT_EQ(font.pixelSize(), size);
        EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
        // Dividing by 8.0 keeps the fraction: size 13 gives -1.625, and size 16 gives -2. The
        // negative value draws the letters closer together.
        EXPECT_DOUBLE_EQ(font.letterSpacing(), -size / 8.0);
    }
    // The label has no parent to delete it here, so the pointer takes ownership.
    std::unique_ptr<QLabel> label(Brand::title("HI, I'M TAMO", 24));
    EXPECT_EQ(label->text().toStdString(), "HI, I'M TAMO");
}

TEST(StepRow, ShowsItsButtonOnlyWhileNotDone) {
    ensureApp();
    struct Case {
        bool done;
        std::optional<QString> button;
        bool shown;
    };
    // A button needs both an unfinished step and a label. In the other two cases button() returns
    // null, which is why the click below is guarded.
    const Case cases[] = {
        {false, QString("Allow"), true},
        {true, QString("Allow"), false},
        {false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        int pressed = 0;
        // The callback refers to a counter local to this pass, so each case starts from zero.
        StepRow row(c.done, true, "Microphone", "To hear you", c.button, [&] { ++pressed; });
        EXPECT_EQ(row.button() != nullptr, c.shown);
        EXPECT_EQ(row.symbol()->symbol(), c.done ? Symbol::checkmarkCircleFill : Symbol::circle);
        if (row.button()) {
            QTest::mouseClick(row.button(), Qt::LeftButton);
            EXPECT_EQ(pressed, 1);
            EXPECT_TRUE(row.button()->prominent());
        }
    }
}

TEST(Tags, EmptyListTakesNoRoomAndEachCrossRemovesItsWord) {
    ensureApp();
    QStringList removed;
    Tags tags({}, [&](const QString& word) { removed.append(word); });
    EXPECT_EQ(tags.sizeHint(), QSize(0, 0));
    EXPECT_EQ(tags.heightForWidth(300), 0);

    // The repeated word gets no second tag. The first occurrence keeps its place, so index 1 is
    // the second word.
    tags.setWords({"Kubernetes", "Omar", "Kubernetes"});
    ASSERT_EQ(tags.tags().size(), 2);
    Tag* omar = tags.tags()[1];
    EXPECT_EQ(omar->removeButton()->toolTip().toStdString(), "Remove Omar");
    QTest::mouseClick(omar->removeButton(), Qt::LeftButton);
    // The cross reports its word through the callback; the shortened list is then handed back
    // through setWords below.
    EXPECT_EQ(removed, QStringList{"Omar"});

    // The tag of a word still listed is kept, not rebuilt.
    Tag* kept = tags.tags()[0];
    tags.setWords({"Kubernetes"});
    ASSERT_EQ(tags.tags().size(), 1);
    // Compares pointers, not texts: a new tag with the same word would fail.
    EXPECT_EQ(tags.tags()[0], kept);
}

TEST(PillButton, ProminentButtonDrawsInkOnTheGradient) {
    ensureApp();
    int pressed = 0;
    PillButton button("Take Notes", true, [&] { ++pressed; });
    button.resize(button.sizeHint());
    QImage image = button.grab().toImage();
    // Row 2 is close to the top edge, above the label, so the pixel shows the gradient and not the
    // ink.
    QColor left = image.pixelColor(image.width() / 2 - 1, 2);
    EXPECT_GT(left.blue(), 200) << left.name().toStdString();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

// How far the most different pixel of `widget`, drawn on the window colour,
// is from that colour (sum of the three channel differences).
int contrast(QWidget& widget, const QColor& window) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(window);
    // The flags leave out DrawWindowBackground, so the widget does not paint its own background
    // over the colour filled in above.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The sum runs from 0 to 765, three channels of 255 each. Taking the largest value
            // finds the strongest mark, however few pixels it covers.
            most = std::max(most, std::abs(pixel.red() - window.red()) + std::abs(pixel.green() - window.green()) +
                                      std::abs(pixel.blue() - window.blue()));
        }
    }
    return most;
}

// "Done" in the welcome and "Add" in settings while they do nothing: still
// there, plainly fainter than when usable, in both appearances.
TEST(DisabledControls, ButtonsAreVisiblyDimmedInLightAndDark) {
    ensureApp();
    struct Control {
        const char* name;
        // A factory instead of a finished widget, so that each one is built after its appearance
        // has been chosen.
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const std::vector<Control> controls = {
        {"prominent pill", [] { return std::make_unique<PillButton>("Done", true, nullptr); }},
        {"plain pill", [] { return std::make_unique<PillButton>("Done", false, nullptr); }},
        {"push button", [] { return std::make_unique<QPushButton>("Add"); }},
    };
    for (const bool dark : {false, true}) {
        Appearance::use(dark ? Appearance::dark() : Appearance::light());
        // Read after the switch, because current() follows the last call to use().
        const QColor window = Appearance::current().background;
        for (const Control& c : controls) {
            auto widget = c.make();
            widget->setPalette(Appearance::current().palette());
            widget->resize(widget->sizeHint());
            const int enabled = contrast(*widget, window);
            widget->setEnabled(false);
            // Same widget, size and background as before, so only the enabled state can account
            // for the difference.
            const int disabled = contrast(*widget, window);
            EXPECT_GT(disabled, 40) << c.name << (dark ? " dark" : " light");
            // If the enabled control reaches 400, the disabled one has to stay below 300; the
            // check above keeps it from fading away altogether.
            EXPECT_LT(disabled, enabled * 0.75) << c.name << (dark ? " dark" : " light") << " " << enabled;
        }
    }
    Appearance::use(Appearance::light());
}

// Fusion edges a check box with a shade of the window colour, which in dark
// mode is darker than the box itself: the box all but vanishes.
TEST(DisabledControls, AnUncheckedBoxHasAVisibleEdgeInBothAppearances) {
    ensureApp();
    // Declared before the boxes so that it outlives them: setStyle does not take ownership of the
    // style.
    std::unique_ptr<QStyle> style(ViewStyle::make());
    for (const bool dark : {false, true}) {
        Appearance::use(dark ? Appearance::dark() : Appearance::light());
        const QColor window = Appearance::current().background;
        QCheckBox box;
        box.setStyle(style.get());
        box.setPalette(Appearance::current().palette());
        box.resize(box.sizeHint());
        QStyleOptionButton option;
        // Copies the size and state of the box into the option, from which the style works out
        // where the indicator lies.
        option.initFrom(&box);
        const QRect indicator = style->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(window);
        box.render(&image);
        // The box's left edge, half-way down.
        int edge = 0;
        // Looks at the first two columns and keeps the stronger one, so the edge may be drawn in
        // either.
        for (int x = indicator.left(); x <= indicator.left() + 1; ++x) {
            const QColor pixel = image.pixelColor(x, indicator.center().y());
            edge = std::max(edge, std::abs(pixel.red() - window.red()) + std::abs(pixel.green() - window.green()) +
                                      std::abs(pixel.blue() - window.blue()));
        }
        EXPECT_GT(edge, 90) << (dark ? "dark" : "light");
    }
    // Later tests in the same process expect the light appearance.
    Appearance::use(Appearance::light());
}

TEST(TamoIcon, ShowsTheFaceNearestNeighbourOnTheGradient) {
    ensureApp();
    const QImage& face = TamoIcon::face();
    ASSERT_EQ(face.size(), QSize(21, 21));
    EXPECT_EQ(face.pixelColor(3, 1), Brand::ink());
    EXPECT_EQ(face.pixelColor(4, 3), Brand::blush());
    EXPECT_EQ(face.pixelColor(3, 2), Brand::butter());
    EXPECT_EQ(face.pixelColor(0, 0).alpha(), 0);

    TamoIcon icon(84);
    QImage image = icon.grab().toImage();
    int margin = (icon.width() - 84) / 2;
    // The face takes up 0.77 of the icon: 64.68 of 84 pixels, or 3.08 for each of its 21 cells.
    // That leaves 9.66 on each side, added to the margin the widget keeps around the icon.
    qreal cell = 0.77 * 84 / 21;
    qreal faceLeft = margin + (84 - 0.77 * 84) / 2;
    // Centre of the butter cell (9, 9) and of the nose's ink cell (10, 13).
    auto at = [&](int column, int row) {
        // The half added to the index aims at the middle of a cell, away from its borders. Cell 9
        // gives 9.66 + 9.5 * 3.08 = 38.92, so pixel 38 after the margin. The same offset serves
        // both axes because the icon is square.
        return image.pixelColor(static_cast<int>(faceLeft + (column + 0.5) * cell),
                                static_cast<int>(faceLeft + (row + 0.5) * cell));
    };
    EXPECT_TRUE(testing::near(at(9, 9), Brand::butter())) << at(9, 9).name().toStdString();
    EXPECT_TRUE(testing::near(at(10, 13), Brand::ink())) << at(10, 13).name().toStdString();
    // A corner inside the squircle but outside the face: gradient, violet first.
    QColor corner = image.pixelColor(margin + 12, margin + 12);
    // Twelve pixels in is 2.34 past the start of the face, still within its cell (0, 0), which was
    // checked above to be transparent. The point lies a little way along the gradient, hence the
    // wide tolerance of 30.
    EXPECT_TRUE(testing::near(corner, Brand::candy(0), 30)) << corner.name().toStdString();
}

TEST(Symbols, EverySymbolHasAShapeInsideItsSquare) {
    // The list is written out by hand, so a new symbol is covered only once it is added here.
    for (Symbol symbol : {Symbol::checkmark, Symbol::checkmarkCircleFill, Symbol::circle, Symbol::xmark,
                          Symbol::trash, Symbol::docOnDoc, Symbol::waveform, Symbol::chevronDown,
                          Symbol::chevronRight}) {
        QPainterPath path = Symbols::path(symbol, 20);
        EXPECT_FALSE(path.isEmpty());
        // The square of 20 is widened by one unit on each side, so a shape may reach slightly past
        // its edge.
        EXPECT_TRUE(QRectF(-1, -1, 22, 22).contains(path.boundingRect()));
    }
    // The filled tick circle has the tick cut out of it.
    QPainterPath filled = Symbols::path(Symbol::checkmarkCircleFill, 20);
    // The first point lies in the disc above the tick, the second, at (8.8, 13.8), on the tick
    // itself, where the path must have a hole.
    EXPECT_TRUE(filled.contains(QPointF(10, 4)));
    EXPECT_FALSE(filled.contains(QPointF(0.44 * 20, 0.69 * 20)));
    // The chevrons point different ways.
    EXPECT_NE(Symbols::path(Symbol::chevronDown, 20).boundingRect(),
              Symbols::path(Symbol::chevronRight, 20).boundingRect());
}

}  // namespace
}  // namespace tamo::ui
