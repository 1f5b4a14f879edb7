/*
 * Builds each error together with its finished message, so that what() can hand out a pointer into
 * the stored text without allocating; only a load failure carries a detail.
 */
#include "velora/tts/g2p/MultilingualG2PError.h"

#include <utility>

namespace velora {

MultilingualG2PError::MultilingualG2PError(Kind kind, std::string detail, std::string description)
    : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}

MultilingualG2PError MultilingualG2PError::modelLoadFailed(std::string detail) {
    // Composed before `detail` is moved into the error, since a moved-from string could no longer
    // be relied on here.
    std::string description = "Failed to load multilingual G2P CoreML model: " + detail;
    return MultilingualG2PError(Kind::modelLoadFailed, std::move(detail), std::move(description));
}

MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return MultilingualG2PError(Kind::encoderPredictionFailed, "", "Multilingual G2P encoder prediction failed.");
}

MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return MultilingualG2PError(Kind::decoderPredictionFailed, "", "Multilingual G2P decoder prediction failed.");
}

}  // namespace velora
