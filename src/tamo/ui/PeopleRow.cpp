/*
 * Lays out the "Me" chip and one chip per voice, reusing chips by label when the meeting is set
 * again. setMeeting empties the layout, moves each chip still needed from byLabel_ to a new map,
 * and drops those left behind.
 */
#include "tamo/ui/PeopleRow.h"

#include "tamo/core/Words.h"
#include "tamo/ui/Chip.h"
#include "tamo/ui/FlowLayout.h"
#include "tamo/ui/Speakers.h"
#include "tamo/ui/VoiceChip.h"

#include <algorithm>

namespace tamo::ui {

PeopleRow::PeopleRow(const Meeting& meeting, MeetingActions& actions, QWidget* parent)
    : QWidget(parent), actions_(actions), flow_(new FlowLayout(8, this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The row's height depends on how the chips wrap at a given width, so the parent layout has to
    // ask for it.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    me_ = new Chip(QString::fromStdString(Words::say("Me")), Speakers::color("Me"), this);
    me_->setObjectName("me");
    setMeeting(meeting);
}

bool PeopleRow::userSpoke(const Meeting& meeting) {
    return meeting.turns && std::any_of(meeting.turns->begin(), meeting.turns->end(),
                                        [](const Meeting::Turn& turn) { return turn.speaker == "Me"; });
}

bool PeopleRow::shows(const Meeting& meeting) {
    return meeting.voices && (!meeting.voices->empty() || userSpoke(meeting));
}

// Deleting a layout item leaves its widget alive, so the same chips can go back in the new order.
void PeopleRow::setMeeting(const Meeting& meeting) {
    while (QLayoutItem* item = flow_->takeAt(0)) delete item;
    bool me = userSpoke(meeting);
    me_->setVisible(me);
    if (me) flow_->addWidget(me_);

    std::map<std::string, VoiceChip*> kept;
    if (meeting.voices) {
        for (const Meeting::Voice& voice : *meeting.voices) {
            // Labels are unique within a meeting; a repeated one shows once.
            if (kept.count(voice.label)) continue;
            VoiceChip* chip = nullptr;
            if (auto found = byLabel_.find(voice.label); found != byLabel_.end()) {
                chip = found->second;
                // Taking reused chips out leaves only those whose voice is gone, which the last
                // loop deletes.
                byLabel_.erase(found);
                chip->setVoice(meeting.id, voice);
            } else {
                chip = new VoiceChip(meeting.id, voice, actions_, this);
            }
            kept[voice.label] = chip;
            flow_->addWidget(chip);
            chip->show();
        }
    }
    // The chip that was just clicked may be among them: delete it later.
    for (auto& [label, chip] : byLabel_) {
        chip->hide();
        chip->deleteLater();
    }
    byLabel_ = std::move(kept);
    updateGeometry();
}

// isHidden() reports the chip's own flag, so the answer holds even before the row is on screen.
Chip* PeopleRow::meChip() const { return me_->isHidden() ? nullptr : me_; }

std::vector<VoiceChip*> PeopleRow::voiceChips() const {
    std::vector<VoiceChip*> chips;
    for (int i = 0; i < flow_->count(); ++i) {
        // The cast skips the "Me" chip, which sits in the same layout.
        if (auto* chip = dynamic_cast<VoiceChip*>(flow_->itemAt(i)->widget())) chips.push_back(chip);
    }
    return chips;
}

}  // namespace tamo::ui
