// Speech regions of a whole recording from the detector's per-window speech
// probabilities (one per 4096 samples): a hysteresis between the speech and
// silence thresholds opens and closes regions, too-short regions are
// dropped, too-long ones are split at the best pause inside them, and every
// region is widened by a margin without overlapping its neighbours.
//
//   auto segments = velora::VadSegmentation::segments(results, samples.size(), config, 0.85f);
//   auto audio = velora::VadSegmentation::audioOf(samples, segments);
#pragma once

#include "velora/vad/VadConfig.h"
#include "velora/vad/VadSegment.h"
#include "velora/vad/VadState.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velora {

class VadSegmentation {
public:
    static constexpr int sampleRate = 16000;
    static constexpr std::int64_t windowSamples = 4096;

    struct Range {
        std::int64_t start = 0;
        std::int64_t end = 0;  // exclusive
        bool operator==(const Range&) const = default;
    };

    // Regions in time order; none for no results or no samples. The speech
    // threshold is the configured one, else `defaultThreshold`.
    static std::vector<VadSegment> segments(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                            const VadSegmentationConfig& config, float defaultThreshold);

    // Sample ranges, margins included, of a recording of `audioLength`
    // samples whose window i (at i × 4096) has `probabilities[i]`, with the
    // speech threshold `threshold`.
    static std::vector<Range> detectSpeechSampleRanges(std::span<const float> probabilities, std::int64_t audioLength,
                                                       float threshold, const VadSegmentationConfig& config);

    // Ranges in time order widened by `pad` samples: the first start and the
    // last end outward, and each gap between neighbours by `pad` on both
    // sides, or split in the middle when narrower than 2 × pad; then held
    // inside 0 … length, empty ranges left out.
    static std::vector<Range> withMargins(std::vector<Range> ranges, std::int64_t pad, std::int64_t length);

    // Seconds as a sample count, truncated toward zero and held inside the
    // 64-bit range (NaN gives 0).
    static std::int64_t samplesOf(double seconds);

    // A copy of the samples inside each segment.
    static std::vector<std::vector<float>> audioOf(std::span<const float> samples, const std::vector<VadSegment>& segments);
};

}  // namespace velora
