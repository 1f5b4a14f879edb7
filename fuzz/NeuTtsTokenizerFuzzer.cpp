// Any tokenizer.json for the NeuTTS tokenizer (its split pattern included),
// then encoding a text the input carries (the text, a "\n--8<--\n" cut, the
// file).
#include "FuzzInput.h"

#include "velora/tts/neutts/NeuTtsBpeTokenizer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzzing::parts(fuzzing::asText(data, size), 2);
    const auto file = fuzzing::scratchFolder() / "tokenizer.json";
    fuzzing::writeFile(file, parts[1]);
    fuzzing::refusalsAllowed([&] {
        const velora::NeuTtsBpeTokenizer tokenizer(file);
        tokenizer.encode(parts[0]);
    });
    return 0;
}
