/*
 * Paints a capsule-shaped text button, filled with the brand gradient when prominent and with a
 * faint tint otherwise. Its fixed size policy makes sizeHint the size that layouts give it.
 */
#include "tamo/ui/PillButton.h"

#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace tamo::ui {

PillButton::PillButton(const QString& title, bool prominent, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), prominent_(prominent) {
    setText(title);
    setFont(Brand::font(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An empty function is not connected, since calling it would throw.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void PillButton::setProminent(bool prominent) {
    prominent_ = prominent;
    update();
}

QSize PillButton::sizeHint() const {
    QFontMetrics metrics(font());
    // Leaves 18 pixels at each side and 8 above and below: text of 60 × 16 gives 96 × 32, with
    // ends of radius 16.
    return {metrics.horizontalAdvance(text()) + 36, metrics.height() + 16};
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF bounds = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    const Appearance& look = Appearance::current();
    // Disabled: the same capsule faded, and plain text in the tertiary
    // colour, so it reads as present but not usable.
    if (!isEnabled()) painter.setOpacity(prominent_ ? 0.4 : 0.6);
    QColor textColor = isEnabled() ? look.primary : look.tertiary;
    if (prominent_) {
        painter.fillPath(capsule, Brand::gradient(bounds));
        textColor = Brand::ink();
    } else {
        QColor fill = look.secondary;
        // Scales the alpha the colour already has, so a translucent secondary colour becomes
        // fainter still.
        fill.setAlphaF(fill.alphaF() * 0.15f);
        painter.fillPath(capsule, fill);
    }
    // Darkens the fill while pressed, before the text is drawn, so the text keeps its colour.
    if (isDown() && isEnabled()) painter.fillPath(capsule, QColor(0, 0, 0, 30));
    painter.setPen(textColor);
    painter.setFont(font());
    painter.drawText(bounds, Qt::AlignCenter, text());
}

}  // namespace tamo::ui
