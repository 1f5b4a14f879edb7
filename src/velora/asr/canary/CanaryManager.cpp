/*
 * Turns audio samples into text one window at a time: preprocessor, encoder, a transposed and
 * masked decoder context, then a token-by-token decode that ends in text. Audio longer than one
 * window is cut into overlapping windows, and the overlap is removed on token ids before anything
 * becomes text. The stages hand arrays to each other and keep no state between windows; the models
 * and the prompt are only read. Missing arrays and arrays of too small a shape are turned into
 * errors before their elements are read.
 */
#include "velora/asr/canary/CanaryManager.h"

#include "platform/dsp/HalfPrecision.h"
#include "velora/asr/ArrayText.h"
#include "velora/asr/RecognizerArgMax.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/RecognizerModelFolder.h"
#include "velora/asr/RecognizerText.h"
#include "velora/asr/TokenStreamMerge.h"
#include "velora/asr/canary/CanaryConfig.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
namespace folder = RecognizerModelFolder;

// Extents of the context arrays built here. Encoder output may be larger, and the surplus is
// ignored.
constexpr std::int64_t hiddenUnits = CanaryConfig::encoderHidden;
constexpr std::int64_t contextFrames = CanaryConfig::encoderFrames;

// A model's number taken as an integer: NaN as 0, out-of-range values clamped.
std::int64_t integerOf(double value, std::int64_t lowest, std::int64_t highest) {
    // NaN and out-of-range values are handled before the cast, because converting such a double to
    // an integer is undefined behaviour. Values in range are truncated toward zero, so 93.7 gives
    // 93.
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(lowest)) return lowest;
    if (value >= static_cast<double>(highest)) return highest;
    return static_cast<std::int64_t>(value);
}

// Gives null for an absent output instead of throwing, so each caller decides whether the output
// is mandatory or has a fallback.
std::shared_ptr<MLMultiArray> requiredArray(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

// The prompt is not checked here; an empty one is reported by the first transcription.
CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

std::shared_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    auto models = CanaryModels::load(CanaryModels::download(precision, false, progressHandler), precision);
    const auto& prompt = CanaryConfig::promptEnTranscribePnc;
    return std::make_shared<CanaryManager>(std::move(models), std::vector<std::int32_t>(prompt.begin(), prompt.end()));
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    // Conversion runs before the lock is taken, so a long file does not hold up other callers. The
    // mutex is not recursive, so this overload must leave the locking to the one it calls.
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    // The first step reads the decoder at the prompt's last position.
    if (prompt_.empty()) throw ASRError::processingFailed("Canary prompt is empty");
    const size_t count = audio.size();
    // The limit is inclusive: exactly 240000 samples, 15 s, is still one window and needs no
    // merging.
    if (count <= static_cast<size_t>(CanaryConfig::maxSamples)) return detokenize(transcribeWindow(audio));
    constexpr size_t step = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
    std::vector<std::int64_t> joined;
    // For 30 s, 480000 samples, windows start at 0, 192000 and 384000, and the last holds 96000
    // samples. Another window starts only when the previous one ended before the audio did, so
    // each start lies inside the audio and the subspan is never empty.
    for (size_t start = 0;; start += step) {
        const size_t end = start + CanaryConfig::maxSamples;
        const auto tokens = transcribeWindow(audio.subspan(start, std::min(end, count) - start));
        // The 3 s overlap is decoded twice, and the merge drops the repetition. With a joined list
        // ending in 5 6 7 8 and a new one starting 5 6 7 8 9, only 9 is added; a shared run of
        // three tokens is below the minimum of 4 and both lists stay whole.
        joined = mergeTokenStreams(joined, tokens, 32, 4);
        if (end >= count) break;
    }
    return detokenize(joined);
}

std::vector<std::int64_t> CanaryManager::transcribeWindow(std::span<const float> audio) const {
    const auto encoded = runEncoder(runPreprocessor(audio));
    return greedyDecode(makeDecoderContext(*encoded.encoder, encoded.encoderLength));
}

CanaryManager::Preprocessed CanaryManager::runPreprocessor(std::span<const float> audio) const {
    // The model input has a fixed size, so a shorter window fills only its front and the rest
    // relies on the array starting out as zeros. The audio must not exceed maxSamples or the copy
    // would run past the array; transcribe ensures this.
    auto signal = MLMultiArray::make({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), signal->data<float>());
    // The length passed is the real sample count, not the padded size.
    const auto outputs = models_.preprocessor->prediction(folder::inputsOf(
        {{"audio_signal", signal}, {"audio_length", folder::int32Scalar(static_cast<std::int64_t>(audio.size()))}}));
    Preprocessed result{requiredArray(*outputs, "processed"), requiredArray(*outputs, "processed_length")};
    if (!result.mel || !result.melLength || result.melLength->count() < 1) {
        throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
    }
    return result;
}

CanaryManager::Encoded CanaryManager::runEncoder(const Preprocessed& preprocessed) const {
    constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
    // The frame count comes back as an array element of the model's own type, so it is clamped to
    // what the int32 scalar input can hold.
    const auto length = integerOf(preprocessed.melLength->value(0), 0, int32Max);
    const auto outputs = models_.encoder->prediction(
        folder::inputsOf({{"features", preprocessed.mel}, {"features_length", folder::int32Scalar(length)}}));
    // Without a usable "encoder_length" all 188 frames count as valid.
    Encoded result{requiredArray(*outputs, "encoder"), contextFrames};
    if (!result.encoder) throw ASRError::processingFailed("Canary encoder produced no `encoder`");
    if (const auto encoderLength = requiredArray(*outputs, "encoder_length"); encoderLength && encoderLength->count() > 0) {
        // A negative length is let through here, since makeDecoderContext raises it to 1.
        result.encoderLength = integerOf(encoderLength->value(0), std::numeric_limits<std::int32_t>::min(), int32Max);
    }
    return result;
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const MLMultiArray& encoder, std::int64_t encoderLength) {
    const auto& shape = encoder.shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < hiddenUnits || shape[2] < contextFrames) {
        throw ASRError::processingFailed("Canary encoder output has shape " + array_text::shapeList(shape) +
                                         "; at least [1, 1024, 188] is needed");
    }
    DecoderContext context{MLMultiArray::make({1, contextFrames, hiddenUnits}, MLMultiArrayDataType::float32),
                           MLMultiArray::make({1, contextFrames}, MLMultiArrayDataType::float32)};
    // Strides are taken from the array because rows may be padded in storage. The first dimension
    // needs no stride, as only its index 0 is read.
    const std::int64_t unitStride = encoder.strides()[1];
    const std::int64_t frameStride = encoder.strides()[2];
    float* out = context.embeddings->data<float>();
    // Blocks of units keep the writes of one frame together while each unit's
    // row is read along its frames.
    constexpr std::int64_t block = 16;
    // Element (h, t) of the encoder goes to t * 1024 + h: unit 17 of frame 2 lands at 2065. The
    // inner loop has no bound check against hiddenUnits, so that must stay a multiple of the block
    // size; 1024 gives 64 full blocks.
    const auto transpose = [&](auto read) {
        for (std::int64_t h0 = 0; h0 < hiddenUnits; h0 += block) {
            for (std::int64_t t = 0; t < contextFrames; ++t) {
                float* row = out + t * hiddenUnits;
                for (std::int64_t h = h0; h < h0 + block; ++h) row[h] = read(h * unitStride + t * frameStride);
            }
        }
    };
    // The element type is chosen once, outside the loops, so the two common float types avoid a
    // type check for each of the 188 * 1024 elements.
    switch (encoder.dataType()) {
        case MLMultiArrayDataType::float32: {
            const float* in = encoder.data<const float>();
            transpose([in](std::int64_t offset) { return in[offset]; });
            break;
        }
        case MLMultiArrayDataType::float16: {
            const auto* in = encoder.data<const std::uint16_t>();
            transpose([in](std::int64_t offset) { return platform::dsp::float16BitsToFloat32(in[offset]); });
            break;
        }
        default:
            transpose([&encoder](std::int64_t offset) { return RecognizerArrays::floatAtOffset(encoder, offset); });
    }
    // A length of 50 marks 50 frames, 300 marks 188, and 0 or less marks one, so the decoder
    // always has a frame to attend to.
    const std::int64_t valid = std::max<std::int64_t>(1, std::min(encoderLength, contextFrames));
    float* mask = context.encoderMask->data<float>();
    for (std::int64_t t = 0; t < contextFrames; ++t) mask[t] = t < valid ? 1.0f : 0.0f;
    return context;
}

std::int64_t CanaryManager::decoderSequenceLength(const coreml::MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("input_ids");
    if (found == inputs.end() || found->second.type != coreml::MLFeatureType::multiArray ||
        found->second.shape.empty()) {
        return CanaryConfig::maxDecoderSteps;
    }
    return found->second.shape.back();
}

std::vector<std::int64_t> CanaryManager::greedyDecode(const DecoderContext& context) const {
    const std::int64_t length = decoderSequenceLength(*models_.decoder);
    const auto promptLength = static_cast<std::int64_t>(prompt_.size());
    // A prompt that fills the sequence leaves no position to generate into, so the window yields
    // no tokens.
    if (promptLength >= length) return {};
    auto inputIds = MLMultiArray::make({1, length}, MLMultiArrayDataType::int32);
    auto decoderMask = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < promptLength; ++i) {
        inputIds->data<std::int32_t>()[i] = prompt_[static_cast<size_t>(i)];
        decoderMask->data<float>()[i] = 1.0f;
    }
    // One buffer serves every step; it is overwritten with the newest hidden state before each
    // projection.
    auto hidden = MLMultiArray::make({1, hiddenUnits}, MLMultiArrayDataType::float32);
    // The providers hold the arrays themselves: filling a position is seen by the next step.
    const auto decoderInputs = folder::inputsOf({{"input_ids", inputIds},
                                                 {"decoder_mask", decoderMask},
                                                 {"encoder_embeddings", context.embeddings},
                                                 {"encoder_mask", context.encoderMask}});
    const auto projectionInputs = folder::inputsOf({{"hidden", hidden}});
    std::vector<std::int64_t> tokens;
    // p is the next position to fill, and the scores for it come from the decoder output at p - 1.
    // Each step reruns the decoder over the whole sequence. With length 128 and a prompt of 10, at
    // most 118 tokens are produced.
    for (std::int64_t p = promptLength; p < length;) {
        const auto decoded = requiredArray(*models_.decoder->prediction(decoderInputs), "decoder");
        if (!decoded) throw ASRError::processingFailed("Canary decoder produced no `decoder`");
        const auto& shape = decoded->shape();
        if (shape.size() != 3 || shape[0] < 1 || shape[1] < p || shape[2] < hiddenUnits) {
            throw ASRError::processingFailed("Canary decoder output has shape " + array_text::shapeList(shape) + "; position " +
                                             std::to_string(p - 1) + " of 1024 units is needed");
        }
        const std::int64_t base = (p - 1) * decoded->strides()[1];
        const std::int64_t unitStride = decoded->strides()[2];
        float* into = hidden->data<float>();
        for (std::int64_t h = 0; h < hiddenUnits; ++h) {
            // The row is copied element by element through the strides, so padded output and other
            // element types work too.
            into[h] = RecognizerArrays::floatAtOffset(*decoded, base + h * unitStride);
        }
        const auto logits = requiredArray(*models_.projection->prediction(projectionInputs), "logits");
        if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
        const std::int64_t token = argmax(*logits);
        // The end token is neither returned nor fed back.
        if (token == CanaryConfig::eosId) break;
        tokens.push_back(token);
        // The token and its mask entry must both be set before the next prediction; otherwise that
        // step would read a position still masked out or unfilled.
        inputIds->data<std::int32_t>()[p] = static_cast<std::int32_t>(token);
        decoderMask->data<float>()[p] = 1.0f;
        ++p;
    }
    return tokens;
}

std::int64_t CanaryManager::argmax(const MLMultiArray& array) {
    constexpr auto rule = RecognizerArgMax::Rule::zeroUnlessAboveLowestFinite;
    const bool dense = array.isDense();
    // Dense float32 scores are searched in place without a copy; anything else is first gathered
    // into logical order, so the index found is the token id whatever the storage layout.
    if (dense && array.dataType() == MLMultiArrayDataType::float32) {
        const std::span<const float> scores(array.data<const float>(), static_cast<std::size_t>(array.count()));
        return static_cast<std::int64_t>(RecognizerArgMax::indexOfLargest(scores, rule));
    }
    std::vector<float> scores(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) {
        scores[static_cast<std::size_t>(i)] = RecognizerArrays::floatAtOffset(array, dense ? i : array.storageOffset(i));
    }
    return static_cast<std::int64_t>(RecognizerArgMax::indexOfLargest(scores, rule));
}

std::string CanaryManager::detokenize(const std::vector<std::int64_t>& ids) const {
    // Tags go first, because removing one at either end can expose blanks: "<|x|> hello" becomes "
    // hello" and then "hello".
    return std::string(RecognizerText::trimmedBlanks(RecognizerText::withoutSpecialTags(models_.tokenizer->decode(ids))));
}

std::vector<std::int64_t> CanaryManager::mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                                           const std::vector<std::int64_t>& suffix, int windowTokens,
                                                           int minMatch) {
    return TokenStreamMerge::merged(prefix, suffix, windowTokens, minMatch);
}

}  // namespace velora
