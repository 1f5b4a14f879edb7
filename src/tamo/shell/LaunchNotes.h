// What the launch shows the user once everything is wired: the welcome
// window on a first run, the "TAMO NEEDS YOU" note when the microphone was
// refused, or, 0.6 s after launch, the "UPDATED TO <version>" note when this
// version is newer than the last one that ran; and whether the running
// version is remembered as the last one (never from a temporary copy).
//
//   auto decision = tamo::shell::LaunchNotes::decide(welcomed, state.microphone, Update::running(),
//                                                    settings.text(SettingsKey::lastVersion), temporary);
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tamo::shell {

struct LaunchNotes {
    enum class Note { none, welcome, needsYou, updated };

    struct Decision {
        Note note = Note::none;
        bool writeLastVersion = false;
        bool operator==(const Decision&) const = default;
    };

    static constexpr std::chrono::milliseconds updatedDelay{600};

    // A microphone not yet asked about counts as allowed.
    static Decision decide(bool welcomed, std::optional<bool> microphone, const std::string& running,
                           const std::optional<std::string>& lastVersion, bool temporaryCopy);
};

}  // namespace tamo::shell
