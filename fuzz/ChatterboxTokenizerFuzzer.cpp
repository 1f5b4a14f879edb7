// Any tokenizer.json for the Chatterbox tokenizer, then encoding a text the
// input carries (the text, a "\n--8<--\n" cut, the file): every id it gives
// is the unknown id or one the file named.
#include "FuzzInput.h"

#include "velora/tts/chatterbox/ChatterboxTokenizer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzzing::parts(fuzzing::asText(data, size), 2);
    const auto file = fuzzing::scratchFolder() / "tokenizer.json";
    fuzzing::writeFile(file, parts[1]);
    fuzzing::refusalsAllowed([&] {
        const velora::ChatterboxTokenizer tokenizer(file);
        tokenizer.encode(velora::ChatterboxTokenizer::puncNorm(parts[0]), "en");
        tokenizer.encode(parts[0], "fr");
    });
    return 0;
}
