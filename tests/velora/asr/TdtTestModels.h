// In-process models for the TDT decoder's tests: an encoder output builder
// for both layouts, a prediction network that records the tokens it is fed and
// advances its state through the bound output backings, a joint network
// scripted call by call with fault switches, and the text of a failure.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/TdtModelDescriptions.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/ANEMemoryUtils.h"

namespace velora::tdt_test {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// The text of the processing failure `action` throws; a failure of another
// kind fails the test, and "no error" stands for none.
inline std::string failureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.what();
    }
    return "no error";
}

enum class EncoderLayout { hiddenByTime, timeByHidden };

// Frame f carries f * 1000 + h at hidden index h, so a model can tell which
// frame it was handed and whether the frame arrived whole.
inline float encoderValue(int64_t frame, int64_t hidden) { return static_cast<float>(frame * 1000 + hidden); }

// [1, hidden, frames] or [1, frames, hidden]; `padded` lays it out with the
// aligned, row-padded strides the recogniser's buffers use.
inline std::shared_ptr<MLMultiArray> makeEncoderOutput(int64_t frames, int64_t hidden, EncoderLayout layout,
                                                       bool padded = false) {
    std::vector<int64_t> shape = layout == EncoderLayout::hiddenByTime ? std::vector<int64_t>{1, hidden, frames}
                                                                       : std::vector<int64_t>{1, frames, hidden};
    auto array = padded ? ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true)
                        : MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    for (int64_t f = 0; f < frames; ++f) {
        for (int64_t h = 0; h < hidden; ++h) {
            std::vector<int64_t> index = layout == EncoderLayout::hiddenByTime ? std::vector<int64_t>{0, h, f}
                                                                               : std::vector<int64_t>{0, f, h};
            array->setValue(index, encoderValue(f, h));
        }
    }
    return array;
}

// Hands every prediction to another model with the output backings removed,
// as a model that ignores them would.
class BackingIgnoringModel : public coreml::MLModel {
public:
    explicit BackingIgnoringModel(std::shared_ptr<coreml::MLModel> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions&) const override {
        return inner_->prediction(inputs);
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          coreml::MLState& state,
                                                          const coreml::MLPredictionOptions&) const override {
        return inner_->prediction(inputs, state);
    }
    std::shared_ptr<coreml::MLState> makeState() const override { return inner_->makeState(); }
    const coreml::MLModelDescription& modelDescription() const override { return inner_->modelDescription(); }
    const coreml::MLModelConfiguration& configuration() const override { return inner_->configuration(); }

private:
    std::shared_ptr<coreml::MLModel> inner_;
};

// The prediction network: new state = old state + 1 everywhere, so the state
// counts the tokens fed since it was zeroed; its projection carries the token
// fed in element 0 and that count in element 1.
class PredictionNetwork {
public:
    explicit PredictionNetwork(int64_t layers = 2, std::vector<int64_t> projectionShape = {1, 640, 1})
        : layers_(layers), projectionShape_(std::move(projectionShape)) {
        model = std::make_shared<coreml::test::ScriptedModel>(
            predictionNetworkDescription(layers),
            [this](const coreml::MLFeatureProvider& inputs, coreml::MLState*) { return predict(inputs); });
    }
    PredictionNetwork(const PredictionNetwork&) = delete;
    PredictionNetwork& operator=(const PredictionNetwork&) = delete;

    std::shared_ptr<coreml::test::ScriptedModel> model;
    std::vector<int64_t> fedTokens;
    // Fault switches.
    bool omitDecoderOutput = false;
    std::optional<coreml::MLModelError> failWith;

private:
    coreml::test::ScriptedModel::Outputs predict(const coreml::MLFeatureProvider& inputs) {
        if (failWith) throw *failWith;
        const int64_t token = static_cast<int64_t>(inputs.featureValue("targets")->multiArrayValue()->value(0));
        fedTokens.push_back(token);
        auto hIn = inputs.featureValue("h_in")->multiArrayValue();
        auto cIn = inputs.featureValue("c_in")->multiArrayValue();
        const double count = hIn->value(0) + 1.0;
        coreml::test::ScriptedModel::Outputs outputs{{"h_out", advanced(*hIn)}, {"c_out", advanced(*cIn)}};
        if (!omitDecoderOutput) {
            auto projection = MLMultiArray::make(projectionShape_, MLMultiArrayDataType::float32);
            projection->setValue(0, static_cast<double>(token));
            projection->setValue(1, count);
            outputs["decoder"] = projection;
        }
        return outputs;
    }

    std::shared_ptr<MLMultiArray> advanced(const MLMultiArray& state) const {
        auto next = MLMultiArray::make(state.shape(), MLMultiArrayDataType::float32);
        for (int64_t i = 0; i < state.count(); ++i) next->setValue(i, state.value(i) + 1.0);
        return next;
    }

    int64_t layers_;
    std::vector<int64_t> projectionShape_;
};

// One scripted answer of the joint network.
struct JointStep {
    JointStep(int token = 0, float probability = 0.9f, int durationClass = 1)
        : token(token), probability(probability), durationClass(durationClass) {}
    JointStep(int token, float probability, int durationClass, std::optional<std::vector<int>> topKIds,
              std::optional<std::vector<float>> topKLogits)
        : token(token),
          probability(probability),
          durationClass(durationClass),
          topKIds(std::move(topKIds)),
          topKLogits(std::move(topKLogits)) {}

    int token;
    float probability;
    int durationClass;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// What the joint network was handed: the frame and the token whose projection
// filled "decoder_step".
struct JointCall {
    int64_t frame = 0;
    int64_t decoderToken = 0;
    bool operator==(const JointCall&) const = default;
};

enum class JointFault {
    none,
    missingTokenId,
    missingTokenProb,
    missingDuration,
    twoElementTokenId,  // needs BackingIgnoringModel to reach the decoder
    floatTokenId,       // needs BackingIgnoringModel to reach the decoder
};

// Answers from `script` call by call, then from `rule` when set, else blank
// with duration class 1.
class ScriptedJoint {
public:
    explicit ScriptedJoint(int blankId = 8192, int64_t hiddenSize = 1024, bool verifyFrames = true)
        : blankId_(blankId), hiddenSize_(hiddenSize), verifyFrames_(verifyFrames) {
        model = std::make_shared<coreml::test::ScriptedModel>(
            jointNetworkDescription(hiddenSize),
            [this](const coreml::MLFeatureProvider& inputs, coreml::MLState*) { return predict(inputs); });
    }
    ScriptedJoint(const ScriptedJoint&) = delete;
    ScriptedJoint& operator=(const ScriptedJoint&) = delete;

    std::shared_ptr<coreml::test::ScriptedModel> model;
    std::deque<JointStep> script;
    std::function<JointStep(const JointCall&)> rule;
    std::vector<JointCall> calls;
    // Set when a frame arrived with a value that does not belong to it.
    bool sawCorruptFrame = false;
    // Fault switches.
    JointFault fault = JointFault::none;
    std::optional<coreml::MLModelError> failWith;
    // Runs before each answer (e.g. to cancel a token mid-decode).
    std::function<void(size_t callIndex)> beforeAnswer;

private:
    coreml::test::ScriptedModel::Outputs predict(const coreml::MLFeatureProvider& inputs) {
        if (beforeAnswer) beforeAnswer(calls.size());
        if (failWith) throw *failWith;
        const auto& encoderStep = *inputs.featureValue("encoder_step")->multiArrayValue();
        const auto& decoderStep = *inputs.featureValue("decoder_step")->multiArrayValue();
        JointCall call{static_cast<int64_t>(encoderStep.value(0)) / 1000, static_cast<int64_t>(decoderStep.value(0))};
        if (verifyFrames_) {
            for (int64_t h = 0; h < hiddenSize_; ++h) {
                if (encoderStep.value(h) != encoderValue(call.frame, h)) sawCorruptFrame = true;
            }
        }
        calls.push_back(call);
        return outputsFor(nextStep(call));
    }

    JointStep nextStep(const JointCall& call) {
        if (!script.empty()) {
            JointStep step = script.front();
            script.pop_front();
            return step;
        }
        if (rule) return rule(call);
        return JointStep{blankId_, 1.0f, 1};
    }

    coreml::test::ScriptedModel::Outputs outputsFor(const JointStep& step) const {
        using coreml::test::makeArray;
        coreml::test::ScriptedModel::Outputs outputs;
        if (fault == JointFault::twoElementTokenId) {
            outputs["token_id"] = makeArray({1, 2, 1}, {double(step.token), 0}, MLMultiArrayDataType::int32);
        } else if (fault == JointFault::floatTokenId) {
            outputs["token_id"] = makeArray({1, 1, 1}, {double(step.token)}, MLMultiArrayDataType::float32);
        } else if (fault != JointFault::missingTokenId) {
            outputs["token_id"] = makeArray({1, 1, 1}, {double(step.token)}, MLMultiArrayDataType::int32);
        }
        if (fault != JointFault::missingTokenProb) {
            auto probability = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
            *probability->data<float>() = step.probability;  // NaN stays NaN
            outputs["token_prob"] = probability;
        }
        if (fault != JointFault::missingDuration) {
            outputs["duration"] = makeArray({1, 1, 1}, {double(step.durationClass)}, MLMultiArrayDataType::int32);
        }
        if (step.topKIds) {
            std::vector<double> ids(step.topKIds->begin(), step.topKIds->end());
            outputs["top_k_ids"] = makeArray({1, 1, int64_t(ids.size())}, ids, MLMultiArrayDataType::int32);
        }
        if (step.topKLogits) {
            std::vector<double> logits(step.topKLogits->begin(), step.topKLogits->end());
            outputs["top_k_logits"] = makeArray({1, 1, int64_t(logits.size())}, logits);
        }
        return outputs;
    }

    int blankId_;
    int64_t hiddenSize_;
    bool verifyFrames_;
};

}  // namespace velora::tdt_test
