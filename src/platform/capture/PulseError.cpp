/*
 * Carries a libpulse error code and the failed step in one exception, with a readable message
 * built from both.
 */
#include "platform/capture/PulseError.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace platform::capture {

namespace {

std::string describePulseFailure(const std::string& step, int code) {
    const char* text = pa_strerror(code);
    return "PulseAudio: " + step + " (" + (text ? text : "unknown error") + ")";
}

}  // namespace

// The base is built before `step_`, so the message still reads `step` before it is moved from.
PulseError::PulseError(std::string step, int code)
    : DomainError(std::string(pulseErrorDomain), code, describePulseFailure(step, code)), step_(std::move(step)) {}

}  // namespace platform::capture
