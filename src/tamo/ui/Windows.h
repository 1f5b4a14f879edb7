// The application's three ordinary windows (welcome, notes and settings),
// each built on first demand, centred, and re-used afterwards; showing one
// fronts and activates it. Holds the one selection of the notes window,
// keeps the notes window's frame across runs (under "TamoNotes" in the
// settings) and gives every scroll area in its windows thin scroll bars,
// applied again each time a window is activated.
//
//   tamo::ui::Windows::shared().showNotes(state, meetingId);   // opens that meeting
//   tamo::ui::Windows::shared().showNotes(state);              // keeps the pick, else the newest
#pragma once

#include "tamo/core/TamoState.h"

#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

namespace tamo::ui {

class NotesSelection;

class Windows {
public:
    // The settings key of the notes window's frame.
    static constexpr std::string_view notesFrameKey = "TamoNotes";
    // Thickness of the scroll bars, in pixels.
    static constexpr int thinScrollBar = 8;

    // The application's windows; built on first use, for the process.
    static Windows& shared();

    // A separate set of windows (tests); they close and go with it.
    Windows();
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    // The notes window's selection; lives as long as this set.
    NotesSelection& selection();

    void showWelcome(TamoState& state);
    // With an id: selects it, whether or not such a meeting exists. Without
    // one: a selection already made stays, else the newest meeting is picked.
    void showNotes(TamoState& state, const std::optional<std::string>& selecting = std::nullopt);
    void showSettings(TamoState& state);
    // Closes the welcome window and forgets it, so the next showWelcome
    // builds a fresh one (the welcome's "Done").
    void closeWelcome();

    // The windows once built (none before).
    QWidget* welcome() const { return welcome_; }
    QWidget* notes() const { return notes_; }
    QWidget* settings() const { return settings_; }

    // Where no tray holds the status menu: the notes window becomes the main
    // window, `menu` heads it as its "Tamo" menu, and closing it minimises
    // it (Quit is in the menu), so the application never goes invisible.
    void makeNotesTheMainWindow(QMenu* menu);
    QMenuBar* menuBar() const { return menuBar_; }

    // Gives every scroll area under `window` thin scroll bars.
    static void thinScrollers(QWidget* window);

private:
    QWidget* build(QWidget* content, const QString& title, QSize size);
    static void front(QWidget* window);
    void keepFrame(QWidget* window);
    void headWithMenu(QWidget* window);

    NotesSelection* selection_ = nullptr;
    QPointer<QWidget> welcome_;
    QPointer<QWidget> notes_;
    QPointer<QWidget> settings_;
    QPointer<QMenu> mainMenu_;
    QPointer<QMenuBar> menuBar_;
};

}  // namespace tamo::ui
