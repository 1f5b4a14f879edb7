// The small window in which the user names a voice: who is it, the evidence
// for a guess, a name field and Cancel/Save. Closes on a click outside it.
#pragma once

#include <QFrame>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tamo::ui {

class VoicePopover : public QFrame {
public:
    explicit VoicePopover(QWidget* parent = nullptr);

    // The question names `label`; the evidence line shows only when given.
    void setContent(const QString& label, const std::optional<QString>& evidence);
    // The note under the buttons: the voice will be known next time, or,
    // when the call left no print of it, that it could not be learned.
    void setLearnable(bool learnable);

    QLineEdit* field() const { return field_; }
    QLabel* question() const { return question_; }
    QLabel* evidence() const { return evidence_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* note() const { return note_; }

    // Called with the field's text, untouched, by Save and by Return.
    std::function<void(const QString&)> onSave;

private:
    QLabel* question_;
    QLabel* evidence_;
    QLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* save_;
    QLabel* note_;
};

}  // namespace tamo::ui
