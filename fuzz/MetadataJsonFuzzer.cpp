// A bundle's metadata.json text.
#include "FuzzInput.h"

#include "platform/coreml/mil/LoadError.h"
#include "platform/coreml/mil/ModelMetadata.h"

using namespace coreml::mil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const ModelMetadata metadata = parseModelMetadata(std::string(fuzzing::asText(data, size)), "metadata.json");
        for (const FunctionInfo& function : metadata.functions) {
            for (const FeatureInfo& input : function.inputs) {
                // By this point the parser must have thrown LoadError for an input shape without a
                // valid element count, so a false result traps. Other exception types are not
                // caught and end the run.
                if (!checkedElementCount(input.shape)) __builtin_trap();
            }
        }
    } catch (const LoadError&) {
    }
    return 0;
}
