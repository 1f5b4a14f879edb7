// Whether the desktop blends windows' clear pixels with what lies under them:
// a compositing manager runs (always under Wayland). Without one an X server
// draws them black, so the floating panels (toasts, the call prompt) shape
// themselves to what they paint instead of leaving clear margins.
//
//   if (!tamo::ui::Compositor::running()) panel->setMask(Compositor::roundedRegion(body, radius));
#pragma once

#include <QRect>
#include <QRegion>

#include <optional>

namespace tamo::ui {

class Compositor {
public:
    // On X11 whether some screen's compositing selection (_NET_WM_CM_S<n>)
    // has an owner; true on Wayland and the platforms that show nothing.
    static bool running();

    // The region of a rectangle with rounded corners, for a window's shape.
    static QRegion roundedRegion(const QRect& rect, qreal radius);

    // Tests set the answer; none asks the desktop again.
    static void setOverride(std::optional<bool> running);
};

}  // namespace tamo::ui
