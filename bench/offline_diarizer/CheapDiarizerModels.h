// Stand-ins for the offline diarizer's four models whose predictions cost
// nothing beyond filling their outputs, or a fixed busy time per call:
// - segmentation: every window hears local speaker 0 in its first half and
//   local speaker 1 in its second half;
// - filterbank: all-zero features;
// - embedding: voice A for a mask that starts active, voice B otherwise;
// - PLDA: rho_d = 16 · (x_2d + x_2d+1) / √2.
#pragma once

#include "support/coreml_models/ScriptedModel.h"
#include "velora/diarizer/offline/OfflineDiarizerModels.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace benchoffline {

// Waits by polling the clock instead of sleeping, so the cost shows up as CPU time and does not
// depend on when the scheduler wakes the thread. A zero cost returns before the clock is read.
inline void spin(std::chrono::microseconds cost) {
    if (cost.count() <= 0) return;
    const auto until = std::chrono::steady_clock::now() + cost;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// The nominal shape is one window of 160000 samples, 10 s at 16 kHz. The range lets a batch hold 1
// to 32 windows and leaves the sample count without an upper limit.
inline coreml::MLFeatureDescription batchedAudio(const std::string& name) {
    auto input = coreml::test::arrayFeature(name, {1, 1, 160000});
    input.shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
    input.shapeConstraint.sizeRangeForDimension = {{1, 32}, {1, 1}, {1, std::nullopt}};
    return input;
}

// `cost` is spent per window of a batch.
inline std::shared_ptr<coreml::MLModel> segmentationModel(std::chrono::microseconds cost = {}) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["audio"] = batchedAudio("audio");
    std::vector<float> window(589 * 8, 0.0f);
    // Each frame has eight scores, and the 8.0 goes to class 1 in frames 0 to 293 and to class 2
    // from frame 294 on. Frame 294 therefore sets index 294 * 8 + 2 = 2354.
    for (int f = 0; f < 589; ++f) window[static_cast<std::size_t>(f * 8 + (f < 294 ? 1 : 2))] = 8.0f;
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [window, cost](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const auto batch = inputs.featureValue("audio")->multiArrayValue()->shape()[0];
            // A batch costs as much as its windows would one by one: at 3 ms per window, 32
            // windows take 96 ms.
            spin(cost * batch);
            auto scores = coreml::MLMultiArray::make({batch, 589, 8}, coreml::MLMultiArrayDataType::float32);
            // Every window of the batch gets the same 4712 scores, prepared once outside the
            // lambda, so a call does no more than copy them.
            for (std::int64_t b = 0; b < batch; ++b)
                std::memcpy(scores->data<float>() + b * 589 * 8, window.data(), window.size() * sizeof(float));
            return coreml::test::ScriptedModel::Outputs{{"segments", scores}};
        });
}

inline std::shared_ptr<coreml::MLModel> fbankModel() {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["audio"] = coreml::test::arrayFeature("audio", {1, 1, 160000});
    description.outputDescriptionsByName["fbank_features"] = coreml::test::arrayFeature("fbank_features", {1, 1, 80, 998});
    return std::make_shared<coreml::test::ScriptedModel>(description, [](const coreml::MLFeatureProvider&, coreml::MLState*) {
        auto features = coreml::MLMultiArray::make({1, 1, 80, 998}, coreml::MLMultiArrayDataType::float32);
        std::memset(features->dataPointer(), 0, features->byteExtent());
        return coreml::test::ScriptedModel::Outputs{{"fbank_features", features}};
    });
}

inline std::shared_ptr<coreml::MLModel> embeddingModel(std::chrono::microseconds cost = {}) {
    coreml::MLModelDescription description;
    auto features = coreml::test::arrayFeature("fbank_features", {1, 1, 80, 998});
    features.shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
    // Only the number of filterbank frames may vary. The weights input stays at 589 values, one
    // per segmentation frame.
    features.shapeConstraint.sizeRangeForDimension = {{1, 1}, {1, 1}, {80, 80}, {1, std::nullopt}};
    description.inputDescriptionsByName["fbank_features"] = features;
    description.inputDescriptionsByName["weights"] = coreml::test::arrayFeature("weights", {1, 589});
    description.outputDescriptionsByName["embedding"] = coreml::test::arrayFeature("embedding", {1, 256});
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [cost](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            spin(cost);
            // The first weight alone picks the voice. A mask for the speaker of the first half
            // starts above zero and gives voice A, one for the second half starts at zero and
            // gives voice B.
            const bool startsActive = inputs.featureValue("weights")->multiArrayValue()->value(0) > 0;
            auto embedding = coreml::MLMultiArray::make({1, 256}, coreml::MLMultiArrayDataType::float32);
            std::memset(embedding->dataPointer(), 0, embedding->byteExtent());
            // The voices use elements 0 and 2 because pldaRhoModel adds elements in pairs.
            // Elements 0 and 1 would both end up in rho_0 and make the voices identical after the
            // transform, whereas 0 and 2 give rho_0 and rho_1, each about 11.3.
            embedding->data<float>()[startsActive ? 0 : 2] = 1.0f;
            return coreml::test::ScriptedModel::Outputs{{"embedding", embedding}};
        });
}

inline std::shared_ptr<coreml::MLModel> pldaRhoModel() {
    coreml::MLModelDescription description;
    auto input = coreml::test::arrayFeature("embeddings", {1, 256});
    input.shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
    input.shapeConstraint.sizeRangeForDimension = {{1, 32}, {256, 256}};
    description.inputDescriptionsByName["embeddings"] = input;
    description.outputDescriptionsByName["rho"] = coreml::test::arrayFeature("rho", {1, 128});
    return std::make_shared<coreml::test::ScriptedModel>(description, [](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
        const auto x = inputs.featureValue("embeddings")->multiArrayValue();
        // The output has as many rows as the input, so a batch of up to 32 embeddings goes through
        // in one call, although the description names a single row.
        const std::int64_t rows = x->shape()[0];
        auto rho = coreml::MLMultiArray::make({rows, 128}, coreml::MLMultiArrayDataType::float32);
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t d = 0; d < 128; ++d)
                rho->setValue(r * 128 + d, 16.0 * (x->value(r * 256 + 2 * d) + x->value(r * 256 + 2 * d + 1)) / std::sqrt(2.0));
        return coreml::test::ScriptedModel::Outputs{{"rho", rho}};
    });
}

// Only segmentation and embedding can be given a cost, per window and per call respectively; the
// other two models do not spin. The 128 ones match the width of rho.
inline velora::OfflineDiarizerModels cheapModels(std::chrono::microseconds segmentationCost = {},
                                                 std::chrono::microseconds embeddingCost = {}) {
    return {segmentationModel(segmentationCost), fbankModel(), embeddingModel(embeddingCost), pldaRhoModel(),
            std::vector<double>(128, 1.0), 0};
}

}  // namespace benchoffline
