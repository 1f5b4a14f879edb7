/*
 * Runs audio through a chain of models to text or timed segments. Both public paths meet in
 * runStages, which turns samples into features, encoder frames, weights, token embeddings and
 * logits; the callers then differ only in how they decode the logits. The frame count fixed early
 * in runStages is handed to the later stages, because the model arrays are padded and their extra
 * rows carry no speech. The overloads taking samples hold the mutex for the whole run, and
 * runStages itself takes no lock, so a new caller must lock first.
 */
#include "velora/asr/paraformer/ParaformerManager.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/dsp/HalfPrecision.h"
#include "velora/asr/RecognizerModelFolder.h"
#include "velora/asr/RecognizerText.h"
#include "velora/asr/paraformer/ParaformerCif.h"
#include "velora/asr/paraformer/ParaformerConfig.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/LogitsArgmax.h"
#include "velora/shared/AudioConverter.h"

#include <algorithm>
#include <cstring>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
namespace config = ParaformerConfig;

using RecognizerModelFolder::inputsOf;
using RecognizerModelFolder::int32Scalar;
using RecognizerModelFolder::requiredOutput;

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::shared_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const DownloadProgressHandler& progressHandler) {
    return std::make_shared<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler));
}

// Resampling runs before the lock is taken, so reading one file does not hold up another
// transcription. The mutex is not recursive: locking here as well would deadlock in the overload
// called below.
std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto decoded = runStages(audio);
    return decoded ? decode(*decoded->logits, decoded->tokenCount) : "";
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribeWithTimestamps(std::span<const float>(samples));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto decoded = runStages(audio);
    if (!decoded) return {};
    // The decoder works on at most decoderEncFrames frames, but the audio passed on here is the
    // whole input, not a cut copy.
    return decodeWithTimestamps(*decoded->logits, decoded->tokenCount, decoded->alphas, audio);
}

std::optional<ParaformerManager::Decoded> ParaformerManager::runStages(std::span<const float> audio) const {
    const auto features = runPreprocessor(audio);
    const auto& shape = features->shape();
    // Wider rows are accepted, and runEncoder then copies only the first featureDim values of
    // each. Checking the rank first keeps the shape[2] read in range.
    if (shape.size() != 3 || shape[2] < config::featureDim) {
        throw ASRError::processingFailed("Paraformer preprocessor `features` are not [1, frames, 560]");
    }
    int64_t frames = shape[1];
    // The cut comes before the bucket is picked, so that the encoder, the weights and the decoder
    // agree on one length. Without it runDecoder would write past its enc array, which has
    // decoderEncFrames rows. With a limit of 512, 600 frames become 512 and the last 88 are
    // dropped.
    if (frames > config::decoderEncFrames) {
        logger_.warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                        std::to_string(config::decoderEncFrames));
        frames = config::decoderEncFrames;
    }
    const int64_t bucket = config::pickEncoderBucket(frames);
    const auto encOut = runEncoder(*features, frames, bucket);
    auto alphas = runCifAlphas(encOut, frames);
    // These rows serve twice: integrate-and-fire builds the token embeddings from them, and
    // runDecoder copies them into its enc input.
    const auto encRows = rows(*encOut, frames, config::encoderDim, "enc_out");
    auto fired = ParaformerCif::integrateAndFireWithFireFrames(encRows, alphas);
    // No fired token means there is nothing to decode, so the decoder is skipped and the callers
    // return an empty result.
    if (fired.embeds.empty()) return std::nullopt;
    // The decoder's ac input has decoderMaxTokens rows. The earliest embeddings are kept, and
    // tokenCount is read after the cut so that it matches what is written.
    if (static_cast<int64_t>(fired.embeds.size()) > config::decoderMaxTokens) {
        fired.embeds.resize(static_cast<size_t>(config::decoderMaxTokens));
    }
    const auto tokenCount = static_cast<int64_t>(fired.embeds.size());
    return Decoded{runDecoder(encRows, frames, fired.embeds, tokenCount), tokenCount, std::move(alphas)};
}

std::shared_ptr<MLMultiArray> ParaformerManager::runPreprocessor(std::span<const float> audio) const {
    const auto outputs = models_.preprocessor->prediction(
        inputsOf({{"waveform", RecognizerModelFolder::scaledWaveform(audio, config::waveformScale)}}));
    return requiredOutput(*outputs, "features", "Paraformer preprocessor");
}

// Copies the valid frames to the front of a [1, bucket, featureDim] array and leaves the rest zero
// as padding; speech_lengths tells the model where speech ends. Needs validLen <= bucket, or the
// copy runs past the array.
std::shared_ptr<MLMultiArray> ParaformerManager::runEncoder(const MLMultiArray& features, int64_t validLen,
                                                            int64_t bucket) const {
    auto speech = MLMultiArray::make({1, bucket, config::featureDim}, MLMultiArrayDataType::float32);
    // The new array is zero-filled: only the feature rows are written.
    float* out = speech->data<float>();
    const auto& strides = features.strides();
    // A whole row can be copied at once only when its values are floats lying next to each other.
    // Other types or strides are read value by value through the strides, so padding between rows
    // or values is skipped.
    const bool floatRows = features.dataType() == MLMultiArrayDataType::float32 && strides[2] == 1;
    for (int64_t t = 0; t < validLen; ++t) {
        if (floatRows) {
            std::memcpy(out + t * config::featureDim, features.data<float>() + t * strides[1], config::featureDim * sizeof(float));
            continue;
        }
        for (int64_t d = 0; d < config::featureDim; ++d) {
            out[t * config::featureDim + d] = static_cast<float>(features.valueAtOffset(t * strides[1] + d * strides[2]));
        }
    }
    const auto outputs =
        models_.encoder->prediction(inputsOf({{"speech", speech}, {"speech_lengths", int32Scalar(validLen)}}));
    return requiredOutput(*outputs, "enc_out", "Paraformer encoder");
}

std::vector<float> ParaformerManager::runCifAlphas(const std::shared_ptr<MLMultiArray>& encOut,
                                                   int64_t validLen) const {
    // The model sees the padded encoder output as it came; only the first validLen weights are
    // kept, since the others belong to padding. With zero frames the model still runs and a
    // missing output still throws, but the result is empty.
    const auto outputs = models_.cifAlphas->prediction(inputsOf({{"enc_out", encOut}}));
    const auto alphas = requiredOutput(*outputs, "alphas", "Paraformer CifAlphas");
    if (validLen == 0) return {};
    if (alphas->shape().size() != 2 || alphas->shape()[1] < validLen) {
        throw ASRError::processingFailed("Paraformer CifAlphas `alphas` hold fewer than " + std::to_string(validLen) +
                                         " weights");
    }
    std::vector<float> weights(static_cast<size_t>(validLen));
    for (int64_t i = 0; i < validLen; ++i) {
        weights[static_cast<size_t>(i)] = static_cast<float>(alphas->valueAtOffset(i * alphas->strides()[1]));
    }
    return weights;
}

// Unpacks a model output into plain float vectors, so later stages need not know its type or
// strides. A larger array is fine: surplus rows and columns are ignored. `what` only names the
// output in the error text.
std::vector<std::vector<float>> ParaformerManager::rows(const MLMultiArray& array, int64_t count, int64_t dim,
                                                        const char* what) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || shape[1] < count || shape[2] < dim) {
        throw ASRError::processingFailed(std::string("Paraformer `") + what + "` is not [1, >= " +
                                         std::to_string(count) + ", " + std::to_string(dim) + "]");
    }
    const int64_t rowStride = array.strides()[1];
    const int64_t step = array.strides()[2];
    std::vector<std::vector<float>> result(static_cast<size_t>(count), std::vector<float>(static_cast<size_t>(dim)));
    for (int64_t i = 0; i < count; ++i) {
        auto& row = result[static_cast<size_t>(i)];
        // Three ways to read a row: a block copy for adjacent floats, a bit conversion for half
        // floats, and valueAtOffset for the rest, including floats with a wider step. With
        // rowStride 1024 and step 2, value 3 of row 1 lies at offset 1024 + 6 = 1030.
        if (array.dataType() == MLMultiArrayDataType::float32 && step == 1) {
            std::memcpy(row.data(), array.data<float>() + i * rowStride, static_cast<size_t>(dim) * sizeof(float));
        } else if (array.dataType() == MLMultiArrayDataType::float16) {
            const auto* half = array.data<std::uint16_t>() + i * rowStride;
            for (int64_t d = 0; d < dim; ++d) row[static_cast<size_t>(d)] = platform::dsp::float16BitsToFloat32(half[d * step]);
        } else {
            for (int64_t d = 0; d < dim; ++d) {
                row[static_cast<size_t>(d)] = static_cast<float>(array.valueAtOffset(i * rowStride + d * step));
            }
        }
    }
    return result;
}

// The decoder inputs have fixed sizes, so shorter data is padded with zeros and the real lengths
// go in as elen and tn. Callers must keep validLen and tokenCount within decoderEncFrames and
// decoderMaxTokens, as runStages does.
std::shared_ptr<MLMultiArray> ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encRows,
                                                            int64_t validLen,
                                                            const std::vector<std::vector<float>>& embeds,
                                                            int64_t tokenCount) const {
    auto enc = MLMultiArray::make({1, config::decoderEncFrames, config::encoderDim}, MLMultiArrayDataType::float32);
    auto ac = MLMultiArray::make({1, config::decoderMaxTokens, config::encoderDim}, MLMultiArrayDataType::float32);
    std::fill(enc->data<float>(), enc->data<float>() + config::decoderEncFrames * config::encoderDim, 0.0f);
    std::fill(ac->data<float>(), ac->data<float>() + config::decoderMaxTokens * config::encoderDim, 0.0f);
    for (int64_t i = 0; i < validLen; ++i) {
        std::copy_n(encRows[static_cast<size_t>(i)].begin(), config::encoderDim, enc->data<float>() + i * config::encoderDim);
    }
    for (int64_t j = 0; j < tokenCount; ++j) {
        const auto& embed = embeds[static_cast<size_t>(j)];
        // An embedding shorter than encoderDim leaves zeros in the rest of its row, and a longer
        // one is cut, so it cannot spill into the next token's row.
        std::copy_n(embed.begin(), std::min<int64_t>(config::encoderDim, static_cast<int64_t>(embed.size())),
                    ac->data<float>() + j * config::encoderDim);
    }
    const auto outputs = models_.decoder->prediction(inputsOf(
        {{"enc", enc}, {"elen", int32Scalar(validLen)}, {"ac", ac}, {"tn", int32Scalar(tokenCount)}}));
    return requiredOutput(*outputs, "logits", "Paraformer decoder");
}

std::string ParaformerManager::decode(const MLMultiArray& logits, int64_t tokenCount) const {
    std::string text;
    for (const int64_t id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        // Ids 0 to 2 never reach the text, even if the vocabulary has pieces for them.
        if (id < 3) continue;
        const auto piece = models_.vocabulary.find(static_cast<int>(id));
        if (piece != models_.vocabulary.end()) text += piece->second;
    }
    // Word marks become spaces before the trim, so a mark on the first piece leaves no leading
    // space.
    return std::string(RecognizerText::trimmedBlanks(RecognizerText::wordMarksAsSpaces(text)));
}

}  // namespace velora
