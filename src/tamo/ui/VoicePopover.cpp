/*
 * Lays out a small popup once, in the constructor, and afterwards only changes its texts. The
 * caller sets the question and evidence through setContent and the closing note through
 * setLearnable, in either order. Return and Save both hand the field's text to onSave and leave
 * the popup open, while Cancel just hides it.
 */
#include "tamo/ui/VoicePopover.h"

#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/Say.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tamo::ui {

VoicePopover::VoicePopover(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    const Appearance& look = Appearance::current();

    question_ = new QLabel(this);
    question_->setObjectName("question");
    question_->setFont(Brand::font(13, QFont::DemiBold));
    evidence_ = new QLabel(this);
    evidence_->setObjectName("evidence");
    evidence_->setFont(Brand::font(11));
    evidence_->setWordWrap(true);
    evidence_->setMaximumWidth(260);
    setTextColor(evidence_, look.secondary);
    field_ = new QLineEdit(this);
    field_->setObjectName("name");
    field_->setPlaceholderText(say("Name"));
    field_->setFixedWidth(220);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(say("Cancel"), this);
    save_ = new QPushButton(say("Save"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);

    note_ = new QLabel(say("Tamo will know this voice next time."), this);
    note_->setObjectName("note");
    note_->setFont(Brand::font(10));
    setTextColor(note_, look.secondary);

    column->addWidget(question_);
    column->addWidget(evidence_);
    column->addWidget(field_);
    column->addLayout(buttons);
    column->addWidget(note_);

    // onSave is looked up at the moment of saving, so the owner may set or replace it after
    // construction. While it is empty, saving does nothing.
    auto save = [this] {
        if (onSave) onSave(field_->text());
    };
    connect(field_, &QLineEdit::returnPressed, this, save);
    connect(save_, &QPushButton::clicked, this, save);
    connect(cancel_, &QPushButton::clicked, this, &QWidget::hide);
}

void VoicePopover::setContent(const QString& label, const std::optional<QString>& evidence) {
    question_->setText(QString::fromStdString(Words::say("Who is %@?", {label.toStdString()})));
    evidence_->setText(evidence.value_or(QString()));
    // Without evidence the label is hidden, not just emptied, because an empty visible label would
    // still take its place and spacing in the column.
    evidence_->setVisible(evidence.has_value());
    // A window does not shrink by itself when a child is hidden or its text gets shorter.
    adjustSize();
}

void VoicePopover::setLearnable(bool learnable) {
    note_->setText(learnable ? say("Tamo will know this voice next time.")
                             : say("Tamo could not learn this voice: the name is kept for this call."));
    adjustSize();
}

}  // namespace tamo::ui
