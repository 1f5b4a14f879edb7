// model.mil text: parsed, every type written back as text, and every function
// checked and built by the program loader (inline values decoded; weight files
// are absent, so BLOBFILE values fail as a missing file would).
#include "FuzzInput.h"

#include "platform/coreml/mil/LoadError.h"
#include "platform/coreml/mil/MilParser.h"
#include "platform/coreml/mil/OpKernel.h"
#include "platform/coreml/mil/ProgramLoader.h"

using namespace coreml::mil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Program program;
    try {
        program = parseProgram(fuzzing::asText(data, size), "model.mil");
    } catch (const LoadError&) {
        return 0;
    }
    for (const Function& function : program.functions) {
        for (const TypedName& parameter : function.parameters) parameter.type.text();
        for (const Statement& statement : function.statements) {
            for (const TypedName& output : statement.outputs) output.type.text();
            statement.debugName();
        }
    }
    LiteralDecoder decoder(fuzzing::scratchFolder() / "no-bundle", "model.mil");
    ProgramLoader loader(OpRegistry::shared(), decoder, "model.mil");
    for (const Function& function : program.functions) {
        try {
            loader.load(function);
        } catch (const LoadError&) {
        }
    }
    return 0;
}
