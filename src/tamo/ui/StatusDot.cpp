#include "tamo/ui/StatusDot.h"

#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"

#include <QApplication>

namespace tamo::ui {

StatusDot::StatusDot(Meeting::Status status, QWidget* parent) : QLabel(parent) { setStatus(status); }

void StatusDot::setStatus(Meeting::Status status) {
    // No font of its own: the list row's applies. The colour is inherited
    // unless the status has one.
    setPalette(parentWidget() ? parentWidget()->palette() : QApplication::palette());
    const Appearance& look = Appearance::current();
    switch (status) {
    case Meeting::Status::recording:
        setText(QString::fromStdString(Words::say("recording")));
        setTextColor(this, look.red);
        break;
    case Meeting::Status::processing: setText(QString::fromStdString(Words::say("writing…"))); break;
    case Meeting::Status::failed:
        setText(QString::fromStdString(Words::say("no notes")));
        setTextColor(this, look.orange);
        break;
    case Meeting::Status::ready: setText({}); break;
    }
    // Never shown by itself as a window: only hidden or left to its parent.
    if (status == Meeting::Status::ready) hide();
    else if (parentWidget()) show();
}

}  // namespace tamo::ui
