// The two functions of the stateful flow-LM model file: prefill and generate,
// loaded separately and sharing one state made by generate.
#pragma once

#include "platform/coreml/MLModel.h"

#include <memory>

namespace velora {

struct PocketTtsStateModels {
    std::shared_ptr<coreml::MLModel> prefill;
    std::shared_ptr<coreml::MLModel> generate;
};

}  // namespace velora
