// Frames the reconstruction counts as one speaker while no global speaker got
// any activation there fall back to speaker 0. Long enough runs of them are
// embedded afresh and given to the speaker whose centroid is closest by cosine.
//
//   auto runs = velora::ZeroVoteReembedder::detectRuns(counts, sums, 0.017, 0.4);
//   auto best = velora::ZeroVoteReembedder::assignment(embedding, centroids);  // nullopt: keep speaker 0
#pragma once

#include "velora/shared/AppLogger.h"

#include <functional>
#include <optional>
#include <vector>

namespace velora {

// The embedding of [start, end) seconds of the recording, or nothing when it
// cannot be computed.
using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

// A half-open range of frames [first, end) on the reconstruction's grid.
struct FrameRun {
    int first = 0;
    int end = 0;
    bool operator==(const FrameRun&) const = default;
};

struct ZeroVoteReembedder {
    struct Assignment {
        int clusterIndex = 0;         // centroid position
        std::vector<double> cosines;  // one per centroid, in order
    };

    // Maximal runs of frames with exactly one counted speaker and an all-zero
    // activation row, at least minDurationSeconds long, ascending.
    static std::vector<FrameRun> detectRuns(const std::vector<int>& speakerCountPerFrame,
                                            const std::vector<std::vector<double>>& activationSums,
                                            double frameDuration, double minDurationSeconds);

    // The centroid with the highest cosine (first on ties); nothing for an empty
    // or non-finite embedding, no centroids, a length mismatch or a non-finite cosine.
    static std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                                const std::vector<std::vector<double>>& centroids);

    // Replaces the speakers of every run that can be embedded and assigned; a
    // run that cannot keeps its frames and logs a warning.
    static void apply(std::vector<std::vector<int>>& perFrameClusters, const std::vector<int>& speakerCountPerFrame,
                      const std::vector<std::vector<double>>& activationSums, double frameDuration,
                      double minDurationSeconds, const std::vector<std::vector<double>>& centroids,
                      const SpanEmbedder& spanEmbedder, const AppLogger& logger);
};

}  // namespace velora
