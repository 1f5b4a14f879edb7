// The look every window shares: the brand colours, the diagonal candy
// gradient and the pixel-font headline style.
//
//   QLabel* heading = tamo::ui::Brand::title("SUMMARY", 13);   // Silkscreen, tracking -13/8
//   painter.fillPath(path, tamo::ui::Brand::gradient(rect));
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

#include <vector>

class QLabel;
class QWidget;

namespace tamo::ui {

struct Brand {
    // The bunny on butter at the sizes an icon theme keeps (16 to 256
    // pixels): the program's icon and every window's.
    static QIcon applicationIcon();
    static const std::vector<int>& iconSizes();

    static QColor ink();         // (26, 11, 23)
    static QColor butter();      // (255, 241, 184)
    static QColor blush();       // (255, 143, 200)
    static QColor glow();        // (123, 140, 255)
    // violet, periwinkle, mint
    static QColor candy(int index);

    // Violet → periwinkle → mint from the top-left to the bottom-right corner
    // of `rect`.
    static QLinearGradient gradient(const QRectF& rect);

    // The pixel font "Silkscreen" at `size` logical pixels with letter spacing
    // of -size/8. Registers the font on first use.
    static QFont titleFont(int size);
    // A label showing `text` (as given: callers pass upper case) in titleFont.
    static QLabel* title(const QString& text, int size, QWidget* parent = nullptr);

    // The default interface font (no rounded design on Linux) at `size`
    // logical pixels.
    static QFont font(int size, QFont::Weight weight = QFont::Normal);

    // True once the pixel font is registered with the application.
    static bool titleFontLoaded();
};

}  // namespace tamo::ui
