// What the detector carries from one 4096-sample chunk to the next, and what
// it gives back for a chunk.
#pragma once

#include <cstddef>
#include <vector>

namespace velora {

struct VadState {
    static constexpr std::size_t contextLength = 64;
    static constexpr std::size_t stateLength = 128;

    std::vector<float> hiddenState;  // 128 in use
    std::vector<float> cellState;    // 128 in use
    std::vector<float> context;      // the previous chunk's last 64 samples

    static VadState initial() {
        return {std::vector<float>(stateLength, 0.0f), std::vector<float>(stateLength, 0.0f),
                std::vector<float>(contextLength, 0.0f)};
    }
    bool operator==(const VadState&) const = default;
};

struct VadResult {
    float probability = 0;       // the chunk's speech probability
    bool isVoiceActive = false;  // probability ≥ the detector's threshold
    double processingTime = 0;   // seconds spent on the chunk
    VadState outputState;        // to pass with the next chunk
};

}  // namespace velora
