/*
 * Shows a short message on a capsule under an icon, animates it in, lets it stay and fades it out.
 * show() measures the text, places the panel and builds a tree of layers whose animations are
 * functions of the scheduler's clock; the host widget paints that tree for the current time
 * whenever it is updated. Frames, the leave and the final hide are all scheduler callbacks. A
 * generation number makes callbacks of a replaced toast do nothing, and a weak pointer to self_
 * does the same once the toast is destroyed.
 */
#include "tamo/ui/Toast.h"

#include "tamo/ui/Compositor.h"

#include "tamo/ui/Pixels.h"
#include "tamo/ui/SoftShadow.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tamo::ui {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr qreal capsuleHeight = 52;
// The capsule's 52 plus a clear margin of 26 above and below, which gives the entrance and the
// glow room.
constexpr qreal panelHeight = 104;
constexpr qreal margin = 26;
// How far the clear margin may hang over a screen edge; 26 - 18 leaves the capsule 8 inside it.
constexpr qreal marginOffScreen = 18;
constexpr double stay = 2.2;
constexpr double leaving = 0.16;
// Longer than the 0.16 s of the leave, so the panel is hidden after the fade has ended.
constexpr double orderOutAfterLeave = 0.25;
constexpr double frameInterval = 1.0 / 60.0;

// Keys into the animation and model maps of a layer. valueAt() rests at 1 for opacity and scale
// and at 0 for the others.
const char* const opacity = "opacity";
const char* const scaleKey = "transform.scale";
const char* const translationY = "transform.translation.y";
const char* const rotationZ = "transform.rotation.z";

// The platform's standard ease-in and ease-out curves.
const QEasingCurve& curve(ToastAnimation::Timing timing) {
    // The segment runs from (0, 0) to (1, 1); the first two points given are its control points.
    static const QEasingCurve easeIn = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment({0.42, 0}, {1, 1}, {1, 1});
        return c;
    }();
    static const QEasingCurve easeOut = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment({0, 0}, {0.58, 1}, {1, 1});
        return c;
    }();
    return timing == ToastAnimation::Timing::easeIn ? easeIn : easeOut;
}

ToastAnimation eased(double from, double to, double begin, double duration, ToastAnimation::Timing timing) {
    return {from, to, begin, duration, timing, {}};
}

ToastAnimation sprung(double from, double to, double begin, Spring spring) {
    // A spring has no duration of its own, so it counts as finished at its settling time.
    return {from, to, begin, spring.settlingTime(), ToastAnimation::Timing::spring, spring};
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double roundHalfAway(double value) { return std::round(value); }

// Draws one letter at q pixels per point, without smoothing. The size and the descent go back in
// points, so the caller can place the bitmap on the title's baseline whatever q is. The image is
// null if it could not be allocated.
QImage letterBitmap(const TitleFont::Letter& letter, const QColor& ink, qreal q, QSizeF& size, int& descent) {
    QFont font = letter.font;
    // Spacing is already part of the positions taken from the laid-out line; here it would only
    // change the bitmap's width.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    const auto strategy = letter.silkscreen ? QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging)
                                            : QFont::NoAntialias;
    font.setStyleStrategy(strategy);
    const QFontMetricsF metrics(font);
    // Rounded up with one spare point, so the last column of the glyph is not cut off.
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(letter.text))) + 1;
    const int ascent = static_cast<int>(std::ceil(metrics.ascent()));
    descent = static_cast<int>(std::ceil(metrics.descent()));
    size = QSizeF(width, ascent + descent);
    QImage image(static_cast<int>(std::lround(q * width)), static_cast<int>(std::lround(q * (ascent + descent))),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.scale(q, q);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QPointF(0, ascent), letter.text);
    painter.end();
    image.setDevicePixelRatio(q);
    return image;
}

struct Caption {
    QImage image;
    qreal width = 0;
    qreal height = 0;
    int descent = 0;
};

// Renders the whole caption at the screen's scale s, smoothed, and reports its size in points.
// When the bitmap cannot be made the image stays null and the width 0, and show() then leaves the
// caption out.
Caption captionBitmap(const Toast::Style& style, qreal s) {
    const QFont font = Toast::captionFont();
    const QFontMetricsF metrics(font);
    Caption caption;
    const int ascent = static_cast<int>(std::ceil(metrics.ascent()));
    caption.descent = static_cast<int>(std::ceil(metrics.descent()));
    // One point more than the text so an empty caption still has a bitmap.
    const qreal width = std::ceil(metrics.horizontalAdvance(style.caption)) + 1;
    const qreal height = ascent + caption.descent;
    QImage image(static_cast<int>(std::lround(s * width)), static_cast<int>(std::lround(s * height)),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return caption;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(s, s);
    painter.setFont(font);
    painter.setPen(style.captionInk);
    painter.drawText(QPointF(0, ascent), style.caption);
    painter.end();
    image.setDevicePixelRatio(s);
    caption.image = image;
    caption.width = width;
    caption.height = height;
    return caption;
}

QPainterPath capsulePath(const QRectF& bounds) {
    QPainterPath path;
    // Half the shorter side, so the ends are full half circles.
    const qreal radius = std::min(bounds.height(), bounds.width()) / 2;
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

void paintCapsule(QPainter& painter, const ToastLayer& layer, const QRectF& bounds) {
    const QPainterPath path = capsulePath(bounds);
    // One colour is painted flat; more are spread evenly from left to right, three of them at 0,
    // 0.5 and 1. With no colours nothing is painted. The division by last needs at least two.
    if (layer.fill.size() == 1) {
        painter.fillPath(path, layer.fill.front());
    } else if (layer.fill.size() >= 2) {
        QLinearGradient gradient(bounds.left(), bounds.center().y(), bounds.right(), bounds.center().y());
        const auto last = static_cast<double>(layer.fill.size() - 1);
        for (std::size_t i = 0; i < layer.fill.size(); ++i) gradient.setColorAt(static_cast<double>(i) / last, layer.fill[i]);
        painter.fillPath(path, gradient);
    }
}

// Paints a layer and then its sublayers in the same transformed coordinates, so sublayer frames
// are relative to their parent and a parent's movement and opacity carry over to them.
void paintLayer(QPainter& painter, const ToastLayer& layer, double time) {
    const double alpha = layer.valueAt(opacity, time);
    // A fully clear layer skips its sublayers as well.
    if (alpha <= 0) return;
    painter.save();
    const QSizeF size = layer.frame.size();
    // Scale and rotation turn about the anchor, given as a fraction of the frame: (0.5, 0) on the
    // root holds the middle of the top edge still while it grows.
    const QPointF pivot = layer.frame.topLeft() + QPointF(layer.anchor.x() * size.width(), layer.anchor.y() * size.height());
    painter.translate(pivot);
    // Animation values count upwards and anticlockwise as positive, the painter downwards and
    // clockwise, hence both minus signs. Moving before scaling keeps the distance in the parent's
    // units.
    painter.translate(0, -layer.valueAt(translationY, time));
    painter.rotate(-layer.valueAt(rotationZ, time) * 180.0 / pi);
    const double scale = layer.valueAt(scaleKey, time);
    painter.scale(scale, scale);
    // Puts the origin at the layer's own top left corner, where bounds and the sublayers' frames
    // start.
    painter.translate(-layer.anchor.x() * size.width(), -layer.anchor.y() * size.height());
    // Multiplies with the parent's opacity, which the painter still holds.
    painter.setOpacity(painter.opacity() * std::min(alpha, 1.0));
    const QRectF bounds(QPointF(0, 0), size);
    switch (layer.kind) {
    case ToastLayer::Kind::glow:
        if (layer.glow) SoftShadow::paint(painter, bounds, *layer.glow, 0.45, 13);
        break;
    case ToastLayer::Kind::capsule:
        paintCapsule(painter, layer, bounds);
        // Stays in force for the sublayers painted below, so sprite and text cannot spill over the
        // rounded ends while they move.
        painter.setClipPath(capsulePath(bounds), Qt::IntersectClip);
        break;
    case ToastLayer::Kind::sprite:
    case ToastLayer::Kind::letter:
    case ToastLayer::Kind::caption:
        if (!layer.image.isNull()) painter.drawImage(bounds, layer.image);
        break;
    case ToastLayer::Kind::root:
        break;
    }
    for (const ToastLayer& sublayer : layer.sublayers) paintLayer(painter, sublayer, time);
    if (layer.rim) {
        // The rim goes over the sublayers and without the clip, which would otherwise cut into its
        // outer edge. The inset of 0.25 is half the pen's width, so the stroke ends exactly at the
        // capsule's edge.
        painter.setClipping(false);
        painter.setPen(QPen(*layer.rim, 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsulePath(bounds.adjusted(0.25, 0.25, -0.25, -0.25)));
    }
    painter.restore();
}

}  // namespace

// ---------------------------------------------------------------- animation

double Spring::value(double t) const {
    // Position at time t of a unit mass pulled from 0 to 1, starting at rest. Stiffness and
    // damping must be positive. With 256 and 23.04, omega is 16 and zeta 0.72, so it slightly
    // overshoots 1 before it settles.
    if (t <= 0) return 0;
    const double omega = std::sqrt(stiffness);
    const double zeta = damping / (2 * omega);
    if (zeta < 1) {
        const double damped = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
    }
    // Critical damping needs its own formula: both of the others would divide by zero here.
    if (zeta == 1) return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -omega * (zeta - root);
    const double r2 = -omega * (zeta + root);
    return 1 - (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

double Spring::settlingTime() const {
    const double omega = std::sqrt(stiffness);
    const double zeta = damping / (2 * omega);
    const double decay = zeta < 1 ? zeta * omega : omega * (zeta - std::sqrt(zeta * zeta - 1));
    // The time in which the slowest exponential falls to a thousandth. Stiffness 256 and damping
    // 23.04 decay at 0.72 * 16 = 11.52 per second, which gives ln(1000) / 11.52, about 0.6 s.
    return std::log(1000.0) / decay;
}

double ToastAnimation::value(double time, double model) const {
    // Before its start an animation already holds its from value, which keeps delayed letters
    // invisible until their turn. After its end the model value counts and not `to`, so the two
    // must agree or the layer jumps.
    if (time < begin) return from;
    if (duration <= 0 || time >= begin + duration) return model;
    const double elapsed = time - begin;
    const double progress = timing == Timing::spring ? spring.value(elapsed)
                                                     : curve(timing).valueForProgress(elapsed / duration);
    return from + (to - from) * progress;
}

// An animation overrides the stored model value while it runs; a property with neither gets its
// resting value.
double ToastLayer::valueAt(const std::string& property, double time) const {
    const auto stored = model.find(property);
    const double fallback = property == scaleKey || property == opacity ? 1.0 : 0.0;
    const double modelValue = stored == model.end() ? fallback : stored->second;
    const auto animation = animations.find(property);
    return animation == animations.end() ? modelValue : animation->second.value(time, modelValue);
}

// The latest end in this layer and everything below it, as a time on the scheduler's clock; 0 if
// nothing is animated.
double ToastLayer::animationsEnd() const {
    double end = 0;
    for (const auto& [key, animation] : animations) end = std::max(end, animation.end());
    for (const ToastLayer& sublayer : sublayers) end = std::max(end, sublayer.animationsEnd());
    return end;
}

// ---------------------------------------------------------------- panel

class Toast::Host : public QWidget {
public:
    Host(Toast& toast, QWidget* parent) : QWidget(parent), toast_(toast) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Fallback letters are bitmaps of one pixel per point, and without smoothing they are
        // enlarged into hard blocks.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Read once per paint so that all layers show the same instant. A late frame skips ahead
        // and does not slow the animation.
        const double now = toast_.scheduler_.now();
        for (const ToastLayer& layer : toast_.layers_) paintLayer(painter, layer, now);
    }

private:
    Toast& toast_;
};

Toast::Style Toast::note(const QString& title, const QString& caption) {
    QColor captionInk(255, 255, 255);
    captionInk.setAlphaF(0.6f);
    QColor rim(255, 255, 255);
    rim.setAlphaF(0.16f);
    // The spin is where the sprite starts: a negative quarter of pi shows it turned 45 degrees
    // clockwise, and the entrance brings it upright.
    return {title, caption, Pixels::ready(), -pi / 4, QColor(255, 255, 255), captionInk, Pixels::candy()[0],
            {QColor(20, 20, 20)}, rim, std::nullopt};
}

// Used both to draw the caption and to work out the baselines in show(), so the two agree.
QFont Toast::captionFont() {
    QFont font;
    // 11.5 logical pixels: pixel sizes are whole, so the size is given in
    // points at the 96 dpi that logical pixels are measured in.
    font.setPointSizeF(11.5 * 72.0 / 96.0);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Off when the setting has never been stored.
bool Toast::reduceMotionSetting() { return QSettings().value(QStringLiteral("reduceMotion"), false).toBool(); }

Toast::Toast(Scheduler& scheduler, const Screens& screens, const TitleFont& titleFont,
             std::function<bool()> reduceMotion)
    : scheduler_(scheduler),
      screens_(screens),
      titleFont_(titleFont),
      reduceMotion_(std::move(reduceMotion)),
      panel_(std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                    Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput)),
      self_(std::make_shared<Toast*>(this)) {
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    // Together with the window flags above, this leaves keyboard focus and clicks with the window
    // the user is working in.
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel_->setFocusPolicy(Qt::NoFocus);
    host_ = new Host(*this, panel_.get());
}

// Releasing self_ expires the weak pointers in callbacks the scheduler still holds, so they return
// without touching the toast.
Toast::~Toast() = default;

QWidget* Toast::panel() const { return panel_.get(); }

// The panel's clear margin reaches over the icon it hangs from. Without a
// compositor that margin is drawn opaque (black): the panel is then shaped
// to its rounded body alone, and in any case leaves out the icon's square.
void Toast::keepIconVisible(const QRectF& icon, const QRectF& capsule) {
    // Reads the geometry show() has just set. The icon comes in screen coordinates, the capsule in
    // the panel's own.
    const QRect panel = panel_->geometry();
    const QRect over = icon.toAlignedRect().intersected(panel);
    const bool composited = Compositor::running();
    if (over.isEmpty() && composited) {
        // The panel is reused, so a mask from an earlier position has to go.
        panel_->clearMask();
        return;
    }
    const QRect local(0, 0, panel.width(), panel.height());
    const QRegion shape =
        composited ? QRegion(local) : Compositor::roundedRegion(capsule.toAlignedRect(), capsule.height() / 2);
    panel_->setMask(shape.subtracted(QRegion(over.translated(-panel.topLeft()))));
}
QWidget* Toast::host() const { return host_; }

double Toast::stayFor(const QString& caption) {
    // Captions up to 34 UTF-16 units stay 2.2 s, and every 15 more add a second: 64 units give 4.2
    // s. The limit of 8 s is reached at 121.
    const double beyond = std::max<qsizetype>(0, caption.size() - 34);
    return std::min(stay + beyond / 15.0, 8.0);
}

void Toast::show(const Style& style, const QRectF& under) {
    const QRectF rect = finiteOrEmpty(under);
    // From here on the pending leave and hide of an earlier toast no longer match and do nothing.
    const int generation = ++generation_;
    // Asked once and passed on to the leave, so a toast goes out in the same manner as it came in.
    const bool reduceMotion = reduceMotion_ && reduceMotion_();
    const std::optional<ScreenArea> screen = screens_.firstIntersecting(rect);
    const qreal s = screen ? screen->scale : panel_->devicePixelRatioF();
    scale_ = s;
    const QString language = TitleFont::language();

    const std::vector<TitleFont::Letter> letters = titleFont_.letters(style.title, language);
    const std::unique_ptr<QTextLayout> line = TitleFont::line(letters);
    const qreal titleWidth = line->lineCount() > 0 ? std::ceil(line->lineAt(0).naturalTextWidth()) : 0;
    const std::map<int, qreal> positions = TitleFont::positions(*line, letters);
    const Caption caption = captionBitmap(style, s);

    // Two points per sprite cell. For a size of 16 the side is 32, the inset 10 and the text
    // starts at 53; with 100 of text the capsule is 53 + 100 + 20 = 173 wide and the panel 225.
    const qreal side = 2.0 * static_cast<qreal>(style.sprite.size());
    const qreal inset = (capsuleHeight - side) / 2;
    const qreal textX = side + inset + 11;
    const qreal textWidth = std::max(titleWidth, caption.width);
    const qreal capsuleWidth = textX + textWidth + 20;
    const qreal panelWidth = capsuleWidth + 2 * margin;

    qreal x = roundHalfAway(rect.center().x() - panelWidth / 2);
    // Without a screen the panel stays centred under the icon. If it is too wide for the screen,
    // the right-hand limit wins because it is applied last.
    if (screen) {
        x = std::max(x, screen->frame.left() - marginOffScreen);
        x = std::min(x, screen->frame.right() - panelWidth + marginOffScreen);
    }
    // The capsule's top edge sits 6 px under the icon; the rest is margin.
    const qreal top = rect.bottom() - 20;
    // Must come before keepIconVisible(), which reads the panel's geometry.
    panel_->setGeometry(QRectF(x, top, panelWidth, panelHeight).toRect());
    host_->setGeometry(0, 0, static_cast<int>(panelWidth), static_cast<int>(panelHeight));
    keepIconVisible(rect, QRectF(panelWidth / 2 - capsuleWidth / 2, margin, capsuleWidth, capsuleHeight));

    layers_.clear();
    // One start time for the whole entrance, so the delays below are exact relative to each other.
    const double t = scheduler_.now();

    ToastLayer root;
    root.kind = ToastLayer::Kind::root;
    root.frame = QRectF(panelWidth / 2 - capsuleWidth / 2, margin, capsuleWidth, capsuleHeight);
    root.anchor = QPointF(0.5, 0);
    const QRectF bounds(0, 0, capsuleWidth, capsuleHeight);
    // Added before the capsule and beside it, so the glow is painted underneath and is not clipped
    // to the capsule.
    if (style.glow) {
        ToastLayer glow;
        glow.kind = ToastLayer::Kind::glow;
        glow.frame = bounds;
        glow.glow = style.glow;
        root.sublayers.push_back(std::move(glow));
    }
    ToastLayer capsule;
    capsule.kind = ToastLayer::Kind::capsule;
    capsule.frame = bounds;
    capsule.fill = style.fill;
    capsule.rim = style.rim;

    ToastLayer sprite;
    sprite.kind = ToastLayer::Kind::sprite;
    sprite.frame = QRectF(inset, capsuleHeight / 2 - side / 2, side, side);
    // Without an image the layer stays in place and paints nothing.
    if (auto image = Pixels::image(style.sprite, style.spriteInk)) sprite.image = *image;

    const qreal captionHeight = std::round(QFontMetricsF(captionFont()).capHeight());
    // Heights here count up from the capsule's bottom edge. The title's 10, a gap of 6 and the
    // caption's capitals are centred as one block: with capitals of 8 the title's baseline is at
    // 28 and the caption's at 14, leaving 14 free above and below.
    const qreal baseline = roundHalfAway((captionHeight + 16 + capsuleHeight) * 0.5 - 10);
    std::vector<ToastLayer> letterLayers;
    for (const TitleFont::Letter& letter : letters) {
        // Spaces get no layer and so no slot in the staggered entrance; their width is still in
        // the positions.
        if (letter.text.trimmed().isEmpty()) continue;
        // Pixel letters are drawn at the screen's resolution, the others at one pixel per point to
        // be enlarged.
        const qreal q = letter.silkscreen ? s : 1.0;
        QSizeF size;
        int descent = 0;
        QImage image = letterBitmap(letter, style.ink, q, size, descent);
        if (image.isNull()) continue;
        const auto position = positions.find(letter.offset);
        const qreal p = position != positions.end() ? position->second
                                                    : line->lineAt(0).cursorToX(letter.offset);
        ToastLayer layer;
        layer.kind = ToastLayer::Kind::letter;
        const qreal bottomUp = baseline - descent;
        // Turns the bottom-up height into a top edge: baseline 28, descent 4 and height 20 give 52
        // - 24 - 20 = 8.
        layer.frame = QRectF(textX + roundHalfAway(p), capsuleHeight - bottomUp - size.height(), size.width(),
                             size.height());
        layer.image = std::move(image);
        letterLayers.push_back(std::move(layer));
    }
    std::optional<ToastLayer> captionLayer;
    if (!caption.image.isNull()) {
        ToastLayer layer;
        layer.kind = ToastLayer::Kind::caption;
        const qreal bottomUp = baseline - 6 - captionHeight - caption.descent;
        layer.frame = QRectF(textX, capsuleHeight - bottomUp - caption.height, caption.width, caption.height);
        layer.image = caption.image;
        captionLayer = std::move(layer);
    }

    // Entrance.
    using Timing = ToastAnimation::Timing;
    // With reduced motion the root alone fades in; the sublayers have no animations and are in
    // place from the start.
    if (reduceMotion) {
        root.animations[opacity] = eased(0, 1, t, 0.2, Timing::easeOut);
    } else {
        // Scale and drop share one spring, so they move as one. The toast starts 12 above its
        // place and falls into it.
        const Spring drop{256, 23.04};
        root.animations[scaleKey] = sprung(0.92, 1, t, drop);
        root.animations[translationY] = sprung(12, 0, t, drop);
        root.animations[opacity] = eased(0, 1, t, 0.12, Timing::easeOut);
        sprite.animations[scaleKey] = sprung(0.2, 1, t + 0.06, Spring{324, 15.12});
        sprite.animations[rotationZ] = sprung(style.spin, 0, t + 0.06, Spring{256, 16});
        for (std::size_t i = 0; i < letterLayers.size(); ++i) {
            // Letters follow each other by 22 ms: the fourth starts at 0.07 + 0.066 = 0.136 s.
            const double begin = t + 0.07 + 0.022 * static_cast<double>(i);
            letterLayers[i].animations[opacity] = eased(0, 1, begin, 0.1, Timing::easeOut);
            letterLayers[i].animations[translationY] = eased(6, 0, begin, 0.14, Timing::easeOut);
        }
        if (captionLayer) {
            // Takes the slot after the last letter; with ten letters that is 0.29 s.
            const double begin = t + 0.07 + 0.022 * static_cast<double>(letterLayers.size());
            captionLayer->animations[opacity] = eased(0, 1, begin, 0.24, Timing::easeOut);
            captionLayer->animations[translationY] = eased(3, 0, begin, 0.24, Timing::easeOut);
        }
    }

    // Layers are moved into their parents once their animations are set; the order of insertion is
    // the order of painting.
    capsule.sublayers.push_back(std::move(sprite));
    for (ToastLayer& layer : letterLayers) capsule.sublayers.push_back(std::move(layer));
    if (captionLayer) capsule.sublayers.push_back(std::move(*captionLayer));
    root.sublayers.push_back(std::move(capsule));
    layers_.push_back(std::move(root));

    // Showing a panel that is already visible would not bring it to the front.
    if (panel_->isVisible()) panel_->raise();
    panel_->show();
    host_->update();
    animateFrames(layers_.front().animationsEnd());

    std::weak_ptr<Toast*> weak = self_;
    // The stay is counted from the start of the entrance.
    scheduler_.after(stayFor(style.caption), [weak, generation, reduceMotion] {
        const auto self = weak.lock();
        if (!self || (*self)->generation_ != generation) return;
        Toast& toast = **self;
        toast.leave(toast.layers_.front(), reduceMotion);
        toast.scheduler_.after(orderOutAfterLeave, [weak, generation] {
            // Checked again, because a new toast may have taken over the panel during the leave.
            const auto again = weak.lock();
            if (again && (*again)->generation_ == generation) (*again)->panel_->hide();
        });
    });
}

void Toast::leave(ToastLayer& layer, bool reduceMotion) {
    using Timing = ToastAnimation::Timing;
    const double t = scheduler_.now();
    if (!reduceMotion) {
        layer.animations[scaleKey] = eased(1, 0.92, t, leaving, Timing::easeIn);
        layer.animations[translationY] = eased(0, 8, t, leaving, Timing::easeIn);
        // The model takes the end values too, so the toast does not spring back between the end of
        // the leave and the hide.
        layer.model[scaleKey] = 0.92;
        layer.model[translationY] = 8;
    }
    layer.animations[opacity] = eased(1, 0, t, leaving, Timing::easeIn);
    layer.model[opacity] = 0;
    animateFrames(t + leaving);
}

// Repaints the panel every frame until `until`, through the scheduler so the
// toast holds no timer of its own.
void Toast::animateFrames(double until) {
    // A later end extends the run in progress; an earlier one does not shorten it. framing_ keeps
    // a second chain of frames from starting beside the first.
    framesUntil_ = std::max(framesUntil_, until);
    if (framing_) return;
    framing_ = true;
    scheduleFrame();
}

void Toast::scheduleFrame() {
    std::weak_ptr<Toast*> weak = self_;
    scheduler_.after(frameInterval, [weak] {
        const auto self = weak.lock();
        if (!self) return;
        Toast& toast = **self;
        // Updating before the check gives one more repaint after the end time, and that one shows
        // the final model values.
        toast.host_->update();
        if (toast.scheduler_.now() < toast.framesUntil_) {
            toast.scheduleFrame();
        } else {
            toast.framing_ = false;
        }
    });
}

}  // namespace tamo::ui
