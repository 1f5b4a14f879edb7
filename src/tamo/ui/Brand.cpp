/*
 * Supplies the shared colours, icon, gradient and fonts as values built anew on each call. Only
 * the icon size list and the result of registering the title font are kept, both from their first
 * use on.
 */
#include "tamo/ui/Brand.h"

#include <QFontDatabase>
#include <QLabel>

namespace tamo::ui {

namespace {

// Qt returns a font id from 0 up, or -1 when the font can't be loaded.
bool registerTitleFont() {
    return QFontDatabase::addApplicationFont(":/fonts/Silkscreen-Regular.ttf") >= 0;
}

}  // namespace

const std::vector<int>& Brand::iconSizes() {
    static const std::vector<int> sizes{16, 22, 24, 32, 48, 64, 128, 256};
    return sizes;
}

QIcon Brand::applicationIcon() {
    QIcon icon;
    for (int size : iconSizes()) {
        // Both %1 marks take the size: 48 gives 48x48/apps/tamo.png.
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/tamo.png").arg(size), QSize(size, size));
    }
    return icon;
}

QColor Brand::ink() { return {26, 11, 23}; }
QColor Brand::butter() { return {255, 241, 184}; }
QColor Brand::blush() { return {255, 143, 200}; }
QColor Brand::glow() { return {123, 140, 255}; }

// Any index other than 1 and 2, negative ones included, gives the colour of index 0.
QColor Brand::candy(int index) {
    switch (index) {
    case 1: return {123, 140, 255};
    case 2: return {95, 224, 208};
    default: return {176, 123, 255};
    }
}

QLinearGradient Brand::gradient(const QRectF& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, candy(0));
    gradient.setColorAt(0.5, candy(1));
    gradient.setColorAt(1, candy(2));
    return gradient;
}

bool Brand::titleFontLoaded() {
    // Runs once; a failed registration is remembered and not tried again.
    static const bool loaded = registerTitleFont();
    return loaded;
}

QFont Brand::titleFont(int size) {
    // Registers the font before the family is asked for by name; otherwise Qt would substitute
    // another one.
    titleFontLoaded();
    QFont font("Silkscreen");
    font.setPixelSize(size);
    // Size 13 gives -1.625 pixels between letters.
    font.setLetterSpacing(QFont::AbsoluteSpacing, -size / 8.0);
    return font;
}

QLabel* Brand::title(const QString& text, int size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(titleFont(size));
    return label;
}

QFont Brand::font(int size, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

}  // namespace tamo::ui
