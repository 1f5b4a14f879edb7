/*
 * Writes a window's three frame counts as one underscore-joined string.
 */
#include "velora/asr/parakeet/unified/UnifiedConfig.h"

namespace velora {

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

}  // namespace velora
