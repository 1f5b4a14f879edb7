/*
 * Runs recognition as a chain: the preprocessor turns scaled samples into feature frames, the
 * encoder receives them padded to a bucket length, and its logits become token ids, raw text and
 * finally text with separate tags. The number of valid rows travels beside the logits, because a
 * padded input can give rows beyond the speech. Both transcribe overloads end in
 * transcribeDetailed, which holds the mutex for the whole chain. decodeLogits and splitTags take
 * no lock, as they change no member.
 */
#include "velora/asr/sensevoice/SenseVoiceManager.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "velora/asr/RecognizerModelFolder.h"
#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/LogitsArgmax.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcDecoding.h"
#include "velora/shared/AudioConverter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

using RecognizerModelFolder::inputsOf;
using RecognizerModelFolder::int32Scalar;
using RecognizerModelFolder::requiredOutput;

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, int32_t language, int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

std::shared_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const DownloadProgressHandler& progressHandler) {
    return std::make_shared<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, progressHandler));
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    // Reading and resampling happen before the lock is taken, so a long file does not hold up
    // another caller here.
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribeDetailed(std::span<const float>(samples)).text;
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) { return transcribeDetailed(audio).text; }

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto features = runPreprocessor(audio);
    const auto [logits, validFrames] = runEncoder(*features);
    return decodeLogits(*logits, validFrames);
}

SenseVoiceTranscription SenseVoiceManager::decodeLogits(const MLMultiArray& logits, int64_t validFrames) const {
    return splitTags(decodeRaw(logits, validFrames));
}

std::shared_ptr<MLMultiArray> SenseVoiceManager::runPreprocessor(std::span<const float> audio) const {
    const auto outputs = models_.preprocessor->prediction(
        inputsOf({{"waveform", RecognizerModelFolder::scaledWaveform(audio, SenseVoiceConfig::waveformScale)}}));
    return requiredOutput(*outputs, "features", "SenseVoice preprocessor");
}

std::pair<std::shared_ptr<MLMultiArray>, int64_t> SenseVoiceManager::runEncoder(const MLMultiArray& features) const {
    const auto& shape = features.shape();
    // The copy below reads 560 values from each row, so a narrower row would be read past its end.
    // A wider one is accepted and its further values are ignored.
    if (shape.size() != 3 || shape[2] < SenseVoiceConfig::featureDim) {
        throw ASRError::processingFailed("SenseVoice preprocessor `features` are not [1, frames, 560]");
    }
    int64_t frames = shape[1];
    if (frames > SenseVoiceConfig::maxFrames) {
        logger_.warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 " +
                        std::to_string(SenseVoiceConfig::maxFrames) + " frames");
        frames = SenseVoiceConfig::maxFrames;
    }
    // The cut to 1800 must come first, so that the rows copied below fit the bucket. For example,
    // 300 frames take the 512 bucket and leave 212 rows of zeros.
    const int64_t bucket = SenseVoiceConfig::pickBucket(frames);
    auto speech = MLMultiArray::make({1, bucket, SenseVoiceConfig::featureDim}, MLMultiArrayDataType::float32);
    // The new array is zero-filled: only the feature rows are written.
    float* out = speech->data<float>();
    const auto& strides = features.strides();
    // A row can be copied whole only when its values are float32 and adjacent. Other layouts are
    // read value by value through the strides and converted. Rows themselves may lie further apart
    // than 560 values, hence strides[1] in both ways.
    const bool floatRows = features.dataType() == MLMultiArrayDataType::float32 && strides[2] == 1;
    for (int64_t t = 0; t < frames; ++t) {
        if (floatRows) {
            std::memcpy(out + t * SenseVoiceConfig::featureDim, features.data<float>() + t * strides[1], SenseVoiceConfig::featureDim * sizeof(float));
            continue;
        }
        for (int64_t d = 0; d < SenseVoiceConfig::featureDim; ++d) {
            out[t * SenseVoiceConfig::featureDim + d] = static_cast<float>(features.valueAtOffset(t * strides[1] + d * strides[2]));
        }
    }
    // The length passed is the real frame count, not the bucket, as the shape of the speech array
    // no longer tells where padding starts.
    const auto outputs = models_.encoder->prediction(inputsOf({{"speech", speech},
                                                               {"speech_lengths", int32Scalar(frames)},
                                                               {"language", int32Scalar(language_)},
                                                               {"textnorm", int32Scalar(textNorm_)}}));
    // The query rows come before the speech rows, so 300 frames give 304 valid rows; without the
    // addition the last four speech rows would be lost.
    return {requiredOutput(*outputs, "ctc_logits", "SenseVoice encoder"), frames + SenseVoiceConfig::numQueryTokens};
}

std::string SenseVoiceManager::decodeRaw(const MLMultiArray& logits, int64_t validFrames) const {
    if (logits.shape().size() < 3) {
        throw ASRError::processingFailed("SenseVoice encoder `ctc_logits` are not [1, frames, vocabulary]");
    }
    const int64_t rows = std::min(logits.shape()[1], validFrames);
    std::vector<int> kept;
    // No argmax index is negative, so the first id never counts as a repeat.
    int64_t previous = -1;
    for (const int64_t id : LogitsArgmax::argmaxPerFrame(logits, rows)) {
        if (id != SenseVoiceConfig::blankId && id != previous) kept.push_back(static_cast<int>(id));
        // Blanks are remembered too, which lets a blank separate two equal tokens: the ids 7, 7,
        // 0, 7 keep 7, 7.
        previous = id;
    }
    return decodeCtcTokenIds(kept, models_.vocabulary);
}

SenseVoiceTranscription SenseVoiceManager::splitTags(const std::string& rawText) {
    SenseVoiceTranscription result;
    std::string text;
    size_t copied = 0;
    // Copies the text between tags, with `copied` at the end of the last tag seen. This relies on
    // the tags coming in order and not overlapping. "<|en|>Hi<|NEUTRAL|> there" gives "Hi there"
    // and the tags en, NEUTRAL.
    for (const auto& tag : RecognizerText::specialTags(rawText)) {
        text += rawText.substr(copied, tag.begin - copied);
        copied = tag.end;
        result.tags.push_back(tag.content);
    }
    text += rawText.substr(copied);
    result.text = std::string(RecognizerText::trimmedBlanks(text));
    static const std::array<std::string_view, 6> languages{"zh", "en", "yue", "ja", "ko", "nospeech"};
    // The search goes through the tags, so their order in the text decides, not the order of the
    // language list: NEUTRAL, ja, en gives ja.
    const auto named = std::find_if(result.tags.begin(), result.tags.end(), [](const std::string& tag) {
        return std::find(languages.begin(), languages.end(), tag) != languages.end();
    });
    if (named != result.tags.end()) {
        result.language = *named;
    } else if (!result.tags.empty()) {
        result.language = result.tags.front();
    }
    return result;
}

}  // namespace velora
