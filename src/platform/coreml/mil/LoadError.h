// Why a compiled bundle could not be loaded; the text names the file, the line
// or blob offset and the op concerned.
#pragma once

#include <stdexcept>
#include <string>

namespace coreml::mil {

class LoadError : public std::runtime_error {
public:
    enum class Kind {
        missingFile,      // the folder, coremldata.bin, metadata.json, model.mil or a weight file
        unsupportedBundle,// neural-network bundles, pipelines, protobuf packages
        metadata,         // metadata.json is not of the expected shape
        syntax,           // model.mil does not parse
        program,          // model.mil parses but is inconsistent (unknown name, bad type, bad value)
        unsupportedOp,    // an op the interpreter lacks
        blob,             // a weight blob that is truncated, misplaced or of the wrong type
        function,         // the requested function does not exist
    };

    LoadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace coreml::mil
