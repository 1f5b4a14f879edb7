/*
 * Checks an array shape against a feature's default shape, then against its constraint.
 */
#include "platform/coreml/MLModelDescription.h"

#include <algorithm>

namespace coreml {

bool MLFeatureDescription::isAllowedShape(const std::vector<std::int64_t>& candidate) const {
    // Comes first so that the default passes even where the list or ranges omit it.
    if (candidate == shape) return true;
    switch (shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::unspecified:
            return false;
        case MLMultiArrayShapeConstraintType::enumerated:
            return std::find(shapeConstraint.enumeratedShapes.begin(), shapeConstraint.enumeratedShapes.end(),
                             candidate) != shapeConstraint.enumeratedShapes.end();
        case MLMultiArrayShapeConstraintType::range: {
            const auto& ranges = shapeConstraint.sizeRangeForDimension;
            // This also keeps candidate[k] in bounds below.
            if (candidate.size() != ranges.size()) return false;
            for (std::size_t k = 0; k < ranges.size(); ++k) {
                // Ranges 1...1 and 1...512 take {1, 300} but stop {1, 600} at k = 1.
                if (!ranges[k].contains(candidate[k])) return false;
            }
            return true;
        }
    }
    return false;
}

}  // namespace coreml
