// A voice as the engine uses it: a cloned voice's audio prompt, or a preset
// voice's key-value cache snapshot per transformer layer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velora {

struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        // Shape [2, 1, cacheSeqLen, 16, 64], row-major, as the voice file stores it.
        std::vector<float> cache;
        // The layer's stored cache position counter.
        std::int64_t offset = 0;

        bool operator==(const LayerCache&) const = default;
    };

    std::vector<LayerCache> layers;  // element i: transformer layer i
    std::int64_t cacheSeqLen = 0;

    bool operator==(const PocketTtsVoiceCacheSnapshot&) const = default;
};

struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;  // flat rows of 1024; empty for preset voices
    std::int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

}  // namespace velora
