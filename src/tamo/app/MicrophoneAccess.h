// Whether the microphone can be recorded: the desktop has no permission
// prompt, so "granted" means the sound server offers a real input device.
#pragma once

#include <optional>

namespace tamo {

class MicrophoneAccess {
public:
    virtual ~MicrophoneAccess() = default;
    // None when it can't be told (no sound server), true when the default
    // input is a real device, false when there is none or it is only an
    // output's monitor.
    virtual std::optional<bool> status() = 0;
};

class SoundServerMicrophone : public MicrophoneAccess {
public:
    std::optional<bool> status() override;
};

}  // namespace tamo
