// The screens a floating panel may be placed on, in Qt's y-down logical
// coordinates: each screen's whole frame, the part not taken by panels and
// bars, and its device pixel ratio. Tests inject their own list.
//
//   for (const tamo::ui::ScreenArea& s : tamo::ui::Screens::system().list()) ...
#pragma once

#include <QRectF>

#include <optional>
#include <vector>

namespace tamo::ui {

struct ScreenArea {
    QRectF frame;
    QRectF available;
    qreal scale = 1;
};

class Screens {
public:
    virtual ~Screens() = default;
    // Every screen; the first one is the main screen. Possibly empty.
    virtual std::vector<ScreenArea> list() const = 0;

    // The screens the application's platform reports. Main thread only.
    static const Screens& system();

    // The first screen whose frame overlaps `rect` (a rectangle without area
    // overlaps when it lies inside or on the frame).
    std::optional<ScreenArea> firstIntersecting(const QRectF& rect) const;
    // The first screen whose frame holds `point`.
    std::optional<ScreenArea> firstContaining(const QPointF& point) const;
    std::optional<ScreenArea> mainScreen() const;
};

// `rect` when all its coordinates are finite numbers, else an empty rectangle
// at the origin: a panel is never placed from a position that is not a number.
QRectF finiteOrEmpty(const QRectF& rect);

}  // namespace tamo::ui
