#include "platform/capture/RecordBlockPolicy.h"

namespace platform::capture {

std::chrono::microseconds RecordBlockPolicy::blockLength() const {
    return blocks_ == PulseClient::Blocks::brief ? briefBlock : usualBlock;
}

bool RecordBlockPolicy::rendersFromBefore(std::chrono::microseconds ahead, std::chrono::microseconds asked) {
    return ahead > asked * renderedAheadBlocks;
}

}  // namespace platform::capture
