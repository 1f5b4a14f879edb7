/*
 * Turns per-frame weights into embeddings by adding each row, scaled by its weight, to an
 * accumulator until the running weight reaches the threshold. The accumulator is then emitted, and
 * the part of the weight beyond the threshold opens the next one with the same row. Shapes are
 * checked first, because the loop indexes both lists without further tests. One more step with an
 * all-zero row follows the last frame, so leftover weight can still complete an embedding.
 */
#include "velora/asr/paraformer/ParaformerCif.h"

#include "velora/asr/paraformer/ParaformerConfig.h"
#include "velora/asr/parakeet/ASRError.h"

#include <string>

namespace velora::ParaformerCif {

Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                      const std::vector<float>& alphas) {
    const size_t frames = encRows.size();
    const size_t width = frames == 0 ? static_cast<size_t>(ParaformerConfig::encoderDim) : encRows.front().size();
    // Short inputs would be read past their ends.
    if (alphas.size() < frames) {
        throw ASRError::processingFailed("Paraformer CIF got " + std::to_string(alphas.size()) + " weights for " +
                                         std::to_string(frames) + " frames");
    }
    for (const auto& row : encRows) {
        if (row.size() != width) throw ASRError::processingFailed("Paraformer CIF rows differ in width");
    }
    const std::vector<float> tailRow(width, 0.0f);
    Result result;
    float sum = 0.0f;
    std::vector<float> accumulated(width, 0.0f);
    for (size_t t = 0; t <= frames; ++t) {
        const bool tail = t == frames;
        const float weight = tail ? ParaformerConfig::cifTailThreshold : alphas[t];
        const std::vector<float>& row = tail ? tailRow : encRows[t];
        sum += weight;
        if (sum < ParaformerConfig::cifThreshold) {
            for (size_t d = 0; d < width; ++d) accumulated[d] += weight * row[d];
            continue;
        }
        // Splits the weight at the threshold: a sum of 0.8 plus a weight of 0.5 gives 1.3, so 0.2
        // completes this embedding and 0.3 starts the next.
        const float remainder = sum - ParaformerConfig::cifThreshold;
        const float used = weight - remainder;
        for (size_t d = 0; d < width; ++d) accumulated[d] += used * row[d];
        result.embeds.push_back(accumulated);
        result.fireFrames.push_back(static_cast<int64_t>(t));
        const float carried = weight - used;
        for (size_t d = 0; d < width; ++d) accumulated[d] = carried * row[d];
        sum = remainder;
    }
    return result;
}

}  // namespace velora::ParaformerCif
