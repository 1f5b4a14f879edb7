/*
 * Measures and paints a capsule with a dot and a text in static functions that take all they need
 * as arguments, so the same look can be had without a Chip. They share the horizontal numbers 10,
 * 8 and 6 (margin, dot, gap), which must change together.
 */
#include "tamo/ui/Chip.h"

#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamo::ui {

namespace {

QFont chipFont() { return Brand::font(12, QFont::DemiBold); }

}  // namespace

Chip::Chip(const QString& text, const QColor& color, QWidget* parent) : QWidget(parent), text_(text), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Chip::setContent(const QString& text, const QColor& color) {
    text_ = text;
    color_ = color;
    setAccessibleName(text);
    // Tells the parent layout that the size hint follows the new text; a repaint alone would keep
    // the old width.
    updateGeometry();
    update();
}

QSize Chip::measure(const QString& text) {
    QFontMetrics metrics(chipFont());
    // A text 40 px wide and 15 px high gives 74 by 25.
    return {10 + 8 + 6 + metrics.horizontalAdvance(text) + 10, 5 + std::max(8, metrics.height()) + 5};
}

QSize Chip::sizeHint() const { return measure(text_); }

// The integer centre of a 25 px high rectangle is 12, so the added 0.5 puts the dot's middle at
// 12.5.
QRectF Chip::dotRect(const QRect& bounds) { return {bounds.left() + 10.0, bounds.center().y() + 0.5 - 4, 8, 8}; }

QRectF Chip::dotRect() const { return dotRect(rect()); }

void Chip::paint(QPainter& painter, const QRect& bounds, const QString& text, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance& look = Appearance::current();
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(bounds), bounds.height() / 2.0, bounds.height() / 2.0);
    QColor fill = look.primary;
    fill.setAlphaF(fill.alphaF() * 0.07f);
    painter.fillPath(capsule, fill);
    QPainterPath dot;
    dot.addEllipse(dotRect(bounds));
    painter.fillPath(dot, color);
    painter.setPen(look.primary);
    painter.setFont(chipFont());
    QRect textRect = bounds.adjusted(10 + 8 + 6, 0, -10, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), text_, color_);
}

}  // namespace tamo::ui
