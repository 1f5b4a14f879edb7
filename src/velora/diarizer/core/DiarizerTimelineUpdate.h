// What the timeline reports for each chunk it takes: the segments finalized
// by it, the current tentative segments (both in emission order: slot by
// slot, in time order within a slot) and the chunk itself.
#pragma once

#include "velora/diarizer/core/DiarizerChunkResult.h"
#include "velora/diarizer/core/DiarizerSegment.h"

#include <vector>

namespace velora {

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

}  // namespace velora
