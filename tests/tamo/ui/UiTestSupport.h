// What every view test needs: one offscreen application with the Fusion
// style, fixed palette and pinned fonts, and actions that record each call.
#pragma once

#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/MeetingActions.h"

#include <QApplication>
#include <QCoreApplication>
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
