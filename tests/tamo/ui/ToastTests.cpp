/*
 * Drives a Toast with a fake scheduler and fake screens and checks its placement, drawn pixels,
 * letters and timeline. ToastFixture ties these together: show() builds a layer tree, and the
 * tests either read frames and animations from that tree or render the host into an image and look
 * at its pixels. The root layer holds the capsule, with a glow before it when the style has one,
 * and the capsule holds sprite, letters and caption. Tests move time with scheduler.advance(), so
 * the usual order is show, advance, inspect. The compositor override lives outside the fixture and
 * has to be put back by the test that sets it.
 */
#include "tamo/ui/Toast.h"
#include "tamo/ui/Compositor.h"

#include "PanelTestSupport.h"
#include "UiTestSupport.h"

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace tamo::ui {
namespace {

using testing::ensureApp;
using testing::panels::FakeScheduler;
using testing::panels::FakeScreens;

// A 24 px square with its centre at x = 392 and its bottom at y = 24. The panel's top is therefore
// expected at 4 and the capsule's at 30.
const QRectF toastTrayIcon(380, 0, 24, 24);
const QColor capsuleGray(20, 20, 20);
const QColor violet(176, 123, 255);

// The order of the members matters, since C++ initialises them in the order of declaration: the
// scheduler and screens must exist before the toast that is given them. The motion callback
// captures this, so a fixture has to stay where it was built and must not be copied or moved.
struct ToastFixture {
    // The comma expression runs ensureApp() and stores true. Being the first member, it creates
    // the application before the toast builds its widgets.
    bool app = (ensureApp(), true);
    FakeScheduler scheduler;
    FakeScreens screens;
    bool reduceMotion = false;
    Toast toast;

    // Without `fonts`, the application's own title font (made once the
    // application object exists).
    explicit ToastFixture(FakeScreens list = testing::panels::oneScreen(), const TitleFont* fonts = nullptr)
        : screens(std::move(list)),
          toast(scheduler, screens, fonts ? *fonts : TitleFont::standard(), [this] { return reduceMotion; }) {}

    // Needs a show() first, because front() on an empty list is undefined. Fetch it again after
    // another show(), which replaces the tree.
    const ToastLayer& root() const { return toast.layers().front(); }
    // The capsule is the last sublayer whether or not a glow comes before it, so back() works for
    // both.
    const ToastLayer& capsule() const { return root().sublayers.back(); }
    // Looks at the direct children of the capsule, in their stored order, which is why the tests
    // can index letters from the left. The pointers lead into the toast's own tree and must not be
    // kept across another show().
    std::vector<const ToastLayer*> ofKind(ToastLayer::Kind kind) const {
        std::vector<const ToastLayer*> found;
        for (const ToastLayer& layer : capsule().sublayers) {
            if (layer.kind == kind) found.push_back(&layer);
        }
        return found;
    }
    // The host as drawn at the scheduler's present time.
    QImage shot(qreal scale = 1) const {
        QImage image(QSize(toast.host()->width(), toast.host()->height()) * scale, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, painting stays in logical coordinates while pixelColor() takes
        // device pixels: at scale 2 the logical point (10, 5) is found at pixel (20, 10).
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps the host's background out of the image,
        // so untouched pixels keep the transparent fill.
        toast.host()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    // A point of the capsule in host coordinates (once the entrance settled).
    QPoint inCapsule(qreal x, qreal y) const {
        // Uses the frame from the layer without its animated transform. The result is in logical
        // points, so it fits a shot at scale 1.
        return (root().frame.topLeft() + QPointF(x, y)).toPoint();
    }
};

// Compares alpha with exactly 0, so a single faint pixel left from a fade makes it false.
bool transparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() != 0) return false;
        }
    }
    return true;
}

TEST(ToastGeometry, PanelHangsUnderTheIconClampedToTheScreenWithItsMargin) {
    ensureApp();
    struct Case {
        const char* name;
        std::vector<ScreenArea> screens;
        QRectF icon;
        // A function, because the panel's width depends on measured text and is known only after
        // show(). The 18 px allowed past the screen edge belong to the 26 px clear margin, which
        // leaves the capsule itself 8 px inside the screen.
        std::function<int(int)> left;  // from the panel width
    };
    const ScreenArea main{QRectF(0, 0, 800, 600), QRectF(0, 24, 800, 576), 1};
    const std::vector<Case> cases = {
        {"centred under the icon", {main}, toastTrayIcon, [](int w) { return int(std::round(392 - w / 2.0)); }},
        {"near the right edge the margin may leave the screen", {main}, QRectF(790, 0, 10, 24),
         [](int w) { return 800 - w + 18; }},
        {"near the left edge", {main}, QRectF(0, 0, 10, 24), [](int) { return -18; }},
        {"no screen under the icon: no clamp", {main}, QRectF(5000, 0, 10, 24),
         [](int w) { return int(std::round(5005 - w / 2.0)); }},
        {"a position that is not a number counts as the origin", {main}, QRectF(0, 0, qInf(), 0),
         [](int) { return -18; }},
    };
    for (const Case& c : cases) {
        ToastFixture f{FakeScreens(c.screens)};
        f.toast.show(Toast::note("REPORT COPIED", "No words from your calls are in it"), c.icon);
        const QRect panel = f.toast.panel()->geometry();
        EXPECT_EQ(panel.left(), c.left(panel.width())) << c.name;
        const QRectF icon = finiteOrEmpty(c.icon);
        EXPECT_EQ(panel.top(), icon.bottom() - 20) << c.name;
        // The capsule's 52 px plus 26 px of margin above and below.
        EXPECT_EQ(panel.height(), 104) << c.name;
        // The capsule's top edge 6 px under the icon, 26 px of margin around it.
        EXPECT_EQ(panel.top() + f.root().frame.top(), icon.bottom() + 6) << c.name;
        EXPECT_EQ(panel.width(), f.root().frame.width() + 52) << c.name;
        EXPECT_EQ(f.root().frame.height(), 52) << c.name;
    }
}

// The panel's clear margin reaches over the icon; without a compositor that
// margin is opaque, so the panel leaves the icon's square out of its shape.
TEST(ToastGeometry, ThePanelNeverCoversTheIconItHangsFrom) {
    ensureApp();
    const ScreenArea main{QRectF(0, 0, 800, 600), QRectF(0, 24, 800, 576), 1};
    // The second and third icons sit near the right edge, where the clamp moves the panel
    // sideways. The cut-out has to follow the icon there and not the middle of the panel.
    const std::vector<QRectF> icons{toastTrayIcon, QRectF(790, 0, 10, 24), QRectF(784, 24, 16, 16)};
    for (const QRectF& icon : icons) {
        ToastFixture f{FakeScreens({main})};
        f.toast.show(Toast::note("REPORT COPIED", "No words from your calls are in it"), icon);
        const QRect panel = f.toast.panel()->geometry();
        // Without an overlap the check on the shape would pass with no cut-out at all.
        ASSERT_TRUE(QRectF(panel).intersects(icon)) << "the margin no longer reaches the icon";
        // The mask is in the panel's own coordinates and the icon in screen coordinates, so the
        // mask is moved to the panel's position before they are compared.
        const QRegion shape = f.toast.panel()->mask().translated(panel.topLeft());
        ASSERT_FALSE(shape.isEmpty());
        EXPECT_FALSE(shape.intersects(icon.toAlignedRect())) << icon.x();
        // The capsule itself stays whole.
        const QRect capsule = f.root().frame.translated(panel.topLeft()).toAlignedRect();
        // The capsule starts 6 px below the icon, so cutting out the icon must take nothing from
        // it.
        EXPECT_EQ(shape.intersected(capsule), QRegion(capsule)) << icon.x();
    }
    // Under a point rather than an icon the panel keeps its full shape (also
    // after a toast that needed the cut-out).
    ToastFixture point{FakeScreens({main})};
    point.toast.show(Toast::note("REPORT COPIED", "No words from your calls are in it"), toastTrayIcon);
    // Shown on the same toast on purpose: the mask left by the first show has to be cleared. An
    // empty mask means that the widget is not shaped.
    point.toast.show(Toast::note("REPORT COPIED", "No words from your calls are in it"), QRectF(380, 24, 0, 0));
    EXPECT_TRUE(point.toast.panel()->mask().isEmpty());
}

// Without a compositor the clear margin would be drawn black: the panel is
// shaped to its rounded body alone, the icon's square still left out.
TEST(ToastGeometry, WithoutACompositorThePanelIsItsBodyAlone) {
    ensureApp();
    // The override outlasts the test body, so a destructor resets it. That also covers the early
    // return of a failed ASSERT, after which later tests would otherwise run without a compositor.
    struct Restore {
        ~Restore() { Compositor::setOverride(std::nullopt); }
    } restore;
    Compositor::setOverride(false);
    const ScreenArea main{QRectF(0, 0, 800, 600), QRectF(0, 24, 800, 576), 1};
    for (const QRectF& icon : {QRectF(380, 24, 0, 0), toastTrayIcon}) {
        ToastFixture f{FakeScreens({main})};
        f.toast.show(Toast::note("REPORT COPIED", "No words from your calls are in it"), icon);
        // Both the mask and the root frame are relative to the panel here, so no translation is
        // needed.
        const QRegion shape = f.toast.panel()->mask();
        ASSERT_FALSE(shape.isEmpty()) << icon.y();
        const QRect capsule = f.root().frame.toAlignedRect();
        EXPECT_TRUE(capsule.contains(shape.boundingRect())) << icon.y();
        // Leaves room for losing a pixel to rounding, while a shape clearly narrower than the
        // capsule fails.
        EXPECT_GT(shape.boundingRect().width(), capsule.width() - 2) << icon.y();
        EXPECT_TRUE(shape.contains(capsule.center())) << icon.y();
        EXPECT_FALSE(shape.contains(capsule.topLeft())) << "the corners are round";
        EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    }
    // The opposite setting, with a point in place of an icon: neither reason for a shape applies,
    // so no mask may remain.
    Compositor::setOverride(true);
    ToastFixture composited{FakeScreens({main})};
    composited.toast.show(Toast::note("REPORT COPIED", "caption"), QRectF(380, 24, 0, 0));
    EXPECT_TRUE(composited.toast.panel()->mask().isEmpty());
}

TEST(ToastGeometry, CapsuleWidthComesFromTheWiderOfTitleAndCaption) {
    struct Case {
        const char* name;
        QString title;
        QString caption;
        qreal captionWidth;  // 0: measured
    };
    const std::vector<Case> cases = {
        {"long caption", "HI", "No words from your calls are in it", 0},
        {"empty caption is one pixel wide", "REPORT COPIED", "", 1},
    };
    for (const Case& c : cases) {
        ToastFixture f;
        f.toast.show(Toast::note(c.title, c.caption), toastTrayIcon);
        const auto captions = f.ofKind(ToastLayer::Kind::caption);
        ASSERT_EQ(captions.size(), 1u) << c.name;
        const qreal captionWidth = captions.front()->frame.width();
        if (c.captionWidth > 0) { EXPECT_EQ(captionWidth, c.captionWidth) << c.name; }
        const auto letters = f.ofKind(ToastLayer::Kind::letter);
        const qreal titleRight = letters.back()->frame.right();
        // Text starts 48 px into the capsule, right of the sprite, and ends 20 px before its right
        // edge; what is left between them is the room for title and caption.
        const qreal textWidth = f.root().frame.width() - 48 - 20;
        EXPECT_GE(textWidth, captionWidth) << c.name;
        EXPECT_GE(textWidth + 48 + 3, titleRight) << c.name;
        EXPECT_TRUE(textWidth == captionWidth || textWidth >= titleRight - 48 - 3) << c.name;
        EXPECT_EQ(captions.front()->frame.left(), 48) << c.name;
    }
}

TEST(ToastDrawing, SettledToastShowsCapsuleSpriteAndCrispLetters) {
    ToastFixture f;
    f.toast.show(Toast::note("REPORT COPIED", "No words from your calls are in it"), toastTrayIcon);
    f.scheduler.advance(1.0);
    const QImage shot = f.shot();
    EXPECT_EQ(shot.pixelColor(0, 0).alpha(), 0);
    // Flat fill near the capsule's right end, where no text reaches.
    EXPECT_EQ(shot.pixelColor(f.inCapsule(f.root().frame.width() - 14, 26)), capsuleGray);
    // The sprite: 11 x 11 cells of 2 x 2 px from (15, 15); row 4 is full, row 5
    // has a hole at column 2.
    for (QPoint cell : {QPoint(0, 4), QPoint(10, 4)}) {
        // All four pixels of a cell are compared, so a smoothed or shifted sprite fails. Cell (10,
        // 4), for example, covers x 35 to 36 and y 23 to 24 of the capsule.
        for (QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
            EXPECT_EQ(shot.pixelColor(f.inCapsule(15 + 2 * cell.x() + d.x(), 15 + 2 * cell.y() + d.y())), violet);
        }
    }
    EXPECT_EQ(shot.pixelColor(f.inCapsule(15 + 4, 15 + 10)), capsuleGray);
    // Every pixel of a letter above the baseline is the title's white or the
    // capsule's gray: no smoothing.
    int white = 0;
    for (const ToastLayer* letter : f.ofKind(ToastLayer::Kind::letter)) {
        // Drops the last column and the bottom 6 rows. QRect::right() and bottom() are inclusive,
        // hence the <= in the loops below.
        const QRect area = letter->frame.translated(f.root().frame.topLeft()).toRect().adjusted(0, 0, -1, -6);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                ASSERT_TRUE(pixel == capsuleGray || pixel == QColor(255, 255, 255)) << x << "," << y;
                white += pixel == QColor(255, 255, 255);
            }
        }
    }
    // Plain gray also passes the loop above, so this makes sure that letters were drawn at all.
    EXPECT_GT(white, 40);
}

TEST(ToastDrawing, FillsAndGlowFollowTheStyle) {
    struct Case {
        const char* name;
        std::vector<QColor> fill;
        QColor left;
        QColor right;
    };
    const std::vector<Case> cases = {
        {"no fill", {}, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0)},
        {"one colour is flat", {QColor(200, 0, 0)}, QColor(200, 0, 0), QColor(200, 0, 0)},
        {"two colours run left to right", {QColor(255, 0, 0), QColor(0, 0, 255)}, QColor(255, 0, 0),
         QColor(0, 0, 255)},
    };
    for (const Case& c : cases) {
        ToastFixture f;
        Toast::Style style = Toast::note("HI", "");
        style.fill = c.fill;
        // Without the rim, the samples near the ends of the capsule show the fill alone.
        style.rim.reset();
        f.toast.show(style, toastTrayIcon);
        f.scheduler.advance(1.0);
        const QImage shot = f.shot();
        const qreal width = f.root().frame.width();
        // Half the capsule's height, where its round ends are widest. The left sample stays clear
        // of the sprite, which starts at x = 15.
        const QColor left = shot.pixelColor(f.inCapsule(8, 26));
        const QColor right = shot.pixelColor(f.inCapsule(width - 3, 26));
        EXPECT_EQ(left.alpha(), c.left.alpha()) << c.name;
        EXPECT_EQ(right.alpha(), c.right.alpha()) << c.name;
        if (c.fill.size() == 1) {
            EXPECT_TRUE(testing::near(left, c.left, 2)) << c.name;
            EXPECT_TRUE(testing::near(right, c.right, 2)) << c.name;
        } else if (c.fill.size() == 2) {
            // The samples lie a few pixels inside the ends, where the gradient has already mixed
            // some of the other colour in. The test therefore asks for a clear ratio and not for
            // the exact end colours.
            EXPECT_GT(left.red(), 3 * left.blue()) << c.name;
            EXPECT_GT(right.blue(), 3 * right.red()) << c.name;
        }
    }
    ToastFixture glowing;
    Toast::Style style = Toast::note("HI", "");
    style.glow = QColor(123, 140, 255);
    glowing.toast.show(style, toastTrayIcon);
    glowing.scheduler.advance(1.0);
    // The glow must come before the capsule, as the fixture takes the last sublayer for the
    // capsule.
    ASSERT_EQ(glowing.root().sublayers.size(), 2u);
    EXPECT_EQ(glowing.root().sublayers.front().kind, ToastLayer::Kind::glow);
    // Outside the capsule, inside the margin: the glow's colour, faint.
    const QColor halo = glowing.shot().pixelColor(glowing.inCapsule(glowing.root().frame.width() / 2, -3));
    // Checked before the colours, since a fully transparent pixel has no hue to compare.
    EXPECT_GT(halo.alpha(), 0);
    EXPECT_GT(halo.blue(), halo.red());
    ToastFixture plain;
    plain.toast.show(Toast::note("HI", ""), toastTrayIcon);
    EXPECT_EQ(plain.root().sublayers.size(), 1u);
}

TEST(ToastLetters, ASpaceDrawsNothingButKeepsItsPlaceAndTheStaggerCountsDrawnLetters) {
    ToastFixture spaced;
    spaced.toast.show(Toast::note("A B", "caption"), toastTrayIcon);
    const double shown = spaced.scheduler.now();
    const auto letters = spaced.ofKind(ToastLayer::Kind::letter);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_NEAR(letters[0]->animations.at("opacity").begin - shown, 0.07, 1e-9);
    // B is the third character but the second drawn letter, so it starts at 0.07 + 0.022 = 0.092
    // s. Counting the space would give 0.114 s.
    EXPECT_NEAR(letters[1]->animations.at("opacity").begin - shown, 0.092, 1e-9);
    const auto captions = spaced.ofKind(ToastLayer::Kind::caption);
    // The caption takes the next turn after the letters: two drawn letters put it at 0.114 s.
    EXPECT_NEAR(captions.front()->animations.at("opacity").begin - shown, 0.07 + 0.022 * 2, 1e-9);

    ToastFixture tight;
    tight.toast.show(Toast::note("AB", "caption"), toastTrayIcon);
    const auto close = tight.ofKind(ToastLayer::Kind::letter);
    // A space is as wide as its advance less the 2 px by which pixel letters are tightened. The B
    // of "A B" should stand that much further right than the B of "AB".
    const qreal space = QFontMetricsF(TitleFont::standard().silkscreen()).horizontalAdvance(" ") - 2;
    EXPECT_NEAR(letters[1]->frame.left() - close[1]->frame.left(), space, 1.0);
}

TEST(ToastLetters, FallbackLettersAreDrawnAtOnePixelPerPointAndMagnifiedSharply) {
    ToastFixture f{testing::panels::oneScreen(2)};
    const QString title = QString::fromUtf8("AČ");
    f.toast.show(Toast::note(title, ""), toastTrayIcon);
    EXPECT_EQ(f.toast.scale(), 2);
    const auto letters = f.ofKind(ToastLayer::Kind::letter);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0]->image.width(), 2 * letters[0]->frame.width());  // pixel letter at the screen's scale
    EXPECT_EQ(letters[1]->image.width(), letters[1]->frame.width());      // fallback letter at scale 1
    f.scheduler.advance(1.0);
    const QImage shot = f.shot(2);
    // The frame is in logical points and the shot has two pixels per point, so position and size
    // are both doubled.
    const QRect area = QRectF(letters[1]->frame.translated(f.root().frame.topLeft()).topLeft() * 2,
                              letters[1]->frame.size() * 2)
                           .toRect();
    int ink = 0;
    // Steps through blocks of 2 x 2 device pixels, one per logical point. A fallback letter
    // magnified without smoothing has one colour in a block; the y + 1 and x + 1 limits keep the
    // block inside the area.
    for (int y = area.top(); y + 1 <= area.bottom(); y += 2) {
        for (int x = area.left(); x + 1 <= area.right(); x += 2) {
            const QColor corner = shot.pixelColor(x, y);
            ASSERT_EQ(shot.pixelColor(x + 1, y), corner) << x << "," << y;
            ASSERT_EQ(shot.pixelColor(x, y + 1), corner) << x << "," << y;
            ASSERT_EQ(shot.pixelColor(x + 1, y + 1), corner) << x << "," << y;
            ink += corner == QColor(255, 255, 255);
        }
    }
    // Counts blocks, not pixels, and rules out an empty area, in which the blocks would match
    // trivially.
    EXPECT_GT(ink, 5);
}

// A caption holding a folder's path stays long enough to be read.
TEST(ToastTimeline, ALongCaptionStaysLongerUpToEightSeconds) {
    // This caption has 34 characters and gets the base time of 2.2 s.
    EXPECT_DOUBLE_EQ(Toast::stayFor(QStringLiteral("No words from your calls are in it")), 2.2);
    // The 45 extra characters add 3.0 s, a fifteenth of a second for each.
    EXPECT_DOUBLE_EQ(Toast::stayFor(QString(34 + 45, QLatin1Char('x'))), 5.2);
    // At that rate 500 characters would stay for over 33 s, so the limit of 8 s applies.
    EXPECT_DOUBLE_EQ(Toast::stayFor(QString(500, QLatin1Char('x'))), 8.0);

    ToastFixture f;
    const QString path = QStringLiteral("Kept in /home/lena/.local/share/Tamo/Meetings/1700000000000-00000000");
    f.toast.show(Toast::note("NO NOTES", path), toastTrayIcon);
    // Stops 0.01 s before the leave, when the capsule must still be fully opaque.
    f.scheduler.advance(Toast::stayFor(path) - 0.01);
    EXPECT_EQ(f.shot().pixelColor(f.inCapsule(f.root().frame.width() - 14, 26)), capsuleGray);
    // The last 0.01 s of the stay, the leave of 0.16 s, then 0.09 s until the panel is hidden.
    f.scheduler.advance(0.01 + 0.16 + 0.09);
    EXPECT_FALSE(f.toast.panel()->isVisible());
}

TEST(ToastTimeline, FadesInStaysTwoPointTwoSecondsLeavesAndOrdersOut) {
    ToastFixture f;
    f.toast.show(Toast::note("REPORT COPIED", "No words from your calls are in it"), toastTrayIcon);
    EXPECT_TRUE(f.toast.panel()->isVisible());
    EXPECT_TRUE(transparent(f.shot()));  // every entrance starts from nothing
    f.scheduler.advance(2.19);
    const QPoint fill = f.inCapsule(f.root().frame.width() - 14, 26);
    EXPECT_EQ(f.shot().pixelColor(fill), capsuleGray);
    f.scheduler.advance(0.01 + 0.16);  // the 0.16 s leave has ended
    EXPECT_TRUE(transparent(f.shot()));
    // An invisible capsule does not yet mean a hidden panel: it is ordered out 0.25 s after the
    // leave begins, 0.09 s after the fade has ended.
    EXPECT_TRUE(f.toast.panel()->isVisible());
    // The model keeps the scale at which the leave ended, so the capsule does not jump back to
    // full size once the animation is over.
    EXPECT_DOUBLE_EQ(f.root().model.at("transform.scale"), 0.92);
    // Brings the clock to 2.4499 s, just short of the order-out at 2.45 s; the next step completes
    // it.
    f.scheduler.advance(0.0899);
    EXPECT_TRUE(f.toast.panel()->isVisible());
    f.scheduler.advance(0.0001);  // 2.2 + 0.25 s
    EXPECT_FALSE(f.toast.panel()->isVisible());
}

TEST(ToastTimeline, ASecondShowReplacesTheFirstAndOnlyItLeaves) {
    ToastFixture f;
    f.toast.show(Toast::note("FIRST", "one"), toastTrayIcon);
    f.scheduler.advance(1.0);
    f.toast.show(Toast::note("SECOND", "two"), toastTrayIcon);
    EXPECT_EQ(f.toast.generation(), 2);
    EXPECT_EQ(f.toast.layers().size(), 1u);
    // SECOND has six letters and FIRST five, so letters left over from the first toast would show
    // in the count.
    EXPECT_EQ(f.ofKind(ToastLayer::Kind::letter).size(), 6u);
    // The clock is now 2.5 s after the first show, whose order-out was due at 2.45 s, but only 1.5
    // s into the second. A timer of the first toast that still took effect would have hidden the
    // panel.
    f.scheduler.advance(1.5);  // past the first toast's leave and order-out
    EXPECT_TRUE(f.toast.panel()->isVisible());
    EXPECT_EQ(f.root().valueAt("opacity", f.scheduler.now()), 1.0);
    f.scheduler.advance(0.7 + 0.16);  // 2.2 s after the second show, plus its leave
    EXPECT_TRUE(transparent(f.shot()));
    f.scheduler.advance(0.09);
    EXPECT_FALSE(f.toast.panel()->isVisible());
}

TEST(ToastTimeline, ReduceMotionOnlyFades) {
    ToastFixture f;
    // Can be set after construction because the toast holds a callback that reads this field, not
    // a copy of its value.
    f.reduceMotion = true;
    f.toast.show(Toast::note("REPORT COPIED", "caption"), toastTrayIcon);
    std::set<std::string> keys;
    // A std::function, since a lambda needs a name it can capture to call itself on the sublayers.
    std::function<void(const ToastLayer&)> collect = [&](const ToastLayer& layer) {
        for (const auto& [key, animation] : layer.animations) keys.insert(key);
        for (const ToastLayer& sublayer : layer.sublayers) collect(sublayer);
    };
    collect(f.root());
    EXPECT_EQ(keys, std::set<std::string>{"opacity"});
    EXPECT_DOUBLE_EQ(f.root().animations.at("opacity").duration, 0.2);
    // Reaches the start of the leave, so the opacity animation found next is the 0.16 s fade out
    // and no longer the 0.2 s entrance.
    f.scheduler.advance(2.2);
    keys.clear();
    collect(f.root());
    EXPECT_EQ(keys, std::set<std::string>{"opacity"});
    EXPECT_DOUBLE_EQ(f.root().animations.at("opacity").duration, 0.16);
    // With reduced motion the leave must not write the 0.92 scale into the model either.
    EXPECT_EQ(f.root().model.count("transform.scale"), 0u);
}

TEST(ToastTimeline, EntranceSpringsSettleAndLettersSettleInTurn) {
    ToastFixture f;
    f.toast.show(Toast::note("ABC", "caption"), toastTrayIcon);
    const double shown = f.scheduler.now();
    const ToastLayer& root = f.root();
    // The capsule starts 12 px high at 92 % and springs into place.
    EXPECT_DOUBLE_EQ(root.valueAt("transform.translation.y", shown), 12);
    EXPECT_DOUBLE_EQ(root.valueAt("transform.scale", shown), 0.92);
    EXPECT_NEAR(root.animations.at("transform.scale").duration, 0.60, 0.01);
    const ToastLayer& sprite = *f.ofKind(ToastLayer::Kind::sprite).front();
    // The sprite is still turned by minus 45 degrees 0.05 s after the show, so its rotation must
    // start later than the capsule's movement.
    EXPECT_DOUBLE_EQ(sprite.valueAt("transform.rotation.z", shown + 0.05), -3.14159265358979323846 / 4);
    EXPECT_NEAR(sprite.animations.at("transform.scale").duration, 0.91, 0.01);
    EXPECT_NEAR(sprite.animations.at("transform.rotation.z").duration, 0.86, 0.01);
    const auto letters = f.ofKind(ToastLayer::Kind::letter);
    const double second = shown + 0.07 + 0.022;
    // A letter has to hold opacity 0 until its own start, or it would flash up before its turn.
    EXPECT_EQ(letters[1]->valueAt("opacity", second - 0.001), 0.0);
    EXPECT_GT(letters[0]->valueAt("opacity", second), 0.0);
    EXPECT_EQ(letters[1]->valueAt("opacity", second + 0.1), 1.0);
    EXPECT_EQ(root.valueAt("transform.translation.y", shown + 1.0), 0.0);
}

TEST(Spring, StartsAtZeroOvershootsWhenUnderdampedAndSettles) {
    // The toast's three springs, then a critically damped and an overdamped one.
    const Spring springs[] = {{256, 23.04}, {324, 15.12}, {256, 16}, {100, 20}, {100, 40}};
    for (const Spring& spring : springs) {
        // For unit mass the critical damping is 2 * sqrt(stiffness). Stiffness 256 gives 32, so
        // 23.04 and 16 lie below it; 324 gives 36, above 15.12. Stiffness 100 gives exactly 20,
        // and the strict comparison puts that spring with the overdamped one under the wider
        // tolerance.
        const bool underdamped = spring.damping < 2 * std::sqrt(spring.stiffness);
        EXPECT_EQ(spring.value(0), 0);
        EXPECT_NEAR(spring.value(spring.settlingTime()), 1.0, underdamped ? 0.002 : 0.01)
            << spring.stiffness << "/" << spring.damping;
        EXPECT_TRUE(std::isfinite(spring.settlingTime()));
    }
    double peak = 0;
    // Samples the first second in steps of 5 ms. The damping ratio is 15.12 / 36 = 0.42, for which
    // a unit mass released from rest peaks at about 1.23, well above the limit below.
    for (double t = 0; t < 1; t += 0.005) peak = std::max(peak, Spring{324, 15.12}.value(t));
    EXPECT_GT(peak, 1.1);
}

TEST(ToastBadInput, AMissingFontFileStillShowsEveryLetter) {
    ensureApp();
    // Declared before the fixture so that it is destroyed after it, since the toast is handed this
    // object by reference.
    const TitleFont standIn(QStringLiteral("/nonexistent/Silkscreen-Regular.ttf"));
    ToastFixture f{testing::panels::oneScreen(), &standIn};
    f.toast.show(Toast::note("REPORT COPIED", "caption"), toastTrayIcon);
    // The title has 13 characters and the space gets no layer, which leaves 12.
    EXPECT_EQ(f.ofKind(ToastLayer::Kind::letter).size(), 12u);
}

}  // namespace
}  // namespace tamo::ui
