#include "tamo/ui/StatusDot.h"

#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"

#include <QApplication>

namespace tamo::ui {

StatusDot::StatusDot(Meeting::Status status, QWidget* parent) : QLabel(parent) { setStatus(status); }

QString StatusDot::word(Meeting::Status status) {
    switch (status) {
    case Meeting::Status::recording: return QString::fromStdString(Words::say("recording"));
    case Meeting::Status::processing: return QString::fromStdString(Words::say("writing…"));
    case Meeting::Status::failed: return QString::fromStdString(Words::say("no notes"));
    case Meeting::Status::ready: break;
    }
    return {};
}

std::optional<QColor> StatusDot::colorOf(Meeting::Status status) {
    const Appearance& look = Appearance::current();
    if (status == Meeting::Status::recording) return look.red;
    if (status == Meeting::Status::failed) return look.orange;
    return std::nullopt;
}

void StatusDot::setStatus(Meeting::Status status) {
    // No font of its own: the list row's applies. The colour is inherited
    // unless the status has one.
    setPalette(parentWidget() ? parentWidget()->palette() : QApplication::palette());
    setText(word(status));
    if (std::optional<QColor> own = colorOf(status)) setTextColor(this, *own);
    // Never shown by itself as a window: only hidden or left to its parent.
    if (status == Meeting::Status::ready) hide();
    else if (parentWidget()) show();
}

}  // namespace tamo::ui
