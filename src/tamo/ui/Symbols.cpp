/*
 * Draws small one-colour symbols as vector shapes. Coordinates and line widths are fractions of
 * the symbol's size, so the proportions hold at any size. Lines are first turned into closed
 * outlines, which lets shapes be joined or cut from one another and then painted with a single
 * fill. The widget at the end paints through the same function that other painting code can call
 * directly.
 */
#include "tamo/ui/Symbols.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <initializer_list>

namespace tamo::ui {

namespace {

// Points are in a unit square with y pointing down; at size 20, {0.5, 0.25} lands on (10, 5). The
// path stays open, so it needs `stroked` to become a line when filled.
QPainterPath polyline(std::initializer_list<QPointF> points, qreal size) {
    QPainterPath path;
    bool first = true;
    for (QPointF point : points) {
        if (first) path.moveTo(point * size);
        else path.lineTo(point * size);
        first = false;
    }
    return path;
}

// The outline reaches half of `width` to either side of the line, round caps included. Simplifying
// merges the overlaps, which could otherwise show as holes when filled.
QPainterPath stroked(const QPainterPath& line, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line).simplified();
}

// The 0.04 margin is half the line width used for the plain circle, whose outer edge therefore
// just touches the symbol's bounds.
QPainterPath disc(qreal size) {
    QPainterPath path;
    path.addEllipse(QRectF(0.04 * size, 0.04 * size, 0.92 * size, 0.92 * size));
    return path;
}

QPainterPath tickLine(qreal size) { return polyline({{0.27, 0.52}, {0.44, 0.69}, {0.74, 0.33}}, size); }

QPainterPath trash(qreal size) {
    QPainterPath outline;
    outline.addRect(QRectF(0.26 * size, 0.28 * size, 0.48 * size, 0.62 * size));
    QPainterPath lines = stroked(outline, 0.08 * size);
    lines = lines.united(stroked(polyline({{0.14, 0.2}, {0.86, 0.2}}, size), 0.08 * size));
    lines = lines.united(stroked(polyline({{0.38, 0.2}, {0.42, 0.1}, {0.58, 0.1}, {0.62, 0.2}}, size), 0.07 * size));
    lines = lines.united(stroked(polyline({{0.43, 0.42}, {0.43, 0.76}}, size), 0.06 * size));
    return lines.united(stroked(polyline({{0.57, 0.42}, {0.57, 0.76}}, size), 0.06 * size));
}

QPainterPath pages(qreal size) {
    QPainterPath back;
    back.addRoundedRect(QRectF(0.12 * size, 0.1 * size, 0.5 * size, 0.6 * size), 0.08 * size, 0.08 * size);
    QPainterPath front;
    front.addRoundedRect(QRectF(0.38 * size, 0.3 * size, 0.5 * size, 0.6 * size), 0.08 * size, 0.08 * size);
    // The front page's whole area is cut from the back one before its outline is added, so the
    // back page's lines do not show through it.
    return stroked(back, 0.08 * size).subtracted(front).united(stroked(front, 0.08 * size));
}

QPainterPath waveform(qreal size) {
    QPainterPath bars;
    const qreal heights[] = {0.3, 0.6, 0.85, 0.5, 0.7, 0.35};
    for (int i = 0; i < 6; ++i) {
        // The bar centres run from 0.12 to 0.88, evenly about the middle.
        qreal x = 0.12 + i * 0.152;
        qreal half = heights[i] / 2;
        bars = bars.united(stroked(polyline({{x, 0.5 - half}, {x, 0.5 + half}}, size), 0.08 * size));
    }
    return bars;
}

}  // namespace

QPainterPath Symbols::path(Symbol symbol, qreal size) {
    switch (symbol) {
    case Symbol::checkmark: return stroked(tickLine(size), 0.12 * size);
    // The tick is a hole in the disc, so whatever lies behind the symbol shows through it.
    case Symbol::checkmarkCircleFill: return disc(size).subtracted(stroked(tickLine(size), 0.11 * size));
    case Symbol::circle: return stroked(disc(size), 0.08 * size);
    case Symbol::xmark:
        return stroked(polyline({{0.25, 0.25}, {0.75, 0.75}}, size), 0.14 * size)
            .united(stroked(polyline({{0.75, 0.25}, {0.25, 0.75}}, size), 0.14 * size));
    case Symbol::trash: return trash(size);
    case Symbol::docOnDoc: return pages(size);
    case Symbol::waveform: return waveform(size);
    case Symbol::chevronDown: return stroked(polyline({{0.2, 0.36}, {0.5, 0.66}, {0.8, 0.36}}, size), 0.14 * size);
    case Symbol::chevronRight: return stroked(polyline({{0.36, 0.2}, {0.66, 0.5}, {0.36, 0.8}}, size), 0.14 * size);
    }
    return {};
}

// Fits the largest centred square: a 20 by 30 rect gives size 20, shifted 5 down. The path is
// built at the origin, hence the translation, which the restore undoes for the caller.
void Symbols::paint(QPainter& painter, Symbol symbol, const QRectF& rect, const QColor& color) {
    qreal size = std::min(rect.width(), rect.height());
    QPointF origin(rect.center().x() - size / 2, rect.center().y() - size / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    painter.fillPath(path(symbol, size), color);
    painter.restore();
}

SymbolView::SymbolView(Symbol symbol, int size, const QColor& color, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(color) {
    setFixedSize(size, size);
}

void SymbolView::setSymbol(Symbol symbol, const QColor& color) {
    // Setting the same symbol and colour again costs no repaint.
    if (symbol == symbol_ && color == color_) return;
    symbol_ = symbol;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Symbols::paint(painter, symbol_, rect(), color_);
}

}  // namespace tamo::ui
