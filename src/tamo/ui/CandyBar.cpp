/*
 * Paints a rounded bar whose fill is either a share of the width or, without a share, a segment
 * placed by the clock at each paint. The timer holds no position: it only asks for repaints, and
 * runs only while the share is unknown and the widget is visible. Shares pass through clamped
 * before they are stored, so the geometry can count on 0 to 1.
 */
#include "tamo/ui/CandyBar.h"

#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/Clock.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tamo::ui {

namespace {

// Seconds since 1 January 2001 (UTC), the swing's time base.
double swingTime() {
    using namespace std::chrono;
    constexpr double referenceSeconds = 978307200.0;
    return duration<double>(Clock::now().time_since_epoch()).count() - referenceSeconds;
}

std::optional<double> clamped(std::optional<double> share) {
    if (!share) return std::nullopt;
    // Tested before the clamp, because comparisons with NaN are false and std::clamp would hand it
    // back unchanged.
    if (std::isnan(*share)) return 0.0;
    return std::clamp(*share, 0.0, 1.0);
}

}  // namespace

CandyBar::CandyBar(std::optional<double> share, QWidget* parent) : QWidget(parent), share_(clamped(share)) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString::fromStdString(Words::say("Download")));
    setAccessibleDescription(accessibleValue());
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void CandyBar::setShare(std::optional<double> share) {
    share_ = clamped(share);
    setAccessibleDescription(accessibleValue());
    updateAnimation();
    update();
}

qreal CandyBar::fillWidth() const {
    qreal barWidth = width();
    // The floor of 8 px keeps a small share visible: on a 100 px bar 0.42 gives 42, while 0.02 and
    // even 0 give 8.
    if (share_) return std::max(barWidth * *share_, 8.0);
    return 0.28 * barWidth;
}

qreal CandyBar::fillLeft() const {
    if (share_) return 0;
    qreal segment = fillWidth();
    // The sine is mapped from -1..1 to 0..1 and scaled by the free width. On a 100 px bar the
    // segment is 28 wide, so its left edge runs between 0 and 72, there and back in about 2.9 s.
    return (std::sin(2.2 * swingTime()) + 1) * 0.5 * (width() - segment);
}

QString CandyBar::accessibleValue() const {
    if (!share_) return {};
    return QString::fromStdString(Words::percentOf(*share_));
}

QSize CandyBar::sizeHint() const { return {100, 6}; }

void CandyBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal h = height();
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), h / 2, h / 2);
    QColor trackColor = Appearance::current().secondary;
    trackColor.setAlphaF(trackColor.alphaF() * 0.18f);
    painter.fillPath(track, trackColor);

    QRectF fill(fillLeft(), 0, fillWidth(), h);
    QPainterPath capsule;
    capsule.addRoundedRect(fill, h / 2, h / 2);
    painter.fillPath(capsule, Brand::gradient(fill));
}

void CandyBar::showEvent(QShowEvent*) { updateAnimation(); }

void CandyBar::hideEvent(QHideEvent*) { timer_.stop(); }

void CandyBar::updateAnimation() {
    if (!share_ && isVisible()) timer_.start();
    else timer_.stop();
}

}  // namespace tamo::ui
