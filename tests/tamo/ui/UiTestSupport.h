// What every view test needs: one offscreen application with the Fusion
// style, fixed palette and pinned fonts, and actions that record each call.
#pragma once

#include "tamo/core/TamoState.h"
#include "tamo/core/TestHome.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/MeetingActions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QStyleFactory>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace tamo::testing {

inline QApplication& ensureApp() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tamo-ui-tests";
        static char* argv[] = {name, nullptr};
        auto* application = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        ui::Appearance::use(ui::Appearance::light());
        QFont font("DejaVu Sans");
        font.setPixelSize(13);
        QApplication::setFont(font);
        return application;
    }();
    // Every view test reads the English texts.
    Words::english = true;
    return *app;
}

// One line per call, e.g. "toggleAction 1760600000000-sample01 0".
class RecordingActions : public ui::MeetingActions {
public:
    bool ready = true;
    std::optional<std::string> step;
    std::vector<std::string> calls;
    // Runs after each call is recorded: a test hands reloaded meetings back here.
    std::function<void(const std::string& call)> after;

    bool notesReady() const override { return ready; }
    std::optional<std::string> processingStep() const override { return step; }
    void copyNotes(const std::string& id) override { record("copyNotes " + id); }
    void deleteMeeting(const std::string& id) override { record("deleteMeeting " + id); }
    void retryMeeting(const std::string& id) override { record("retryMeeting " + id); }
    void writeNotes(const std::string& id) override { record("writeNotes " + id); }
    void toggleAction(const std::string& id, int index) override {
        record("toggleAction " + id + " " + std::to_string(index));
    }
    void rename(const std::string& id, const std::string& label, const std::string& name) override {
        record("rename " + id + " [" + label + "] [" + name + "]");
    }

private:
    void record(const std::string& call) {
        calls.push_back(call);
        if (after) after(call);
    }
};

// Wires every callback of the state to push one line per call, e.g.
// "forgetPerson 2" or "setLogin true".
inline void recordCallbacks(TamoState& state, std::vector<std::string>& calls) {
    auto plain = [&calls](std::string name) { return [&calls, name] { calls.push_back(name); }; };
    auto withId = [&calls](std::string name) {
        return [&calls, name](const std::string& id) { calls.push_back(name + " " + id); };
    };
    state.askMicrophone = plain("askMicrophone");
    state.askSystemAudio = plain("askSystemAudio");
    state.askCalendar = plain("askCalendar");
    state.openMicrophoneSettings = plain("openMicrophoneSettings");
    state.openSystemAudioSettings = plain("openSystemAudioSettings");
    state.retryModel = plain("retryModel");
    state.notesModelChanged = plain("notesModelChanged");
    state.setLogin = [&calls](bool on) { calls.push_back(std::string("setLogin ") + (on ? "true" : "false")); };
    state.copyReport = plain("copyReport");
    state.finishWelcome = plain("finishWelcome");
    state.celebrate = plain("celebrate");
    state.startNotes = plain("startNotes");
    state.stopNotes = plain("stopNotes");
    state.openMeeting = withId("openMeeting");
    state.copyNotes = withId("copyNotes");
    state.deleteMeeting = withId("deleteMeeting");
    state.retryMeeting = withId("retryMeeting");
    state.writeNotes = withId("writeNotes");
    state.forgetPerson = withId("forgetPerson");
    state.toggleAction = [&calls](const std::string& id, int index) {
        calls.push_back("toggleAction " + id + " " + std::to_string(index));
    };
    state.rename = [&calls](const std::string& id, const std::string& label, const std::string& name) {
        calls.push_back("rename " + id + " [" + label + "] [" + name + "]");
    };
}

// A fresh home, a state loaded in it and every callback of the state
// recorded in `calls`: what the tests of the windows start from.
struct RecordedState {
    RecordedState() { recordCallbacks(state, calls); }
    QApplication& app = ensureApp();
    TestHome home;
    TamoState state;
    std::vector<std::string> calls;
};

// Lets the views hear of the state's changes: they refresh on the next turn
// of the event loop, and widgets they dropped go.
inline void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Lays a widget out at a fixed width, as a window would, without showing it.
inline void layOut(QWidget& widget, int width) {
    widget.resize(width, widget.heightForWidth(width) > 0 ? widget.heightForWidth(width) : widget.sizeHint().height());
    widget.ensurePolished();
    QCoreApplication::processEvents();
}

// Whether two colours match within a small tolerance (antialiasing, blending).
inline bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace tamo::testing
