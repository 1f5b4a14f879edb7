/*
 * Turns sprites, written as lists of text rows, into bitmaps or painter paths. One walk over the
 * filled cells serves both outputs: the bitmap code sets a pixel for each visited cell, the path
 * code adds a square. Rows are split by grapheme in that walk and in the column count alike, so a
 * visited column stays inside the width measured for the bitmap. Sprites and palette are fixed
 * values with no state that changes.
 */
#include "tamo/ui/Pixels.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tamo::ui {

namespace {

// Visits every filled cell as (row index, column index).
template <typename Visit>
void forEachFilledCell(const QStringList& rows, Visit visit) {
    // A cell is filled when its cluster is exactly one UTF-16 unit and that unit is "#". An "e"
    // with a combining accent spans two units but moves the column by one, so a "#" after it lands
    // in column 1, not 2.
    for (int i = 0; i < rows.size(); ++i) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, rows[i]);
        int column = 0;
        int start = 0;
        for (int end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
            if (end - start == 1 && rows[i][start] == QLatin1Char('#')) visit(i, column);
            ++column;
            start = end;
        }
    }
}

int widestRow(const QStringList& rows) {
    int width = 0;
    for (const QString& row : rows) width = std::max(width, Pixels::columns(row));
    return width;
}

}  // namespace

QColor Pixels::ink() { return QColor(26, 11, 23); }
QColor Pixels::butter() { return QColor(255, 241, 184); }
QColor Pixels::blush() { return QColor(255, 143, 200); }
QColor Pixels::glow() { return QColor(123, 140, 255); }

// The middle colour equals glow(). The array is a function static, so the returned reference stays
// valid.
const std::array<QColor, 3>& Pixels::candy() {
    static const std::array<QColor, 3> colors{QColor(176, 123, 255), QColor(123, 140, 255), QColor(95, 224, 208)};
    return colors;
}

// The empty last row still counts towards the height, so the image keeps a transparent bottom
// line.
const QStringList& Pixels::ready() {
    static const QStringList rows{".##.....##.", ".##.....##.", ".##.....##.", ".#########.",
                                  "###########", "##.#####.##", "###########", "####...####",
                                  "###########", ".#########.", "..........."};
    return rows;
}

const QStringList& Pixels::listening() {
    static const QStringList rows{"##.......##", ".##.....##.", ".##.....##.", ".#########.",
                                  "###########", "#..#####..#", "###########", "####...####",
                                  "####...####", ".#########.", "..........."};
    return rows;
}

const QStringList& Pixels::dot() {
    static const QStringList rows{".####.", "######", "######", "######", "######", ".####."};
    return rows;
}

int Pixels::columns(const QString& row) {
    if (row.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, row);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// The widest row sets the width, and shorter rows stay transparent on their right. A list of empty
// strings has width 0 and gives nothing.
std::optional<QImage> Pixels::image(const QStringList& rows, const QColor& color) {
    const int width = widestRow(rows);
    const int height = static_cast<int>(rows.size());
    if (width == 0 || height == 0) return std::nullopt;
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return std::nullopt;
    // A new QImage holds uninitialised memory, so it is cleared before single cells are set.
    bitmap.fill(Qt::transparent);
    const QRgb fill = QColor(color).rgba();
    // setPixel stores the value as given in this format, so the colour has to be premultiplied
    // first.
    const QRgb premultiplied = qPremultiply(fill);
    forEachFilledCell(rows, [&](int row, int column) { bitmap.setPixel(column, row, premultiplied); });
    return bitmap;
}

std::optional<QImage> Pixels::image(const QStringList& rows, const QColor& color, int scale) {
    if (scale < 1) return std::nullopt;
    auto small = image(rows, color);
    if (!small) return std::nullopt;
    // Fast transformation repeats pixels without blending, which keeps the edges sharp: the 6 × 6
    // dot at scale 4 becomes 24 × 24.
    QImage large = small->scaled(small->width() * scale, small->height() * scale, Qt::IgnoreAspectRatio,
                                 Qt::FastTransformation);
    if (large.isNull()) return std::nullopt;
    return large.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QPainterPath Pixels::path(const QStringList& rows, QPointF origin, qreal cell) {
    QPainterPath result;
    const int count = static_cast<int>(rows.size());
    forEachFilledCell(rows, [&](int row, int column) {
        // With six rows and a cell of 2, row 0 sits 10 above the origin and row 5 at the origin
        // itself.
        result.addRect(origin.x() + column * cell, origin.y() + (count - 1 - row) * cell, cell, cell);
    });
    return result;
}

QPainterPath Pixels::flippedPath(const QStringList& rows, QPointF origin, qreal cell) {
    QPainterPath result;
    forEachFilledCell(rows, [&](int row, int column) {
        result.addRect(origin.x() + column * cell, origin.y() + row * cell, cell, cell);
    });
    return result;
}

}  // namespace tamo::ui
