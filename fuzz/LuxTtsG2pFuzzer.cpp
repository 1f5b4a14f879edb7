// Any LuxTTS lexicon (raw DEFLATE) and aux file, then the conversion of a
// text the input carries (text, aux JSON, lexicon, cut by "\n--8<--\n").
// A lexicon that inflates without end must be refused, not read into memory.
#include "FuzzInput.h"

#include "velora/tts/luxtts/LuxTtsG2p.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzzing::parts(fuzzing::asText(data, size), 3);
    const auto folder = fuzzing::scratchFolder();
    fuzzing::writeFile(folder / "aux.json", parts[1]);
    fuzzing::writeFile(folder / "lexicon.tsv.zz", parts[2]);
    fuzzing::refusalsAllowed([&] {
        const velora::LuxTtsG2p g2p(folder / "lexicon.tsv.zz", folder / "aux.json");
        g2p.phonemize(parts[0]);
    });
    return 0;
}
