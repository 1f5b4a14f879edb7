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

    // Float32 weights decode as views of their mapped weight file, which the
    // load-time preparation packs straight from. Once it is done, this gives
    // every constant still viewing a file storage of its own (shared with
    // other loads of the same record), so no loaded model reads a file that
    // may change under it.
    void detach(std::vector<Tensor>& constants);

private:
    Tensor decodeInline(const ValueExpr& value, const std::string& where);
    Tensor decodeBlob(const ValueExpr& value, const std::string& where);
    std::shared_ptr<const BlobFile> blobFile(const std::string& path, const std::string& where);

    std::filesystem::path bundleDir_;
    std::string programLabel_;
    std::map<std::string, std::shared_ptr<const BlobFile>> files_;
    std::map<const void*, std::string> viewKeys_;   // the shared-weights key of each view handed out
};

}  // namespace coreml::mil
