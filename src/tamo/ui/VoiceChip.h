// One voice of a meeting in the people row: its chip (the name, or the label
// while unnamed, in the label's colour) that opens a naming popover, and,
// for an unnamed voice with a guessed name, an outlined "Name?" chip that
// accepts the guess with one click. Names go to MeetingActions::rename.
//
//   auto* chip = new tamo::ui::VoiceChip(meeting.id, voice, actions);
//   chip->setVoice(meeting.id, reloadedVoice);   // keeps an open popover and its draft
#pragma once

#include "tamo/core/Meeting.h"

#include <QAbstractButton>
#include <QWidget>

namespace tamo::ui {

class MeetingActions;
class VoicePopover;

class VoiceChip : public QWidget {
public:
    VoiceChip(const std::string& meetingId, const Meeting::Voice& voice, MeetingActions& actions,
              QWidget* parent = nullptr);

    void setVoice(const std::string& meetingId, const Meeting::Voice& voice);
    const Meeting::Voice& voice() const { return voice_; }

    QAbstractButton* voiceButton() const { return voiceButton_; }
    // Hidden unless the voice is unnamed and has a suggestion.
    QAbstractButton* suggestionButton() const { return suggestionButton_; }
    VoicePopover* popover() const { return popover_; }

    // The naming popover is showing.
    bool editing() const;
    // The text in the popover's name field.
    QString draft() const;

    // What the voice chip's click does: fills the field and shows the popover.
    void startEditing();

private:
    void save(const QString& draft);

    std::string meetingId_;
    Meeting::Voice voice_;
    MeetingActions& actions_;
    QAbstractButton* voiceButton_;
    QAbstractButton* suggestionButton_;
    VoicePopover* popover_;
};

}  // namespace tamo::ui
