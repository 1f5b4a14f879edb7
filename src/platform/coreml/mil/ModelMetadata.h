// The description of a compiled bundle as its metadata.json gives it: features
// (inputs, outputs, states) per function with their shapes and flexibility,
// plus author, version and user metadata.
#pragma once

#include "platform/coreml/mil/Tensor.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace coreml::mil {

struct FeatureInfo {
    enum class Flexibility { none, range, enumerated };

    std::string name;
    std::string type;                                  // "MultiArray" or "State"
    std::string dataType;                              // "Float16", "Float32", "Double", "Int32", "Int8"
    Shape shape;                                       // the default shape
    bool isOptional = false;
    std::string shortDescription;
    Flexibility flexibility = Flexibility::none;
    std::vector<std::pair<int64_t, int64_t>> ranges;   // per dimension; upper -1 = unbounded
    std::vector<Shape> enumeratedShapes;
};

struct FunctionInfo {
    std::string name;
    std::vector<FeatureInfo> inputs;
    std::vector<FeatureInfo> outputs;
    std::vector<FeatureInfo> states;
};

struct ModelMetadata {
    int64_t specificationVersion = 0;
    std::string author;
    std::string license;
    std::string version;
    std::string shortDescription;
    std::map<std::string, std::string> userDefined;
    std::string defaultFunctionName;                   // empty unless the bundle has several functions
    std::vector<FunctionInfo> functions;               // several only in multifunction bundles
    bool multifunction = false;

    const FunctionInfo* function(std::string_view name) const;
};

// Reads metadata.json; a LoadError naming `label` when it is not of the expected shape,
// or (kind unsupportedBundle) when it describes something other than an ML program.
ModelMetadata parseModelMetadata(const std::string& jsonText, const std::string& label);

}  // namespace coreml::mil
