/*
 * Judges the microphone by looking up the sound server's default source by name.
 */
#include "tamo/app/MicrophoneAccess.h"

#include "platform/capture/PulseClient.h"

namespace tamo {

std::optional<bool> SoundServerMicrophone::status() {
    try {
        auto client = platform::capture::PulseClient::shared();
        const auto name = client->serverInfo().defaultSourceName;
        if (name.empty()) return false;
        const auto source = client->source(name);
        // A name with no matching source gives false, not none.
        return source && !source->isMonitor;
    } catch (const platform::capture::PulseError&) {
        return std::nullopt;
    }
}

}  // namespace tamo
