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

    QLineEdit* field() const { return field_; }
    QLabel* question() const { return question_; }
    QLabel* evidence() const { return evidence_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Called with the field's text, untouched, by Save and by Return.
    std::function<void(const QString&)> onSave;

private:
    QLabel* question_;
    QLabel* evidence_;
    QLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* save_;
};

}  // namespace tamo::ui
