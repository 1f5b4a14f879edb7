// A soft shadow around a capsule, for floating panels that draw their own
// because the window system gives translucent frameless windows none.
//
//   tamo::ui::SoftShadow::paint(painter, capsuleRect, Qt::black, 0.35, 8);
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace tamo::ui {

struct SoftShadow {
    // Fills widening capsules around `capsule` so the colour fades from about
    // `opacity` at the capsule's edge to nothing `radius` pixels out.
    static void paint(QPainter& painter, const QRectF& capsule, const QColor& color, qreal opacity, qreal radius);
};

}  // namespace tamo::ui
