/*
 * Turns overlapping windows of local speaker weights, plus a cluster number per local speaker,
 * into a time-ordered list of speaker segments. All windows are first laid onto one frame grid,
 * which yields an average activation per global speaker and an estimated speaker count per frame.
 * The strongest speakers up to that count are chosen in each frame, joined into turns, merged
 * across short gaps and then filtered by length. Merging comes before filtering so that short
 * pieces of one turn can add up to a segment long enough to keep. Speaker embeddings can then be
 * averaged from the finished segments.
 */
#include "velora/diarizer/offline/OfflineReconstruction.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velora {

namespace {

// Positions count from 0 and labels from 1, so cluster 0 is S1.
std::string speakerLabel(int position) { return "S" + std::to_string(position + 1); }

float clampedUnit(float value) {
    // The negated comparison also catches NaN, which a plain value <= 0 would let through.
    if (!(value > 0)) return 0;
    return std::min(value, 1.0f);
}

// The centroid narrowed to 32 bits; zeros of the first centroid's length for a
// position outside the list.
std::vector<float> speakerEmbedding(int position, const std::vector<std::vector<double>>& centroids) {
    if (position >= 0 && static_cast<std::size_t>(position) < centroids.size()) {
        const auto& centroid = centroids[static_cast<std::size_t>(position)];
        return std::vector<float>(centroid.begin(), centroid.end());
    }
    return std::vector<float>(centroids.empty() ? 0 : centroids.front().size(), 0.0f);
}

// Segments with equal start times keep their incoming order, which makes the result repeatable.
void stableSortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}

// Expects two segments of one speaker with `a` starting first; the label, embedding and start come
// from `a`. Quality is weighted by duration: 3 s at 0.8 and 1 s at 0.4 give 0.7.
TimedSpeakerSegment merged(const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    const float durationA = a.endTimeSeconds - a.startTimeSeconds;
    const float durationB = b.endTimeSeconds - b.startTimeSeconds;
    const double total = static_cast<double>(durationA) + static_cast<double>(durationB);
    float quality;
    if (total > 0) {
        quality = static_cast<float>((durationA * static_cast<double>(a.qualityScore) +
                                      durationB * static_cast<double>(b.qualityScore)) / total);
    } else {
        // Two segments without duration have no weights to divide by, so the plain mean is used.
        quality = (a.qualityScore + b.qualityScore) * 0.5f;
    }
    // Taking the later end matters when `b` lies wholly inside `a`; using b's end would shorten
    // the turn.
    return TimedSpeakerSegment(a.speakerId, a.embedding, a.startTimeSeconds,
                               std::max(a.endTimeSeconds, b.endTimeSeconds), std::clamp(quality, 0.0f, 1.0f));
}

}  // namespace

// Dense per-frame arrays over the whole recording; frame-major with `columns`
// global speakers per frame.
struct OfflineReconstruction::Grid {
    std::int64_t frames = 0;
    int columns = 1;
    double frameDuration = 0;
    // Activation added up over the windows that overlap a frame, at index frame * columns +
    // column.
    std::vector<double> activationSums;
    // Number of window frames that gave the speaker a positive activation, which can be lower than
    // the coverage of the frame.
    std::vector<double> activationCounts;
    // Weights of all local speakers per frame, including those without a global cluster.
    std::vector<double> weightSums;
    // Number of window frames that landed on this grid frame; 0 means that no window reached it.
    std::vector<double> coverage;
    // Sum divided by count for each cell, or 0 where a speaker got no vote.
    std::vector<double> averaged;
    std::vector<int> speakerCounts;

    double& sum(std::int64_t frame, int column) { return activationSums[static_cast<std::size_t>(frame * columns + column)]; }
    double average(std::int64_t frame, int column) const {
        return averaged[static_cast<std::size_t>(frame * columns + column)];
    }

    // Copies the flat array into one row per frame, the form in which buildSegments passes it to
    // the zero-vote step.
    std::vector<std::vector<double>> activationSumRows() const {
        std::vector<std::vector<double>> rows(static_cast<std::size_t>(frames));
        for (std::int64_t g = 0; g < frames; ++g)
            rows[static_cast<std::size_t>(g)].assign(activationSums.begin() + g * columns,
                                                     activationSums.begin() + (g + 1) * columns);
        return rows;
    }
};

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config)
    : config_(std::move(config)), logger_("OfflineReconstruction") {}

// Needs a positive frame duration and at least one column, both ensured by buildSegments. Each
// window frame is mapped to a grid frame and adds its votes there; averages and speaker counts are
// worked out once all windows are in.
OfflineReconstruction::Grid OfflineReconstruction::aggregate(const SegmentationOutput& segmentation,
                                                             const std::vector<std::vector<int>>& hardClusters,
                                                             int columns) const {
    const double d = segmentation.frameDuration;
    // A window without a recorded offset is placed as if windows followed each other without
    // overlap: window 3 of 10 s starts at 30 s.
    const auto offsetOf = [&](int window) {
        return static_cast<std::size_t>(window) < segmentation.chunkOffsets.size()
                   ? segmentation.chunkOffsets[static_cast<std::size_t>(window)]
                   : window * config_.segmentation.windowDurationSeconds;
    };
    double length = 0;
    for (int window = 0; window < segmentation.numChunks; ++window)
        length = std::max(length, offsetOf(window) + segmentation.numFrames * d);

    Grid grid;
    // Covers the latest window end, rounded up. Windows at 0 s and 5 s with 40 frames of 0.25 s
    // end at 15 s and give 60 frames. The minimum of 1 keeps the upper limit of the frame clamp
    // below from going negative.
    grid.frames = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(length / d)));
    grid.columns = columns;
    grid.frameDuration = d;
    const auto cells = static_cast<std::size_t>(grid.frames * columns);
    grid.activationSums.assign(cells, 0);
    grid.activationCounts.assign(cells, 0);
    grid.weightSums.assign(static_cast<std::size_t>(grid.frames), 0);
    grid.coverage.assign(static_cast<std::size_t>(grid.frames), 0);

    std::vector<double> candidate(static_cast<std::size_t>(columns));
    for (int window = 0; window < segmentation.numChunks; ++window) {
        if (static_cast<std::size_t>(window) >= segmentation.speakerWeights.size()) break;
        const auto& frames = segmentation.speakerWeights[static_cast<std::size_t>(window)];
        // A window without a cluster row gets -2 in every slot. Its speakers then vote for nobody,
        // but their weights still count towards the number of speakers.
        const std::vector<int> fallbackRow(static_cast<std::size_t>(std::max(0, segmentation.numSpeakers)), -2);
        const auto& row = static_cast<std::size_t>(window) < hardClusters.size()
                              ? hardClusters[static_cast<std::size_t>(window)]
                              : fallbackRow;
        const double offset = offsetOf(window);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const auto& weights = frames[f];
            // Rounds to the nearest grid frame: frame 3 of a window at 5 s with 0.25 s frames lies
            // at 5.75 s, which is grid frame 23. The clamp keeps rounding at the edges inside the
            // arrays.
            const auto g = std::clamp<std::int64_t>(std::llround((offset + d * static_cast<double>(f)) / d), 0,
                                                    grid.frames - 1);
            // The buffer is shared by all frames, so old values must be cleared or they would vote
            // again.
            std::fill(candidate.begin(), candidate.end(), 0.0);
            const std::size_t locals = std::min(row.size(), weights.size());
            for (std::size_t s = 0; s < locals; ++s) {
                const int c = row[s];
                // Negative clusters are skipped. When two local speakers share a cluster, the
                // larger weight counts, not the sum: 0.6 and 0.9 give 0.9, so one speaker does not
                // vote twice in a frame.
                if (c >= 0 && c < columns)
                    candidate[static_cast<std::size_t>(c)] =
                        std::max(candidate[static_cast<std::size_t>(c)], static_cast<double>(weights[s]));
            }
            // Adds every slot, clustered or not, because the number of people speaking does not
            // depend on whether they could be assigned.
            double weightSum = 0;
            for (float weight : weights) weightSum += static_cast<double>(weight);
            grid.weightSums[static_cast<std::size_t>(g)] += weightSum;
            grid.coverage[static_cast<std::size_t>(g)] += 1;
            for (int k = 0; k < columns; ++k) {
                // A window that does not hear the speaker casts no vote instead of a zero:
                // activations 0.8 and 0 average to 0.8, not 0.4.
                if (candidate[static_cast<std::size_t>(k)] > 0) {
                    grid.sum(g, k) += candidate[static_cast<std::size_t>(k)];
                    grid.activationCounts[static_cast<std::size_t>(g * columns + k)] += 1;
                }
            }
        }
    }

    grid.averaged.resize(cells);
    for (std::size_t cell = 0; cell < cells; ++cell)
        grid.averaged[cell] = grid.activationCounts[cell] > 0 ? grid.activationSums[cell] / grid.activationCounts[cell] : 0;

    // A frame cannot have more speakers than a window has slots, nor more than there are columns.
    // The second limit keeps the selection in buildSegments inside its `order` list.
    const int countCap = std::min(segmentation.numSpeakers, columns);
    grid.speakerCounts.assign(static_cast<std::size_t>(grid.frames), 0);
    for (std::int64_t g = 0; g < grid.frames; ++g) {
        const double covered = grid.coverage[static_cast<std::size_t>(g)];
        // Frames no window reached keep a count of 0, which also avoids dividing by zero.
        if (!(covered > 0)) continue;
        // Halves go to even: a frame seen as 0.5 speakers is silence, 2.5 is two.
        const double estimate = std::nearbyint(grid.weightSums[static_cast<std::size_t>(g)] / covered);
        // std::clamp needs an upper bound that is not below the lower one, so a negative cap is
        // raised to 0.
        grid.speakerCounts[static_cast<std::size_t>(g)] =
            static_cast<int>(std::clamp(estimate, 0.0, static_cast<double>(std::max(0, countCap))));
    }
    return grid;
}

// Counts covered frames alone, so gaps between windows do not appear as silence. The map sorts by
// speaker count, giving text such as 0:120, 1:300, 2:45.
void OfflineReconstruction::logSpeakerCountHistogram(const Grid& grid) const {
    std::map<int, int> histogram;
    for (std::int64_t g = 0; g < grid.frames; ++g)
        if (grid.coverage[static_cast<std::size_t>(g)] > 0) ++histogram[grid.speakerCounts[static_cast<std::size_t>(g)]];
    if (histogram.empty()) return;
    std::string text;
    for (const auto& [count, frames] : histogram)
        text += (text.empty() ? "" : ", ") + std::to_string(count) + ":" + std::to_string(frames);
    logger_.debug("Speaker-count histogram " + text);
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(const SegmentationOutput& segmentation,
                                                                      const std::vector<std::vector<int>>& hardClusters,
                                                                      const std::vector<std::vector<double>>& centroids,
                                                                      const SpanEmbedder& spanEmbedder) const {
    // An empty segmentation has no timeline, and a frame duration of zero or NaN cannot be divided
    // by in aggregate.
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(segmentation.frameDuration > 0)) return {};
    // Without centroids one column remains, so speakers of cluster 0 still come out as S1, with an
    // empty embedding.
    const int columns = std::max(1, static_cast<int>(centroids.size()));
    const Grid grid = aggregate(segmentation, hardClusters, columns);
    logSpeakerCountHistogram(grid);

    std::vector<std::vector<int>> perFrameClusters(static_cast<std::size_t>(grid.frames));
    std::vector<int> order(static_cast<std::size_t>(columns));
    for (std::int64_t g = 0; g < grid.frames; ++g) {
        const int count = grid.speakerCounts[static_cast<std::size_t>(g)];
        if (count <= 0) continue;
        // Restarting from ascending order in each frame lets the stable sort settle ties in favour
        // of the lower cluster number, whatever the previous frame looked like.
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return grid.average(g, a) > grid.average(g, b); });
        // Averages 0.2, 0.9 and 0.5 with a count of 2 select clusters 1 and 2. If the count
        // exceeds the clusters that received votes, the remaining places go to clusters with
        // average 0, lowest number first.
        perFrameClusters[static_cast<std::size_t>(g)].assign(order.begin(), order.begin() + count);
    }

    // Has to run before scanSegments, which turns these frame lists into turns. It is skipped
    // without centroids or without an embedder to call.
    if (config_.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty())
        ZeroVoteReembedder::apply(perFrameClusters, grid.speakerCounts, grid.activationSumRows(), grid.frameDuration,
                                  config_.zeroVoteReembed.minDurationSeconds, centroids, spanEmbedder, logger_);

    auto segments = scanSegments(grid, perFrameClusters, centroids);
    // The more generous of the two settings decides which pauses are bridged.
    const double gap = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
    return sanitize(mergeSegments(std::move(segments), gap));
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::scanSegments(
    const Grid& grid, const std::vector<std::vector<int>>& perFrameClusters,
    const std::vector<std::vector<double>>& centroids) const {
    struct Accumulator {
        double start, end, scoreSum;
        int frameCount;
    };
    std::vector<TimedSpeakerSegment> segments;
    const auto emit = [&](int speaker, const Accumulator& run, double end) {
        const auto quality = static_cast<float>(run.frameCount < 1 ? run.scoreSum : run.scoreSum / run.frameCount);
        segments.emplace_back(speakerLabel(speaker), speakerEmbedding(speaker, centroids),
                              static_cast<float>(run.start), static_cast<float>(end), clampedUnit(quality));
    };
    // Ordered by speaker, so turns closed in the same frame come out in speaker order.
    std::map<int, Accumulator> open;
    const double d = grid.frameDuration;
    for (std::int64_t g = 0; g < grid.frames; ++g) {
        const double t = d * static_cast<double>(g);
        const auto& speakers = perFrameClusters[static_cast<std::size_t>(g)];
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(speakers.begin(), speakers.end(), it->first) != speakers.end()) {
                ++it;
                continue;
            }
            if (it->second.start < t) emit(it->first, it->second, t);
            // erase returns the next entry, so the loop goes on without using the removed
            // iterator.
            it = open.erase(it);
        }
        for (int speaker : speakers) {
            const double activation = speaker >= 0 && speaker < grid.columns ? grid.average(g, speaker) : 0;
            auto found = open.find(speaker);
            if (found == open.end()) {
                // The end lies one frame after the start, which gives a turn of a single frame a
                // real duration.
                open.emplace(speaker, Accumulator{t, t + d, activation, 1});
            } else {
                found->second.end = t + d;
                found->second.scoreSum += activation;
                found->second.frameCount += 1;
            }
        }
    }
    // Speakers still active in the last frame were never closed above; they end with the last
    // frame they were seen in.
    for (const auto& [speaker, accumulator] : open)
        if (accumulator.start < accumulator.end) emit(speaker, accumulator, accumulator.end);
    return segments;
}

// Compares each segment just with the one being built, in start order. A segment of another
// speaker in between ends the chain, so A, B, A stays three segments even if the gap between the
// two A parts is small.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
    if (segments.empty()) return {};
    stableSortByStart(segments);
    std::vector<TimedSpeakerSegment> result;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        // Negative when the segments overlap, which also merges them under a threshold of 0 or
        // more. An end at 4.0 s and a start at 4.3 s merge under a threshold of 0.5.
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        if (next.speakerId == current.speakerId && gap <= gapThreshold) {
            current = merged(current, next);
        } else {
            result.push_back(current);
            current = next;
        }
    }
    // The loop stores a segment when the next one fails to merge, so the last one has to be added
    // here.
    result.push_back(current);
    return result;
}

// Drops segments shorter than the larger of the two minimum durations; a segment exactly at the
// minimum stays. Overlaps are resolved after that, so a segment too short to keep cannot trim a
// later one.
std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    stableSortByStart(segments);
    const float minimum = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config_.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& segment : segments)
        if (segment.endTimeSeconds - segment.startTimeSeconds >= minimum) kept.push_back(std::move(segment));
    return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

// Expects segments sorted by start. The earlier one keeps its time and the later one loses the
// overlap: after 0 to 4 s, a segment from 3 to 7 s with quality 0.8 becomes 4 to 7 s, and its
// quality is scaled by 3/4 to 0.6.
std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    const auto minimum = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
    std::vector<TimedSpeakerSegment> kept;
    for (const auto& segment : segments) {
        const float s = segment.startTimeSeconds, u = segment.endTimeSeconds;
        // Comparing with the last kept segment is enough, because kept segments do not overlap and
        // each ends later than the one before.
        const float t = kept.empty() ? s : std::max(s, kept.back().endTimeSeconds);
        // Covers segments swallowed by the previous one and those left too short by trimming. A
        // dropped segment does not move the limit for the next one.
        if (t >= u || u - t < minimum) continue;
        const float factor = u - s > 0 ? (u - t) / (u - s) : 1.0f;
        kept.emplace_back(segment.speakerId, segment.embedding, t, u,
                          std::clamp(segment.qualityScore * factor, 0.0f, 1.0f));
    }
    return kept;
}

// Averages the embeddings per speaker label, each segment counting once whatever its duration. No
// segments give an empty map.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::pair<std::vector<float>, int>> sums;
    for (const auto& segment : segments) {
        // A new label starts with this segment's embedding as its sum, so the addition below is
        // skipped for it; otherwise the first embedding would count twice.
        auto [entry, fresh] = sums.try_emplace(segment.speakerId, segment.embedding, 0);
        auto& [sum, count] = entry->second;
        if (!fresh) {
            // Embeddings of different length are added over their common part, which keeps the
            // reads and writes in range.
            const std::size_t length = std::min(sum.size(), segment.embedding.size());
            for (std::size_t i = 0; i < length; ++i) sum[i] += segment.embedding[i];
        }
        ++count;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [id, entry] : sums) {
        auto& [sum, count] = entry;
        // The count is at least 1, since an entry is created and counted in the same pass.
        const float scale = 1.0f / static_cast<float>(count);
        for (float& value : sum) value *= scale;
        database.emplace(id, std::move(sum));
    }
    return database;
}

}  // namespace velora
