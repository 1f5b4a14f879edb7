// A sample of an output's monitor recorded alongside the others' timeline:
// which output, and the sample's index in that monitor's recording.
#pragma once

#include <cstdint>

namespace tamo {

struct MonitorPosition {
    std::uint32_t sink;
    std::int64_t position;
};

}  // namespace tamo
