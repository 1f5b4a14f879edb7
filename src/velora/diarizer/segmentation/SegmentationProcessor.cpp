/*
 * Turns one chunk of audio into per-frame activity of three speaker slots. getSegments copies the
 * audio into a [1, 1, chunkSize] input, runs the model and checks the output's shape;
 * processSegmentsOptimized reads the scores into nested vectors, and the powerset conversion takes
 * the best class of each frame and looks up its slots in powersetTable. The conversion works in a
 * scratch array from memoryOptimizer_ and switches to plain vectors when creating that array fails
 * with a DiarizerError.
 */
#include "velora/diarizer/segmentation/SegmentationProcessor.h"

#include "velora/diarizer/core/DiarizerError.h"
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace velora {

namespace {

// The first class with the highest score of a row; none for a row without a
// number. A NaN score is passed over rather than allowed to hide the others.
std::optional<std::size_t> bestClass(const std::vector<float>& scores) {
    std::optional<std::size_t> best;
    for (std::size_t k = 0; k < scores.size(); ++k) {
        if (std::isnan(scores[k])) continue;
        if (!best || scores[k] > scores[*best]) best = k;
    }
    return best;
}

// Batch 0 sets the frame count for the whole tensor: longer batches are cut to it, and frames
// missing from shorter ones get no active slot.
std::size_t framesOf(const SegmentTensor& scores) { return scores.empty() ? 0 : scores[0].size(); }

// The scores of frame f of batch b, or none when that batch is shorter.
const std::vector<float>* row(const SegmentTensor& scores, std::size_t b, std::size_t f) {
    // The pointer looks into scores and is valid only while that tensor lives unchanged.
    return f < scores[b].size() ? &scores[b][f] : nullptr;
}

std::string shapeText(const coreml::MLMultiArray& array) {
    std::string text = "[";
    for (std::size_t i = 0; i < array.shape().size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(array.shape()[i]);
    }
    return text + "] " + std::string(coreml::dataTypeName(array.dataType()));
}

}  // namespace

SegmentationProcessor::SegmentationProcessor() = default;

const std::array<std::array<bool, SegmentationProcessor::slotCount>, SegmentationProcessor::classCount>&
SegmentationProcessor::powersetTable() {
    // Rows are the model's classes, columns the speaker slots: class 0 is nobody, 1 to 3 one
    // speaker, 4 to 6 a pair. A frame whose best class is 5 activates slots 0 and 2. The row order
    // must match the order of the model's output.
    static const std::array<std::array<bool, slotCount>, classCount> table{{
        {false, false, false},
        {true, false, false},
        {false, true, false},
        {false, false, true},
        {true, true, false},
        {true, false, true},
        {false, true, true},
    }};
    return table;
}

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const coreml::MLModel& segmentationModel,
                                                                 std::size_t chunkSize) {
    auto input = memoryOptimizer_.createAlignedArray({1, 1, static_cast<std::int64_t>(chunkSize)},
                                                     coreml::MLMultiArrayDataType::float32);
    // Audio beyond chunkSize is left out: of 170 samples with a chunkSize of 160, the first 160
    // are copied.
    memoryOptimizer_.optimizedCopy(audioChunk.first(std::min(audioChunk.size(), chunkSize)), *input, 0, true);

    ZeroCopyDiarizerFeatureProvider inputs({{"audio", coreml::MLFeatureValue(input)}});
    auto outputs = segmentationModel.prediction(inputs);
    const auto segments = outputs ? outputs->featureValue("segments") : std::nullopt;
    if (!segments) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    const auto& array = *segments->multiArrayValue();
    const auto& shape = array.shape();
    const auto type = array.dataType();
    const bool floats = type == coreml::MLMultiArrayDataType::float32 || type == coreml::MLMultiArrayDataType::float16 ||
                        type == coreml::MLMultiArrayDataType::float64;
    // The conversion indexes frames and classes straight from this shape, so another rank, class
    // count or an integer type has to stop here.
    if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] != static_cast<std::int64_t>(classCount) ||
        !floats) {
        throw DiarizerError::processingFailed("Segmentation output is " + shapeText(array) +
                                              ", expected [1, frames, 7] Float16, Float32 or Double");
    }
    // Braced initialisers run left to right, so the scores are converted before outputs is moved
    // into the result.
    return Result{processSegmentsOptimized(array), std::move(outputs)};
}

SegmentTensor SegmentationProcessor::processSegmentsOptimized(const coreml::MLMultiArray& output) {
    const auto frames = static_cast<std::size_t>(output.shape()[1]);
    const auto classes = static_cast<std::size_t>(output.shape()[2]);
    const auto& strides = output.strides();
    SegmentTensor scores(1, std::vector<std::vector<float>>(frames, std::vector<float>(classes)));
    if (output.dataType() != coreml::MLMultiArrayDataType::float32) {
        // Half or double precision: through the array's own conversion.
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t k = 0; k < classes; ++k) {
                // The index counts values row by row, without padding: frame 2, class 3 is 2 × 7 +
                // 3 = 17.
                scores[0][f][k] = static_cast<float>(output.value(static_cast<std::int64_t>(f * classes + k)));
            }
        }
        return powersetConversionOptimized(scores);
    }
    const float* data = output.data<float>();
    // Through the strides: a model may hand back padded rows.
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t k = 0; k < classes; ++k) {
            // With rows padded to 8 elements, strides[1] is 8 and strides[2] is 1, so frame 2,
            // class 3 is read from 2 × 8 + 3 = 19.
            scores[0][f][k] = data[static_cast<std::int64_t>(f) * strides[1] + static_cast<std::int64_t>(k) * strides[2]];
        }
    }
    return powersetConversionOptimized(scores);
}

SegmentTensor SegmentationProcessor::powersetConversionOptimized(const SegmentTensor& scores) {
    const std::size_t batch = scores.size();
    const std::size_t frames = framesOf(scores);
    std::shared_ptr<coreml::MLMultiArray> scratch;
    try {
        scratch = memoryOptimizer_.createAlignedArray(
            {static_cast<std::int64_t>(batch), static_cast<std::int64_t>(frames), static_cast<std::int64_t>(slotCount)},
            coreml::MLMultiArrayDataType::float32);
    } catch (const DiarizerError&) {
        // Only a DiarizerError leads here; other exceptions pass to the caller.
        return powersetConversionFallback(scores);
    }
    float* values = scratch->data<float>();
    const auto& strides = scratch->strides();
    const auto offset = [&](std::size_t b, std::size_t f, std::size_t s) {
        return static_cast<std::int64_t>(b) * strides[0] + static_cast<std::int64_t>(f) * strides[1] +
               static_cast<std::int64_t>(s) * strides[2];
    };
    for (std::size_t b = 0; b < batch; ++b) {
        for (std::size_t f = 0; f < frames; ++f) {
            const auto* classScores = row(scores, b, f);
            const auto best = classScores ? bestClass(*classScores) : std::nullopt;
            // No slot is set for a frame that is missing, has only NaN scores, or whose best class
            // lies outside the seven table rows.
            if (!best || *best >= classCount) continue;
            for (std::size_t s = 0; s < slotCount; ++s) {
                // Only ones are written, so inactive slots rely on the new array reading zero.
                if (powersetTable()[*best][s]) values[offset(b, f, s)] = 1.0f;
            }
        }
    }
    SegmentTensor result(batch, std::vector<std::vector<float>>(frames, std::vector<float>(slotCount)));
    for (std::size_t b = 0; b < batch; ++b) {
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t s = 0; s < slotCount; ++s) result[b][f][s] = values[offset(b, f, s)];
        }
    }
    return result;
}

// Makes the same class choice from the same table, but writes straight into vectors that start at
// zero. A frame scored {0.1, 0.2, 0, 0, 0.9, 0, 0} has best class 4 and becomes {1, 1, 0}.
SegmentTensor SegmentationProcessor::powersetConversionFallback(const SegmentTensor& scores) {
    const std::size_t frames = framesOf(scores);
    SegmentTensor result(scores.size(), std::vector<std::vector<float>>(frames, std::vector<float>(slotCount, 0.0f)));
    for (std::size_t b = 0; b < scores.size(); ++b) {
        for (std::size_t f = 0; f < frames; ++f) {
            const auto* classScores = row(scores, b, f);
            const auto best = classScores ? bestClass(*classScores) : std::nullopt;
            if (!best || *best >= classCount) continue;
            for (std::size_t s = 0; s < slotCount; ++s) {
                if (powersetTable()[*best][s]) result[b][f][s] = 1.0f;
            }
        }
    }
    return result;
}

}  // namespace velora
