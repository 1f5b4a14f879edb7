/*
 * Maps each kind of processing failure to a fixed message.
 */
#include "tamo/app/ProcessingError.h"

namespace tamo {

const char* ProcessingError::what() const noexcept {
    switch (kind_) {
    case Kind::unreadableAudio: return "The recording could not be read back";
    case Kind::stoppedUnexpectedly: return "Processing stopped unexpectedly";
    }
    // Reached only by a value outside the enumeration.
    return "Processing stopped unexpectedly";
}

}  // namespace tamo
