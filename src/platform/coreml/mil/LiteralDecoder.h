// Turns typed literal values of a program (inline lists, scalars, strings and
// BLOBFILE references) into runtime tensors, checking them against their type.
#pragma once

#include "platform/coreml/mil/BlobFile.h"
#include "platform/coreml/mil/MilProgram.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace coreml::mil {

class LiteralDecoder {
public:
    // `bundleDir` is what "@model_path" stands for; `programLabel` names model.mil in errors.
    LiteralDecoder(std::filesystem::path bundleDir, std::string programLabel);

    // A LoadError (kind program or blob) names the program line and `what` (e.g. "const 'w'").
    Tensor decode(const ValueExpr& value, const std::string& what);

private:
    Tensor decodeInline(const ValueExpr& value, const std::string& where);
    Tensor decodeBlob(const ValueExpr& value, const std::string& where);
    std::shared_ptr<const BlobFile> blobFile(const std::string& path, const std::string& where);

    std::filesystem::path bundleDir_;
    std::string programLabel_;
    std::map<std::string, std::shared_ptr<const BlobFile>> files_;
};

}  // namespace coreml::mil
