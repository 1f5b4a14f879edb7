/*
 * Finds stretches where one speaker is counted but no cluster has activation, and gives each a
 * speaker by comparing a fresh embedding with the centroids. apply drives the work: detectRuns
 * yields the frame ranges, the caller's spanEmbedder embeds each one, and assignment picks the
 * centroid. A run without a usable result is logged and left as it was, and the next one is tried.
 */
#include "velora/diarizer/offline/ZeroVoteReembedder.h"

#include "platform/text/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velora {

namespace {

// The sums are compared with exactly 0, so the slightest activation disqualifies a frame; an empty
// row passes.
bool isZeroVote(int count, const std::vector<double>& sums) {
    return count == 1 && std::all_of(sums.begin(), sums.end(), [](double value) { return value == 0.0; });
}

std::string spanText(double start, double end) {
    return "[" + platform::text::formatFixed(start, 2) + "s\u2013" + platform::text::formatFixed(end, 2) + "s]";
}

}  // namespace

std::vector<FrameRun> ZeroVoteReembedder::detectRuns(const std::vector<int>& speakerCountPerFrame,
                                                     const std::vector<std::vector<double>>& activationSums,
                                                     double frameDuration, double minDurationSeconds) {
    std::vector<FrameRun> runs;
    // Written as a negation so that a NaN duration is refused along with zero and negative ones.
    if (!(frameDuration > 0)) return runs;
    const int frames = static_cast<int>(std::min(speakerCountPerFrame.size(), activationSums.size()));
    int first = -1;
    // Ends the open run, if there is one, and keeps it only when long enough. With 0.1 s frames
    // and a 0.5 s minimum, frames 3 to 8 closed at 9 last 0.6 s and are kept.
    const auto close = [&](int end) {
        if (first >= 0 && static_cast<double>(end - first) * frameDuration >= minDurationSeconds)
            runs.push_back({first, end});
        first = -1;
    };
    for (int i = 0; i < frames; ++i) {
        if (isZeroVote(speakerCountPerFrame[static_cast<std::size_t>(i)], activationSums[static_cast<std::size_t>(i)])) {
            if (first < 0) first = i;
        } else {
            close(i);
        }
    }
    // A run that reaches the last frame has no later frame to close it.
    close(frames);
    return runs;
}

std::optional<ZeroVoteReembedder::Assignment> ZeroVoteReembedder::assignment(
    const std::vector<double>& embedding, const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    if (!std::all_of(embedding.begin(), embedding.end(), [](double value) { return std::isfinite(value); }))
        return std::nullopt;
    Assignment result;
    double best = 0;
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& centroid = centroids[k];
        // One centroid of another length voids the whole choice rather than being passed over.
        if (centroid.size() != embedding.size()) return std::nullopt;
        double dot = 0, embeddingNorm = 0, centroidNorm = 0;
        for (std::size_t i = 0; i < embedding.size(); ++i) {
            dot += embedding[i] * centroid[i];
            embeddingNorm += embedding[i] * embedding[i];
            centroidNorm += centroid[i] * centroid[i];
        }
        const double cosine = dot / std::sqrt(embeddingNorm * centroidNorm);
        // A zero embedding or centroid gives 0 / 0, which is NaN and ends here without an
        // assignment.
        if (!std::isfinite(cosine)) return std::nullopt;
        result.cosines.push_back(cosine);
        // The k == 0 case lets negative cosines win, since best starts at 0: {-0.5, -0.2} selects
        // cluster 1.
        if (k == 0 || cosine > best) {
            best = cosine;
            result.clusterIndex = static_cast<int>(k);
        }
    }
    return result;
}

void ZeroVoteReembedder::apply(std::vector<std::vector<int>>& perFrameClusters,
                               const std::vector<int>& speakerCountPerFrame,
                               const std::vector<std::vector<double>>& activationSums, double frameDuration,
                               double minDurationSeconds, const std::vector<std::vector<double>>& centroids,
                               const SpanEmbedder& spanEmbedder, const AppLogger& logger) {
    for (const FrameRun& run : detectRuns(speakerCountPerFrame, activationSums, frameDuration, minDurationSeconds)) {
        const double start = run.first * frameDuration, end = run.end * frameDuration;
        std::optional<Assignment> chosen;
        if (auto embedding = spanEmbedder(start, end))
            chosen = assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
        if (!chosen) {
            logger.warning("Zero-vote re-embed " + spanText(start, end) +
                           ": embedding failed; keeping tie-break assignment");
            continue;
        }
        // perFrameClusters may have fewer frames than the run, so the run is cut to its size.
        const int last = std::min(run.end, static_cast<int>(perFrameClusters.size()));
        for (int frame = run.first; frame < last; ++frame)
            perFrameClusters[static_cast<std::size_t>(frame)] = {chosen->clusterIndex};
        std::string cosines;
        for (double cosine : chosen->cosines) cosines += (cosines.empty() ? "" : ", ") + platform::text::formatFixed(cosine, 3);
        // Log labels count from 1: cluster 0 appears as S1.
        logger.info("Zero-vote re-embed " + spanText(start, end) + ": assigned S" +
                    std::to_string(chosen->clusterIndex + 1) + " (cosines [" + cosines + "])");
    }
}

}  // namespace velora
