// The application's pixel art: sprites written as rows of text ("#" fills a
// cell, any other character leaves it empty; rows may differ in length) turned
// into bitmaps for the tray, toasts and windows, or into paths for views that
// scale them, plus the fixed palette every view shares.
//
//     auto face = tamo::ui::Pixels::image({"#.#", "###"}, tamo::ui::Pixels::ink(), 3);  // 9 × 6
//     if (face) painter.drawImage(0, 0, *face);
#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QStringList>

#include <array>
#include <optional>

namespace tamo::ui {

class Pixels {
public:
    static QColor ink();     // #1A0B17
    static QColor butter();  // #FFF1B8
    static QColor blush();   // #FF8FC8
    static QColor glow();    // #7B8CFF
    static const std::array<QColor, 3>& candy();  // #B07BFF, #7B8CFF, #5FE0D0

    // The toast's sprite and the call prompt's, 11 × 11 each, and the 6 × 6
    // dot of the menu rows.
    static const QStringList& ready();
    static const QStringList& listening();
    static const QStringList& dot();

    // One pixel per cell (premultiplied ARGB, transparent where empty); the
    // first row is the top of the image. Nothing when there are no cells at all.
    static std::optional<QImage> image(const QStringList& rows, const QColor& color);
    // Each cell a sharp scale × scale block; nothing for a scale below 1.
    static std::optional<QImage> image(const QStringList& rows, const QColor& color, int scale);

    // One square of side `cell` per filled cell, in y-up coordinates: the
    // square of row i, column j has its lower-left corner at
    // (origin.x + j·cell, origin.y + (rows − 1 − i)·cell). Views drawing in
    // Qt's y-down space flip it (see flippedPath).
    static QPainterPath path(const QStringList& rows, QPointF origin, qreal cell);
    // The same squares in y-down coordinates, first row at origin.y: what a
    // widget paints directly.
    static QPainterPath flippedPath(const QStringList& rows, QPointF origin, qreal cell);

    // Cells in a row are user-perceived characters, so "é" written with a
    // combining accent is one cell.
    static int columns(const QString& row);
};

}  // namespace tamo::ui
