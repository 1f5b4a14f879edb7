#include "tamo/ui/Say.h"
#include "tamo/ui/Windows.h"

#include "tamo/core/Settings.h"
#include "tamo/core/Words.h"
#include "tamo/ui/NotesSelection.h"
#include "tamo/ui/NotesView.h"
#include "tamo/ui/SettingsView.h"
#include "tamo/ui/Welcome.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <sstream>
#include <vector>

namespace tamo::ui {

namespace {

// Runs the thin scroll bars again whenever the window is activated, since
// views may have made new scroll areas since.
class ActivationWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) Windows::thinScrollers(static_cast<QWidget*>(watched));
        return false;
    }
};

// Writes the notes window's frame after it moved or changed size; a burst of
// changes in one turn of the event loop is written once.
class FrameKeeper : public QObject {
public:
    explicit FrameKeeper(QWidget* window) : QObject(window), window_(window) {}

    void save() {
        pending_ = false;
        QRect frame = window_->geometry();
        std::ostringstream text;
        text << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height();
        Settings().setText(Windows::notesFrameKey, text.str());
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && !pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] { if (pending_) save(); });
        }
        return false;
    }

private:
    QWidget* window_;
    bool pending_ = false;
};

// Closing the main window minimises it: without a tray it is the only way
// back to the application.
class MinimiseOnClose : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        event->ignore();
        static_cast<QWidget*>(watched)->showMinimized();
        return true;
    }
};

// The frame saved by an earlier run, when it reads as four whole numbers
// with a size the window can take.
std::optional<QRect> savedFrame() {
    std::optional<std::string> text = Settings().text(Windows::notesFrameKey);
    if (!text) return std::nullopt;
    std::istringstream numbers(*text);
    int x = 0, y = 0, width = 0, height = 0;
    if (!(numbers >> x >> y >> width >> height) || width <= 0 || height <= 0) return std::nullopt;
    return QRect(x, y, width, height);
}

}  // namespace

Windows& Windows::shared() {
    static auto* windows = new Windows;
    return *windows;
}

Windows::Windows() : selection_(new NotesSelection) {}

Windows::~Windows() {
    for (QWidget* window : {welcome_.data(), notes_.data(), settings_.data()}) delete window;
    delete selection_;
}

NotesSelection& Windows::selection() { return *selection_; }

QWidget* Windows::build(QWidget* content, const QString& title, QSize size) {
    auto* window = new QWidget;
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window->resize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size);
        frame.moveCenter(screen->availableGeometry().center());
        window->setGeometry(frame);
    }
    window->installEventFilter(new ActivationWatch(window));
    // Once the views have built their scroll areas.
    QTimer::singleShot(0, window, [window] { thinScrollers(window); });
    return window;
}

void Windows::front(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

void Windows::keepFrame(QWidget* window) {
    // After centring: a frame an earlier run saved wins, at its size; one on
    // no screen any more (a display since removed) is centred again.
    if (std::optional<QRect> frame = savedFrame()) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen && !screen->availableVirtualGeometry().intersects(*frame)) {
            frame->moveCenter(screen->availableGeometry().center());
        }
        window->setGeometry(*frame);
    }
    window->installEventFilter(new FrameKeeper(window));
}

void Windows::showWelcome(TamoState& state) {
    if (!welcome_) {
        auto* content = new Welcome(state, [this] { closeWelcome(); });
        welcome_ = build(content, say("Welcome to Tamo"), {460, 600});
    }
    front(welcome_);
}

void Windows::showNotes(TamoState& state, const std::optional<std::string>& selecting) {
    if (selecting) {
        selection_->setId(*selecting);
    } else if (!selection_->id() && !state.meetings->empty()) {
        selection_->setId(state.meetings->front().id);
    }
    if (!notes_) {
        notes_ = build(new NotesView(state, *selection_), say("Tamo"), {960, 680});
        keepFrame(notes_);
        if (mainMenu_) headWithMenu(notes_);
    }
    front(notes_);
}

void Windows::showSettings(TamoState& state) {
    if (!settings_) settings_ = build(new SettingsView(state, 640), say("Tamo Settings"), {480, 640});
    front(settings_);
}

void Windows::makeNotesTheMainWindow(QMenu* menu) {
    mainMenu_ = menu;
    if (notes_ && !menuBar_) headWithMenu(notes_);
}

void Windows::headWithMenu(QWidget* window) {
    mainMenu_->setTitle(say("Tamo"));
    menuBar_ = new QMenuBar(window);
    menuBar_->addMenu(mainMenu_);
    window->layout()->setMenuBar(menuBar_);
    window->installEventFilter(new MinimiseOnClose(window));
}

void Windows::closeWelcome() {
    if (!welcome_) return;
    QWidget* window = welcome_;
    welcome_.clear();
    window->close();
    // Its own "Done" button is what called: let the click finish first.
    window->deleteLater();
}

void Windows::thinScrollers(QWidget* window) {
    if (!window) return;
    std::vector<QWidget*> stack{window};
    while (!stack.empty()) {
        QWidget* widget = stack.back();
        stack.pop_back();
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
            area->verticalScrollBar()->setFixedWidth(thinScrollBar);
            area->horizontalScrollBar()->setFixedHeight(thinScrollBar);
            area->setProperty("thinScrollers", true);
        }
        for (QObject* child : widget->children()) {
            if (child->isWidgetType()) stack.push_back(static_cast<QWidget*>(child));
        }
    }
}

}  // namespace tamo::ui
