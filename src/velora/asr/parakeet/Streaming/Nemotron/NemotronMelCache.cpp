/*
 * Assembles the encoder's fixed-size mel window from carried frames and a new chunk, and cuts the
 * frames to carry onwards. The caller passes what carried returned for one chunk to window for the
 * next, with the same preEncodeCache, since that number sets both how much is kept and where the
 * chunk begins. Both go through one copy routine that honours source strides and relies on its
 * callers to limit bins and frames to the source shape.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMelCache.h"

#include "velora/asr/RecognizerArrays.h"

#include <algorithm>
#include <vector>

namespace velora::NemotronMelCache {

namespace {

using MelArray = std::shared_ptr<coreml::MLMultiArray>;

// Frames [first, first + frames) of bins 0 ..< bins of a rank-3 source into
// rows of `rowLength` floats from column `column` on. Float32 rows are read
// through their strides without a per-element type test.
void copyMelFrames(const coreml::MLMultiArray& source, std::int64_t bins, std::int64_t first, std::int64_t frames,
                   float* out, std::int64_t rowLength, std::int64_t column) {
    if (frames <= 0) return;
    const std::int64_t binStride = source.strides()[1];
    const std::int64_t frameStride = source.strides()[2];
    for (std::int64_t f = 0; f < bins; ++f) {
        float* into = out + f * rowLength + column;
        if (source.dataType() != coreml::MLMultiArrayDataType::float32) {
            for (std::int64_t j = 0; j < frames; ++j) into[j] = RecognizerArrays::rank3ElementAt(source, f, first + j);
            continue;
        }
        // Strides count elements, not bytes, so they can be added directly to a float pointer.
        const float* row = source.data<float>() + f * binStride + first * frameStride;
        // Frames that lie side by side are copied as one block; any other layout has to step by
        // the stride.
        if (frameStride == 1) {
            std::copy(row, row + frames, into);
        } else {
            for (std::int64_t j = 0; j < frames; ++j) into[j] = row[j * frameStride];
        }
    }
}

}  // namespace

MelArray window(const coreml::MLMultiArray* melCache, const coreml::MLMultiArray& chunkMel,
                std::int64_t totalMelFrames, std::int64_t melFeatures, std::int64_t preEncodeCache) {
    RecognizerArrays::requireRank3(chunkMel, "Chunk mel");
    // Negative sizes count as 0, so the limits and row offsets below never go negative.
    const std::int64_t total = std::max<std::int64_t>(totalMelFrames, 0);
    const std::int64_t bins = std::max<std::int64_t>(melFeatures, 0);
    MelArray result = RecognizerArrays::float32Zeros({1, bins, total});
    float* out = result->data<float>();
    if (melCache != nullptr) {
        RecognizerArrays::requireRank3(*melCache, "Mel cache");
        const std::int64_t cacheBins = std::min(bins, melCache->shape()[1]);
        const std::int64_t cacheFrames = std::min(total, melCache->shape()[2]);
        copyMelFrames(*melCache, cacheBins, 0, cacheFrames, out, total, 0);
    }
    // The chunk starts at preEncodeCache even when the cache is shorter: 5 cached frames with a
    // value of 9 leave columns 5 to 8 zero. Being copied second, the chunk overwrites cached
    // frames from this column on.
    const std::int64_t start = std::clamp<std::int64_t>(preEncodeCache, 0, total);
    // With a total of 121 and a start of 9, at most 112 chunk frames fit; later ones are dropped.
    const std::int64_t frames = std::min(total - start, chunkMel.shape()[2]);
    const std::int64_t chunkBins = std::min(bins, chunkMel.shape()[1]);
    copyMelFrames(chunkMel, chunkBins, 0, frames, out, total, start);
    return result;
}

MelArray carried(const coreml::MLMultiArray& chunkMel, std::int64_t melFeatures, std::int64_t preEncodeCache) {
    RecognizerArrays::requireRank3(chunkMel, "Chunk mel");
    const std::int64_t length = chunkMel.shape()[2];
    // For a chunk of 112 frames and a preEncodeCache of 9, frames 103 to 111 are kept; a chunk of
    // 5 frames is kept whole.
    const std::int64_t frames = std::clamp<std::int64_t>(preEncodeCache, 0, length);
    const std::int64_t bins = std::max<std::int64_t>(melFeatures, 0);
    MelArray cache = RecognizerArrays::float32Zeros({1, bins, frames});
    const std::int64_t sourceBins = std::min(bins, chunkMel.shape()[1]);
    copyMelFrames(chunkMel, sourceBins, length - frames, frames, cache->data<float>(), frames, 0);
    return cache;
}

}  // namespace velora::NemotronMelCache
