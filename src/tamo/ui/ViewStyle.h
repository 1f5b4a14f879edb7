// The widget style of the windows: Fusion, with check boxes and radio
// buttons given an edge in the appearance's outline colour. Fusion derives
// that edge from the window colour, which in dark mode leaves an unchecked
// box (#282828) almost invisible on the window (#1E1E1E).
//
//   QApplication::setStyle(tamo::ui::ViewStyle::make());
#pragma once

#include <QProxyStyle>

namespace tamo::ui {

class ViewStyle : public QProxyStyle {
public:
    // A new style over Fusion; the application takes ownership when it is set.
    static ViewStyle* make();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

private:
    ViewStyle();
};

}  // namespace tamo::ui
