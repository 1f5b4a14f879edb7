// Filterbank and embedding stand-ins for tests, on the tone-voice convention.
// ScriptedFBank: "audio" [1, 1, W] → "fbank_features" [1, 1, 80, T] with
// T = (W − 400) / 160 + 1; bin s < 8 of frame k is the amplitude of speaker s's
// tone in samples [160k, 160k + 400) divided by 0.1, the other bins 0.
// ScriptedEmbedding: "fbank_features" + "weights" [1, 589] → "embedding"
// [1, 256]: the speaker with the largest weighted mean bin wins (lowest on
// ties) and its fixed voice vector (1.0 on dimension 2s) is returned.
#pragma once

#include "ToneVoices.h"
#include "support/coreml_models/ScriptedModel.h"

#include <memory>
#include <mutex>
#include <vector>

namespace offlinetest {

struct ScriptedFBankOptions {
    // Only the shape the model declares. The prediction goes by the number of samples it actually
    // receives, so other widths still work.
    std::vector<std::int64_t> inputShape{1, 1, 160000};
    bool omitOutput = false;
};

// The model's closure keeps its own reference to the counter, so the count stays valid when this
// struct is copied or destroyed before the model. The counter is atomic so that predictions may
// run on several threads.
struct ScriptedFBank {
    std::shared_ptr<coreml::test::ScriptedModel> model;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    explicit ScriptedFBank(ScriptedFBankOptions options = {}) {
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["audio"] = coreml::test::arrayFeature("audio", options.inputShape);
        // 998 is the frame count for the default 160000 samples: (160000 − 400) / 160 is 997 in
        // whole numbers, plus 1.
        description.outputDescriptionsByName["fbank_features"] = coreml::test::arrayFeature("fbank_features", {1, 1, 80, 998});
        // The local copy is what the lambda captures; naming the member there would capture this
        // instead and tie the model to the struct's lifetime.
        auto counter = calls;
        model = std::make_shared<coreml::test::ScriptedModel>(
            description, [options, counter](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                // Counted before the output is dropped, so a call with omitOutput set is counted
                // too.
                ++*counter;
                coreml::test::ScriptedModel::Outputs outputs;
                if (options.omitOutput) return outputs;
                const auto audio = inputs.featureValue("audio")->multiArrayValue();
                // The samples are copied into one contiguous float buffer because toneAmplitude
                // reads through a raw pointer.
                std::vector<float> samples(static_cast<std::size_t>(audio->count()));
                for (std::int64_t i = 0; i < audio->count(); ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(audio->value(i));
                const auto width = static_cast<std::int64_t>(samples.size());
                // Input shorter than one 400-sample frame still gives a single frame, cut to the
                // samples there are.
                const std::int64_t frames = width >= 400 ? (width - 400) / 160 + 1 : 1;
                auto features = coreml::MLMultiArray::make({1, 1, 80, frames}, coreml::MLMultiArrayDataType::float32);
                for (std::int64_t k = 0; k < frames; ++k) {
                    // The limits only take effect for input under 400 samples. From 400 on, the
                    // last frame ends inside the audio: 560 samples give 2 frames, the second
                    // covering 160 to 560.
                    const std::int64_t begin = std::min(160 * k, width), end = std::min(begin + 400, width);
                    // Bins are rows and frames are columns, so bin s of frame k sits at s × frames
                    // + k. A tone at the nominal amplitude gives 1.0.
                    for (int s = 0; s < 8; ++s)
                        features->setValue(s * frames + k, toneAmplitude(samples.data() + begin, end - begin, s) / kToneAmplitude);
                }
                outputs["fbank_features"] = features;
                return outputs;
            });
    }
};

struct ScriptedEmbeddingOptions {
    std::vector<std::int64_t> weightsShape{1, 589};
    // Must be at least 15, since the voice of speaker 7 sets element 14.
    std::int64_t dimension = 256;
    bool omitOutput = false;
};

struct ScriptedEmbedding {
    std::shared_ptr<coreml::test::ScriptedModel> model;
    // Holds the weight masks in call order. It lives behind a shared pointer so that the model's
    // closure and copies of the struct see the same list and the same lock.
    struct Record {
        std::mutex lock;
        std::vector<std::vector<float>> weights;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();

    // Voices of different speakers share no dimension, so their cosine is 0, while the same
    // speaker gives 1. Element 2 × speaker must lie within the dimension, which isn't checked.
    static std::vector<float> voice(int speaker, std::int64_t dimension = 256) {
        std::vector<float> v(static_cast<std::size_t>(dimension), 0.0f);
        v[static_cast<std::size_t>(2 * speaker)] = 1.0f;
        return v;
    }

    explicit ScriptedEmbedding(ScriptedEmbeddingOptions options = {}) {
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["fbank_features"] = coreml::test::arrayFeature("fbank_features", {1, 1, 80, 998});
        description.inputDescriptionsByName["fbank_features"].shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
        // The last dimension is open-ended from 1 up, so feature arrays of any frame count fit the
        // declaration; the other three are fixed.
        description.inputDescriptionsByName["fbank_features"].shapeConstraint.sizeRangeForDimension = {{1, 1}, {1, 1}, {80, 80}, {1, std::nullopt}};
        description.inputDescriptionsByName["weights"] = coreml::test::arrayFeature("weights", options.weightsShape);
        description.outputDescriptionsByName["embedding"] = coreml::test::arrayFeature("embedding", {1, options.dimension});
        auto shared = record;
        model = std::make_shared<coreml::test::ScriptedModel>(
            description, [options, shared](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                coreml::test::ScriptedModel::Outputs outputs;
                const auto features = inputs.featureValue("fbank_features")->multiArrayValue();
                const auto weights = inputs.featureValue("weights")->multiArrayValue();
                std::vector<float> w(static_cast<std::size_t>(weights->count()));
                for (std::int64_t i = 0; i < weights->count(); ++i) w[static_cast<std::size_t>(i)] = static_cast<float>(weights->value(i));
                {
                    // The mask is recorded before omitOutput is looked at, so failing calls can be
                    // inspected too. The lock covers only the append, not the scoring below.
                    std::lock_guard<std::mutex> hold(shared->lock);
                    shared->weights.push_back(w);
                }
                if (options.omitOutput) return outputs;
                const std::int64_t frames = features->shape()[3];
                const auto n = static_cast<std::int64_t>(w.size());
                double total = 0;
                for (float value : w) total += value;
                int best = 0;
                double bestValue = -1e300;
                for (int s = 0; s < 8; ++s) {
                    double e = 0;
                    for (std::int64_t i = 0; i < n; ++i) {
                        // The mask and the features have different frame counts, so the centre of
                        // mask step i is scaled to a feature frame. With 589 steps and 998 frames,
                        // step 0 reads frame 0, step 1 frame 2 and step 588 frame 997. The minimum
                        // keeps the index in range.
                        const std::int64_t k = std::min(frames - 1, static_cast<std::int64_t>((static_cast<double>(i) + 0.5) * static_cast<double>(frames) / static_cast<double>(n)));
                        e += w[static_cast<std::size_t>(i)] * features->value(s * frames + k);
                    }
                    // An all-zero mask would divide by zero; every speaker then gets 0 and speaker
                    // 0 wins.
                    e = total > 0 ? e / total : 0;
                    // The small margin keeps rounding noise from letting a later speaker overtake
                    // an equal earlier one.
                    if (e > bestValue + 1e-9) {
                        bestValue = e;
                        best = s;
                    }
                }
                const auto v = voice(best, options.dimension);
                outputs["embedding"] = coreml::test::makeArray({1, options.dimension}, std::vector<double>(v.begin(), v.end()));
                return outputs;
            });
    }

    // Returns a copy made under the lock, so the caller can read it while other predictions are
    // still adding masks.
    std::vector<std::vector<float>> weightsSeen() const {
        std::lock_guard<std::mutex> hold(record->lock);
        return record->weights;
    }
};

}  // namespace offlinetest
