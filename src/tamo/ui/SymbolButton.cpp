/*
 * Draws a symbol at the left edge with an optional text beside it, and leaves click handling to
 * QAbstractButton. The size hint and the painting both work from the symbol size, the gap and the
 * font, so a change to the layout in one must be matched in the other.
 */
#include "tamo/ui/SymbolButton.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace tamo::ui {

namespace {

constexpr int gap = 4;

}  // namespace

SymbolButton::SymbolButton(Symbol symbol, int symbolSize, const QColor& color, const QString& text, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), symbolSize_(symbolSize), color_(color) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!text.isEmpty()) setAccessibleName(text);
}

// A repaint is enough here: the symbol size stays as constructed, so the size hint does not
// change.
void SymbolButton::setSymbol(Symbol symbol, const QColor& color) {
    symbol_ = symbol;
    color_ = color;
    update();
}

// A 16 pixel symbol with a text 40 wide and 14 high asks for 60 by 16.
QSize SymbolButton::sizeHint() const {
    if (text().isEmpty()) return {symbolSize_, symbolSize_};
    QFontMetrics metrics(font());
    return {symbolSize_ + gap + metrics.horizontalAdvance(text()), std::max(symbolSize_, metrics.height())};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRectF symbolRect(0, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_);
    QColor color = color_;
    // Fades a local copy while pressed, so `color_` keeps its full strength for the release.
    if (isDown()) color.setAlphaF(color.alphaF() * 0.6f);
    Symbols::paint(painter, symbol_, symbolRect, color);
    if (text().isEmpty()) return;
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(rect().adjusted(symbolSize_ + gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace tamo::ui
