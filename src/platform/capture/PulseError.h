// A failure of the sound server or of the connection to it, as every part
// of the PulseAudio layer throws it.
#pragma once

#include "platform/error/DomainError.h"

#include <string>
#include <string_view>

namespace platform::capture {

inline constexpr std::string_view pulseErrorDomain = "PulseAudio";

// The code is the server's error number (PA_ERR_*); `step` names what was
// being done, so a caller can map it to its own wording.
class PulseError : public DomainError {
public:
    PulseError(std::string step, int code);
    const std::string& step() const noexcept { return step_; }

private:
    std::string step_;
};

}  // namespace platform::capture
