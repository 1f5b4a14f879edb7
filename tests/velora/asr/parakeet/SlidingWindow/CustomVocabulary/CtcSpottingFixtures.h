// Fixtures for keyword-spotting tests: log-probability matrices scripted
// frame by frame, and a scripted two-stage CTC model (mel front end, encoder)
// whose output is written into the audio itself: each 0.1 s frame of samples
// equal to (id + 1) / 100 "says" token id, silence says the blank.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace velora::testing {

// Builds input for keyword-spotting tests at two levels: ready-made log-probability rows for the
// spotter alone, and audio with a mel and an encoder model for the whole chain. The mel model
// averages each frame of samples into one feature, and the encoder turns that number back into a
// token id and raises its logit. Both models keep their own copy of the options and record what
// they receive in one shared ScriptedCtcCalls, guarded by its mutex. Audio has to follow the scale
// and frame grid of audioSaying to be read back as intended.
inline constexpr int fixtureVocabularySize = 17;  // 16 pieces and the blank
inline constexpr int fixtureBlankId = 16;

// One row per scripted id: ln(peak) on the id, the rest of the probability
// spread evenly over the other entries.
inline CtcLogProbMatrix logProbsFromFrames(const std::vector<int>& frames, int width = fixtureVocabularySize,
                                           double peak = 0.9) {
    // With the defaults the scripted id gets ln(0.9) = -0.105 and each of the 16 others ln(0.1 /
    // 16) = -5.075, so a row's probabilities sum to 1. This needs a width above 1 and a peak
    // strictly between 0 and 1.
    const auto high = static_cast<float>(std::log(peak));
    const auto low = static_cast<float>(std::log((1.0 - peak) / (width - 1)));
    CtcLogProbMatrix rows;
    for (int id : frames) {
        std::vector<float> row(static_cast<std::size_t>(width), low);
        // Unchecked index: ids must lie in 0 to width - 1.
        row[static_cast<std::size_t>(id)] = high;
        rows.push_back(std::move(row));
    }
    return rows;
}

// 150 frames of 1600 samples make the 240000 samples of the default audioShape; change these three
// together.
inline constexpr int samplesPerScriptedFrame = 1600;
inline constexpr int scriptedFramesPerWindow = 150;

// Audio that says `frames` (token ids, the blank id for silence), 0.1 s each.
inline std::vector<float> audioSaying(const std::vector<int>& frames) {
    std::vector<float> samples;
    samples.reserve(frames.size() * samplesPerScriptedFrame);
    for (int id : frames) {
        // Id 9 becomes 0.10 and id 15 becomes 0.16. The blank is written as 0 so that scripted
        // silence and the zero padding after the audio read back as the same token.
        const float value = id == fixtureBlankId ? 0.0f : static_cast<float>(id + 1) / 100.0f;
        samples.insert(samples.end(), samplesPerScriptedFrame, value);
    }
    return samples;
}

inline std::vector<int> repeated(int id, int count) { return std::vector<int>(static_cast<std::size_t>(count), id); }

inline std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The encoder's logit on the said token; every other logit is 0. As with a
// real model, tokens not said get log-probabilities far below the spotter's
// default threshold (-15).
inline float fixturePeakLogit() { return 20.0f; }

// ln p of the said token, and of any other, after the log-softmax of a scripted encoder row.
inline float saidTokenLogProb(float peakLogit = fixturePeakLogit()) {
    // At the default peak of 20 this is about -3.3e-8 for the said token, while otherTokenLogProb
    // gives about -20. The exponential is taken in double because in float the added 16 would be
    // lost beside e^20, about 4.85e8.
    return static_cast<float>(peakLogit - std::log(std::exp(double(peakLogit)) + (fixtureVocabularySize - 1)));
}
inline float otherTokenLogProb(float peakLogit = fixturePeakLogit()) {
    return static_cast<float>(-std::log(std::exp(double(peakLogit)) + (fixtureVocabularySize - 1)));
}

// The defaults describe a working model pair; each option changes one aspect of the inputs,
// outputs or logits. Options that alter the mel layout are read by both models, so the encoder
// still finds the features.
struct ScriptedCtcOptions {
    std::vector<std::int64_t> audioShape{1, 240000};
    coreml::MLMultiArrayDataType audioType = coreml::MLMultiArrayDataType::float32;
    bool melOutput = true;
    bool melLengthOutput = true;
    std::int64_t melLengthValue = -1;          // -1: the number of frames
    bool melRank4 = false;                     // [1, 1, 7, frames] instead of [1, 1, frames]
    std::string ctcOutputName = "ctc_head_raw_output";  // empty: no CTC output
    bool alsoPostSoftmaxOutput = false;        // "ctc_head_output" saying blank everywhere beside the raw output
    bool rank4Output = false;                  // [1, V, 1, T] instead of [1, T, V]
    bool rank2Output = false;                  // [1, 2]: an unusable output
    std::vector<float> peakPerCall;            // peak logit of the n-th encoder call (else fixturePeakLogit)
    int minusInfinityIndex = -1;               // a logit of -infinity in every row
};

// What the scripted models saw.
struct ScriptedCtcCalls {
    // Taken by both models around their entries. The three mel lists grow together, so equal
    // indexes belong to the same call, and so do the encoder lists. The two stages lock
    // separately, so with overlapping windows the n-th mel entry need not belong to the n-th
    // encoder entry.
    std::mutex mutex;
    std::vector<std::int64_t> audioLengths;
    std::vector<float> firstSamples;
    std::vector<bool> paddingSilent;
    std::vector<std::int64_t> encoderMelLengths;
    std::vector<bool> encoderGotInput1;
    int encoderCalls = 0;
};

inline CtcModels scriptedCtcModels(const ScriptedCtcOptions& options, std::shared_ptr<ScriptedCtcCalls> calls) {
    using coreml::MLMultiArray;
    using coreml::MLMultiArrayDataType;
    using coreml::test::ScriptedModel;

    coreml::MLModelDescription melDescription;
    melDescription.inputDescriptionsByName["audio"] = coreml::test::arrayFeature("audio", options.audioShape, options.audioType);
    melDescription.inputDescriptionsByName["audio_length"] =
        coreml::test::arrayFeature("audio_length", {1}, MLMultiArrayDataType::int32);
    // The lambda holds a copy of the options and a share of the call record, since the model
    // outlives this function's reference parameter.
    auto mel = std::make_shared<ScriptedModel>(melDescription, [options, calls](const coreml::MLFeatureProvider& in,
                                                                               coreml::MLState*) {
        const auto audio = in.featureValue("audio")->multiArrayValue();
        const auto length = static_cast<std::int64_t>(in.featureValue("audio_length")->multiArrayValue()->value(0));
        if (audio->dataType() != options.audioType || audio->shape() != options.audioShape) {
            throw std::runtime_error("audio array of the wrong type or shape");
        }
        bool silent = true;
        // Everything from the stated length to the end of the array must be exactly zero. A full
        // window has no padding, so the loop does not run and the entry is true.
        for (std::int64_t i = length; i < audio->count(); ++i) silent = silent && audio->value(i) == 0.0;
        {
            std::lock_guard lock(calls->mutex);
            calls->audioLengths.push_back(length);
            calls->firstSamples.push_back(static_cast<float>(audio->value(0)));
            calls->paddingSilent.push_back(silent);
        }
        const std::int64_t frames = scriptedFramesPerWindow;
        // In the rank 4 layout only the first of the 7 bins carries the frame's value, and the
        // encoder reads only that one. Frames are the last dimension in both layouts.
        auto features = options.melRank4 ? MLMultiArray::make({1, 1, 7, frames}, MLMultiArrayDataType::float32)
                                         : MLMultiArray::make({1, 1, frames}, MLMultiArrayDataType::float32);
        for (std::int64_t f = 0; f < frames; ++f) {
            double sum = 0;
            // Reads all 240000 samples whatever the stated length, so audioShape must hold at
            // least that many. A frame off the 1600-sample grid blends its neighbours: half id 9
            // (0.10) and half silence averages 0.05, which reads back as id 4.
            for (int i = 0; i < samplesPerScriptedFrame; ++i) sum += audio->value(f * samplesPerScriptedFrame + i);
            const double mean = sum / samplesPerScriptedFrame;
            if (options.melRank4) {
                features->setValue(std::vector<std::int64_t>{0, 0, 0, f}, mean);
            } else {
                features->setValue(f, mean);
            }
        }
        ScriptedModel::Outputs outputs;
        if (options.melOutput) outputs["melspectrogram_features"] = features;
        if (options.melLengthOutput) {
            // Zero counts as a given length; only negative values fall back to the 150 frames.
            const auto length = options.melLengthValue >= 0 ? options.melLengthValue : frames;
            // A length beyond 32 bits only fits a float output.
            const auto type = length > std::numeric_limits<std::int32_t>::max() ? MLMultiArrayDataType::float32
                                                                                : MLMultiArrayDataType::int32;
            outputs["mel_length"] = coreml::test::makeArray({1}, {static_cast<double>(length)}, type);
        }
        return outputs;
    });

    coreml::MLModelDescription encoderDescription;
    encoderDescription.inputDescriptionsByName["melspectrogram_features"] =
        coreml::test::arrayFeature("melspectrogram_features", {});
    encoderDescription.inputDescriptionsByName["mel_length"] =
        coreml::test::arrayFeature("mel_length", {1}, MLMultiArrayDataType::int32);
    auto encoder = std::make_shared<ScriptedModel>(encoderDescription, [options, calls](const coreml::MLFeatureProvider& in,
                                                                                       coreml::MLState*) {
        const auto features = in.featureValue("melspectrogram_features")->multiArrayValue();
        float peak = fixturePeakLogit();
        {
            std::lock_guard lock(calls->mutex);
            calls->encoderMelLengths.push_back(
                static_cast<std::int64_t>(in.featureValue("mel_length")->multiArrayValue()->value(0)));
            // This input is not in the encoder's description. A provider without it is recorded as
            // false, not treated as an error.
            const auto one = in.featureValue("input_1");
            calls->encoderGotInput1.push_back(one && one->multiArrayValue()->shape() == std::vector<std::int64_t>{1, 1, 1, 1} &&
                                              one->multiArrayValue()->value(0) == 1.0);
            // The index is taken under the lock, so each call uses its own entry of peakPerCall
            // even when windows overlap.
            const auto call = static_cast<std::size_t>(calls->encoderCalls++);
            if (call < options.peakPerCall.size()) peak = options.peakPerCall[call];
        }
        const std::int64_t T = features->shape().back();
        const std::int64_t V = fixtureVocabularySize;
        auto said = [&](std::int64_t t) {
            const double value = options.melRank4 ? features->value(std::vector<std::int64_t>{0, 0, 0, t}) : features->value(t);
            // Rounding is needed because the values passed through float: 0.06f times 100 is
            // 5.9999999, which truncation would turn from id 5 into id 4. Silence gives 0 - 1 =
            // -1, hence the blank.
            const auto id = static_cast<int>(std::lround(value * 100.0)) - 1;
            return id < 0 ? fixtureBlankId : id;
        };
        auto logits = [&](bool blankOnly) {
            auto array = options.rank4Output ? MLMultiArray::make({1, V, 1, T}, MLMultiArrayDataType::float32)
                                             : MLMultiArray::make({1, T, V}, MLMultiArrayDataType::float32);
            for (std::int64_t t = 0; t < T; ++t) {
                const int id = blankOnly ? fixtureBlankId : said(t);
                for (std::int64_t v = 0; v < V; ++v) {
                    double value = v == id ? peak : 0.0;
                    // Applied after the peak, so it wins even when the said token has this index.
                    if (v == options.minusInfinityIndex) value = -std::numeric_limits<double>::infinity();
                    if (options.rank4Output) {
                        array->setValue(std::vector<std::int64_t>{0, v, 0, t}, value);
                    } else {
                        array->setValue(std::vector<std::int64_t>{0, t, v}, value);
                    }
                }
            }
            return array;
        };
        ScriptedModel::Outputs outputs;
        // Checked first, so rank2Output overrides both the logits and rank4Output.
        if (options.rank2Output) {
            outputs[options.ctcOutputName] = MLMultiArray::make({1, 2}, MLMultiArrayDataType::float32);
        } else if (!options.ctcOutputName.empty()) {
            outputs[options.ctcOutputName] = logits(false);
        }
        // Its blank-only rows contradict the raw output whenever a token is said, which shows a
        // test which of the two was decoded.
        if (options.alsoPostSoftmaxOutput) outputs["ctc_head_output"] = logits(true);
        return outputs;
    });

    CtcModels::Vocabulary vocabulary;
    // Holds ids 0 to 15 only; the blank has no piece.
    for (int id = 0; id < fixtureBlankId; ++id) vocabulary[id] = "piece" + std::to_string(id);
    return CtcModels{mel, encoder, CtcModels::defaultConfiguration(), vocabulary, CtcModelVariant::ctc110m};
}

}  // namespace velora::testing
