/*
 * Supplies one shared set of default decode parameters and a bounds-checked lookup from duration
 * class to frames.
 */
#include "velora/asr/parakeet/TdtConfig.h"

#include <string>

#include "velora/asr/parakeet/ASRError.h"

namespace velora {

const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig config{};
    return config;
}

int64_t TdtDurationMapping::mapDurationBin(int64_t index, const std::vector<int64_t>& durationBins) {
    // With the five default bins, class 4 gives 4 frames and class 5 throws.
    if (index < 0 || index >= static_cast<int64_t>(durationBins.size())) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    }
    return durationBins[static_cast<size_t>(index)];
}

}  // namespace velora
