/*
 * Lets Fusion draw every primitive first, then strokes one more edge over check box and radio
 * button indicators.
 */
#include "tamo/ui/ViewStyle.h"

#include "tamo/ui/Appearance.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace tamo::ui {

ViewStyle::ViewStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

ViewStyle* ViewStyle::make() { return new ViewStyle(); }

void ViewStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) return;
    const bool enabled = option->state & State_Enabled;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Appearance::current().outline(enabled), 1));
    // Half coordinates make the 1-wide pen fill whole pixels: for a 14 by 14 rect at 0 the edge
    // runs from 0.5 to 12.5 and inks 0 to 13, leaving the last row and column free.
    const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5);
    if (element == PE_IndicatorRadioButton) {
        painter->drawEllipse(edge);
    } else {
        painter->drawRoundedRect(edge, 1.5, 1.5);
    }
    painter->restore();
}

}  // namespace tamo::ui
