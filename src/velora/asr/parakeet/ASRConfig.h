// Configuration of the batch Parakeet TDT recogniser: sample rate, decode
// parameters, encoder width, chunk workers and the long-audio switches.
#pragma once

#include <cstdint>
#include <optional>

#include "velora/asr/parakeet/TdtConfig.h"

namespace velora {

class ASRConfig {
public:
    // Two values are clamped: `parallelChunkConcurrency` to at least 1 and
    // `seamGapRepairMinGapSeconds` to at least 0.5 (NaN becomes 0.5).
    // `melChunkContext` is stored as `melChunkContextOverride`.
    ASRConfig(int64_t sampleRate,
              TdtConfig tdtConfig,
              int64_t encoderHiddenSize,
              int64_t parallelChunkConcurrency,
              bool streamingEnabled,
              int64_t streamingThreshold,
              std::optional<bool> melChunkContext,
              bool dualDecodeArbitration,
              bool seamGapRepair = true,
              double seamGapRepairMinGapSeconds = 1.5);

    // The recogniser's default configuration (built once, safe under
    // concurrent first use).
    static const ASRConfig& defaultConfig();

    int64_t sampleRate() const { return sampleRate_; }
    const TdtConfig& tdtConfig() const { return tdtConfig_; }
    int64_t encoderHiddenSize() const { return encoderHiddenSize_; }
    int64_t parallelChunkConcurrency() const { return parallelChunkConcurrency_; }
    bool streamingEnabled() const { return streamingEnabled_; }
    int64_t streamingThreshold() const { return streamingThreshold_; }
    std::optional<bool> melChunkContextOverride() const { return melChunkContextOverride_; }
    bool dualDecodeArbitration() const { return dualDecodeArbitration_; }
    bool seamGapRepair() const { return seamGapRepair_; }
    double seamGapRepairMinGapSeconds() const { return seamGapRepairMinGapSeconds_; }

    // The override when set, else chunking with mel-frame context.
    bool melChunkContext() const { return melChunkContextOverride_.value_or(true); }

    bool operator==(const ASRConfig&) const = default;

private:
    int64_t sampleRate_;
    TdtConfig tdtConfig_;
    int64_t encoderHiddenSize_;
    int64_t parallelChunkConcurrency_;
    bool streamingEnabled_;
    int64_t streamingThreshold_;
    std::optional<bool> melChunkContextOverride_;
    bool dualDecodeArbitration_;
    bool seamGapRepair_;
    double seamGapRepairMinGapSeconds_;
};

}  // namespace velora
