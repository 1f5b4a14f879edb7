// What every diarizer returns: the speaker turns, optionally one embedding per
// speaker label, the per-chunk embeddings and the stage timings.
#pragma once

#include "velora/diarizer/core/ChunkEmbedding.h"
#include "velora/diarizer/core/PipelineTimings.h"
#include "velora/diarizer/core/TimedSpeakerSegment.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velora {

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;  // speaker label -> embedding
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

}  // namespace velora
