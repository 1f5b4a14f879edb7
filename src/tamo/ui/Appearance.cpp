/*
 * Holds one process-wide set of colours and turns it into a Qt palette. Switching replaces the
 * stored set and pushes the derived palette to the application; a colour that a widget was given
 * directly, as through setTextColor, is not updated by that. The stored set is unguarded shared
 * state.
 */
#include "tamo/ui/Appearance.h"

#include <QApplication>
#include <QWidget>

namespace tamo::ui {

namespace {

// Built on first use, so it is ready even when another static object asks for it during start-up.
Appearance& currentAppearance() {
    static Appearance appearance = Appearance::light();
    return appearance;
}

// Takes gray from 0 to 255 and alpha from 0 to 1.
QColor shade(int gray, double alpha) {
    QColor color(gray, gray, gray);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

Appearance Appearance::light() {
    return {false, shade(0, 0.85), shade(0, 0.50), shade(0, 0.26), {255, 59, 48}, {255, 149, 0}, {246, 246, 246}};
}

Appearance Appearance::dark() {
    return {true, shade(255, 0.85), shade(255, 0.55), shade(255, 0.25), {255, 69, 58}, {255, 159, 10}, {30, 30, 30}};
}

// Returns a reference to the shared object, so a held reference shows the new values after the
// next use(); copy it to keep the old ones.
const Appearance& Appearance::current() { return currentAppearance(); }

void Appearance::use(const Appearance& appearance) {
    currentAppearance() = appearance;
    // Before the application object exists only the stored set changes, and the palette has to be
    // applied by a later call.
    if (qApp) QApplication::setPalette(appearance.palette());
}

QPalette Appearance::palette() const {
    // Alpha 217 of 255 is the 0.85 that light() and dark() give primary.
    QColor text = isDark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    QColor base = isDark ? QColor(40, 40, 40) : QColor(255, 255, 255);
    QColor button = isDark ? QColor(60, 60, 60) : QColor(236, 236, 236);
    QPalette palette;
    // setColor without a group writes the active, inactive and disabled groups alike, so the
    // disabled colours further down must be set after these or they would be overwritten.
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, background);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Highlight, QColor(176, 123, 255));
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    // Disabled controls: text at the tertiary strength, flatter buttons and
    // fields, and no accent, so a control that does nothing looks it.
    QColor faintButton = button;
    // About 43 % opaque in dark and 55 % in light, so the window shows through the button.
    faintButton.setAlpha(isDark ? 110 : 140);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, tertiary);
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, faintButton);
    palette.setColor(QPalette::Disabled, QPalette::Base, background);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, isDark ? QColor(90, 90, 90) : QColor(200, 200, 200));
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, tertiary);
    return palette;
}

QColor Appearance::outline(bool enabled) const {
    QColor color = isDark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    color.setAlphaF(enabled ? (isDark ? 0.45f : 0.35f) : (isDark ? 0.2f : 0.15f));
    return color;
}

// Sets the three roles that widgets draw text with, so the caller need not know which one applies.
// The colour covers the disabled group too, so such a widget no longer fades its text when
// disabled. The widget must not be null.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

}  // namespace tamo::ui
