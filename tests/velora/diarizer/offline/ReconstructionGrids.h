// Hand-built segmentation grids for the reconstruction tests: windows of
// per-frame local-speaker weights laid out at chosen offsets.
#pragma once

#include "velora/diarizer/core/TimedSpeakerSegment.h"
#include "velora/diarizer/offline/OfflineDiarizerConfig.h"
#include "velora/diarizer/offline/SegmentationOutput.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace offlinetest {

using Weights = std::vector<std::vector<float>>;  // [frame][local speaker]

inline velora::SegmentationOutput segmentationGrid(const std::vector<Weights>& windows, std::vector<double> offsets,
                                                   double frameDuration, int numSpeakers = 3) {
    velora::SegmentationOutput output;
    output.speakerWeights = windows;
    output.numChunks = static_cast<int>(windows.size());
    output.numFrames = windows.empty() ? 0 : static_cast<int>(windows.front().size());
    output.numSpeakers = numSpeakers;
    output.chunkOffsets = std::move(offsets);
    output.frameDuration = frameDuration;
    return output;
}

// `frames` frames in which the listed local speakers have the given weight.
inline Weights activeFrames(int frames, std::vector<int> locals, float weight = 1.0f, int numSpeakers = 3) {
    Weights weights(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(numSpeakers), 0.0f));
    for (auto& frame : weights)
        for (int local : locals) frame[static_cast<std::size_t>(local)] = weight;
    return weights;
}

inline Weights concat(std::initializer_list<Weights> parts) {
    Weights all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Raw turns: no merge, no minimum duration, no overlap trimming.
inline velora::OfflineDiarizerConfig rawTurnsConfig() {
    auto config = velora::OfflineDiarizerConfig::defaultConfig();
    config.embedding.minSegmentDurationSeconds = 0;
    config.segmentation.minDurationOn = 0;
    config.postProcessing.minGapDurationSeconds = 0;
    config.postProcessing.exclusiveSegments = false;
    return config;
}

struct SpeakerTurn {
    std::string speaker;
    float start, end;
    // Times within 0.1 ms: grid times are products of the frame duration.
    bool operator==(const SpeakerTurn& other) const {
        return speaker == other.speaker && std::abs(start - other.start) < 1e-4f && std::abs(end - other.end) < 1e-4f;
    }
};

inline std::vector<SpeakerTurn> turnsOf(const std::vector<velora::TimedSpeakerSegment>& segments) {
    std::vector<SpeakerTurn> turns;
    for (const auto& segment : segments) turns.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    return turns;
}

inline std::ostream& operator<<(std::ostream& out, const SpeakerTurn& turn) {
    return out << turn.speaker << " [" << turn.start << ", " << turn.end << "]";
}

}  // namespace offlinetest
