/*
 * Runs the update cycle: a timer or the user starts checkForUpdate, a background job asks the
 * release, and found decides on the main thread whether to install or to stop. `updating_` is set
 * when a check starts and cleared only in settle, so one cycle runs at a time, waits for a busy
 * host included. settle ends each cycle except a successful install, which ends in a relaunch.
 * Jobs and timers hold a weak reference to `self_` and do nothing once the Updater is gone.
 */
#include "tamo/update/Updater.h"

#include "tamo/core/Log.h"
#include "tamo/core/Settings.h"
#include "tamo/core/Update.h"
#include "tamo/core/Words.h"
#include "tamo/update/UpdateServer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tamo::update {

// `self_` is a life token: it points back at this object and expires with it. Background jobs
// capture the loop by reference, so the loop must outlive them.
Updater::Updater(MainLoop& loop, Host host, Release release, std::string running)
    : loop_(loop),
      host_(std::move(host)),
      release_(std::move(release)),
      running_(std::move(running)),
      self_(std::make_shared<Updater*>(this)) {}

Updater::~Updater() {
    // Timers are null until they are first scheduled.
    for (auto* timer : {&updateTimer_, &firstCheck_, &retry_})
        if (*timer) (*timer)->cancel();
}

Updater::Release Updater::releaseFrom(const Installer& installer, const std::filesystem::path& root) {
    // Each function holds its own copy of the installer and root, because it runs on another
    // thread and may outlast the caller's objects.
    return Release{
        [installer] { return installer.server.latest(); },
        [installer, root] { return Installer::writable(root) && Manifest::isGenuine(root, installer.publicKey); },
        [installer, root](const std::string& version) { return installer.install(version, root); },
    };
}

std::chrono::milliseconds Updater::firstCheckDelay() {
    const auto seconds = Settings().number(SettingsKey::updateDelay);
    // The negated comparison also catches NaN, which `<= 0` would let through.
    if (!seconds || !(*seconds > 0) || std::isinf(*seconds)) return std::chrono::seconds(60);
    // A year at most: beyond that the count would overflow, and a check
    // that far off is never wanted.
    const double capped = std::min(*seconds, 365.0 * 24 * 3600);
    // 2.5 seconds becomes 2500 ms; a huge finite value becomes 31,536,000,000 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(capped * 1000)));
}

void Updater::scheduleUpdates() {
    if (host_.runsFromTemporaryCopy()) return;
    if (updateTimer_) updateTimer_->cancel();
    updateTimer_ = loop_.every(checkInterval, checkTolerance, guarded([this] { checkForUpdate(false); }));
    firstCheck_ = loop_.after(firstCheckDelay(), guarded([this] { checkForUpdate(false); }));
}

void Updater::checkForUpdate(bool asked) {
    // Set before the early return, so a user who asks during an automatic check gets that check's
    // answer announced.
    if (asked) asked_ = true;
    if (updating_) return;
    updating_ = true;
    const std::weak_ptr<Updater*> self = self_;
    // The job works on copies of `release_` and `running_`, as members belong to the main thread.
    loop_.background([self, release = release_, running = running_, &loop = loop_] {
        const std::optional<std::string> latest = release.latest();
        std::optional<std::string> newer;
        bool replaceable = false;
        if (latest && Update::isNewer(*latest, running)) {
            newer = latest;
            // Asked only when there is something to install, since it has to examine the installed
            // copy.
            replaceable = release.replaceable();
        }
        loop.onMain([self, latest, newer, replaceable] {
            if (auto updater = self.lock()) (*updater)->found(latest, newer, replaceable);
        });
    });
}

void Updater::found(const std::optional<std::string>& latest, const std::optional<std::string>& newer,
                    bool replaceable) {
    Log::note("update", {{"latest", latest ? *latest : "no answer"},
                         {"newer", newer.has_value()},
                         {"asked", asked_},
                         {"replaceable", replaceable}});
    // A failed check keeps the version found earlier; an answer that is not newer clears it.
    if (latest) available_ = newer;
    if (newer) {
        // The setting stops automatic installs only: an asked check goes on to install.
        if (!asked_ && host_.noAutoUpdate()) return settle(std::nullopt, false);
        if (replaceable) return install(*newer);
        // With no row state given, an asked check announces this as a toast even while the menu is
        // open.
        return settle(Outcome{Words::say("CAN'T UPDATE ITSELF"),
                              Words::say("Get Tamo %@ at", {*newer}) + " " + std::string(UpdateServer::site),
                              std::nullopt, Chime::Sound::select},
                      true);
    }
    if (latest) {
        return settle(Outcome{Words::say("UP TO DATE"), Words::say("Tamo %@ is the latest", {running_}),
                              UpdateRowState::done(Words::say("Tamo %@ is up to date", {running_})),
                              Chime::check(true)},
                      false);
    }
    settle(Outcome{Words::say("CAN'T CHECK"), Words::say("GitHub did not answer, try again later"),
                   UpdateRowState::said(Words::say("Can't check now, try later")), Chime::Sound::refused},
           false);
}

void Updater::settle(const std::optional<Outcome>& outcome, bool openSite) {
    updating_ = false;
    installing_.reset();
    // Read before the reset, so that the next cycle starts unasked.
    const bool wasAsked = asked_;
    asked_ = false;
    UpdateRowModel* row = host_.updateRow();
    if (wasAsked && outcome) {
        if (row && outcome->row) return row->setState(*outcome->row);
        // Captures copies of the host and outcome, because the action may run after the menu
        // closes, when this call has long returned.
        auto announce = [host = host_, outcome = *outcome, openSite] {
            host.pop(outcome.title, outcome.caption);
            host.play(outcome.sound);
            if (openSite) host.openSite();
        };
        if (host_.menuOpen()) host_.afterMenu(announce);
        else announce();
        return;
    }
    // Comes after the flags are cleared; otherwise the row would still show a check or install in
    // progress.
    if (row) row->setState(updateState());
}

void Updater::install(const std::string& version) {
    if (host_.busy()) {
        // `updating_` and `asked_` stay set while waiting, so no second check starts and the user
        // still gets the final answer.
        retry_ = loop_.after(installRetry, guarded([this, version] { install(version); }));
        return;
    }
    installing_ = version;
    if (UpdateRowModel* row = host_.updateRow()) row->setState(updateState());
    else if (asked_) host_.pop(Words::say("UPDATING"), Words::say("To Tamo %@, back in a moment", {version}));
    const std::weak_ptr<Updater*> self = self_;
    loop_.background([self, release = release_, version, &loop = loop_] {
        const std::optional<std::string> failed = release.install(version);
        loop.onMain([self, version, failed] {
            auto updater = self.lock();
            if (!updater) return;
            Updater& me = **updater;
            if (failed) Log::note("update", {{"failed", *failed}});
            else Log::note("update", {{"to", version}});
            // The flags stay set on success, which keeps new checks out until the process quits.
            if (!failed) return me.host_.relaunch();
            me.settle(Outcome{Words::say("CAN'T UPDATE"), Words::say("Tamo %@ did not install, try again later", {version}),
                              UpdateRowState::said(Words::say("Tamo %@ did not install", {version})),
                              Chime::Sound::refused},
                      false);
        });
    });
}

UpdateRowState Updater::updateState() const {
    // Tested before `updating_`, which is also true during an install and would hide it.
    if (installing_) return UpdateRowState::busy(Words::say("Updating to Tamo %@…", {*installing_}));
    if (updating_) return UpdateRowState::busy(Words::say("Checking for Updates…"));
    if (!available_) return UpdateRowState::action(Words::say("Check for Updates"));
    return UpdateRowState::offer(Words::say("Update to Tamo %@", {*available_}));
}

}  // namespace tamo::update
