// The input descriptions of the TDT prediction and joint networks, for the
// scripted stand-ins of the tests.
#pragma once

#include <cstdint>

#include "platform/coreml/MLModel.h"
#include "support/coreml_models/ScriptedModel.h"

namespace velora::tdt_test {

// "targets" and "target_length" (int32), and the state "h_in"/"c_in" of `layers` layers.
inline coreml::MLModelDescription predictionNetworkDescription(int64_t layers) {
    using coreml::test::arrayFeature;
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["targets"] =
        arrayFeature("targets", {1, 1}, coreml::MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["target_length"] =
        arrayFeature("target_length", {1}, coreml::MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["h_in"] = arrayFeature("h_in", {layers, 1, 640});
    description.inputDescriptionsByName["c_in"] = arrayFeature("c_in", {layers, 1, 640});
    return description;
}

// One encoder frame "encoder_step" and one projection "decoder_step".
inline coreml::MLModelDescription jointNetworkDescription(int64_t hiddenSize) {
    using coreml::test::arrayFeature;
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["encoder_step"] = arrayFeature("encoder_step", {1, hiddenSize, 1});
    description.inputDescriptionsByName["decoder_step"] = arrayFeature("decoder_step", {1, 640, 1});
    return description;
}

}  // namespace velora::tdt_test
