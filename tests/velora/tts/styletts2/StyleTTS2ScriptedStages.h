// Scripted StyleTTS2 stage models for the synthesizer and manager tests:
// every stage records what it was given and answers with outputs sized from
// its inputs; each field of SynthScript switches on one fault or variant.
#pragma once

#include "support/coreml_models/ScriptedModel.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace ct = coreml::test;
using coreml::MLFeatureDescription;
using coreml::MLFeatureProvider;
using coreml::MLModelDescription;
using coreml::MLMultiArrayDataType;
using Doubles = std::vector<double>;

// These widths differ from one another, so a tensor handed to the wrong stage shows in its shape.
// The synthesizer tests write the same numbers out as literals, for example {1, 57, 8} for the
// embedding and {1, 6, 20} for "en", so a change here has to be made there too.
constexpr std::int64_t synthTextChannels = 4;
constexpr std::int64_t synthBertChannels = 8;
constexpr std::int64_t synthDenChannels = 16;
constexpr std::int64_t synthProsodyChannels = 6;

// What the scripted stages give; each field is one fault or variant.
struct SynthScript {
    // The text encoder files its array under "other" although its description lists "t_en".
    bool textEncoderAnswersUnlisted = false;
    bool bertGivesThreeOutputs = false;
    // Unset, the shape is {1, 16, t} with t taken from the tokens. A set shape is used as it
    // stands, whatever the token axis is.
    std::optional<std::vector<std::int64_t>> aDenShape;
    // Makes the style prediction a copy of the first noise block, which lets the seed reach the
    // audio.
    bool samplerEchoesNoise = false;
    std::int64_t refValues = 256;
    // Unset, the shape is {1, n, 4}. The logits are zeros in either case, and the tests see four
    // zeros per token turn into two frames.
    std::optional<std::vector<std::int64_t>> logitsShape;
    bool durationLogitsHollow = false;
    bool f0nGivesTwoOutputs = false;
    bool decoderPreThrows = false;
    // The size of "x_pre" is this times two per frame: 20 frames give 512 * 40 = 20480 values, and
    // 511 channels give 20440.
    std::int64_t xPreChannels = 512;
    // The synthesizer cuts 50 samples from the tail, so the default leaves 24000.
    std::int64_t waveformSamples = 24050;
    // Called inside every upsampler prediction.
    std::function<void()> onUpsample;
};

// The value count is the product of the dimensions, so array and shape agree by construction; {1,
// 16, 57} takes 912 copies of the value.
std::shared_ptr<coreml::MLMultiArray> synthFilled(std::vector<std::int64_t> shape, double value) {
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    return ct::makeArray(std::move(shape), Doubles(static_cast<std::size_t>(count), value));
}

// The name must be an array feature the stage was given, as the lookup result is dereferenced
// directly.
Doubles synthInput(const MLFeatureProvider& in, const std::string& name) {
    return ct::elements(*in.featureValue(name)->multiArrayValue());
}

std::vector<std::int64_t> synthShape(const MLFeatureProvider& in, const std::string& name) {
    return in.featureValue(name)->multiArrayValue()->shape();
}

// Fixes the rank but leaves each axis open from 1 upwards, so one description serves all token and
// frame counts.
MLFeatureDescription synthIn(const std::string& name, std::size_t rank,
                             MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return ct::rangeFeature(name, std::vector<coreml::MLDimensionRange>(rank, coreml::MLDimensionRange{1, std::nullopt}),
                            type);
}

std::shared_ptr<ct::ScriptedModel> synthStage(const std::vector<MLFeatureDescription>& inputs,
                                              const std::vector<std::string>& outputs, ct::ScriptedModel::Predict predict) {
    MLModelDescription description;
    for (const auto& input : inputs) description.inputDescriptionsByName[input.name] = input;
    // The shape {1} is a placeholder that gives the output a description; the arrays the script
    // returns have their own shapes, such as {1, 4, n} for "t_en".
    for (const auto& output : outputs) description.outputDescriptionsByName[output] = ct::arrayFeature(output, {1});
    return std::make_shared<ct::RecordingModel>(description, std::move(predict));
}

// A provider that names an output it holds no value for.
class SynthHollowProvider : public MLFeatureProvider {
public:
    explicit SynthHollowProvider(std::shared_ptr<MLFeatureProvider> inner, std::string hollow)
        : inner_(std::move(inner)), hollow_(std::move(hollow)) {}
    // The hollow name stays in the set, so a count of the outputs still comes out right and the
    // gap appears when the value is read.
    std::set<std::string> featureNames() const override { return inner_->featureNames(); }
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (name == hollow_) return std::nullopt;
        return inner_->featureValue(name);
    }

private:
    std::shared_ptr<MLFeatureProvider> inner_;
    std::string hollow_;
};

class SynthHollowModel : public ct::RecordingModel {
public:
    SynthHollowModel(MLModelDescription description, Predict predict, std::string hollow)
        : ct::RecordingModel(std::move(description), std::move(predict)), hollow_(std::move(hollow)) {}
    using ct::RecordingModel::prediction;
    // The base class runs the script and records the call first, and the result is wrapped
    // afterwards. The using-declaration above keeps the base's other overloads visible, which this
    // override would hide.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs,
                                                  const coreml::MLPredictionOptions& options = {}) const override {
        return std::make_shared<SynthHollowProvider>(ct::RecordingModel::prediction(inputs, options), hollow_);
    }

private:
    std::string hollow_;
};

// The scripted stage models by bundle file name (the buckets share the bert
// and sampler scripts).
std::map<std::string, std::shared_ptr<ct::ScriptedModel>> synthStages(const SynthScript& s) {
    using Outputs = ct::ScriptedModel::Outputs;
    // The stage lambdas that need the script capture it by value: the models live on in the map
    // after a temporary script, as in makeStore({}), is gone.
    std::map<std::string, std::shared_ptr<ct::ScriptedModel>> stages;
    stages["text_encoder_fp16.mlmodelc"] = synthStage(
        {synthIn("tokens", 2, MLMultiArrayDataType::int32), synthIn("input_lengths", 1, MLMultiArrayDataType::int32),
         synthIn("text_mask", 2)},
        {"t_en"}, [s](const MLFeatureProvider& in, coreml::MLState*) {
            const std::int64_t n = synthShape(in, "tokens")[1];
            Doubles values;
            for (std::int64_t c = 0; c < synthTextChannels; ++c) {
                // The value tells channel and token apart after any reordering: channel 2 of token
                // 9 is 209. Channels are the outer loop because the array is laid out as {1,
                // channels, n}.
                for (std::int64_t i = 0; i < n; ++i) values.push_back(100.0 * static_cast<double>(c) + static_cast<double>(i));
            }
            return Outputs{{s.textEncoderAnswersUnlisted ? "other" : "t_en", ct::makeArray({1, synthTextChannels, n}, values)}};
        });
    // The token axis is read from the input, so the same script answers for 57, 64, 128 and 256
    // tokens.
    const auto bert = [s](const MLFeatureProvider& in, coreml::MLState*) {
        const std::int64_t t = synthShape(in, "tokens")[1];
        Doubles bertDur;
        // Each value is its flat index times 0.01. With 57 tokens and 8 channels the last index is
        // 455, which gives 4.55.
        for (std::int64_t i = 0; i < t * synthBertChannels; ++i) bertDur.push_back(0.01 * static_cast<double>(i));
        Outputs outputs{{"B_dur", ct::makeArray({1, t, synthBertChannels}, bertDur)},
                        {"a_den", synthFilled(s.aDenShape.value_or(std::vector<std::int64_t>{1, synthDenChannels, t}), 0.5)}};
        // The extra output is absent from the description, so it shows up in the prediction result
        // alone.
        if (s.bertGivesThreeOutputs) outputs["extra"] = synthFilled({1}, 0);
        return outputs;
    };
    const std::vector<MLFeatureDescription> bertInputs = {synthIn("tokens", 2, MLMultiArrayDataType::int32),
                                                          synthIn("attention_mask", 2, MLMultiArrayDataType::int32)};
    for (const char* file : {"bert_fp16.mlmodelc", "bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc"}) {
        stages[file] = synthStage(bertInputs, {"B_dur", "a_den"}, bert);
    }
    stages["ref_encoder_fp16.mlmodelc"] = synthStage({synthIn("mel", 4)}, {"ref_s"},
                                                     [s](const MLFeatureProvider&, coreml::MLState*) {
                                                         return Outputs{{"ref_s", synthFilled({1, s.refValues}, 0)}};
                                                     });
    const auto sampler = [s](const MLFeatureProvider& in, coreml::MLState*) {
        // The output is fixed at {1, 256}, so the echo needs "noise_init" to hold exactly 256
        // values.
        if (s.samplerEchoesNoise) return Outputs{{"s_pred", ct::makeArray({1, 256}, synthInput(in, "noise_init"))}};
        return Outputs{{"s_pred", synthFilled({1, 256}, 1)}};
    };
    const std::vector<MLFeatureDescription> samplerInputs = {synthIn("noise_init", 3), synthIn("noises_aux", 4),
                                                             synthIn("embedding", 3), synthIn("features", 2)};
    for (const char* file : {"fused_diffusion_sampler_fp16.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc",
                             "fused_diffusion_sampler_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}) {
        stages[file] = synthStage(samplerInputs, {"s_pred"}, sampler);
    }
    const auto durations = [s](const MLFeatureProvider& in, coreml::MLState*) {
        // The token count is the last axis of "d_en", which arrives as {1, channels, n}, while "d"
        // goes back with tokens before channels.
        const std::int64_t n = synthShape(in, "d_en")[2];
        return Outputs{{"d", synthFilled({1, n, synthProsodyChannels}, 0.25)},
                       {"logits", synthFilled(s.logitsShape.value_or(std::vector<std::int64_t>{1, n, 4}), 0)}};
    };
    const std::vector<MLFeatureDescription> durationInputs = {synthIn("d_en", 3), synthIn("s", 2), synthIn("text_mask", 2)};
    // The hollow variant needs its own model class, which synthStage cannot build, so its input
    // description is put together here.
    MLModelDescription durationDescription;
    for (const auto& input : durationInputs) durationDescription.inputDescriptionsByName[input.name] = input;
    stages["duration_predictor_fp16.mlmodelc"] =
        s.durationLogitsHollow ? std::make_shared<SynthHollowModel>(durationDescription, durations, "logits")
                               : synthStage(durationInputs, {"d", "logits"}, durations);
    stages["fused_f0n_har_source.mlmodelc"] = synthStage(
        {synthIn("en", 3), synthIn("s", 2)}, {"F0_pred", "N_pred", "har_source"},
        [s](const MLFeatureProvider& in, coreml::MLState*) {
            const std::int64_t f = synthShape(in, "en")[2];
            // Pitch and energy have two values per frame and the harmonic source ten: 20 frames
            // give 40, 40 and 200. The fill values 1, 2 and 3 show which array reached which
            // decoder input.
            Outputs outputs{{"F0_pred", synthFilled({1, 2 * f}, 1)}, {"har_source", synthFilled({1, 1, 10 * f}, 3)}};
            if (!s.f0nGivesTwoOutputs) outputs["N_pred"] = synthFilled({1, 2 * f}, 2);
            return outputs;
        });
    stages["decoder_pre_fp16.mlmodelc"] = synthStage(
        {synthIn("asr", 3), synthIn("f0_pred", 2), synthIn("n_pred", 2), synthIn("ref", 2)}, {"x_pre"},
        [s](const MLFeatureProvider& in, coreml::MLState*) {
            // A plain runtime_error, not a StyleTTS2Error, so the synthesizer has to wrap it and
            // add the stage name.
            if (s.decoderPreThrows) throw std::runtime_error("decoder front exploded");
            const std::int64_t f = synthShape(in, "asr")[2];
            return Outputs{{"x_pre", synthFilled({1, s.xPreChannels, 2 * f}, 0)}};
        });
    stages["decoder_upsample_fp16.mlmodelc"] = synthStage(
        {synthIn("x_pre", 3), synthIn("ref", 2), synthIn("har_source", 3)}, {"waveform"},
        [s](const MLFeatureProvider& in, coreml::MLState*) {
            // Runs before the inputs are read; an empty function is skipped, since calling one
            // would throw.
            if (s.onUpsample) s.onUpsample();
            const Doubles ref = synthInput(in, "ref");
            Doubles samples;
            // Cycles through the first 128 values of "ref" and adds a small ramp, so the audio
            // depends on the style vector and no two positions look alike by mere repetition:
            // sample 128 is ref[0] + 0.0128.
            for (std::int64_t k = 0; k < s.waveformSamples; ++k) samples.push_back(ref[static_cast<std::size_t>(k % 128)] + 1e-4 * static_cast<double>(k));
            return Outputs{{"waveform", ct::makeArray({1, s.waveformSamples}, samples)}};
        });
    return stages;
}

}  // namespace
}  // namespace velora
