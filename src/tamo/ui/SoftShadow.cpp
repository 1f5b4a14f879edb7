#include "tamo/ui/SoftShadow.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tamo::ui {

void SoftShadow::paint(QPainter& painter, const QRectF& capsule, const QColor& color, qreal opacity, qreal radius) {
    const int steps = static_cast<int>(std::ceil(radius));
    if (steps <= 0 || opacity <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The rings overlap inwards, so each adds a slice and the slices add up
    // to `opacity` at the edge.
    for (int i = steps; i >= 1; --i) {
        const qreal grow = radius * i / steps;
        const QRectF ring = capsule.adjusted(-grow, -grow, grow, grow);
        const qreal corner = std::min(ring.width(), ring.height()) / 2;
        QPainterPath path;
        path.addRoundedRect(ring, corner, corner);
        QColor slice = color;
        slice.setAlphaF(static_cast<float>(opacity * 2.0 * (steps - i + 1) / (steps * (steps + 1.0))));
        painter.fillPath(path, slice);
    }
    painter.restore();
}

}  // namespace tamo::ui
