/*
 * Runs the start-up as one straight sequence that can end early at two points. The single-instance
 * claim comes first, so a later copy leaves before it shows a tray icon or loads anything. The
 * offer to move comes next, ahead of the tray and the delegate's steps, because accepting it ends
 * this copy. The note is decided last, from the stored settings and the microphone's state.
 */
#include "tamo/shell/Launch.h"

#include "tamo/core/Log.h"
#include "tamo/core/Settings.h"
#include "tamo/core/Update.h"
#include "tamo/core/Words.h"
#include "tamo/update/Installer.h"
#include "tamo/update/Manifest.h"

#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace fsys = std::filesystem;

namespace tamo::shell {

namespace {

// Only a click on the move button counts as yes; closing the box any other way leaves the copy
// where it is.
bool askWithAlert() {
    QMessageBox alert;
    alert.setText(QString::fromStdString(Words::say("Move Tamo to ~/.local/opt?")));
    alert.setInformativeText(QString::fromStdString(Words::say(
        "Tamo is running from its AppImage. From ~/.local/opt it stays in one place, so it can update itself and open at "
        "login.")));
    QPushButton* move = alert.addButton(QString::fromStdString(Words::say("Move to ~/.local/opt")), QMessageBox::AcceptRole);
    alert.addButton(QString::fromStdString(Words::say("Not Now")), QMessageBox::RejectRole);
    alert.exec();
    return alert.clickedButton() == move;
}

void tellWithAlert(const std::string& message) {
    QMessageBox alert;
    alert.setText(QString::fromStdString(message));
    alert.exec();
}

}  // namespace

Launch::Launch(Shell& shell, SingleInstance& instance, LaunchSteps steps)
    : root(update::Installer::installRoot()), shell_(shell), instance_(instance), steps_(std::move(steps)) {
    // These two steps have no default in LaunchSteps, and calling an empty std::function throws,
    // so the message boxes fill in here.
    if (!steps_.askToMove) steps_.askToMove = askWithAlert;
    if (!steps_.tellMoveFailed) steps_.tellMoveFailed = tellWithAlert;
}

fsys::path Launch::moveTarget() {
    const char* home = std::getenv("HOME");
    return fsys::path(home ? home : "") / ".local" / "opt" / "Tamo";
}

bool Launch::installedTree(const fsys::path& root) {
    std::error_code error;
    // An empty root is refused first: joined with bin/tamo it would become a relative path, looked
    // up in the working directory.
    if (root.empty() || !fsys::is_regular_file(root / "bin" / "tamo", error)) return false;
    std::ifstream manifest(root / "MANIFEST", std::ios::binary);
    std::string first;
    return manifest && std::getline(manifest, first) && first == update::Manifest::identifierLine;
}

std::optional<std::string> Launch::moveTree(const fsys::path& from, const fsys::path& to, pid_t waitFor) {
    std::error_code error;
    fsys::create_directories(to.parent_path(), error);
    // symlink_status looks at a link itself, so even a dangling link at the target is found, and
    // remove_all deletes the link rather than what it points to.
    if (!error && fsys::exists(fsys::symlink_status(to))) fsys::remove_all(to, error);
    // Links are copied as links; without copy_symlinks their targets would be copied in their
    // place.
    if (!error) fsys::copy(from, to, fsys::copy_options::recursive | fsys::copy_options::copy_symlinks, error);
    if (error) return error.message();
    // The moved copy starts once this one has ended: started at once, it could
    // find this copy still holding the single-instance lock and end itself.
    update::Installer::relaunch(waitFor, to);
    return std::nullopt;
}

// A refusal and a failed move both return false, and run() then carries on from the temporary
// place. True means the relaunch is already waiting for this process to end.
bool Launch::offerToMove() {
    if (!steps_.askToMove()) return false;
    if (const auto failure = moveTree(root, target, waitFor)) {
        steps_.tellMoveFailed(Words::say("Tamo could not move itself: %@. Copy it into ~/.local/opt/Tamo instead.", {*failure}));
        return false;
    }
    steps_.quit();
    return true;
}

bool Launch::run() {
    // Set before claim(), which starts listening for the later copies that trigger it.
    instance_.onOpenNotes = steps_.showNotes;
    if (!instance_.claim()) return false;
    steps_.claimed();
    const std::string running = Update::running();
    Log::note("launch", {{"version", running}});
    const bool temporary = temporaryCopy();
    if (temporary && installedTree(root) && offerToMove()) return false;

    shell_.item().show(StatusItem::resting());
    steps_.wireState();
    steps_.connectCallbacks();
    steps_.observe();
    steps_.checkPermissions();
    steps_.loadMeetings();
    steps_.prepareModels();
    steps_.startCalls();
    shell_.updater().scheduleUpdates();
    steps_.recoverLeftovers();

    Settings settings;
    decision_ = LaunchNotes::decide(settings.boolean(SettingsKey::welcomed), steps_.microphone(), running,
                                    settings.text(SettingsKey::lastVersion), temporary);
    // Written only after decide() has read the old value; the other way round, the running version
    // would be compared with itself.
    if (decision_.writeLastVersion) settings.setText(SettingsKey::lastVersion, running);
    switch (decision_.note) {
        case LaunchNotes::Note::welcome: steps_.showWelcome(); break;
        case LaunchNotes::Note::needsYou:
            steps_.pop(Words::say("TAMO NEEDS YOU"), Words::say("Click Tamo, then Settings"));
            break;
        case LaunchNotes::Note::updated:
            // The timer is cancelled when its handle goes, so updatedNote_ keeps it for the 600
            // ms.
            updatedNote_ = shell_.loop().after(LaunchNotes::updatedDelay, [pop = steps_.pop, running] {
                pop(Words::say("UPDATED TO %@", {running}), Words::say("What's New is in the menu"));
            });
            break;
        case LaunchNotes::Note::none: break;
    }
    return true;
}

}  // namespace tamo::shell
