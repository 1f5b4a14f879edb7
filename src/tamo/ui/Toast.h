// The short announcement that drops out of the menu bar under the tray icon:
// a dark capsule with a pixel sprite, a title in the pixel font typed in
// letter by letter and a one-line caption. It springs in, stays 2.2 s (a long caption longer) and
// leaves by itself; a newer toast replaces an older one at once.
//
//   tamo::ui::Toast toast;
//   toast.show(tamo::ui::Toast::note("REPORT COPIED", "No words from your calls are in it"), trayRect);
//
// The toast is drawn as a small tree of layers (capsule, sprite, one bitmap per
// letter, the caption), each with model values and animations evaluated
// against the scheduler's clock whenever the panel paints.
#pragma once

#include "tamo/ui/Scheduler.h"
#include "tamo/ui/Screens.h"
#include "tamo/ui/TitleFont.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tamo::ui {

// A damped spring from 0 to 1 with no initial velocity (mass 1).
struct Spring {
    double stiffness;
    double damping;
    double value(double seconds) const;
    // When the spring has come within 1/1000 of its end for good.
    double settlingTime() const;
};

struct ToastAnimation {
    enum class Timing { easeIn, easeOut, spring };
    double from = 0;
    double to = 1;
    double begin = 0;     // scheduler time
    double duration = 0;
    Timing timing = Timing::easeOut;
    Spring spring{};

    // Before `begin` the start value shows; after the end the layer's model
    // value does (the animation is gone).
    double value(double time, double model) const;
    double end() const { return begin + duration; }
};

struct ToastLayer {
    enum class Kind { root, glow, capsule, sprite, letter, caption };
    Kind kind = Kind::root;
    // Untransformed, in the parent's y-down coordinates.
    QRectF frame;
    // The point of the frame, in unit coordinates (y-down), that scaling and
    // rotation turn about and translations move.
    QPointF anchor{0.5, 0.5};
    // Bitmap contents, magnified without smoothing to the frame.
    QImage image;
    // Capsule and glow drawing.
    std::vector<QColor> fill;
    std::optional<QColor> rim;
    std::optional<QColor> glow;

    // Model values: "opacity", "transform.scale", "transform.translation.y"
    // (points, upwards positive) and "transform.rotation.z" (radians,
    // counter-clockwise positive).
    std::map<std::string, double> model;
    std::map<std::string, ToastAnimation> animations;
    std::vector<ToastLayer> sublayers;

    double valueAt(const std::string& property, double time) const;
    // The latest end of this layer's and its sublayers' animations.
    double animationsEnd() const;
};

class Toast {
public:
    struct Style {
        QString title;
        QString caption;
        QStringList sprite;
        double spin = 0;  // radians, counter-clockwise positive
        QColor ink;
        QColor captionInk;
        QColor spriteInk;
        std::vector<QColor> fill;
        std::optional<QColor> rim;
        std::optional<QColor> glow;
    };

    // The style of every toast the application shows.
    static Style note(const QString& title, const QString& caption);
    // 11.5 px, semibold: the caption of toasts and of the call prompt.
    static QFont captionFont();
    // How long a toast stays before it leaves: 2.2 s, and longer for a long
    // caption (a folder's path), about a second for every 15 more
    // characters than 34, up to 8 s: long enough to read it.
    static double stayFor(const QString& caption);
    // The "reduceMotion" setting of the application's QSettings.
    static bool reduceMotionSetting();

    explicit Toast(Scheduler& scheduler = Scheduler::main(), const Screens& screens = Screens::system(),
                   const TitleFont& titleFont = TitleFont::standard(),
                   std::function<bool()> reduceMotion = &Toast::reduceMotionSetting);
    ~Toast();
    Toast(const Toast&) = delete;
    Toast& operator=(const Toast&) = delete;

    // Shows `style` under `rect` (the tray icon, in screen coordinates) and
    // returns at once. Never throws; a letter or caption whose bitmap cannot be
    // made is left out.
    void show(const Style& style, const QRectF& rect);

    int generation() const { return generation_; }
    QWidget* panel() const;
    QWidget* host() const;
    // The layers of the latest toast; empty before the first show.
    const std::vector<ToastLayer>& layers() const { return layers_; }
    // The device pixel ratio the latest toast's bitmaps were made for.
    qreal scale() const { return scale_; }

private:
    class Host;
    // `capsule`: where the toast's body lies in the panel.
    void keepIconVisible(const QRectF& icon, const QRectF& capsule);
    void leave(ToastLayer& layer, bool reduceMotion);
    void animateFrames(double until);
    void scheduleFrame();

    Scheduler& scheduler_;
    const Screens& screens_;
    const TitleFont& titleFont_;
    std::function<bool()> reduceMotion_;
    std::unique_ptr<QWidget> panel_;
    Host* host_ = nullptr;
    int generation_ = 0;
    std::vector<ToastLayer> layers_;
    qreal scale_ = 1;
    double framesUntil_ = 0;
    bool framing_ = false;
    // Delayed blocks hold this weakly, so they do nothing once the toast is gone.
    std::shared_ptr<Toast*> self_;
};

}  // namespace tamo::ui
