/*
 * Builds capture errors through two factories over a private constructor; a system audio error
 * carries its step and code as values and inside its text.
 */
#include "tamo/capture/CaptureError.h"


namespace tamo {

CaptureError::CaptureError(std::int64_t code, std::string text, std::string step)
    : DomainError("Tamo", code, std::move(text)), step_(std::move(step)) {}

CaptureError CaptureError::noMicrophone() { return CaptureError(10, "No microphone", ""); }

CaptureError CaptureError::systemAudio(const std::string& step, std::int32_t code) {
    return CaptureError(code, "System audio: " + step + " (" + std::to_string(code) + ")", step);
}

}  // namespace tamo
