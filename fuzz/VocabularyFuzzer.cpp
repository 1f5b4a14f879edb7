// A Parakeet vocabulary file.
#include "FuzzInput.h"

#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/asr/parakeet/AsrVocabulary.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzing::scratchFolder() / "parakeet_vocab.json";
    fuzzing::writeFile(path, fuzzing::asText(data, size));
    // AsrModelsError is the one refusal accepted; an exception of another type leaves the function
    // and ends the run.
    try {
        const auto vocabulary = velora::AsrVocabulary::parse(path);
        for (const auto& [id, piece] : vocabulary) {
            // Pieces come from the file, so none may be longer than the whole input.
            if (piece.size() > size) __builtin_trap();
        }
    } catch (const velora::AsrModelsError&) {
    }
    return 0;
}
