/*
 * Answers which screen a point or rectangle belongs to. The lookups fetch the list afresh on each
 * call and take the first match, so the order of the list decides between screens that both match.
 */
#include "tamo/ui/Screens.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace tamo::ui {

namespace {

class PlatformScreens : public Screens {
public:
    std::vector<ScreenArea> list() const override {
        std::vector<ScreenArea> screens;
        // Without an application object there are no screens to ask for.
        if (!qGuiApp) return screens;
        QList<QScreen*> all = QGuiApplication::screens();
        QScreen* primary = QGuiApplication::primaryScreen();
        // The primary screen moves to the front, which is what mainScreen() relies on; the others
        // keep their order.
        if (primary) all.removeAll(primary), all.prepend(primary);
        for (QScreen* screen : all) {
            screens.push_back({QRectF(screen->geometry()), QRectF(screen->availableGeometry()),
                               screen->devicePixelRatio()});
        }
        return screens;
    }
};

// Half-open on every side, like the frames of windows: a point on the right or
// bottom edge belongs to the next screen.
bool holds(const QRectF& frame, const QPointF& point) {
    // With screens side by side, x from 0 to 1920 and from 1920 on, a point at x = 1920 belongs to
    // the second.
    return point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top() &&
           point.y() < frame.bottom();
}

bool overlaps(const QRectF& frame, const QRectF& rect) {
    // QRectF::intersects is false for a rectangle without width or height, so such a one is
    // compared with closed edges. At x = 1920 it touches both neighbours, and the earlier in the
    // list wins.
    if (rect.width() <= 0 || rect.height() <= 0) {
        return rect.left() <= frame.right() && rect.right() >= frame.left() && rect.top() <= frame.bottom() &&
               rect.bottom() >= frame.top();
    }
    return frame.intersects(rect);
}

}  // namespace

const Screens& Screens::system() {
    static const PlatformScreens screens;
    return screens;
}

std::optional<ScreenArea> Screens::firstIntersecting(const QRectF& rect) const {
    for (const ScreenArea& screen : list()) {
        if (overlaps(screen.frame, rect)) return screen;
    }
    return std::nullopt;
}

std::optional<ScreenArea> Screens::firstContaining(const QPointF& point) const {
    for (const ScreenArea& screen : list()) {
        if (holds(screen.frame, point)) return screen;
    }
    return std::nullopt;
}

std::optional<ScreenArea> Screens::mainScreen() const {
    const std::vector<ScreenArea> screens = list();
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

QRectF finiteOrEmpty(const QRectF& rect) {
    const bool finite = std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
                        std::isfinite(rect.height());
    return finite ? rect : QRectF();
}

}  // namespace tamo::ui
