// Any jieba HMM tables (start, transitions and emissions, then a text, cut
// by "\n--8<--\n"), then the text segmented: the pieces join to the text.
#include "FuzzInput.h"

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinJiebaHmm.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinJiebaHmmTables.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzzing::parts(fuzzing::asText(data, size), 4);
    const auto bytes = [](std::string_view part) { return std::as_bytes(std::span(part.data(), part.size())); };
    fuzzing::refusalsAllowed([&] {
        const velora::MandarinJiebaHmm hmm(velora::MandarinJiebaHmmTables(bytes(parts[0]), bytes(parts[1]), bytes(parts[2])));
        hmm.segment(parts[3]);
    });
    return 0;
}
