// The one-word status under a meeting in the notes list: "recording" in red,
// "writing…", "no notes" in orange, nothing for a ready meeting.
#pragma once

#include "tamo/core/Meeting.h"

#include <QColor>
#include <QLabel>

#include <optional>

namespace tamo::ui {

class StatusDot : public QLabel {
public:
    explicit StatusDot(Meeting::Status status, QWidget* parent = nullptr);
    void setStatus(Meeting::Status status);

    // The word shown for `status` (empty when ready), and its own colour when
    // it has one (else the surrounding text's colour applies).
    static QString word(Meeting::Status status);
    static std::optional<QColor> colorOf(Meeting::Status status);
};

}  // namespace tamo::ui
