/*
 * Transcribes audio with an encoder and a decoder model. Each window goes through features(),
 * runEncoder() and decodeCacheExternal(), which passes token ids back; the ids become text only
 * once they are complete. transcribeLong() cuts longer audio into overlapping windows and merges
 * their ids. loadModels() comes first, as its result is handed to each transcription. The mel
 * extractor is the shared state here and is guarded by a mutex, while the key-value caches belong
 * to a single decoding call.
 */
#include "velora/asr/cohere/CoherePipeline.h"

#include "platform/dsp/HalfPrecision.h"
#include "velora/asr/RecognizerArgMax.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/cohere/CohereAsrError.h"
#include "velora/shared/AppLogger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace velora {

namespace fs = std::filesystem;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

constexpr std::string_view encoderFileName = "cohere_encoder.mlmodelc";
constexpr std::string_view tooShort = "Audio too short to extract mel features";
constexpr int cacheHeads = CohereAsrConfig::numDecoderHeads;

// Built on first use, and the language makes that initialisation thread-safe.
const AppLogger& coherePipelineLogger() {
    static const AppLogger instance("CoherePipeline");
    return instance;
}

// The steady clock cannot jump when the system time is adjusted, so a duration is never negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets `count` elements from `first` (C order) of a dense array we made to `value`.
void fillDense(MLMultiArray& array, std::int64_t first, std::int64_t count, float value) {
    // Masks with nothing to block arrive here with a count of 0.
    if (count <= 0) return;
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: {
            // The value is converted once and its bit pattern is written, since half floats are
            // stored here as 16-bit integers.
            const std::uint16_t half = platform::dsp::float32ToFloat16Bits(value);
            std::fill_n(array.data<std::uint16_t>() + first, count, half);
            break;
        }
        case MLMultiArrayDataType::float32: std::fill_n(array.data<float>() + first, count, value); break;
        default:
            for (std::int64_t i = first; i < first + count; ++i) array.setValue(i, value);
            break;
    }
}

// The element type of the decoder's "k_cache_0"; Float16 when it declares none.
MLMultiArrayDataType cacheDataType(const coreml::MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("k_cache_0");
    if (found != inputs.end() && found->second.type == coreml::MLFeatureType::multiArray) return found->second.dataType;
    return MLMultiArrayDataType::float16;
}

}  // namespace

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) noexcept {
    return variant == DecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc"
                                         : "cohere_decoder_cache_external.mlmodelc";
}

// Tied to compiledFileName(): the v2 file is fed a self-attention mask of fixed length, the other
// one a mask that grows with each step. A new variant must be added to both.
bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) noexcept { return variant == DecoderVariant::v2; }

std::string_view CoherePipeline::variantName(DecoderVariant variant) noexcept {
    return variant == DecoderVariant::v2 ? "v2" : "v1";
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        coreml::MLComputeUnits computeUnits) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path encoderPath = encoderDir / encoderFileName;
    const fs::path decoderPath = decoderDir / compiledFileName(decoderVariant);

    std::error_code error;
    // Checked before the encoder is loaded, so a missing decoder is reported without that work.
    // The error_code overload does not throw: a path that cannot be examined counts as missing
    // too.
    if (!fs::exists(decoderPath, error)) {
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            std::string(variantName(decoderVariant)) + ").");
    }
    coherePipelineLogger().info("Loading encoder from " + encoderPath.string());
    auto encoder = coreml::MLModel::load(encoderPath, configuration);
    coherePipelineLogger().info("Loading decoder from " + decoderPath.string());
    auto decoder = coreml::MLModel::load(decoderPath, configuration);
    // decodeCacheExternal() passes the caches in and out by name. A decoder without this input is
    // refused here, rather than at the first step of a transcription.
    if (!decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0")) {
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    }
    auto vocabulary = loadVocabulary(vocabDir);
    return {std::move(encoder), std::move(decoder), std::move(vocabulary), decoderVariant};
}

CoherePipeline::CoherePipeline(CohereMelSpectrogram mel) : melExtractor_(std::move(mel)) {}

CoherePipeline::Features CoherePipeline::features(std::span<const float> audio) {
    CohereMelSpectrogram::Output output;
    {
        // compute() works in the extractor's single transform, so concurrent callers must take
        // turns. The lock ends with this block, as the fitting below touches only this call's
        // data.
        std::lock_guard lock(melMutex_);
        output = melExtractor_.compute(audio);
    }
    auto fitted = CohereMelSpectrogram::padOrTruncate(std::move(output.mel), output.validFrames, melFrames);
    // Audio shorter than one hop has no valid frame; with a hop of 160 that means fewer than 160
    // samples. Stopping here keeps an all-padding matrix from reaching the encoder.
    if (fitted.featureLength < 1) throw CohereAsrError::invalidInput(std::string(tooShort));
    return {std::move(fitted.mel), fitted.featureLength};
}

// Handles one window and returns ids, not text, so that transcribeLong() can merge windows before
// the conversion. Audio beyond the fixed mel length is cut off by features().
CoherePipeline::WindowResult CoherePipeline::transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                                              CohereAsrConfig::Language language, int maxNewTokens,
                                                              float repetitionPenalty, int noRepeatNgram) {
    if (!models.encoder || !models.decoder) {
        throw CohereAsrError::modelNotFound("The encoder and the decoder must be loaded before transcribing");
    }
    // Feature extraction runs before the first timer starts, so neither encoderSeconds nor
    // decoderSeconds includes it.
    auto fitted = features(audio);
    WindowResult result;
    const auto encoderStart = std::chrono::steady_clock::now();
    const auto encoded = runEncoder(fitted.mel, fitted.featureLength, *models.encoder);
    result.encoderSeconds = secondsSince(encoderStart);
    const auto decoderStart = std::chrono::steady_clock::now();
    result.tokenIds = decodeCacheExternal(encoded.hidden, encoded.encoderValidFrames, language, maxNewTokens,
                                          repetitionPenalty, noRepeatNgram, *models.decoder,
                                          usesStaticSelfMask(models.decoderVariant));
    result.decoderSeconds = secondsSince(decoderStart);
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio,
                                                               const LoadedModels& models,
                                                               CohereAsrConfig::Language language, int maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram) {
    const auto start = std::chrono::steady_clock::now();
    auto window = transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    TranscriptionResult result;
    result.text = convertTokensToText(window.tokenIds, models.vocabulary);
    result.tokenIds = std::move(window.tokenIds);
    result.encoderSeconds = window.encoderSeconds;
    result.decoderSeconds = window.decoderSeconds;
    // Covers feature extraction and text conversion as well, so it is larger than the encoder and
    // decoder times together.
    result.totalSeconds = secondsSince(start);
    return result;
}

// An error in one window leaves the function and discards the ids of the windows before it.
CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   CohereAsrConfig::Language language,
                                                                   int maxNewTokens, float repetitionPenalty,
                                                                   int noRepeatNgram) {
    // Audio that fits one window needs no merge, and empty audio takes this path too, to be
    // refused by features().
    if (audio.size() <= static_cast<std::size_t>(windowSamples)) {
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    }
    const auto start = std::chrono::steady_clock::now();
    TranscriptionResult result;
    std::vector<int> merged;
    const std::size_t total = audio.size();
    std::size_t windowStart = 0;
    while (true) {
        // The last window is cut at the end of the audio. With windows of 560000 samples and a hop
        // of 480000, 1000000 samples give the windows 0 to 560000 and 480000 to 1000000.
        const std::size_t windowEnd = std::min(total, windowStart + windowSamples);
        auto window = transcribeWindow(audio.subspan(windowStart, windowEnd - windowStart), models, language,
                                       maxNewTokens, repetitionPenalty, noRepeatNgram);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        // Neighbouring windows share audio, so the end of the merged ids and the start of the new
        // ones may repeat the same speech. On the first pass the merged list is still empty.
        merged = mergeTokenStreams(merged, window.tokenIds, mergeWindowTokens, mergeMinMatch);
        // Tested before advancing: once a window reaches the end, a further one would hold only
        // audio already transcribed.
        if (windowStart + windowSamples >= total) break;
        windowStart += windowHopSamples;
    }
    // Converting after the last merge lets a character whose byte pieces lie on both sides of a
    // window border decode as one.
    result.text = convertTokensToText(merged, models.vocabulary);
    result.tokenIds = std::move(merged);
    result.totalSeconds = secondsSince(start);
    return result;
}

CoherePipeline::EncoderOutput CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                         int featureLength, const coreml::MLModel& encoder) {
    const int rows = CohereAsrConfig::numMelBins;
    // Only the rows that will be copied are checked, and the bound keeps the scan inside a matrix
    // with too few rows. Without this test copy_n() would read past the end of a short row.
    const bool shortRow = std::any_of(paddedMel.begin(), paddedMel.begin() + std::min<std::ptrdiff_t>(rows, static_cast<std::ptrdiff_t>(paddedMel.size())),
                                      [](const auto& row) { return row.size() < static_cast<std::size_t>(melFrames); });
    if (paddedMel.size() < static_cast<std::size_t>(rows) || shortRow) {
        throw CohereAsrError::invalidInput("Features must have " + std::to_string(rows) + " mel rows of at least " +
                                           std::to_string(melFrames) + " frames (got " +
                                           std::to_string(paddedMel.size()) + " rows)");
    }
    // The matrix is laid out as 1 x mel rows x frames, so row m starts at element m * melFrames.
    auto features = MLMultiArray::make({1, rows, melFrames}, MLMultiArrayDataType::float32);
    float* out = features->data<float>();
    for (int m = 0; m < rows; ++m) {
        std::copy_n(paddedMel[static_cast<std::size_t>(m)].begin(), melFrames, out + static_cast<std::ptrdiff_t>(m) * melFrames);
    }
    // Tells the encoder how many of the fixed number of frames are real; the rest is padding.
    auto length = RecognizerArrays::int32Filled({1}, featureLength);

    const coreml::MLDictionaryFeatureProvider inputs(
        {{"input_features", coreml::MLFeatureValue(features)}, {"feature_length", coreml::MLFeatureValue(length)}});
    const auto outputs = encoder.prediction(inputs);
    const auto hidden = outputs->featureValue("hidden_states");
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    auto hiddenArray = hidden->multiArrayValue();
    // Dimension 1 is read next as the number of encoder frames, so it has to exist.
    if (hiddenArray->shape().size() < 2) {
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has rank " +
                                             std::to_string(hiddenArray->shape().size()) + ", expected at least 2");
    }
    const auto seqLen = static_cast<int>(std::min<std::int64_t>(hiddenArray->shape()[1], INT32_MAX));
    return {std::move(hiddenArray), encoderValidFrames(featureLength, seqLen, melFrames, encoderFrames)};
}

// Scales the real mel frames to encoder frames, rounding up so that a partly filled last frame
// still counts. For example 1000 of 3500 mel frames with 438 encoder frames give 438000 / 3500 =
// 125.14, so 126.
int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
    // Multiplied in 64 bits, as the product of two ints may not fit an int.
    const auto product = static_cast<std::int64_t>(featureLength) * encoderFrames;
    const double frames = std::ceil(static_cast<double>(product) / static_cast<double>(melFrames));
    // Written so a zero or negative melFrames (inf, NaN) still lands in [1, encoderSeqLen].
    double valid = encoderSeqLen;
    if (frames < valid) valid = frames;
    // At least one frame is reported, even for an encoderSeqLen of 0; buildCrossAttentionMask()
    // clamps that back to the real length.
    if (!(valid >= 1.0)) valid = 1.0;
    return static_cast<int>(valid);
}

void CoherePipeline::zeroFill(MLMultiArray& array) {
    const auto type = array.dataType();
    // For these three types the value zero is all zero bytes, which is what memset() writes. Other
    // types go through setValue() below.
    const bool bulk = type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32 ||
                      type == MLMultiArrayDataType::int32;
    // Only dense arrays are cleared in bulk: a strided one may have gaps that are not its own.
    if (bulk && array.isDense()) {
        // An empty array is skipped, so memset() is not called on a pointer that may not be valid.
        if (array.count() > 0) std::memset(array.dataPointer(), 0, array.byteExtent());
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
}

// Leaves 0 on the encoder frames that carry audio and maskBlocked on the padding behind them: with
// 438 frames of which 126 are valid, positions 126 to 437 are blocked.
std::shared_ptr<MLMultiArray> CoherePipeline::buildCrossAttentionMask(int encoderSeqLen, int encoderValid,
                                                                      MLMultiArrayDataType dtype) {
    auto mask = MLMultiArray::make({1, 1, 1, encoderSeqLen}, dtype);
    zeroFill(*mask);
    // Clamped to the mask, so the fill can neither start before it nor run past its end.
    const int firstBlocked = std::max(0, std::min(encoderSeqLen, encoderValid));
    fillDense(*mask, firstBlocked, encoderSeqLen - firstBlocked, maskBlocked);
    return mask;
}

// Both forms expose positions 0 to step. The growing one has exactly step + 1 entries, all 0; the
// static one has 108 entries and blocks the later ones. At step 2 that is three zeros, against
// three zeros and 105 blocked entries.
std::shared_ptr<MLMultiArray> CoherePipeline::buildSelfAttentionMask(int step, bool useStatic,
                                                                     MLMultiArrayDataType dtype) {
    if (!useStatic) {
        auto mask = MLMultiArray::make({1, 1, 1, std::max(step, 0) + 1}, dtype);
        zeroFill(*mask);
        return mask;
    }
    const int positions = CohereAsrConfig::maxSeqLen;
    auto mask = MLMultiArray::make({1, 1, 1, positions}, dtype);
    zeroFill(*mask);
    const int firstBlocked = std::max(0, step + 1);
    // At the last position, step 107, nothing is left to block.
    if (firstBlocked < positions) fillDense(*mask, firstBlocked, positions - firstBlocked, maskBlocked);
    return mask;
}

// Copies the scores into a plain float vector, which the score rules may then change without
// touching the model's output. Both bulk paths need C order; other layouts and types are read
// element by element in logical order.
std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& logits) {
    std::vector<float> scores(static_cast<std::size_t>(logits.count()));
    // Dense is not enough for a bulk read: a permuted layout is dense too.
    const bool cOrder = logits.strides() == MLMultiArray::denseStrides(logits.shape());
    if (cOrder && logits.dataType() == MLMultiArrayDataType::float16) {
        platform::dsp::convertFloat16ToFloat32({logits.data<const std::uint16_t>(), scores.size()}, scores);
    } else if (cOrder && logits.dataType() == MLMultiArrayDataType::float32) {
        std::copy_n(logits.data<const float>(), scores.size(), scores.begin());
    } else {
        for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = static_cast<float>(logits.value(static_cast<std::int64_t>(i)));
    }
    return scores;
}

// Greedy decoding, one token per model call. The prompt goes through the same loop as the
// generated ids: while prompt ids remain, a step only fills the caches and its prediction is
// dropped. The prediction made from the last prompt id is the first output. Decoding ends at the
// end token, which is not returned, or when maxLen positions are used.
std::vector<int> CoherePipeline::decodeCacheExternal(const std::shared_ptr<MLMultiArray>& encoderHidden,
                                                     int encoderValidFrames, CohereAsrConfig::Language language,
                                                     int maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                                     const coreml::MLModel& decoder, bool useStaticSelfMask) {
    const auto prompt = CohereAsrConfig::promptSequence(language);
    // Added in 64 bits so that a huge maxNewTokens cannot overflow, then capped at the 108
    // positions the caches hold. The prompt takes its 10 positions from the same budget.
    const std::int64_t maxLen =
        std::min<std::int64_t>(std::int64_t{promptLength} + maxNewTokens, CohereAsrConfig::maxSeqLen);
    // A non-positive count would start a loop with no end inside the cache.
    if (maxLen <= 0) return {};

    const auto dtype = cacheDataType(decoder);
    // One key and one value array of 1 x 8 x 108 x 128 per layer, 16 arrays in all. The shape has
    // room for every position from the start, so it does not grow with the steps.
    const std::vector<std::int64_t> cacheShape{1, cacheHeads, CohereAsrConfig::maxSeqLen, CohereAsrConfig::headDim};
    const int layers = CohereAsrConfig::numDecoderLayers;
    std::vector<std::shared_ptr<MLMultiArray>> keys;
    std::vector<std::shared_ptr<MLMultiArray>> values;
    std::vector<std::string> keyNames, valueNames, keyOutNames, valueOutNames;
    for (int i = 0; i < layers; ++i) {
        keys.push_back(MLMultiArray::make(cacheShape, dtype));  // made zero-filled
        values.push_back(MLMultiArray::make(cacheShape, dtype));
        // The names are built once, outside the loop. They are the contract with the decoder:
        // "k_cache_3" goes in and "k_cache_3_out" comes back.
        keyNames.push_back("k_cache_" + std::to_string(i));
        valueNames.push_back("v_cache_" + std::to_string(i));
        keyOutNames.push_back(keyNames.back() + "_out");
        valueOutNames.push_back(valueNames.back() + "_out");
    }

    const auto seqLen = static_cast<int>(std::min<std::int64_t>(encoderHidden->shape()[1], INT32_MAX));
    // Built once, because the encoder's output and its valid length stay the same for the whole
    // window.
    const auto crossMask = buildCrossAttentionMask(seqLen, encoderValidFrames, dtype);

    // history collects the ids fed to the decoder, prompt included, and drives the score rules;
    // generated holds only the output.
    std::vector<int> history;
    std::vector<int> generated;
    int current = prompt[0];
    for (int step = 0;; ++step) {
        std::map<std::string, coreml::MLFeatureValue> inputs{
            {"input_id", coreml::MLFeatureValue(RecognizerArrays::int32Filled({1, 1}, current))},
            {"position_id", coreml::MLFeatureValue(RecognizerArrays::int32Filled({1, 1}, step))},
            {"attention_mask", coreml::MLFeatureValue(buildSelfAttentionMask(step, useStaticSelfMask, dtype))},
            {"encoder_hidden_states", coreml::MLFeatureValue(encoderHidden)},
            {"cross_attention_mask", coreml::MLFeatureValue(crossMask)},
        };
        for (int i = 0; i < layers; ++i) {
            inputs.emplace(keyNames[static_cast<std::size_t>(i)], coreml::MLFeatureValue(keys[static_cast<std::size_t>(i)]));
            inputs.emplace(valueNames[static_cast<std::size_t>(i)], coreml::MLFeatureValue(values[static_cast<std::size_t>(i)]));
        }
        const auto outputs = decoder.prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)));

        const auto logits = outputs->featureValue("logits");
        if (!logits) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        auto scores = copyLogitsFloat32(*logits->multiArrayValue());
        // The search below needs at least one score to return a usable index.
        if (scores.empty()) throw CohereAsrError::decodingFailed("Decoder output 'logits' is empty");
        // Both rules edit the scores in place and must run before the largest one is picked. The
        // ban comes second, so the penalty cannot alter a banned score.
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        const int best =
            static_cast<int>(RecognizerArgMax::indexOfLargest(scores, RecognizerArgMax::Rule::nanNeverWins));
        history.push_back(current);

        // With a prompt of 10 ids, steps 0 to 8 are prompt only and step 9 gives the first output.
        // An end token predicted earlier is ignored.
        if (step >= promptLength - 1) {
            if (best == CohereAsrConfig::SpecialTokens::eosToken) return generated;
            generated.push_back(best);
        }
        for (int i = 0; i < layers; ++i) {
            const auto key = outputs->featureValue(keyOutNames[static_cast<std::size_t>(i)]);
            const auto value = outputs->featureValue(valueOutNames[static_cast<std::size_t>(i)]);
            // Going on with an old cache would lose the position just processed, so a missing
            // output ends the decoding with an error.
            if (!key || !value) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
            // The returned arrays replace the old ones and become the next step's inputs; shared
            // ownership keeps them alive after outputs is gone.
            keys[static_cast<std::size_t>(i)] = key->multiArrayValue();
            values[static_cast<std::size_t>(i)] = value->multiArrayValue();
        }
        // Checked after the step, so step maxLen - 1 is the last one and position_id stays below
        // the cache length.
        if (step + 1 == maxLen) return generated;
        // While prompt ids remain they override the prediction; after that the decoder is fed its
        // own last choice.
        current = step + 1 < promptLength ? prompt[static_cast<std::size_t>(step + 1)] : best;
    }
}

}  // namespace velora
