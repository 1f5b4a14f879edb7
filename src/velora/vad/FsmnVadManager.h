// Speech segments of a whole recording with the FSMN models: one silence
// probability per 10 ms frame (long audio in overlapping chunks of at most
// 488320 samples), then a 20-frame window with hysteresis, a 35-frame
// look-back at each start, an 80-frame closing silence and segments of at
// most 60 s.
//
//   velora::FsmnVadManager vad(velora::FsmnVadModels::downloadAndLoad());
//   for (auto segment : vad.detect(samples)) ... segment.startMs, segment.endMs
#pragma once

#include "velora/vad/FsmnVadModels.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

namespace velora {

struct FsmnVadSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const FsmnVadSegment&) const = default;
};

class FsmnVadManager {
public:
    static constexpr std::int64_t chunkSamples = 488320;
    static constexpr std::int64_t overlapFrames = 2;
    static constexpr std::int64_t hopSamples = 160;
    static constexpr std::int64_t featureWidth = 400;

    explicit FsmnVadManager(FsmnVadModels models);
    static std::shared_ptr<FsmnVadManager> load(const DownloadProgressHandler& progressHandler = nullptr);

    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioFile);
    // Samples at 16 kHz in [-1, 1]. Throws ASRError(processingFailed) for a
    // missing model output or more frames than the largest scorer bucket.
    std::vector<FsmnVadSegment> detect(std::span<const float> audio);

    // The windowed decision over per-frame silence probabilities.
    static std::vector<FsmnVadSegment> decide(std::span<const float> silence);

    std::vector<float> silenceProbabilities(std::span<const float> audio) const;

private:
    std::vector<float> chunkSilence(std::span<const float> chunk) const;

    FsmnVadModels models_;
    std::mutex turn_;
};

}  // namespace velora
