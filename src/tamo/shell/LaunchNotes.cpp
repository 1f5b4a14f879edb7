/*
 * Picks at most one note by fixed priority, using only the values passed in.
 */
#include "tamo/shell/LaunchNotes.h"

#include "tamo/core/Update.h"

namespace tamo::shell {

LaunchNotes::Decision LaunchNotes::decide(bool welcomed, std::optional<bool> microphone, const std::string& running,
                                          const std::optional<std::string>& lastVersion, bool temporaryCopy) {
    // With no stored version, a welcomed user's update counts as due; 1.3 after 1.2 is due, 1.3
    // after 1.3 is not.
    const bool updateDue =
        welcomed && Update::numbers(running) && (!lastVersion || Update::isNewer(running, *lastVersion));
    Decision decision{Note::none, !temporaryCopy};
    if (!welcomed) decision.note = Note::welcome;
    else if (microphone == false) decision.note = Note::needsYou;
    else if (updateDue) decision.note = Note::updated;
    return decision;
}

}  // namespace tamo::shell
