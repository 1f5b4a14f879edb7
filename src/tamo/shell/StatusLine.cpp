#include "tamo/shell/StatusLine.h"

#include "tamo/core/TamoState.h"
#include "tamo/core/Words.h"
#include "tamo/ui/RelativeTime.h"

#include <QString>


namespace tamo::shell {

namespace {

// A problem's sentence as the first line of the menu, which starts with a
// capital like every other entry ("no speech model installed: …" → "No …").
std::string asEntry(const std::string& sentence) {
    QString text = QString::fromStdString(sentence);
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text.toStdString();
}

}  // namespace

std::string StatusLine::text(const TamoState& state, Date now) {
    // Nothing can be fetched or recorded there; the network is not to blame.
    if (const auto& problem = state.storageProblem.get()) return asEntry(*problem);
    if (const auto& problem = state.modelProblem.get(); problem && state.modelFailed) return asEntry(*problem);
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
            std::int64_t minutes = 0;
            if (const auto& since = state.recordingSince.get()) minutes = wholeMinutesBetween(*since, now);
            return Words::say("Taking notes · %@ min", {std::to_string(minutes)});
        }
        case TamoState::Phase::processing:
            if (const auto& step = state.processingStep.get()) return *step;
            return Words::say("Writing the notes…");
    }
    return {};
}

std::string StatusLine::ago(Date date, Date now) { return ui::RelativeTime::ago(date, now); }

}  // namespace tamo::shell
