/*
 * Builds the shared op registry by passing one local object through each family's registration
 * function, so a new family needs its call here.
 */
#include "platform/coreml/mil/OpKernel.h"
#include "platform/coreml/mil/ops/OpFamilies.h"

namespace coreml::mil {

const OpRegistry& OpRegistry::shared() {
    // Filled once on first use (thread-safe static initialisation), read-only afterwards.
    static const OpRegistry registry = [] {
        // Filling a local inside the lambda lets the finished static be const.
        OpRegistry r;
        registerElementwiseOps(r);
        registerActivationOps(r);
        registerLinearAlgebraOps(r);
        registerConvolutionOps(r);
        registerNormalizationOps(r);
        registerReductionOps(r);
        registerShapeOps(r);
        registerRecurrentOps(r);
        registerAttentionOps(r);
        registerCompressionOps(r);
        return r;
    }();
    return registry;
}

}  // namespace coreml::mil
