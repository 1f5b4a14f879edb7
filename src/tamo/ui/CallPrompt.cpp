/*
 * Shows a small floating panel that asks whether to take notes on a call, and reports the button
 * pressed. Each show() builds a fresh view inside one long-lived panel, places it near the given
 * rectangle, and starts a timer that hides it again. A click travels from the button through the
 * view's answer function to the prompt, which hides the panel first and then calls onAnswer.
 * Callbacks hold the prompt weakly, so one that arrives after its destruction does nothing.
 */
#include "tamo/ui/CallPrompt.h"

#include "tamo/ui/Compositor.h"

#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/Pixels.h"
#include "tamo/ui/Say.h"
#include "tamo/ui/SoftShadow.h"
#include "tamo/ui/Toast.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tamo::ui {

namespace {

constexpr int rowHeight = 56;
// Left free on each side of the capsule for its shadow; 56 + 2 * 10 gives the 76 of panelSize.
constexpr int shadowRoom = 10;
constexpr int screenInset = 8;
constexpr double autoHide = 30.0;
const QSize panelSize(360, 76);

QColor white(double alpha) {
    QColor color(255, 255, 255);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The listening sprite, 4 px per cell, shown at half size without smoothing.
class Sprite : public QWidget {
public:
    explicit Sprite(QWidget* parent) : QWidget(parent) {
        setFixedSize(22, 22);
        // Without an image the widget paints nothing but still takes its 22 by 22 pixels in the
        // row.
        if (auto image = Pixels::image(Pixels::listening(), Pixels::candy()[0], 4)) image_ = *image;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(0, 0, 22, 22), image_);
    }

private:
    QImage image_;
};

// A plain text button, or with `pill` a gradient capsule behind the text.
class TextButton : public QAbstractButton {
public:
    TextButton(const QString& text, const QFont& font, const QColor& color, bool pill, QWidget* parent)
        : QAbstractButton(parent), color_(color), pill_(pill) {
        setText(text);
        setFont(font);
        setCursor(Qt::PointingHandCursor);
        // Clicking leaves the keyboard focus where it is, in keeping with a panel that does not
        // accept focus.
        setFocusPolicy(Qt::NoFocus);
        // Makes the layout use sizeHint() as the exact size, so the button neither stretches nor
        // shrinks.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        const qreal horizontal = pill_ ? 12 : 0;
        const qreal vertical = pill_ ? 6 : 0;
        // Rounded up so that a fractional text width is not cut off: 61.3 pixels of text in a pill
        // become 61.3 + 24 = 85.3, then 86.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * horizontal)),
                static_cast<int>(std::ceil(metrics.height() + 2 * vertical))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        if (pill_) {
            QPainterPath capsule;
            capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
            painter.fillPath(capsule, Brand::gradient(bounds));
            if (isDown()) painter.fillPath(capsule, QColor(0, 0, 0, 30));
        }
        // A pressed plain button turns fully white; a pressed pill keeps its text colour, since
        // its background has been darkened instead.
        painter.setPen(isDown() && !pill_ ? white(1.0) : color_);
        painter.setFont(font());
        painter.drawText(bounds, Qt::AlignCenter, text());
    }

private:
    QColor color_;
    bool pill_;
};

// The dark capsule with its faint outline that holds the row.
class Capsule : public QWidget {
public:
    explicit Capsule(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The outline is 1 pixel wide and centred on the path, so half a pixel of inset keeps it
        // whole inside the widget.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath capsule;
        capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        painter.fillPath(capsule, QColor(20, 20, 20));
        painter.setPen(QPen(white(0.16), 1));
        painter.drawPath(capsule);
    }
};

}  // namespace

CallPromptView::CallPromptView(const QString& app, std::function<void(bool)> answer, QWidget* parent)
    : QWidget(parent), capsule_(new Capsule(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The layout belongs to the capsule, not to the view, which places the capsule by hand in
    // resizeEvent().
    auto* row = new QHBoxLayout(capsule_);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(12);

    row->addWidget(new Sprite(capsule_), 0, Qt::AlignVCenter);

    auto* texts = new QWidget(capsule_);
    auto* column = new QVBoxLayout(texts);
    column->setSpacing(3);
    column->setContentsMargins(0, 0, 0, 0);
    // The whole text is upper-cased again after the name is filled in, because Brand::title()
    // shows it as given and the text from say() may have any case.
    const QString headline = say("A CALL ON %@?", {app.toUpper().toStdString()}).toUpper();
    headline_ = Brand::title(headline, 13, texts);
    setTextColor(headline_, white(1.0));
    auto* line = new QLabel(say("Tamo can take notes"), texts);
    line->setFont(Toast::captionFont());
    setTextColor(line, white(0.6));
    column->addWidget(headline_);
    column->addWidget(line);
    row->addWidget(texts, 0, Qt::AlignVCenter);
    // Takes up spare width, which pushes the two buttons to the right end.
    row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    notNow_ = new TextButton(say("Not Now"), Brand::font(12, QFont::DemiBold), white(0.7), false, capsule_);
    takeNotes_ = new TextButton(say("Take Notes"), Brand::font(12, QFont::Bold), Brand::ink(), true, capsule_);
    row->addWidget(notNow_, 0, Qt::AlignVCenter);
    row->addWidget(takeNotes_, 0, Qt::AlignVCenter);

    // Both buttons share one copy of the answer function; when it is empty a click does nothing.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(answer));
    connect(notNow_, &QAbstractButton::clicked, this, [shared] { if (*shared) (*shared)(false); });
    connect(takeNotes_, &QAbstractButton::clicked, this, [shared] { if (*shared) (*shared)(true); });

    capsule_->setFixedHeight(rowHeight);
    // Comes last because the width depends on the labels and buttons already in the row.
    resize(sizeHint());
}

// Uses the row's natural width, so a longer app name widens the prompt: a 340 pixel row gives 360
// by 76.
QSize CallPromptView::sizeHint() const {
    return {capsule_->sizeHint().width() + 2 * shadowRoom, rowHeight + 2 * shadowRoom};
}

// Centres the capsule at its natural size whatever size the view has; at sizeHint() this leaves
// exactly shadowRoom on each side. The window mask in CallPrompt::show() relies on the same
// rectangle.
QRect CallPromptView::capsuleRect() const {
    const QSize size(capsule_->sizeHint().width(), rowHeight);
    return {(width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()};
}

void CallPromptView::resizeEvent(QResizeEvent*) { capsule_->setGeometry(capsuleRect()); }

void CallPromptView::paintEvent(QPaintEvent*) {
    // The panel's shadow, inside the 10 px left around the capsule for it.
    QPainter painter(this);
    SoftShadow::paint(painter, QRectF(capsule_->geometry()), QColor(0, 0, 0), 0.3, shadowRoom - 2);
}

// The panel has no parent widget, so the unique_ptr is its owner. self_ wraps a plain pointer to
// this prompt: locking it shows that the prompt still exists but does not keep it alive.
CallPrompt::CallPrompt(Scheduler& scheduler, const Screens& screens)
    : scheduler_(scheduler),
      screens_(screens),
      panel_(std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                    Qt::WindowDoesNotAcceptFocus)),
      self_(std::make_shared<CallPrompt*>(this)) {
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    // Showing the panel must not take the activation from the window the user is working in.
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->resize(panelSize);
}

// Releasing self_ makes weak.lock() fail in callbacks that are still waiting.
CallPrompt::~CallPrompt() = default;

void CallPrompt::show(const QString& app, const QRectF& under) {
    const QRectF rect = finiteOrEmpty(under);
    std::weak_ptr<CallPrompt*> weak = self_;
    auto* view = new CallPromptView(app, [weak](bool take) {
        const auto self = weak.lock();
        if (!self) return;
        CallPrompt& prompt = **self;
        // Hidden before the answer is passed on, so the prompt is already gone while the handler
        // runs.
        prompt.hide();
        if (prompt.onAnswer) prompt.onAnswer(take);
    }, panel_.get());
    // The old content may be the one whose button is answering right now.
    if (view_) view_->deleteLater();
    view_ = view;

    QSize size = view->sizeHint();
    if (!size.isValid() || size.isEmpty()) size = panelSize;
    // The tray icon's bottom-left corner picks the screen.
    std::optional<ScreenArea> screen = screens_.firstContaining(QPointF(rect.left(), rect.bottom()));
    if (!screen) screen = screens_.mainScreen();
    const QRectF visible = screen ? screen->available : QRectF();
    // Centred on the icon, then kept 8 pixels inside the screen. With a 360 wide prompt, an icon
    // centred at 1900 and a screen ending at 1920, x goes from 1720 to 1552. The right limit is
    // applied last and wins on a screen too narrow for both.
    qreal x = rect.center().x() - size.width() / 2.0;
    x = std::max(x, visible.left() + screenInset);
    x = std::min(x, visible.right() - size.width() - screenInset);
    // The usual place is the top of the free area. An empty icon rectangle intersects nothing, so
    // the prompt then stays here.
    qreal y = visible.top() + screenInset;
    // Where no panel keeps the icon out of the screen's free area (a bare
    // tray, or none and the corner stands in), the prompt goes under the icon
    // rather than over it; over it when under is off the screen.
    if (QRectF(x, y, size.width(), size.height()).intersects(rect)) {
        // An icon from 0 to 24 at the top of the free area overlaps a prompt at 8, which moves to
        // 24 + 8 = 32.
        y = rect.bottom() + screenInset;
        if (y + size.height() > visible.bottom()) y = rect.top() - screenInset - size.height();
    }
    panel_->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), size.width(),
                        size.height());
    // The panel has no layout, so the view is sized by hand. This must come before the mask,
    // because capsuleRect() reads the view's size.
    view->setGeometry(0, 0, size.width(), size.height());
    // Without a compositor the clear room for the shadow would be black: the
    // panel is the capsule alone then.
    if (Compositor::running()) panel_->clearMask();
    else panel_->setMask(Compositor::roundedRegion(view->capsuleRect(), rowHeight / 2.0));
    // Qt does not show a child added to a parent that is already visible, as happens when the
    // prompt is up.
    view->show();
    // A window shown anew comes to the front by itself; one already up is raised.
    if (panel_->isVisible()) panel_->raise();
    panel_->show();

    // Timers are never cancelled, only outdated by number. If show() runs twice, timer 1 fires
    // while hideTimer_ holds 2 and is ignored, so the second prompt gets its full time.
    const int timer = ++timers_;
    hideTimer_ = timer;
    scheduler_.after(autoHide, [weak, timer] {
        const auto self = weak.lock();
        // A later show or a hide has replaced or dropped this timer.
        if (!self || (*self)->hideTimer_ != timer) return;
        (*self)->hide();
    });
}

// Clearing the number outdates the pending timer, so it can't close a prompt shown later. Hiding
// alone, including by timeout, does not call onAnswer. The view stays in the panel until the next
// show() replaces it.
void CallPrompt::hide() {
    hideTimer_.reset();
    panel_->hide();
}

}  // namespace tamo::ui
