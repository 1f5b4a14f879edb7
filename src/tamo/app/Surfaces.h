// What the delegate shows and asks through the tray, its windows and panels,
// which live elsewhere: toasts, the call prompt, the status sprite, the
// windows, the clipboard and the desktop's sound settings. The tray shell
// implements it; tests record the calls.
#pragma once

#include <optional>
#include <string>

namespace tamo {

enum class Sprite { resting, listening, happy };

class Surfaces {
public:
    virtual ~Surfaces() = default;
    // A short note under the status icon; texts are already translated.
    virtual void toast(const std::string& title, const std::string& caption) = 0;
    // Asks whether to take notes of the call in `app`; the answer comes back
    // through TamoDelegate::promptAnswered.
    virtual void askToTakeNotes(const std::string& app) = 0;
    virtual void hidePrompt() = 0;
    virtual void show(Sprite sprite) = 0;
    // True while the status menu is open.
    virtual bool menuOpen() const = 0;
    // The notes window, with a meeting selected or none.
    virtual void showNotes(const std::optional<std::string>& meeting) = 0;
    virtual void showWelcome() = 0;
    virtual void copyToClipboard(const std::string& text) = 0;
    // The desktop's sound settings (input devices for the microphone,
    // output devices for the system sound).
    virtual void openSoundSettings(bool microphone) = 0;
};

}  // namespace tamo
