/*
 * Carries out the delegate's requests to show something on the toast, the prompt, the status item
 * and the shared windows. The toast and the prompt are owned here, while the state, item and menu
 * are borrowed through attach(). Methods that need a borrowed object check for it first, so they
 * can be called earlier. The user's answer to the prompt leaves through onAnswer.
 */
#include "tamo/app/TraySurfaces.h"

#include "tamo/core/Log.h"
#include "tamo/shell/StatusItem.h"
#include "tamo/shell/StatusMenu.h"
#include "tamo/ui/CallPrompt.h"
#include "tamo/ui/Toast.h"
#include "tamo/ui/Windows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>

namespace tamo {

namespace {

// Without a default label a compiler can warn about a new sprite that has no case; resting leaves
// the switch for the final return.
const QStringList& rowsOf(Sprite sprite) {
    switch (sprite) {
        case Sprite::listening: return shell::StatusItem::listening();
        case Sprite::happy: return shell::StatusItem::happy();
        case Sprite::resting: break;
    }
    return shell::StatusItem::resting();
}

// Which window was brought up, for the log: the only trace of it a user
// without a tray (or a later copy asking for the notes) leaves.
void noteWindow(const char* name) { Log::note("window", {{"shown", std::string(name)}}); }

}  // namespace

TraySurfaces::TraySurfaces() : toast_(std::make_unique<ui::Toast>()), prompt_(std::make_unique<ui::CallPrompt>()) {
    // Looks up onAnswer when the answer comes, so a handler assigned after construction is the one
    // called.
    prompt_->onAnswer = [this](bool yes) { onAnswer(yes); };
}

TraySurfaces::~TraySurfaces() = default;

// Keeps plain addresses: the caller must keep all three objects alive for as long as these
// surfaces use them.
void TraySurfaces::attach(TamoState& state, shell::StatusItem& item, shell::StatusMenu& menu) {
    state_ = &state;
    item_ = &item;
    menu_ = &menu;
}

void TraySurfaces::toast(const std::string& title, const std::string& caption) {
    if (!item_) return;
    item_->pop([&](QRect under) { toastUnder(title, caption, under); });
}

void TraySurfaces::toastUnder(const std::string& title, const std::string& caption, QRect under) {
    toast_->show(ui::Toast::note(QString::fromStdString(title), QString::fromStdString(caption)), QRectF(under));
}

void TraySurfaces::askToTakeNotes(const std::string& app) {
    // Unlike a toast, the question is still put before attach(), with an empty rectangle as its
    // anchor.
    const QRect under = item_ ? item_->anchor() : QRect();
    prompt_->show(QString::fromStdString(app), QRectF(under));
}

void TraySurfaces::hidePrompt() { prompt_->hide(); }

void TraySurfaces::show(Sprite sprite) {
    if (item_) item_->show(rowsOf(sprite));
}

bool TraySurfaces::menuOpen() const { return menu_ && menu_->isOpen(); }

void TraySurfaces::showNotes(const std::optional<std::string>& meeting) {
    if (!state_) return;
    ui::Windows::shared().showNotes(*state_, meeting);
    noteWindow("notes");
}

void TraySurfaces::showWelcome() {
    if (!state_) return;
    ui::Windows::shared().showWelcome(*state_);
    noteWindow("welcome");
}

void TraySurfaces::showSettings() {
    if (!state_) return;
    ui::Windows::shared().showSettings(*state_);
    noteWindow("settings");
}

void TraySurfaces::copyToClipboard(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void TraySurfaces::openSoundSettings(bool microphone) {
    // pavucontrol's fourth tab lists the inputs, its third the outputs.
    const QString tab = microphone ? QStringLiteral("--tab=4") : QStringLiteral("--tab=3");
    // False means the program could not be started; only then is GNOME's sound page tried, the
    // same one for input and output.
    if (QProcess::startDetached(QStringLiteral("pavucontrol"), {tab})) return;
    QProcess::startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("sound")});
}

}  // namespace tamo
