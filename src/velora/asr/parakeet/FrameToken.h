// One decoded token of the long-audio path, placed on the recording's time
// line: the unit that chunk decoding produces and the chunk merge joins.
#pragma once

#include <cstdint>

namespace velora {

struct FrameToken {
    int64_t token = 0;      // vocabulary id
    int64_t timestamp = 0;  // global encoder frame (1280 samples, 0.08 s) of its emission
    float confidence = 0.0f;
    int64_t duration = 0;  // encoder frames

    bool operator==(const FrameToken&) const = default;
};

}  // namespace velora
