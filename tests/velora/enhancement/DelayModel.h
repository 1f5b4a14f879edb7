// A LocalVQE stand-in for tests: the identity with the model's 256-sample
// delay, so a stream's output equals its input exactly.
#pragma once

#include "support/coreml_models/ScriptedModel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vqetest {

struct DelayModelOptions {
    std::int64_t micElements = 256;
    bool withRef = true;
    std::vector<std::string> extraStates{};   // inputs "in_<name>" [1, 1] with outputs
    bool withDelayOutput = true;
    bool withEnhanced = true;
    std::function<void(float)> duringCall{};  // gets the call's first mic sample
    bool echoReference = false;             // delays the reference instead of the microphone
};

// The identity with the model's delay: each call returns the previous
// call's last 256 samples followed by this call's samples but its last 256,
// which it keeps in its state "delay". Through the stream, which drops the
// first 256 output samples, the output is the input exactly.
inline std::shared_ptr<coreml::test::ScriptedModel> delayModel(std::int64_t hop, DelayModelOptions options = {}) {
    using coreml::test::arrayFeature;
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["mic"] = arrayFeature("mic", {1, options.micElements});
    if (options.withRef) description.inputDescriptionsByName["ref"] = arrayFeature("ref", {1, options.micElements});
    description.inputDescriptionsByName["in_delay"] = arrayFeature("in_delay", {1, 256});
    if (options.withDelayOutput) description.outputDescriptionsByName["out_delay"] = arrayFeature("out_delay", {1, 256});
    for (const auto& name : options.extraStates) {
        description.inputDescriptionsByName["in_" + name] = arrayFeature("in_" + name, {1, 1});
        description.outputDescriptionsByName["out_" + name] = arrayFeature("out_" + name, {1, 1});
    }
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [hop, options](const coreml::MLFeatureProvider& in, coreml::MLState*) {
            const auto mic = coreml::test::elements(*in.featureValue(options.echoReference ? "ref" : "mic")->multiArrayValue());
            const auto delay = coreml::test::elements(*in.featureValue("in_delay")->multiArrayValue());
            if (options.duringCall) options.duringCall(static_cast<float>(mic[0]));
            std::vector<double> joined(delay);
            joined.insert(joined.end(), mic.begin(), mic.end());
            coreml::test::ScriptedModel::Outputs outputs;
            if (options.withEnhanced)
                outputs["enhanced"] = coreml::test::makeArray({1, hop}, std::vector<double>(joined.begin(), joined.begin() + hop));
            if (options.withDelayOutput)
                outputs["out_delay"] = coreml::test::makeArray({1, 256}, std::vector<double>(joined.end() - 256, joined.end()));
            for (const auto& name : options.extraStates) outputs["out_" + name] = coreml::test::makeArray({1, 1}, {0});
            return outputs;
        });
}

}  // namespace vqetest
