/*
 * A plain-text label that puts off mouse selection until the first hover and keeps the last
 * computed height until another width is asked for or the font or style changes.
 */
#include "tamo/ui/WrappingLabel.h"

#include <QEvent>

namespace tamo::ui {

WrappingLabel::WrappingLabel(const QString& text, const QFont& font, QWidget* parent, bool wrap)
    : QLabel(text, parent) {
    setFont(font);
    setWordWrap(wrap);
    setTextFormat(Qt::PlainText);
    setCursor(Qt::IBeamCursor);
}

int WrappingLabel::heightForWidth(int width) const {
    // The starting value -1 matches no real width, so the first request is computed.
    if (width != cachedWidth_) {
        cachedHeight_ = QLabel::heightForWidth(width);
        cachedWidth_ = width;
    }
    return cachedHeight_;
}

void WrappingLabel::enterEvent(QEnterEvent* event) {
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) setTextInteractionFlags(Qt::TextSelectableByMouse);
    QLabel::enterEvent(event);
}

void WrappingLabel::changeEvent(QEvent* event) {
    // A new font or style changes the wrapping.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) cachedWidth_ = -1;
    QLabel::changeEvent(event);
}

}  // namespace tamo::ui
