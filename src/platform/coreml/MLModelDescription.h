// What a model takes, gives and keeps: its inputs, outputs and states by name
// with element type and shape (dimensions may be flexible), and the metadata
// its bundle carries.
#pragma once

#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace coreml {

// Sizes one dimension may take: lowerBound ... upperBound, unbounded above when absent.
struct MLDimensionRange {
    std::int64_t lowerBound = 0;
    std::optional<std::int64_t> upperBound;

    bool contains(std::int64_t size) const noexcept {
        return size >= lowerBound && (!upperBound || size <= *upperBound);
    }
    friend bool operator==(const MLDimensionRange&, const MLDimensionRange&) = default;
};

enum class MLMultiArrayShapeConstraintType {
    unspecified = 1,  // only the default shape
    enumerated = 2,   // one of a list of shapes
    range = 3,        // each dimension within its range
};

struct MLMultiArrayShapeConstraint {
    MLMultiArrayShapeConstraintType type = MLMultiArrayShapeConstraintType::unspecified;
    std::vector<MLDimensionRange> sizeRangeForDimension;        // for `range`
    std::vector<std::vector<std::int64_t>> enumeratedShapes;    // for `enumerated`

    friend bool operator==(const MLMultiArrayShapeConstraint&, const MLMultiArrayShapeConstraint&) = default;
};

// One input, output or state.
struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;  // `state` for the entries of stateDescriptionsByName
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> shape;                  // the default shape
    MLMultiArrayShapeConstraint shapeConstraint;
    bool isOptional = false;
    std::string shortDescription;

    bool hasShapeFlexibility() const noexcept {
        return shapeConstraint.type != MLMultiArrayShapeConstraintType::unspecified;
    }
    // Whether an array of this shape fits the feature (the default shape always does).
    bool isAllowedShape(const std::vector<std::int64_t>& candidate) const;

    friend bool operator==(const MLFeatureDescription&, const MLFeatureDescription&) = default;
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    // The bundle's user-defined metadata (string to string).
    std::map<std::string, std::string> userDefinedMetadata;
    std::string author;
    std::string license;
    std::string versionString;
    std::string shortDescription;

    friend bool operator==(const MLModelDescription&, const MLModelDescription&) = default;
};

}  // namespace coreml
