// The first run's window content: a greeting, the checklist of permissions
// (microphone, the computer's sound, optionally the calendar), the progress of
// the voice and notes models, and "Done" once both recordings are allowed.
// Each step asks through the state's callbacks and ticks itself when the
// state reports the permission; "Done" records the welcome as seen,
// celebrates and closes the window.
//
//   auto* welcome = new tamo::ui::Welcome(state, [&] { window->close(); });
#pragma once

#include "tamo/core/TamoState.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tamo::ui {

class CandyBar;
class PillButton;
class StepRow;

class Welcome : public QWidget {
public:
    // `close` runs last when the user finishes the welcome.
    Welcome(TamoState& state, std::function<void()> close, QWidget* parent = nullptr);

    // Microphone and the computer's sound both granted.
    static bool ready(const TamoState& state);
    // The voice models' progress line.
    static std::string modelLine(const TamoState& state);
    // What fills "The notes model: %@".
    static std::string notesLine(const TamoState& state);
    // The notes model's line shows unless the chosen model is installed and
    // nothing is downloading.
    static bool showsNotesLine(const TamoState& state);

    // Reads the state again now; also done after each change it announces.
    void refresh();
    // What "Done" does.
    void finish();

    // Microphone, the computer's sound, calendar.
    std::vector<StepRow*> steps() const { return steps_; }
    QLabel* modelText() const { return modelText_; }
    CandyBar* modelBar() const { return modelBar_; }
    QLabel* notesText() const { return notesText_; }
    CandyBar* notesBar() const { return notesBar_; }
    PillButton* doneButton() const { return done_; }

private:
    void buildSteps();

    TamoState& state_;
    std::function<void()> close_;
    QVBoxLayout* checklist_ = nullptr;
    std::vector<StepRow*> steps_;
    std::array<int, 3> answers_{};
    QLabel* modelText_ = nullptr;
    CandyBar* modelBar_ = nullptr;
    QLabel* notesText_ = nullptr;
    CandyBar* notesBar_ = nullptr;
    PillButton* done_ = nullptr;
};

}  // namespace tamo::ui
