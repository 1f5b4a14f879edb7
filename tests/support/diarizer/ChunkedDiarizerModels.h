// In-process stand-ins for the chunked diarizer's two models, driven by the
// audio itself so a test can say who speaks when by writing samples.
//
// A sample carries a powerset class and a voice: value = class / 10 +
// voice / 100 (class 0..6, voice 1..4; 0 is silence). The segmentation model
// gives every frame f of its 589-frame grid the class of sample f × 270 (a
// score of 1 for that class, 0 for the others); the embedding model answers
// the unit vector of the voice heard most in the masked frames (256 values, a
// 1 at index voice − 1), zeros when no masked frame holds a voice. Both can be
// told to fail in the ways a broken model does.
#pragma once

#include "support/coreml_models/ScriptedModel.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace chunkedtest {

inline constexpr std::int64_t windowSamples = 160000;
inline constexpr std::int64_t segmentationFrames = 589;
inline constexpr std::int64_t frameHop = 270;

// The sample value for a class and a voice.
inline float sampleFor(int powersetClass, int voice) {
    return static_cast<float>(powersetClass) / 10.0f + static_cast<float>(voice) / 100.0f;
}
inline int classOf(float sample) { return static_cast<int>(std::floor(sample * 10.0f + 0.05f)); }
inline int voiceOf(float sample) {
    return static_cast<int>(std::lround((sample - static_cast<float>(classOf(sample)) / 10.0f) * 100.0f));
}

// Fills [fromSecond, toSecond) of 16 kHz audio with one class and voice.
inline void speak(std::vector<float>& audio, double fromSecond, double toSecond, int powersetClass, int voice) {
    const auto first = static_cast<std::size_t>(fromSecond * 16000);
    const auto end = std::min(audio.size(), static_cast<std::size_t>(toSecond * 16000));
    for (std::size_t i = first; i < end; ++i) audio[i] = sampleFor(powersetClass, voice);
}

struct SegmentationSwitches {
    bool fail = false;              // the prediction throws
    bool omitSegments = false;      // no "segments" output
    std::vector<std::int64_t> outputShape{1, segmentationFrames, 7};
    coreml::MLMultiArrayDataType outputType = coreml::MLMultiArrayDataType::float32;
};

inline std::shared_ptr<coreml::test::ScriptedModel> segmentationModel(SegmentationSwitches switches = {}) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["audio"] = coreml::test::arrayFeature("audio", {1, 1, windowSamples});
    description.outputDescriptionsByName["segments"] =
        coreml::test::arrayFeature("segments", {1, segmentationFrames, 7});
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [switches](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            if (switches.fail) throw std::runtime_error("segmentation model failed");
            if (switches.omitSegments) return coreml::test::ScriptedModel::Outputs{};
            const auto audio = inputs.featureValue("audio")->multiArrayValue();
            auto segments = coreml::MLMultiArray::make(switches.outputShape, switches.outputType);
            const auto& shape = switches.outputShape;
            if (shape.size() == 3) {
                for (std::int64_t f = 0; f < shape[1]; ++f) {
                    const int powersetClass = classOf(static_cast<float>(audio->value(f * frameHop)));
                    if (powersetClass >= 0 && powersetClass < shape[2]) segments->setValue({0, f, powersetClass}, 1.0);
                }
            }
            return coreml::test::ScriptedModel::Outputs{{"segments", segments}};
        });
}

struct EmbeddingSwitches {
    bool fail = false;             // the prediction throws
    bool omitEmbedding = false;    // no "embedding" output
    std::int64_t outputValues = 256;
    bool nanOutput = false;        // the first value is NaN
};

// What the embedding model was given, call by call.
struct EmbeddingRecord {
    std::mutex mutex;
    std::vector<std::vector<float>> masks;         // row 0 of "mask"
    std::vector<std::vector<float>> otherRows;     // rows 1 and 2 of "mask", concatenated
    std::vector<std::vector<float>> waveforms;     // row 0 of "waveform"

    std::size_t calls() {
        std::lock_guard lock(mutex);
        return masks.size();
    }
};

inline std::vector<float> row(const coreml::MLMultiArray& array, std::int64_t index) {
    std::vector<float> values(static_cast<std::size_t>(array.shape()[1]));
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(array.value({index, static_cast<std::int64_t>(i)}));
    }
    return values;
}

inline std::shared_ptr<coreml::test::ScriptedModel> embeddingModel(std::shared_ptr<EmbeddingRecord> record = nullptr,
                                                                   EmbeddingSwitches switches = {},
                                                                   std::int64_t maskFrames = segmentationFrames) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["waveform"] = coreml::test::arrayFeature("waveform", {3, windowSamples});
    description.inputDescriptionsByName["mask"] = coreml::test::arrayFeature("mask", {3, maskFrames});
    description.outputDescriptionsByName["embedding"] = coreml::test::arrayFeature("embedding", {1, 256});
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [record, switches](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const auto waveform = inputs.featureValue("waveform")->multiArrayValue();
            const auto mask = inputs.featureValue("mask")->multiArrayValue();
            const auto maskRow = row(*mask, 0);
            if (record) {
                std::lock_guard lock(record->mutex);
                record->masks.push_back(maskRow);
                auto others = row(*mask, 1);
                const auto third = row(*mask, 2);
                others.insert(others.end(), third.begin(), third.end());
                record->otherRows.push_back(std::move(others));
                record->waveforms.push_back(row(*waveform, 0));
            }
            if (switches.fail) throw std::runtime_error("embedding model failed");
            if (switches.omitEmbedding) return coreml::test::ScriptedModel::Outputs{};

            std::map<int, int> votes;
            for (std::size_t f = 0; f < maskRow.size(); ++f) {
                if (maskRow[f] <= 0) continue;
                const auto position = static_cast<std::int64_t>(f) * windowSamples /
                                      static_cast<std::int64_t>(maskRow.size());
                const int voice = voiceOf(static_cast<float>(waveform->value(position)));
                if (voice > 0) ++votes[voice];
            }
            auto embedding = coreml::MLMultiArray::make({1, switches.outputValues}, coreml::MLMultiArrayDataType::float32);
            int best = 0;
            for (const auto& [voice, count] : votes) {
                if (best == 0 || count > votes[best]) best = voice;
            }
            if (best > 0 && best <= switches.outputValues) embedding->setValue(best - 1, 1.0);
            if (switches.nanOutput && switches.outputValues > 0) embedding->setValue(0, std::nan(""));
            return coreml::test::ScriptedModel::Outputs{{"embedding", embedding}};
        });
}

}  // namespace chunkedtest
