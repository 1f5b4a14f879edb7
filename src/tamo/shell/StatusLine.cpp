#include "tamo/shell/StatusLine.h"

#include "tamo/core/TamoState.h"
#include "tamo/core/Words.h"
#include "tamo/ui/RelativeTime.h"

#include <chrono>

namespace tamo::shell {

std::string StatusLine::text(const TamoState& state, Date now) {
    // Nothing can be fetched or recorded there; the network is not to blame.
    if (const auto& problem = state.storageProblem.get()) return *problem;
    if (state.modelFailed) return Words::say("The voice models didn't download");
    if (const auto share = state.modelShare.get())
        return Words::say("Getting the voice models… %@", {Words::percentOf(*share)});
    if (!state.modelReady) return Words::say("Waking the voice models…");
    if (state.microphone.get() == false) return Words::say("Microphone off: allow it in Settings");
    switch (state.phase.get()) {
        case TamoState::Phase::idle:
            if (const auto& step = state.processingStep.get()) return *step;
            if (const auto& app = state.callApp.get()) return Words::say("A call on %@", {*app});
            // Calls are still recorded and transcribed; the user learns now
            // why no notes will follow, not after the call.
            if (const auto& problem = state.notesProblemBrief.get())
                return Words::say("Notes can't be written: %@", {*problem});
            return Words::say("Ready for your next call");
        case TamoState::Phase::recording: {
            long long seconds = 0;
            if (const auto& since = state.recordingSince.get())
                seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *since).count();
            return Words::say("Taking notes · %@", {Words::duration(seconds)});
        }
        case TamoState::Phase::processing:
            if (const auto& step = state.processingStep.get()) return *step;
            return Words::say("Writing the notes…");
    }
    return {};
}

std::string StatusLine::ago(Date date, Date now) {
    // Beside a meeting's title "2m" would read as its length: a count of
    // minutes or hours says "ago"; "now", a weekday and a date need nothing.
    const std::string text = ui::RelativeTime::ago(date, now);
    const bool count = !text.empty() && text.front() >= '0' && text.front() <= '9' &&
                       (text.back() == 'm' || text.back() == 'h');
    return count ? Words::say("%@ ago", {text}) : text;
}

}  // namespace tamo::shell
