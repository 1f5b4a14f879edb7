// The first half of an offline run: the segmentation of the whole recording,
// the embeddings of its (window, local speaker) pairs and how long each took.
#pragma once

#include "velora/diarizer/offline/SegmentationOutput.h"
#include "velora/diarizer/offline/TimedEmbedding.h"
#include "velora/shared/AudioSampleSource.h"

#include <memory>
#include <vector>

namespace velora {

struct PreparedDiarization {
    std::shared_ptr<const AudioSampleSource> audioSource;  // kept for re-reading spans later
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    std::size_t embeddingCount() const { return timedEmbeddings.size(); }
    int segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace velora
