// A loaded model. One model object serves concurrent predictions from several
// threads. Outputs come back as new arrays, except outputs the caller binds in
// the options' outputBackings: those are written into the bound array in its
// own type and strides (it may alias an input) and returned as that very array.
//
//   auto model = coreml::MLModel::load("Encoder.mlmodelc", coreml::MLModelConfiguration{});
//   coreml::MLDictionaryFeatureProvider inputs({{"audio", coreml::MLFeatureValue(samples)}});
//   auto outputs = model->prediction(inputs);
//   auto encoded = outputs->featureValue("encoded")->multiArrayValue();
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "platform/coreml/MLState.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace coreml {

class MLModel {
public:
    virtual ~MLModel() = default;

    // Runs the model. Throws MLModelError for missing or mistyped inputs and for
    // failures while running.
    virtual std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs,
                                                          const MLPredictionOptions& options = {}) const = 0;
    // Runs a stateful model, reading and updating `state` (made by makeState()).
    virtual std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs, MLState& state,
                                                          const MLPredictionOptions& options = {}) const = 0;
    // A fresh state with zeroed buffers, one per entry of stateDescriptionsByName.
    virtual std::shared_ptr<MLState> makeState() const = 0;

    virtual const MLModelDescription& modelDescription() const = 0;
    virtual const MLModelConfiguration& configuration() const = 0;

    // Opens a compiled ".mlmodelc" bundle folder and runs the chosen function
    // (else the bundle's default, else "main"). Throws MLModelError naming the
    // file and the problem for a missing or damaged bundle.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& bundle, const MLModelConfiguration& configuration,
                                         const std::optional<std::string>& functionName = std::nullopt);
    // Compiles an ".mlpackage" folder into a new ".mlmodelc" bundle in the
    // temporary directory, "<package stem>-<random>.mlmodelc", and returns its
    // path. The bundle is the caller's to move or delete; nothing else is left
    // behind, on failure neither. Throws MLModelError.
    static std::filesystem::path compileModel(const std::filesystem::path& package);
    // Compiles a package into a temporary bundle, loads it and deletes the
    // bundle again: a loaded model keeps nothing of its file, and loading a
    // package on every start must not fill the temporary directory.
    static std::shared_ptr<MLModel> loadPackage(const std::filesystem::path& package,
                                                const MLModelConfiguration& configuration);
};

}  // namespace coreml
