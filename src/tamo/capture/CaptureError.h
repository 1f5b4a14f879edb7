// Capture failures the user is shown: errors of the application's own domain
// "Tamo" with fixed texts.
#pragma once

#include "platform/error/DomainError.h"

#include <cstdint>
#include <string>

namespace tamo {

class CaptureError : public platform::DomainError {
public:
    // 10 "No microphone": no input device, or only the monitor of an output.
    static CaptureError noMicrophone();
    // "System audio: <step> (<code>)" with the code of the failing step, for
    // example "System audio: no output device (0)".
    static CaptureError systemAudio(const std::string& step, std::int32_t code);

    // The failing step of a system-sound capture; empty for "No microphone".
    const std::string& step() const noexcept { return step_; }

private:
    CaptureError(std::int64_t code, std::string text, std::string step);
    std::string step_;
};

}  // namespace tamo
