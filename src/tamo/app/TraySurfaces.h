// What the delegate shows, through the tray: toasts under the status icon,
// the call prompt, the status sprite, the notes, welcome and settings
// windows, the clipboard and the desktop's sound settings. Made before the
// shell (the delegate needs its surfaces first); until `attach` there is no
// icon to hang toasts from, so they are dropped.
//
//   auto surfaces = std::make_shared<tamo::TraySurfaces>();
//   auto tamo = std::make_shared<tamo::TamoDelegate>(servicesWith(surfaces));
//   tamo::shell::Shell shell(tamo->state(), actions, hooks);
//   surfaces->attach(tamo->state(), shell.item(), shell.menu());
//   surfaces->onAnswer = [&](bool yes) { tamo->promptAnswered(yes); };
#pragma once

#include "tamo/app/Surfaces.h"

#include <QRect>

#include <functional>
#include <memory>

namespace tamo {
class TamoState;
}
namespace tamo::shell {
class StatusItem;
class StatusMenu;
}
namespace tamo::ui {
class CallPrompt;
class Toast;
}

namespace tamo {

class TraySurfaces : public Surfaces {
public:
    TraySurfaces();
    ~TraySurfaces() override;

    void attach(TamoState& state, shell::StatusItem& item, shell::StatusMenu& menu);

    // The call prompt's answer: true for "Take Notes", false for "Not Now"
    // (a prompt that hides by itself gives none).
    std::function<void(bool)> onAnswer = [](bool) {};

    void toast(const std::string& title, const std::string& caption) override;
    // A toast under `under`, whether or not the menu is open (the caller decides).
    void toastUnder(const std::string& title, const std::string& caption, QRect under);
    void askToTakeNotes(const std::string& app) override;
    void hidePrompt() override;
    void show(Sprite sprite) override;
    bool menuOpen() const override;
    void showNotes(const std::optional<std::string>& meeting) override;
    void showWelcome() override;
    void showSettings();
    void copyToClipboard(const std::string& text) override;
    void openSoundSettings(bool microphone) override;

    ui::CallPrompt& prompt() { return *prompt_; }
    ui::Toast& toastView() { return *toast_; }

private:
    TamoState* state_ = nullptr;
    shell::StatusItem* item_ = nullptr;
    shell::StatusMenu* menu_ = nullptr;
    std::unique_ptr<ui::Toast> toast_;
    std::unique_ptr<ui::CallPrompt> prompt_;
};

}  // namespace tamo
