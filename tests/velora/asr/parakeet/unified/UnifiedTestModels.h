// Scripted Parakeet Unified models for the tests of this folder:
//  - a prediction network whose "decoder" output is the token it was fed and
//    whose states count the tokens fed (h + 1, c − 1 a call);
//  - a joint network that picks a token from the frame (element 0 of its
//    encoder step) and the token last fed (the decoder output), with or
//    without "token_prob", or without "token_id";
//  - an encoder output whose frame t holds t + 1000 × feature.
#pragma once

#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/unified/UnifiedConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace velora::unifiedtest {

// A small geometry: the presets' blank and symbol cap, a 2 × 3 decoder state.
inline UnifiedConfig smallConfig(std::int64_t maxSymbolsPerFrame = 10) {
    UnifiedConfig config = UnifiedConfig::defaultConfig();
    config.decoderHidden = 3;
    config.maxSymbolsPerFrame = maxSymbolsPerFrame;
    return config;
}

inline std::shared_ptr<coreml::test::ScriptedModel> scriptedDecoder(const UnifiedConfig& config,
                                                                    std::set<std::string> omittedOutputs = {}) {
    using namespace coreml;
    MLModelDescription description;
    const std::vector<std::int64_t> state{config.decoderLayers, 1, config.decoderHidden};
    description.inputDescriptionsByName["targets"] = test::arrayFeature("targets", {1, 1}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["target_length"] =
        test::arrayFeature("target_length", {1}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["h_in"] = test::arrayFeature("h_in", state);
    description.inputDescriptionsByName["c_in"] = test::arrayFeature("c_in", state);
    test::ScriptedModel::Options options;
    options.strict = true;
    options.record = true;
    return std::make_shared<test::ScriptedModel>(
        description,
        [omittedOutputs](const MLFeatureProvider& inputs, MLState*) {
            const auto token = inputs.featureValue("targets")->multiArrayValue()->value(0);
            const auto& h = *inputs.featureValue("h_in")->multiArrayValue();
            const auto& c = *inputs.featureValue("c_in")->multiArrayValue();
            auto hOut = MLMultiArray::make(h.shape(), MLMultiArrayDataType::float32);
            auto cOut = MLMultiArray::make(c.shape(), MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < h.count(); ++i) {
                hOut->setValue(i, h.value(i) + 1);
                cOut->setValue(i, c.value(i) - 1);
            }
            test::ScriptedModel::Outputs outputs{{"decoder", test::makeArray({1, 1, 1}, {token})},
                                                 {"h_out", hOut},
                                                 {"c_out", cOut}};
            for (const auto& name : omittedOutputs) outputs.erase(name);
            return outputs;
        },
        options);
}

// (frame, token last fed) → token; the probability of a token is 0.9 for 42, else 0.25.
using JointScript = std::function<std::int64_t(std::int64_t frame, std::int64_t lastToken)>;
enum class JointOutputs { tokenAndProb, tokenOnly, neither };

inline std::shared_ptr<coreml::test::ScriptedModel> scriptedJoint(JointScript script,
                                                                  JointOutputs outputs = JointOutputs::tokenAndProb) {
    using namespace coreml;
    MLModelDescription description;
    description.inputDescriptionsByName["encoder_step"] = test::rangeFeature("encoder_step", {{1, 1}, {1, 64}, {1, 1}});
    description.inputDescriptionsByName["decoder_step"] = test::arrayFeature("decoder_step", {1, 1, 1});
    test::ScriptedModel::Options options;
    options.strict = true;
    options.record = true;
    return std::make_shared<test::ScriptedModel>(
        description,
        [script, outputs](const MLFeatureProvider& inputs, MLState*) {
            const auto frame = static_cast<std::int64_t>(inputs.featureValue("encoder_step")->multiArrayValue()->value(0));
            const auto last = static_cast<std::int64_t>(inputs.featureValue("decoder_step")->multiArrayValue()->value(0));
            const std::int64_t token = script(frame, last);
            test::ScriptedModel::Outputs result;
            if (outputs == JointOutputs::neither) return result;
            result["token_id"] = test::makeArray({1}, {double(token)}, MLMultiArrayDataType::int32);
            if (outputs == JointOutputs::tokenAndProb) result["token_prob"] = test::makeArray({1}, {token == 42 ? 0.9 : 0.25});
            return result;
        },
        options);
}

// "encoder" [1, hidden, frames] float32 with frame t of feature i holding t + 1000 × i.
inline std::shared_ptr<coreml::MLMultiArray> frameIndexedEncoding(std::int64_t hidden, std::int64_t frames) {
    auto encoded = coreml::MLMultiArray::make({1, hidden, frames}, coreml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < hidden; ++i) {
        for (std::int64_t t = 0; t < frames; ++t) encoded->setValue(std::vector<std::int64_t>{0, i, t}, double(t + 1000 * i));
    }
    return encoded;
}

}  // namespace velora::unifiedtest
