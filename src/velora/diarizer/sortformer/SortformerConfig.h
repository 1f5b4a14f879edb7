// The Sortformer diarizer's configuration: which published model it runs and
// the chunk, FIFO and speaker-cache sizes that model was exported with, with
// one named preset per published model.
//
// So far it holds what the model catalogue reads to pick and check a model
// file; the diarizer adds its streaming settings here.
#pragma once

#include "velora/models/ModelNames.h"

#include <cstdint>
#include <optional>

namespace velora {

struct SortformerConfig {
    // Absent for a hand-made configuration that names no published model.
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    // Mel frames per output frame.
    std::int64_t subsamplingFactor = 8;
    // Output frames of a chunk's core, left context and right context.
    std::int64_t chunkLen = 6;
    std::int64_t chunkLeftContext = 1;
    std::int64_t chunkRightContext = 7;
    // FIFO and speaker-cache capacities in output frames.
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;

    // The mel frames of a full chunk with both contexts: the model's chunk input length.
    std::int64_t chunkMelFrames() const { return (chunkLeftContext + chunkLen + chunkRightContext) * subsamplingFactor; }

    bool operator==(const SortformerConfig&) const = default;

    // The presets, one per published model; each is made once, on first use.
    static const SortformerConfig& fastV2() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::fastV2, 6, 7, 40);
        return config;
    }
    static const SortformerConfig& fastV2_1() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::fastV2_1, 6, 7, 40);
        return config;
    }
    static const SortformerConfig& balancedV2() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::balancedV2, 6, 7, 188);
        return config;
    }
    static const SortformerConfig& balancedV2_1() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::balancedV2_1, 6, 7, 188);
        return config;
    }
    static const SortformerConfig& highContextV2() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::highContextV2, 340, 40, 40);
        return config;
    }
    static const SortformerConfig& highContextV2_1() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::highContextV2_1, 340, 40, 40);
        return config;
    }
    static const SortformerConfig& efficientV2_1() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::efficientV2_1, 25, 7, 40);
        return config;
    }

private:
    // The presets differ only in the variant, the chunk core, the right context
    // and the FIFO length.
    static SortformerConfig preset(ModelNames::Sortformer::Variant variant, std::int64_t chunkLen,
                                   std::int64_t chunkRightContext, std::int64_t fifoLen) {
        SortformerConfig config;
        config.modelVariant = variant;
        config.chunkLen = chunkLen;
        config.chunkRightContext = chunkRightContext;
        config.fifoLen = fifoLen;
        return config;
    }
};

}  // namespace velora
