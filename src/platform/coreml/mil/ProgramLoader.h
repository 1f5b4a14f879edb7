// Prepares one function of a parsed program for running: decodes constants
// (inline, BLOBFILE, constexpr_* results), resolves every name, looks up
// every kernel. Anything wrong is a LoadError naming the file, line and op.
#pragma once

#include "platform/coreml/mil/LiteralDecoder.h"
#include "platform/coreml/mil/LoadedFunction.h"
#include "platform/coreml/mil/MilProgram.h"

#include <memory>
#include <string>

namespace coreml::mil {

class ProgramLoader {
public:
    // With `prepare`, the loaded function is rewritten for speed where that
    // cannot change its results beyond float rounding (see ProgramPreparer).
    ProgramLoader(const OpRegistry& registry, LiteralDecoder& decoder, std::string programLabel, bool prepare = true);

    std::shared_ptr<const LoadedFunction> load(const Function& function);

private:
    class Builder;

    const OpRegistry& registry_;
    LiteralDecoder& decoder_;
    std::string programLabel_;
    bool prepare_;
};

// The function a load picks: `requested` if given, else the bundle's default, else "main",
// else the program's only function. Throws LoadError(kind function) naming the choices.
const Function& selectFunction(const Program& program, const std::string& requested, const std::string& defaultName,
                               const std::string& programLabel);

}  // namespace coreml::mil
