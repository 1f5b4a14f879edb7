// The system colours the views use, fixed per light and dark appearance so
// that every render is the same on every machine.
//
//   tamo::ui::Appearance::use(tamo::ui::Appearance::dark());
//   QColor text = tamo::ui::Appearance::current().secondary;
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace tamo::ui {

struct Appearance {
    bool isDark = false;
    QColor primary;
    QColor secondary;
    QColor tertiary;
    QColor red;
    QColor orange;
    QColor background;

    static Appearance light();
    static Appearance dark();

    // The appearance views are built with (light until changed). Main thread only.
    static const Appearance& current();
    // Makes `appearance` current and sets the application's palette from it.
    static void use(const Appearance& appearance);

    // A palette for the Fusion style with these colours, with its own
    // colours for disabled controls.
    QPalette palette() const;
    // The edge of a check box or field: plain against the window in both
    // appearances, fainter while disabled.
    QColor outline(bool enabled) const;
};

// Gives a label (or any widget drawing text) a text colour.
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace tamo::ui
