/*
 * Draws a word on a capsule with a small cross button that asks the owner to drop it. The tag
 * holds the hover flag and, when it changes, repaints both itself and the cross, because the cross
 * reads that flag back through its pointer to the tag. A click on the cross runs the callback
 * given at construction; the tag does not remove itself.
 */
#include "tamo/ui/Tag.h"

#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/Symbols.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tamo::ui {

namespace {

QColor faded(QColor color, double opacity) {
    // Scales the alpha the colour already has: an alpha of 0.5 at opacity 0.15 becomes 0.075.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// The cross: tertiary, secondary while the tag is hovered, primary with a
// faint circle while the pointer is on the cross itself.
class Cross : public QAbstractButton {
public:
    Cross(const Tag* tag, QWidget* parent) : QAbstractButton(parent), tag_(tag) {
        setFixedSize(14, 14);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance& look = Appearance::current();
        bool onCross = underMouse();
        if (onCross) {
            QPainterPath circle;
            circle.addEllipse(QRectF(rect()));
            painter.fillPath(circle, faded(look.primary, 0.15));
        }
        QColor color = onCross ? look.primary : tag_->hovered() ? look.secondary : look.tertiary;
        // An 8 px glyph in the 14 px button, with 3 px left on each side for the circle.
        Symbols::paint(painter, Symbol::xmark, QRectF(3, 3, 8, 8), color);
    }
    bool hitButton(const QPoint& pos) const override {
        // Hits count within a radius of 7 (49 is 7 squared) of the centre (7, 7): the corner (0,
        // 0) has a squared distance of 98 and misses.
        QPointF centre = QRectF(rect()).center();
        QPointF offset = pos - centre;
        return offset.x() * offset.x() + offset.y() * offset.y() <= 49;
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    const Tag* tag_;
};

}  // namespace

Tag::Tag(const QString& word, std::function<void()> remove, QWidget* parent) : QWidget(parent), word_(word) {
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 4, 5, 4);
    row->setSpacing(4);
    auto* label = new QLabel(word, this);
    label->setObjectName("word");
    label->setFont(Brand::font(12));
    row->addWidget(label, 0, Qt::AlignVCenter);
    cross_ = new Cross(this, this);
    QString removeText = QString::fromStdString(Words::say("Remove %@", {word.toStdString()}));
    cross_->setToolTip(removeText);
    cross_->setAccessibleName(removeText);
    row->addWidget(cross_, 0, Qt::AlignVCenter);
    // An empty callback stays unconnected, since calling an empty std::function throws.
    if (remove) connect(cross_, &QAbstractButton::clicked, this, [remove = std::move(remove)] { remove(); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF bounds = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, faded(Appearance::current().primary, hovered_ ? 0.11 : 0.07));
}

void Tag::enterEvent(QEnterEvent*) {
    // Moving on to the cross, a child widget, sends the tag no leave event, so the capsule stays
    // bright there.
    hovered_ = true;
    update();
    cross_->update();
}

void Tag::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
    cross_->update();
}

}  // namespace tamo::ui
