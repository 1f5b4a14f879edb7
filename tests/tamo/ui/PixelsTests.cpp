/*
 * Checks sprites written as rows of text, once drawn as an image, once as a painter path and once
 * as the program's icon. Small hand-written rows fix the rules for size, transparency and scale;
 * the built-in sprites and the icon files are then held against their own rows. Points are x
 * before y, so a cell is addressed as (column, row), the reverse of indexing the text.
 */
#include "tamo/ui/Pixels.h"

#include "tamo/ui/Brand.h"
#include "UiTestSupport.h"

#include <QIcon>

#include <algorithm>

#include <gtest/gtest.h>

namespace tamo::ui {
namespace {

// Only reads the colour. Opacity is checked by comparing the result with an opaque QColor, since
// equality covers alpha too.
QColor opaque(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

TEST(PixelsImage, FirstRowIsTheTopAndOnlyHashesFill) {
    const QColor red(200, 10, 30);
    const auto image = Pixels::image({"#.", "##"}, red);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(2, 2));
    EXPECT_EQ(opaque(*image, 0, 0), red);
    EXPECT_EQ(image->pixelColor(1, 0).alpha(), 0);
    EXPECT_EQ(opaque(*image, 0, 1), red);
    EXPECT_EQ(opaque(*image, 1, 1), red);
}

TEST(PixelsImage, WidthIsTheLongestRowCountedInCharactersAsSeen) {
    struct Case {
        const char* name;
        QStringList rows;
        QSize size;
    };
    // Sizes are {characters, rows}: "e", the combining accent and "#" are three code units but
    // only two cells.
    const std::vector<Case> cases = {
        {"short row below a long one", {"###", "#"}, {3, 2}},
        {"a letter, a space and a dot are cells", {"a .#"}, {4, 1}},
        {"an accent written with a combining mark is one cell", {QString::fromUtf8("e\u0301#")}, {2, 1}},
        {"an empty row still counts as a row", {"#", ""}, {1, 2}},
        {"no hash at all gives a transparent image", {".."}, {2, 1}},
    };
    for (const auto& c : cases) {
        const auto image = Pixels::image(c.rows, Pixels::ink());
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->size(), c.size) << c.name;
    }
    const auto sparse = Pixels::image({"###", "#"}, Pixels::ink());
    // The cells a short row lacks are transparent.
    EXPECT_EQ(sparse->pixelColor(2, 1).alpha(), 0);
}

TEST(PixelsImage, NothingForNoRowsOrOnlyEmptyRows) {
    EXPECT_FALSE(Pixels::image({}, Pixels::ink()));
    EXPECT_FALSE(Pixels::image({"", ""}, Pixels::ink()));
    // A scale of 0 leaves no pixels, so it gives nothing as well.
    EXPECT_FALSE(Pixels::image({"#"}, Pixels::ink(), 0));
}

TEST(PixelsImage, ScaleGivesSharpSquareBlocks) {
    const auto image = Pixels::image({"#.#", ".#."}, Pixels::blush(), 4);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(12, 8));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            // Each cell is 4 × 4 pixels: the upper row fills x 0 to 3 and 8 to 11, the lower one x
            // 4 to 7. Alpha must be exactly 255 or 0, so a smoothed edge would fail.
            const bool filled = (y < 4) ? (x < 4 || x >= 8) : (x >= 4 && x < 8);
            EXPECT_EQ(image->pixelColor(x, y).alpha(), filled ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(PixelsPath, SquaresSitInYUpSpace) {
    const QPainterPath single = Pixels::path({"#"}, {10, 20}, 3);
    EXPECT_EQ(single.boundingRect(), QRectF(10, 20, 3, 3));

    // With cells of 2 the upper row covers y 2 to 4 and the lower one y 0 to 2: (1, 3) lies in the
    // first "#" and (3, 1) in the second.
    const QPainterPath twoRows = Pixels::path({"#", ".#"}, {0, 0}, 2);
    // The first row lies one cell higher than the second.
    EXPECT_TRUE(twoRows.contains(QPointF(1, 3)));
    EXPECT_TRUE(twoRows.contains(QPointF(3, 1)));
    EXPECT_FALSE(twoRows.contains(QPointF(1, 1)));

    // Flipped, the first row starts at y 0, as a painter whose y runs downwards needs it.
    const QPainterPath flipped = Pixels::flippedPath({"#", ".#"}, {0, 0}, 2);
    EXPECT_TRUE(flipped.contains(QPointF(1, 1)));
    EXPECT_TRUE(flipped.contains(QPointF(3, 3)));
}

TEST(PixelsPalette, CandyHasThreeColoursInOrder) {
    EXPECT_EQ(Pixels::ink(), QColor(0x1A, 0x0B, 0x17));
    EXPECT_EQ(Pixels::candy()[0], QColor(0xB0, 0x7B, 0xFF));
    EXPECT_EQ(Pixels::candy()[2], QColor(0x5F, 0xE0, 0xD0));
}

}  // namespace
}  // namespace tamo::ui

namespace tamo::ui {
namespace {

TEST(PixelsSprites, ToastPromptAndDotSpritesHaveTheirSizesAndShapes) {
    struct Case {
        const char* name;
        // A reference, so the list must outlive the table.
        const QStringList& rows;
        QSize size;
        QPoint filled;
        QPoint empty;
    };
    const std::vector<Case> cases = {
        {"ready: ears apart, a hole in the face", Pixels::ready(), {11, 11}, {1, 0}, {0, 0}},
        {"listening: ears at the corners", Pixels::listening(), {11, 11}, {0, 0}, {5, 0}},
        {"dot: rounded corners", Pixels::dot(), {6, 6}, {0, 1}, {0, 0}},
    };
    for (const Case& c : cases) {
        const auto image = Pixels::image(c.rows, Pixels::glow());
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->size(), c.size) << c.name;
        EXPECT_EQ(image->pixelColor(c.filled).alpha(), 255) << c.name;
        EXPECT_EQ(image->pixelColor(c.empty).alpha(), 0) << c.name;
    }
    // The last row of both 11 × 11 sprites is empty.
    EXPECT_EQ(Pixels::ready().back(), "...........");
    EXPECT_EQ(Pixels::listening().back(), "...........");
}

// The program's icon, as installed into the icon theme and set on every
// window: the resting bunny in ink on butter, whole cells at every size.
TEST(ApplicationIcon, IsTheBunnyAtEveryThemeSize) {
    tamo::testing::ensureApp();
    const QIcon icon = Brand::applicationIcon();
    const QStringList& bunny = Pixels::ready();
    for (int size : Brand::iconSizes()) {
        SCOPED_TRACE(size);
        // Loads the file itself, as QIcon could scale another size to fit and hide a missing one.
        const QImage image(QStringLiteral(":/icons/hicolor/%1x%1/apps/tamo.png").arg(size));
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        // The bunny fills 11 columns and 10 rows, its last row being empty; dividing by 13 leaves
        // a margin. A size of 48 would give cells of 3 px, left (48 - 33) / 2 = 7 and top (48 -
        // 30) / 2 = 9.
        const int cell = std::max(1, size / 13);
        const int left = (size - 11 * cell) / 2;
        const int top = (size - 10 * cell) / 2;
        int wrong = 0;
        for (int row = 0; row < 10; ++row) {
            for (int column = 0; column < 11; ++column) {
                const QColor seen = image.pixelColor(left + column * cell + cell / 2, top + row * cell + cell / 2);
                const bool filled = bunny[row][column] == QLatin1Char('#');
                // A filled cell must be ink, and an empty one exactly butter, not merely something
                // other than ink. Counting gives one failure per size instead of up to 110.
                if ((seen == Brand::ink()) != filled || (!filled && seen != Brand::butter())) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace tamo::ui
