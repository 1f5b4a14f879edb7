// The question shown when a call starts: a small floating capsule under the
// top edge of the screen that names the calling application and offers
// "Not Now" and "Take Notes". Unanswered, it hides itself after 30 s without
// answering. CallPromptView is its content, also shot on its own by the
// screenshot renderer.
//
//   tamo::ui::CallPrompt prompt;
//   prompt.onAnswer = [&](bool take) { if (take) startRecording(); };
//   prompt.show("Zoom", trayRect);   // "A CALL ON ZOOM?"
#pragma once

#include "tamo/ui/Scheduler.h"
#include "tamo/ui/Screens.h"

#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;

namespace tamo::ui {

class CallPromptView : public QWidget {
public:
    // `answer` gets true for "Take Notes" and false for "Not Now".
    CallPromptView(const QString& app, std::function<void(bool)> answer, QWidget* parent = nullptr);

    // The capsule at its ideal size with 10 px around it for the shadow; a
    // larger view centres the capsule.
    QSize sizeHint() const override;
    // Where the capsule lies in the view at its present size.
    QRect capsuleRect() const;

    QLabel* headline() const { return headline_; }
    QAbstractButton* notNow() const { return notNow_; }
    QAbstractButton* takeNotes() const { return takeNotes_; }
    QWidget* capsule() const { return capsule_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* capsule_;
    QLabel* headline_;
    QAbstractButton* notNow_;
    QAbstractButton* takeNotes_;
};

class CallPrompt {
public:
    explicit CallPrompt(Scheduler& scheduler = Scheduler::main(), const Screens& screens = Screens::system());
    ~CallPrompt();
    CallPrompt(const CallPrompt&) = delete;
    CallPrompt& operator=(const CallPrompt&) = delete;

    // Called after the prompt hides, with the user's answer.
    std::function<void(bool)> onAnswer = [](bool) {};

    // Shows the prompt for `app` under the screen that holds `rect`'s
    // bottom-left corner (the tray icon; the main screen when no screen holds
    // it), 8 px under the top of its free area and at least 8 px inside it,
    // and (re)starts the 30 s auto-hide. Showing again replaces the content.
    void show(const QString& app, const QRectF& rect);
    // Hides the prompt and drops the pending auto-hide; harmless when hidden.
    void hide();

    QWidget* panel() const { return panel_.get(); }
    // The current content; none before the first show.
    CallPromptView* view() const { return view_; }
    bool hidePending() const { return hideTimer_.has_value(); }

private:
    Scheduler& scheduler_;
    const Screens& screens_;
    std::unique_ptr<QWidget> panel_;
    CallPromptView* view_ = nullptr;
    std::optional<int> hideTimer_;
    int timers_ = 0;
    // Delayed blocks and answers hold this weakly.
    std::shared_ptr<CallPrompt*> self_;
};

}  // namespace tamo::ui
