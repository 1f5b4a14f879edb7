/*
 * Tells whether the desktop composites: a set override answers first, then the Qt platform name,
 * and only under xcb is the X server asked. Nothing is cached, so on X11 each call without an
 * override waits for replies from the server.
 */
#include "tamo/ui/Compositor.h"

#include <QGuiApplication>
#include <QPainterPath>

#include <cstdint>
#include <cstdlib>

#include <xcb/xcb.h>

#include <string>

namespace tamo::ui {

namespace {

std::optional<bool>& overridden() {
    static std::optional<bool> answer;
    return answer;
}

bool selectionOwned(xcb_connection_t* connection, const std::string& name) {
    // The 1 means "only if it exists": the lookup creates no atom, and an unknown name comes back
    // as XCB_ATOM_NONE.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!atom) return false;
    // Copied out first, because the reply is heap memory that the caller must free on every path
    // after this.
    const xcb_atom_t value = atom->atom;
    std::free(atom);
    if (value == XCB_ATOM_NONE) return false;  // never made: no one ever owned it
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, value), nullptr);
    if (!owner) return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

bool xCompositing() {
    // Null without an application object or on a platform other than X11; both end as "not
    // compositing".
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen) {
        if (selectionOwned(connection, "_NET_WM_CM_S" + std::to_string(screen))) return true;
    }
    return false;
}

}  // namespace

bool Compositor::running() {
    if (overridden()) return *overridden();
    const QString platform = QGuiApplication::platformName();
    if (platform == QStringLiteral("xcb")) return xCompositing();
    // Wayland always composes; offscreen and minimal show nothing to spoil.
    return platform.startsWith(QStringLiteral("wayland")) || platform == QStringLiteral("offscreen") ||
           platform == QStringLiteral("minimal");
}

QRegion Compositor::roundedRegion(const QRect& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    // Rounding the polygon to whole pixels gives the corners hard steps, as a region has no partly
    // covered pixels.
    return QRegion(path.toFillPolygon().toPolygon());
}

void Compositor::setOverride(std::optional<bool> running) { overridden() = running; }

}  // namespace tamo::ui
