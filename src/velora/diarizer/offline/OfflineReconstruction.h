// Turns the per-window segmentation back into speaker turns on the whole
// recording: every window is laid onto one frame grid through its local →
// global speaker map, overlapping windows are averaged, the number of speakers
// per frame is estimated and that many are picked, runs of frames become
// segments, and close turns of one speaker merge, short ones go and (when
// configured) overlaps are trimmed away.
//
//   velora::OfflineReconstruction reconstruction(config);
//   auto segments = reconstruction.buildSegments(segmentation, chunkAssignments, centroids, nullptr);
//   auto voices = reconstruction.buildSpeakerDatabase(segments);   // "S1" → mean embedding
#pragma once

#include "velora/diarizer/core/TimedSpeakerSegment.h"
#include "velora/diarizer/offline/OfflineDiarizerConfig.h"
#include "velora/diarizer/offline/SegmentationOutput.h"
#include "velora/diarizer/offline/ZeroVoteReembedder.h"
#include "velora/shared/AppLogger.h"

#include <map>
#include <string>
#include <vector>

namespace velora {

class OfflineReconstruction {
public:
    explicit OfflineReconstruction(OfflineDiarizerConfig config);

    // hardClusters: per window, the centroid position of each local speaker or
    // a negative value for none. Segments sorted by start; ids "S<position + 1>".
    // The span embedder is used only when zero-vote re-embedding is enabled.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<int>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder) const;

    // Speaker id → element-wise mean of its segments' embeddings.
    std::map<std::string, std::vector<float>> buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments) const;

    // The post-processing steps, in the order buildSegments runs them.
    // Joins neighbours in start order of one speaker whose gap is at most the threshold.
    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const;
    // Drops turns shorter than the minimum duration, then trims overlaps when exclusive.
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    // Starts each turn at the end of the last kept one; drops what becomes too short.
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

private:
    struct Grid;

    Grid aggregate(const SegmentationOutput& segmentation, const std::vector<std::vector<int>>& hardClusters,
                   int columns) const;
    void logSpeakerCountHistogram(const Grid& grid) const;
    std::vector<TimedSpeakerSegment> scanSegments(const Grid& grid, const std::vector<std::vector<int>>& perFrameClusters,
                                                  const std::vector<std::vector<double>>& centroids) const;

    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

}  // namespace velora
