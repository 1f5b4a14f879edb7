// A scripted model without state for the benchmarks: a subclass gives only
// its stateless prediction.
#pragma once

#include "platform/coreml/MLModel.h"

#include <memory>
#include <stdexcept>

namespace benchsupport {

// Fills in the stateful prediction, the state factory and the two accessors, so that a subclass
// has only the prediction without state to write; the accessors hand out default-built members.
class StatelessBenchModel : public coreml::MLModel {
public:
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&, coreml::MLState&,
                                                          const coreml::MLPredictionOptions&) const override {
        // Throwing ends a run that takes the stateful path, where a null answer could pass for a
        // result.
        throw std::logic_error("stateless");
    }
    std::shared_ptr<coreml::MLState> makeState() const override { throw std::logic_error("stateless"); }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

}  // namespace benchsupport
