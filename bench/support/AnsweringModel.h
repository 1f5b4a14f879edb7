// A model that answers from a function without any work of its own, for
// programs that measure the code around a decoder. A stateful one hands out
// the same key/value buffers every time: a real model's state costs the
// model, not the host.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

namespace bench {

using ModelAnswer = std::function<std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>(
    const coreml::MLFeatureProvider&)>;

// The state of a stateful model: `layers` pairs of float16 buffers `kv_k_N`
// and `kv_v_N` of `shape`.
struct KeyValueState {
    int layers = 0;
    std::vector<std::int64_t> shape;
};

class AnsweringModel : public coreml::MLModel {
public:
    explicit AnsweringModel(ModelAnswer answer, KeyValueState state = {})
        : answer_(std::move(answer)), state_(std::move(state)) {}

    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions& = {}) const override {
        std::map<std::string, coreml::MLFeatureValue> values;
        for (auto& [name, array] : answer_(inputs)) values.emplace(name, coreml::MLFeatureValue::make(array));
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(values));
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        return prediction(inputs, options);
    }
    std::shared_ptr<coreml::MLState> makeState() const override {
        if (buffers_.empty()) {
            for (int layer = 0; layer < state_.layers; ++layer) {
                for (const char* prefix : {"kv_k_", "kv_v_"}) {
                    buffers_[prefix + std::to_string(layer)] =
                        coreml::MLMultiArray::make(state_.shape, coreml::MLMultiArrayDataType::float16);
                }
            }
        }
        return std::make_shared<coreml::MLState>(buffers_);
    }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    ModelAnswer answer_;
    KeyValueState state_;
    mutable std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> buffers_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

}  // namespace bench
