// The wrapping row of a meeting's speakers: "Me" when the user spoke, then
// one naming chip per voice in stored order.
//
//   auto* people = new tamo::ui::PeopleRow(meeting, actions);
//   people->setMeeting(reloaded);   // chips of the same label are kept
#pragma once

#include "tamo/core/Meeting.h"

#include <QWidget>

#include <map>

namespace tamo::ui {

class Chip;
class FlowLayout;
class MeetingActions;
class VoiceChip;

class PeopleRow : public QWidget {
public:
    PeopleRow(const Meeting& meeting, MeetingActions& actions, QWidget* parent = nullptr);

    void setMeeting(const Meeting& meeting);

    // Whether a meeting gets a people row at all: it has a voice list, and
    // either a voice or a turn of the user.
    static bool shows(const Meeting& meeting);
    static bool userSpoke(const Meeting& meeting);

    // None when the user did not speak.
    Chip* meChip() const;
    // In order of the meeting's voices.
    std::vector<VoiceChip*> voiceChips() const;

private:
    MeetingActions& actions_;
    FlowLayout* flow_;
    Chip* me_;
    std::map<std::string, VoiceChip*> byLabel_;
};

}  // namespace tamo::ui
