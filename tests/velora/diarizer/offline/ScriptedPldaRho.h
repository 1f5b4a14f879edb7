// A PldaRho stand-in for tests: rho_d = c · (x_2d + x_2d+1) / √2 for each row,
// so unit voice vectors on dimension 2s give orthogonal rho rows. Records the
// batch size of every call; options drop the output or fail the first call.
#pragma once

#include "support/coreml_models/ScriptedModel.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace offlinetest {

struct ScriptedPldaRhoOptions {
    double scale = 16.0;
    bool omitRho = false;
    bool failFirstCall = false;
};

struct ScriptedPldaRho {
    using Options = ScriptedPldaRhoOptions;

    std::shared_ptr<coreml::test::ScriptedModel> model;
    // The list, like the mutex, is held through a shared pointer, so the model's callback and
    // copies of this struct see the same record.
    std::shared_ptr<std::vector<std::int64_t>> batchSizes = std::make_shared<std::vector<std::int64_t>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();

    static coreml::MLModelDescription description() {
        coreml::MLModelDescription description;
        auto input = coreml::test::arrayFeature("embeddings", {1, 256});
        input.shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
        // Declares 1 to 32 rows per batch, while the second dimension is fixed at 256.
        input.shapeConstraint.sizeRangeForDimension = {{1, 32}, {256, 256}};
        description.inputDescriptionsByName["embeddings"] = input;
        description.outputDescriptionsByName["rho"] = coreml::test::arrayFeature("rho", {1, 128});
        return description;
    }

    explicit ScriptedPldaRho(Options options = {}) {
        // The callback captures these local copies and not this, so it stays valid when the struct
        // is copied, moved or destroyed while the model lives on.
        auto sizes = batchSizes;
        auto guard = lock;
        model = std::make_shared<coreml::test::ScriptedModel>(
            description(), [options, sizes, guard](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                const auto x = inputs.featureValue("embeddings")->multiArrayValue();
                const std::int64_t rows = x->shape()[0];
                {
                    std::lock_guard<std::mutex> hold(*guard);
                    sizes->push_back(rows);
                    // The size is recorded before the throw, so calls() includes the failed call.
                    // The next call finds two entries and goes on to give a result.
                    if (options.failFirstCall && sizes->size() == 1) throw std::runtime_error("pool exhausted");
                }
                coreml::test::ScriptedModel::Outputs outputs;
                if (options.omitRho) {
                    outputs["other"] = coreml::MLMultiArray::make({rows, 128}, coreml::MLMultiArrayDataType::float32);
                    return outputs;
                }
                auto rho = coreml::MLMultiArray::make({rows, 128}, coreml::MLMultiArrayDataType::float32);
                // Output d reads columns 2d and 2d+1, so d = 127 ends at column 255 and the whole
                // row is used. With scale 16, a row that is 1 at column 6 and 0 elsewhere gives 16
                // / √2 ≈ 11.31 at d = 3 and 0 in the other places.
                for (std::int64_t r = 0; r < rows; ++r)
                    for (std::int64_t d = 0; d < 128; ++d)
                        rho->setValue(r * 128 + d, options.scale *
                                                       (x->value({r, 2 * d}) + x->value({r, 2 * d + 1})) /
                                                       std::sqrt(2.0));
                outputs["rho"] = rho;
                return outputs;
            });
    }

    std::vector<std::int64_t> calls() const {
        // Copies the list under the lock, because a prediction on another thread may be appending
        // to it.
        std::lock_guard<std::mutex> hold(*lock);
        return *batchSizes;
    }
};

}  // namespace offlinetest
