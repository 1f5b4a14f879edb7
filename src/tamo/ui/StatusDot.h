// The one-word status under a meeting in the notes list: "recording" in red,
// "writing…", "no notes" in orange, nothing for a ready meeting.
#pragma once

#include "tamo/core/Meeting.h"

#include <QLabel>

namespace tamo::ui {

class StatusDot : public QLabel {
public:
    explicit StatusDot(Meeting::Status status, QWidget* parent = nullptr);
    void setStatus(Meeting::Status status);
};

}  // namespace tamo::ui
