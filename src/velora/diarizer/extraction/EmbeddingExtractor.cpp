/*
 * Computes a voice embedding for each speaker mask over one stretch of audio. getEmbeddings()
 * writes the waveform once, then for each sufficiently active mask refills a shared mask array,
 * runs the model and copies out the first embedding. The speaker of interest is in row 0 of the
 * inputs, so the result is read from position 0 of the output. Skipped masks still add a zero
 * vector, which keeps results and masks matched by index.
 */
#include "velora/diarizer/extraction/EmbeddingExtractor.h"

#include "velora/diarizer/core/DiarizerError.h"
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <string>
#include <utility>

namespace velora {

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<coreml::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

// Adding half a window before the division rounds to nearest: 589 mask frames and 80000 samples
// give 47200000 / 160000 = 295. Audio longer than the window is capped at maskFrames.
std::size_t EmbeddingExtractor::validFrames(std::size_t maskFrames, std::size_t audioCount) {
    return std::min(maskFrames, (maskFrames * audioCount + windowSamples / 2) / windowSamples);
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    if (masks.empty()) return {};
    const std::size_t maskFrames = masks.front().size();
    for (const auto& mask : masks) {
        // The mask array is sized from the first mask and reused for the others, so unequal
        // lengths are rejected before anything is allocated or predicted.
        if (mask.size() != maskFrames) {
            throw DiarizerError::processingFailed("Speaker masks differ in length: " + std::to_string(maskFrames) +
                                                  " and " + std::to_string(mask.size()) + " frames");
        }
    }

    auto waveform = memoryOptimizer_.createAlignedArray(
        {static_cast<std::int64_t>(waveformRows), static_cast<std::int64_t>(windowSamples)},
        coreml::MLMultiArrayDataType::float32);
    auto maskArray = memoryOptimizer_.createAlignedArray(
        {static_cast<std::int64_t>(waveformRows), static_cast<std::int64_t>(maskFrames)},
        coreml::MLMultiArrayDataType::float32);
    fillWaveformBuffer(audio, *waveform);
    const std::size_t validCount = validFrames(maskFrames, audio.size());

    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    for (const auto& mask : masks) {
        float sum = 0;
        for (float value : mask) sum += value;
        // A sum equal to the threshold still goes to the model; only a smaller one is skipped.
        if (minActivityThreshold > sum || (mask.empty() && minActivityThreshold > 0)) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        // Overwrites the same array on each pass, so the model's output must be read before the
        // next mask is written.
        fillMask(mask, validCount, *maskArray);
        ZeroCopyDiarizerFeatureProvider inputs(
            {{"waveform", coreml::MLFeatureValue(waveform)}, {"mask", coreml::MLFeatureValue(maskArray)}});
        const auto outputs = wespeakerModel_->prediction(inputs);
        const auto embedding = outputs ? outputs->featureValue("embedding") : std::nullopt;
        if (!embedding) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        embeddings.push_back(extractEmbeddingOptimized(*embedding->multiArrayValue(), 0));
    }
    return embeddings;
}

// Samples run on from row 0 into rows 1 and 2 when the audio is longer than one window, and those
// beyond 480000 are dropped.
void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, coreml::MLMultiArray& buffer) const {
    const std::size_t capacity = waveformRows * windowSamples;
    const std::size_t copied = std::min(audio.size(), capacity);
    const auto& strides = buffer.strides();
    float* data = buffer.data<float>();
    // Positions go through the strides because an aligned array may pad its rows, so row 1 need
    // not start at element 160000.
    const auto at = [&](std::size_t position) {
        const auto rowIndex = static_cast<std::int64_t>(position / windowSamples);
        const auto column = static_cast<std::int64_t>(position % windowSamples);
        return data + rowIndex * strides[0] + column * strides[1];
    };
    for (std::size_t i = 0; i < copied; ++i) *at(i) = audio[i];
    // A short clip is repeated so the model never hears padding silence.
    if (!audio.empty() && audio.size() < windowSamples) {
        // With 64000 samples, position 64000 takes sample 0 again and position 159999 takes sample
        // 31999. The loop is skipped for empty audio, which would otherwise mean a modulo by zero.
        for (std::size_t k = audio.size(); k < windowSamples; ++k) *at(k) = audio[k % audio.size()];
    }
}

void EmbeddingExtractor::fillMask(const std::vector<float>& mask, std::size_t validCount,
                                  coreml::MLMultiArray& buffer) const {
    const auto& strides = buffer.strides();
    float* data = buffer.data<float>();
    // Clears every row first, so nothing of the previous mask remains and the rows after the first
    // stay zero.
    for (std::int64_t r = 0; r < buffer.shape()[0]; ++r) {
        for (std::int64_t f = 0; f < buffer.shape()[1]; ++f) data[r * strides[0] + f * strides[1]] = 0.0f;
    }
    // No mask frame covers real audio, so the mask stays zero; going on would take a modulo by
    // zero.
    if (validCount == 0) return;
    for (std::size_t f = 0; f < mask.size(); ++f) {
        // Only row 0 is written. With 295 valid frames, frame 295 repeats mask[0], in step with
        // the way short audio is repeated.
        data[static_cast<std::int64_t>(f) * strides[1]] = mask[f % validCount];
    }
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const coreml::MLMultiArray& output,
                                                                 std::size_t speakerIndex) {
    const auto first = static_cast<std::int64_t>(speakerIndex * embeddingSize);
    // The whole range is checked before the first read, so a short output throws instead of being
    // read past its end.
    if (output.count() < first + static_cast<std::int64_t>(embeddingSize)) {
        throw DiarizerError(DiarizerError::Kind::embeddingExtractionFailed);
    }
    std::vector<float> values(embeddingSize);
    for (std::size_t i = 0; i < embeddingSize; ++i) {
        values[i] = static_cast<float>(output.value(first + static_cast<std::int64_t>(i)));
    }
    return values;
}

}  // namespace velora
