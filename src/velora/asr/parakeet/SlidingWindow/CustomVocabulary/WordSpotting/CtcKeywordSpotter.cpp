/*
 * Turns audio samples into rows of log-probabilities by running a mel spectrogram model and then
 * an encoder. computeWithStagedModels handles one model window: it pads the audio, runs both
 * models, normalises the logits and trims the rows that cover padding. computeLogProbsChunked cuts
 * longer audio into overlapping windows, sends each through that path and blends the rows where
 * neighbours overlap. Missing model outputs throw, while an output without frames or tokens gives
 * an empty matrix.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "velora/asr/ArrayText.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr float ln2 = 0.6931472f;

// Subtracting the maximum first keeps exp from overflowing on large logits. For {1000, 1001} the
// sum is exp(-1) + 1 = 1.368, its log 0.313, and the result {-1.313, -0.313}. The temperature must
// not be 0, since it divides each value.
std::vector<float> logSoftmax(std::vector<float> values, float temperature) {
    if (values.empty()) return values;
    if (temperature != 1.0f) {
        for (float& value : values) value /= temperature;
    }
    const float maximum = *std::max_element(values.begin(), values.end());
    float sum = 0.0f;
    for (float value : values) sum += std::exp(value - maximum);
    const float logSum = std::log(sum);
    for (float& value : values) value = value - maximum - logSum;
    return values;
}

// This runs after normalisation and changes the blank alone. With a bias other than 0 the row's
// probabilities no longer sum to one. A positive bias makes blanks less likely.
void applyBlankBias(std::vector<float>& row, int blankId, float blankBias) {
    if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<int>(row.size())) row[blankId] -= blankBias;
}

// A length read from a model output; a value that is no whole number in the
// 32-bit range the encoder takes is no length (casting it would be undefined).
std::int64_t lengthValue(double value) {
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<std::int32_t>::max()) return -1;
    // The cast drops any fraction. The -1 returned above fails the caller's check for a length of
    // at least 1.
    return static_cast<std::int64_t>(value);
}

// The log of the mean of two probabilities given as logs.
float logMean(float a, float b) {
    const float m = std::max(a, b);
    // With both inputs at minus infinity the next line would subtract infinity from infinity and
    // give NaN. Otherwise logs of 0.5 and 0.25 give -0.693 + log(1.5) - 0.693 = -0.981, the log of
    // 0.375.
    if (m == -std::numeric_limits<float>::infinity()) return m;
    return m + std::log(std::exp(a - m) + std::exp(b - m)) - ln2;
}

void averageInto(std::vector<float>& merged, const std::vector<float>& row) {
    // If either row is empty, merged stays as it was; rows of different widths are cut to the
    // shorter one.
    if (merged.empty() || row.empty()) return;
    const std::size_t width = std::min(merged.size(), row.size());
    merged.resize(width);
    for (std::size_t k = 0; k < width; ++k) merged[k] = logMean(merged[k], row[k]);
}

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId)
    : models_(std::move(models)),
      blankId_(blankId),
      temperature_(ContextBiasingConstants::ctcTemperature),
      blankBias_(ContextBiasingConstants::blankBias) {}

// Does for logits already held in rows what makeLogProbs does for a model output. With equal
// settings both give the same values. logSoftmax works on its own copy, so the input is untouched.
CtcLogProbMatrix CtcKeywordSpotter::applyLogSoftmax(const CtcLogProbMatrix& rawLogits, int blankId,
                                                     float temperature, float blankBias) {
    CtcLogProbMatrix rows;
    rows.reserve(rawLogits.size());
    for (const auto& logits : rawLogits) {
        rows.push_back(logSoftmax(logits, temperature));
        applyBlankBias(rows.back(), blankId, blankBias);
    }
    return rows;
}

// The array has the model's full fixed length, but the returned count covers the real samples
// alone. The caller needs that count for the length input, for trimming and for the frame
// duration.
std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> CtcKeywordSpotter::prepareAudioArray(const float* samples,
                                                                                            std::size_t count) const {
    const auto& inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
    const auto audio = inputs.find("audio");
    // These defaults, one dimension of float32, also serve a model that describes no "audio"
    // input.
    std::size_t rank = 1;
    bool half = false;
    if (audio != inputs.end()) {
        rank = std::max<std::size_t>(audio->second.shape.size(), 1);
        half = audio->second.dataType == MLMultiArrayDataType::float16;
    }
    // Samples beyond one window are dropped here, so longer audio has to be split by
    // computeLogProbsChunked first.
    const auto used = static_cast<std::int64_t>(std::min<std::size_t>(count, maxModelSamples));
    const std::vector<std::int64_t> shape =
        rank == 2 ? std::vector<std::int64_t>{1, maxModelSamples} : std::vector<std::int64_t>{maxModelSamples};
    // The storage starts zeroed, so the padding after the real samples is silence.
    auto array = MLMultiArray::make(shape, half ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
    if (half) {
        auto* destination = array->data<_Float16>();
        for (std::int64_t i = 0; i < used; ++i) destination[i] = static_cast<_Float16>(samples[i]);
    } else {
        std::copy(samples, samples + used, array->data<float>());
    }
    return {array, used};
}

CtcLogProbMatrix CtcKeywordSpotter::makeLogProbs(const MLMultiArray& output, float temperature,
                                                 float blankBias) const {
    const auto& shape = output.shape();
    const auto& strides = output.strides();
    std::int64_t frames = 0;
    std::int64_t width = 0;
    std::int64_t frameStride = 0;
    std::int64_t tokenStride = 0;
    // Rank 3 is read as [batch, frames, tokens]; rank 4 has tokens in dimension 1 and frames in
    // dimension 3. The remaining dimensions are read at index 0.
    if (shape.size() == 3) {
        frames = shape[1];
        width = shape[2];
        frameStride = strides[1];
        tokenStride = strides[2];
    } else if (shape.size() == 4) {
        width = shape[1];
        frames = shape[3];
        frameStride = strides[3];
        tokenStride = strides[1];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + array_text::shapeList(shape));
    }
    if (frames < 1 || width < 1) return {};
    CtcLogProbMatrix rows;
    rows.reserve(static_cast<std::size_t>(frames));
    std::vector<float> values(static_cast<std::size_t>(width));
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t v = 0; v < width; ++v) {
            // Going through the strides handles both layouts and any gaps between rows. For shape
            // [1, 3, 4] with strides [12, 4, 1], frame 2 and token 1 lie at offset 2 * 4 + 1 = 9.
            values[v] = static_cast<float>(output.valueAtOffset(t * frameStride + v * tokenStride));
        }
        rows.push_back(logSoftmax(values, temperature));
        applyBlankBias(rows.back(), blankId_, blankBias);
    }
    return rows;
}

// The rows are taken to spread evenly over the padded window, so the share holding real audio is
// kept. With 100 rows and audio filling 25.5% of the window, 26 stay: a partly covered frame
// counts. At least one row survives, even for a tiny count.
CtcLogProbMatrix CtcKeywordSpotter::trimLogProbs(CtcLogProbMatrix rows, std::int64_t audioSampleCount) {
    if (rows.empty() || audioSampleCount >= maxModelSamples) return rows;
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(rows.size());
    const auto validFrames = static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame));
    const auto kept = std::max<std::int64_t>(std::min<std::int64_t>(static_cast<std::int64_t>(rows.size()), validFrames), 1);
    rows.resize(static_cast<std::size_t>(kept));
    return rows;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(const float* samples,
                                                                               std::size_t count) const {
    const auto [audio, length] = prepareAudioArray(samples, count);
    const coreml::MLDictionaryFeatureProvider melInputs(
        {{"audio", coreml::MLFeatureValue(audio)}, {"audio_length",
          coreml::MLFeatureValue(RecognizerArrays::int32Filled({1}, static_cast<std::int32_t>(length)))}});
    const auto melOutputs = models_.melSpectrogram->prediction(melInputs, coreml::MLPredictionOptions{});
    const auto mel = RecognizerArrays::outputArray(*melOutputs, "melspectrogram_features");
    if (!mel) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    // The length the model reports comes first, and the last dimension of the mel array stands in
    // when there is none. For a rank-4 array, dimension 2 replaces either value.
    std::optional<std::int64_t> melLength;
    if (const auto lengthOutput = RecognizerArrays::outputArray(*melOutputs, "mel_length");
        lengthOutput && lengthOutput->count() > 0) {
        melLength = lengthValue(lengthOutput->value(0));
    } else if (!mel->shape().empty()) {
        melLength = mel->shape().back();
    }
    // A rank-4 front end ([1, 1, mels, frames] or similar) carries its length in dimension 2.
    if (mel->shape().size() == 4) melLength = mel->shape()[2];
    if (!melLength || *melLength < 1 || *melLength > std::numeric_limits<std::int32_t>::max()) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

    auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    one->setValue(0, 1.0);
    const coreml::MLDictionaryFeatureProvider encoderInputs({{"melspectrogram_features", coreml::MLFeatureValue(mel)},
                                                             {"mel_length", coreml::MLFeatureValue(RecognizerArrays::int32Filled(
                                                                 {1}, static_cast<std::int32_t>(*melLength)))},
                                                             {"input_1", coreml::MLFeatureValue(one)}});
    const auto encoderOutputs = models_.encoder->prediction(encoderInputs, coreml::MLPredictionOptions{});
    auto logits = RecognizerArrays::outputArray(*encoderOutputs, "ctc_head_raw_output");
    // The raw head is preferred and the other output is a fallback; whichever is found goes
    // through the same normalisation below.
    if (!logits) logits = RecognizerArrays::outputArray(*encoderOutputs, "ctc_head_output");
    if (!logits) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    auto rows = trimLogProbs(makeLogProbs(*logits, temperature_, blankBias_), length);
    const auto kept = static_cast<int>(rows.size());
    // Real samples are divided by kept rows, so padding does not stretch the time axis. At a rate
    // of 16000, 32000 samples over 25 rows give 0.08 seconds per frame. An output without rows
    // gives 0 and avoids the division.
    const double frameDuration =
        kept == 0 ? 0.0 : static_cast<double>(length) / static_cast<double>(kept) / static_cast<double>(sampleRate);
    return {std::move(rows), frameDuration, kept, length};
}

// With a window of 10, an overlap of 2 and 25 samples, the stride is 8 and the ranges are 0-10,
// 8-18 and 16-25. The overlap must stay smaller than the window, or start would never advance.
std::vector<std::pair<std::int64_t, std::int64_t>> CtcKeywordSpotter::chunkRanges(std::int64_t sampleCount) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    for (std::int64_t start = 0; start < sampleCount; start += stride) {
        ranges.emplace_back(start, std::min<std::int64_t>(start + maxModelSamples, sampleCount));
        // Without this stop, 18 samples in that example would add a range 16-18 that the one
        // before already covers.
        if (start + maxModelSamples >= sampleCount) break;
    }
    return ranges;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(const std::vector<float>& samples) const {
    std::vector<CtcLogProbResult> results;
    for (const auto& [start, end] : chunkRanges(static_cast<std::int64_t>(samples.size()))) {
        results.push_back(computeWithStagedModels(samples.data() + start, static_cast<std::size_t>(end - start)));
    }
    // Written as a negated comparison so that NaN is refused too. The first chunk's frame duration
    // sets the time scale for the whole result, so without a usable one the result is empty.
    if (results.empty() || !(results.front().frameDuration > 0)) return {};
    const double frameDuration = results.front().frameDuration;
    // The cast rounds down: two seconds of overlap at 0.3 seconds per frame count as 6 frames.
    const auto overlapFrames = static_cast<std::size_t>(static_cast<double>(chunkOverlapSamples) /
                                                        static_cast<double>(sampleRate) / frameDuration);
    CtcLogProbMatrix merged;
    bool first = true;
    for (auto& result : results) {
        auto& rows = result.logProbs;
        if (rows.empty()) continue;
        if (first) {
            merged = std::move(rows);
            first = false;
            continue;
        }
        const std::size_t existing = merged.size();
        const std::size_t overlap = std::min(existing, overlapFrames);
        const std::size_t blended = std::min(rows.size(), overlap);
        // The tail of the merged rows is averaged with the head of the new chunk. With 100 merged
        // rows, an overlap of 6 and 40 new rows, rows 94 to 99 blend with new rows 0 to 5, and new
        // rows 6 to 39 are appended, making 134.
        for (std::size_t j = 0; j < blended; ++j) averageInto(merged[existing - blended + j], rows[j]);
        if (overlap < rows.size()) {
            merged.insert(merged.end(), std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(blended)),
                          std::make_move_iterator(rows.end()));
        }
    }
    // The count is taken before merged is moved from.
    const auto total = static_cast<int>(merged.size());
    return {std::move(merged), frameDuration, total, static_cast<std::int64_t>(samples.size())};
}

}  // namespace velora
