/*
 * Swaps computed outputs for the arrays a caller bound to their names, in two passes over the
 * outputs: the first compares shapes, the second copies and collects the results.
 */
#include "platform/coreml/MLPredictionOptions.h"

#include "platform/coreml/MLModelError.h"

namespace coreml {

std::map<std::string, MLFeatureValue> applyOutputBackings(
    const std::map<std::string, std::shared_ptr<MLMultiArray>>& outputs, const MLPredictionOptions& options) {
    // Every backing is checked before any is written, so a prediction that
    // fails here leaves all bound arrays (often the caller's state) untouched.
    for (const auto& [name, output] : outputs) {
        auto backing = options.outputBackings.find(name);
        // A null backing counts as none. The loops go by output name, so a backing whose name
        // matches no output is not looked at.
        if (backing == options.outputBackings.end() || !backing->second) continue;
        if (output->shape() != backing->second->shape()) {
            throw MLModelError(MLModelError::Kind::generic,
                               "Output backing for '" + name + "' does not fit: its shape differs from the output's.");
        }
    }
    std::map<std::string, MLFeatureValue> values;
    for (const auto& [name, output] : outputs) {
        auto backing = options.outputBackings.find(name);
        if (backing == options.outputBackings.end() || !backing->second) {
            values.emplace(name, MLFeatureValue(output));
            continue;
        }
        // Shapes already match here, so what can still fail is, for instance, allocating the
        // temporary for overlapping storage; the rethrow adds the output's name.
        try {
            copyElements(*output, *backing->second);
        } catch (const MLModelError& error) {
            throw MLModelError(MLModelError::Kind::generic,
                               "Output backing for '" + name + "' does not fit: " + error.description());
        }
        values.emplace(name, MLFeatureValue(backing->second));
    }
    return values;
}

}  // namespace coreml
