// Any vocab.json, merges.txt and added_tokens.json for the Chatterbox nano
// tokenizer, then encoding a text the input carries (text, vocab, added
// tokens and merges, cut by "\n--8<--\n").
#include "FuzzInput.h"

#include "velora/tts/chatterbox/ChatterboxNanoTokenizer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzzing::parts(fuzzing::asText(data, size), 4);
    const auto folder = fuzzing::scratchFolder();
    fuzzing::writeFile(folder / "vocab.json", parts[1]);
    fuzzing::writeFile(folder / "added_tokens.json", parts[2]);
    fuzzing::writeFile(folder / "merges.txt", parts[3]);
    fuzzing::refusalsAllowed([&] {
        const velora::ChatterboxNanoTokenizer tokenizer(folder / "vocab.json", folder / "merges.txt",
                                                        folder / "added_tokens.json");
        tokenizer.encode(velora::ChatterboxNanoTokenizer::puncNorm(parts[0]));
        tokenizer.encode(parts[0]);
    });
    return 0;
}
