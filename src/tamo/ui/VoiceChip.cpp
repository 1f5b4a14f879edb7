/*
 * Shows one voice as a coloured button, beside it a guessed name when there is one, and passes
 * chosen names to MeetingActions. setVoice stores the meeting id and the voice and refreshes both
 * buttons and the popover from them. A name leaves in two ways: the guess button sends the
 * suggestion directly, while the voice button runs startEditing, whose popover hands its draft to
 * save. Neither writes voice_, so a new name appears with the next setVoice. The chip keeps a
 * reference to the actions, which must outlive it.
 */
#include "tamo/ui/VoiceChip.h"

#include "tamo/core/Library.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/Chip.h"
#include "tamo/ui/MeetingActions.h"
#include "tamo/ui/Speakers.h"
#include "tamo/ui/VoicePopover.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <fstream>

namespace tamo::ui {

namespace {

// Whether the meeting's voices.json holds a print for `label`: without one
// naming the voice cannot teach Tamo to know it.
bool hasPrint(const std::string& meetingId, const std::string& label) {
    const auto folder = Library::folder(meetingId);
    if (!folder) return false;
    // A missing file, malformed JSON and an absent label all end in false, so opening the popover
    // does not fail over them.
    try {
        std::ifstream file(*folder / "voices.json");
        if (!file) return false;
        const auto json = nlohmann::json::parse(file);
        const auto found = json.find(label);
        // An empty array counts as no print: {"A": [1]} gives true for A, {"A": []} gives false.
        return found != json.end() && found->is_array() && !found->empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Inside the button classes below, text() is the button's own caption and hides this helper.
QString text(const std::string& value) { return QString::fromStdString(value); }

// The voice's chip as a button.
class VoiceButton : public QAbstractButton {
public:
    explicit VoiceButton(QWidget* parent) : QAbstractButton(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }
    QColor color() const { return color_; }
    QSize sizeHint() const override { return Chip::measure(text()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Chip::paint(painter, rect(), text(), color_);
    }

private:
    QColor color_;
};

// The guessed name, outlined in violet and not filled.
class SuggestionButton : public QAbstractButton {
public:
    explicit SuggestionButton(QWidget* parent) : QAbstractButton(parent) {
        setFont(Brand::font(12, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        QFontMetrics metrics(font());
        // Leaves 10 at each side and 5 above and below the centred text: 40 by 15 becomes 60 by
        // 25.
        return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the 1-wide outline inside the widget; a radius of half the
        // height rounds the ends fully.
        QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath capsule;
        capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        painter.setPen(QPen(Brand::candy(0), 1));
        painter.drawPath(capsule);
        painter.setPen(Appearance::current().primary);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

VoiceChip::VoiceChip(const std::string& meetingId, const Meeting::Voice& voice, MeetingActions& actions,
                     QWidget* parent)
    : QWidget(parent), actions_(actions) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    voiceButton_ = new VoiceButton(this);
    voiceButton_->setObjectName("voice");
    suggestionButton_ = new SuggestionButton(this);
    suggestionButton_->setObjectName("suggestion");
    row->addWidget(voiceButton_, 0, Qt::AlignVCenter);
    row->addWidget(suggestionButton_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    popover_ = new VoicePopover(this);
    popover_->onSave = [this](const QString& draft) { save(draft); };

    connect(voiceButton_, &QAbstractButton::clicked, this, [this] { startEditing(); });
    // Reads the members at click time, so the connection stays right after setVoice brings another
    // voice.
    connect(suggestionButton_, &QAbstractButton::clicked, this, [this] {
        if (voice_.suggestion) actions_.rename(meetingId_, voice_.label, *voice_.suggestion);
    });
    // Comes after both buttons and the popover exist, since it writes to all three.
    setVoice(meetingId, voice);
}

void VoiceChip::setVoice(const std::string& meetingId, const Meeting::Voice& voice) {
    meetingId_ = meetingId;
    voice_ = voice;
    QString shown = text(voice.name.value_or(voice.label));
    voiceButton_->setText(shown);
    voiceButton_->setAccessibleName(shown);
    // The cast holds because the constructor creates this button as a VoiceButton. The colour
    // follows the label, so naming a voice does not change it.
    static_cast<VoiceButton*>(voiceButton_)->setColor(Speakers::color(voice.label));
    voiceButton_->setToolTip(voice.why ? text(*voice.why) : text(Words::say("Name this voice")));
    voiceButton_->updateGeometry();

    // A voice that has a name gets no offer, even if a suggestion is still stored. The button then
    // keeps its old caption but is hidden.
    bool offersGuess = !voice.name && voice.suggestion;
    if (offersGuess) suggestionButton_->setText(text(Words::say("%@?", {*voice.suggestion})));
    suggestionButton_->setToolTip(voice.why ? text(*voice.why) : QString());
    suggestionButton_->setVisible(offersGuess);
    suggestionButton_->updateGeometry();

    std::optional<QString> evidence;
    // A reason without a suggestion is not passed to the popover; it still shows as the voice
    // button's tooltip.
    if (voice.why && voice.suggestion) evidence = text(*voice.why);
    popover_->setContent(text(voice.label), evidence);
    adjustSize();
    updateGeometry();
}

bool VoiceChip::editing() const { return popover_->isVisible(); }

QString VoiceChip::draft() const { return popover_->field()->text(); }

void VoiceChip::startEditing() {
    // Read from disk at each opening, so a print stored since the last one counts.
    popover_->setLearnable(hasPrint(meetingId_, voice_.label));
    // The current name wins over the guess, and with neither the field is empty. Whatever was
    // typed before is replaced.
    popover_->field()->setText(text(voice_.name ? *voice_.name : voice_.suggestion.value_or("")));
    popover_->adjustSize();
    // Places the popover 4 below the chip, aligned with its left edge, in screen coordinates.
    popover_->move(mapToGlobal(QPoint(0, height() + 4)));
    popover_->show();
    popover_->field()->setFocus();
}

void VoiceChip::save(const QString& draft) {
    // Copies keep the label and the id fixed during the rename, even if it leads to setVoice,
    // which overwrites the members.
    std::string label = voice_.label;
    std::string id = meetingId_;
    actions_.rename(id, label, draft.toStdString());
    popover_->hide();
}

}  // namespace tamo::ui
