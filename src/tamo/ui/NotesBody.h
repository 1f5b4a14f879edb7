// A meeting's notes: the summary, the decisions and the next steps with a
// tick box each. Ticking calls MeetingActions::toggleAction; the tick shows
// once the saved meeting comes back through setMeeting.
#pragma once

#include "tamo/core/Meeting.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tamo::ui {

class MeetingActions;
class SymbolButton;

class NotesBody : public QWidget {
public:
    NotesBody(const Meeting& meeting, const Meeting::Notes& notes, MeetingActions& actions, QWidget* parent = nullptr);

    void setMeeting(const Meeting& meeting, const Meeting::Notes& notes);

    // The section headings shown, in order ("SUMMARY", ...).
    QStringList headings() const;
    // The tick button and task label of next step `index`.
    SymbolButton* tick(int index) const;
    QLabel* task(int index) const;
    QLabel* owner(int index) const;

private:
    QWidget* build(const Meeting& meeting, const Meeting::Notes& notes);
    QWidget* section(const QString& title, QWidget* parent, QVBoxLayout*& items);
    QWidget* bullet(const std::string& text, QWidget* parent);
    QWidget* nextStep(const Meeting& meeting, const Meeting::Action& action, int index, QWidget* parent);

    MeetingActions& actions_;
    std::string meetingId_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    Meeting shownMeeting_;
};

}  // namespace tamo::ui
