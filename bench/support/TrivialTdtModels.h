// Trivial stand-ins for the TDT networks, for programs that measure the cost
// of the code around the models: each model counts its calls and the time
// spent inside it, so that time can be taken out of the figure.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/coreml/MLModel.h"

namespace bench {

// Outputs handed back by reference, so the trivial models allocate nothing.
class FixedOutputs : public coreml::MLFeatureProvider {
public:
    std::set<std::string> featureNames() const override {
        std::set<std::string> names;
        for (const auto& [name, value] : values) names.insert(name);
        return names;
    }
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        for (const auto& [key, value] : values) {
            if (key == name) return value;
        }
        return std::nullopt;
    }
    std::vector<std::pair<std::string, coreml::MLFeatureValue>> values;
};

// A model answering from `answer`, counting its calls and the time spent inside it.
class TimedModel : public coreml::MLModel {
public:
    using Clock = std::chrono::steady_clock;

    explicit TimedModel(coreml::MLModelDescription description = {}) : description_(std::move(description)) {}
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions& options) const override {
        const auto start = Clock::now();
        auto outputs = answer(inputs, options);
        ++calls;
        timeInside += Clock::now() - start;
        return outputs;
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&, coreml::MLState&,
                                                          const coreml::MLPredictionOptions&) const override {
        return nullptr;
    }
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

    mutable Clock::duration timeInside{};
    mutable int64_t calls = 0;

protected:
    virtual std::shared_ptr<coreml::MLFeatureProvider> answer(const coreml::MLFeatureProvider& inputs,
                                                              const coreml::MLPredictionOptions& options) const = 0;

private:
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

// Reads the frame from the first element of `encoder_step` and emits a token
// (100 + frame % 500) on every 4th frame, else a blank; every duration is 1.
// Answers into the output buffers the caller binds.
class TrivialJoint : public TimedModel {
public:
    static constexpr int32_t blankId = 8192;

    TrivialJoint() : outputs_(std::make_shared<FixedOutputs>()) {}

protected:
    std::shared_ptr<coreml::MLFeatureProvider> answer(const coreml::MLFeatureProvider& inputs,
                                                      const coreml::MLPredictionOptions& options) const override {
        const auto frame = static_cast<int64_t>(*inputs.featureValue("encoder_step")->multiArrayValue()->data<float>());
        auto tokenId = options.outputBackings.at("token_id");
        auto tokenProb = options.outputBackings.at("token_prob");
        auto duration = options.outputBackings.at("duration");
        *tokenId->data<int32_t>() = frame % 4 == 0 ? 100 + static_cast<int32_t>(frame % 500) : blankId;
        *tokenProb->data<float>() = 0.9f;
        *duration->data<int32_t>() = 1;
        // A new decode call binds new buffers; answer with the bound ones.
        if (outputs_->values.empty() || outputs_->values[0].second.multiArrayValue() != tokenId) {
            outputs_->values = {{"token_id", coreml::MLFeatureValue(tokenId)},
                                {"token_prob", coreml::MLFeatureValue(tokenProb)},
                                {"duration", coreml::MLFeatureValue(duration)}};
        }
        return outputs_;
    }

private:
    std::shared_ptr<FixedOutputs> outputs_;
};

}  // namespace bench
