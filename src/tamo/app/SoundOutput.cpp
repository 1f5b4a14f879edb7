#include "tamo/app/SoundOutput.h"

#include "platform/capture/PulseClient.h"

namespace tamo {

void SoundServerOutput::play(const std::vector<float>& samples, std::uint32_t rate) {
    try {
        platform::capture::PulseClient::shared()->play(samples, rate);
    } catch (const platform::capture::PulseError&) {
        // No sound server: the effect is skipped, like on a machine without speakers.
    }
}

}  // namespace tamo
