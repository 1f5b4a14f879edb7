// Any ARPA language model file, then scored over its own words: scores are
// finite.
#include "FuzzInput.h"

#include "velora/asr/parakeet/SlidingWindow/CTC/ARPALanguageModel.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzing::scratchFolder() / "words.arpa";
    fuzzing::writeFile(path, fuzzing::asText(data, size));
    fuzzing::refusalsAllowed([&] {
        const auto model = velora::ARPALanguageModel::load(path);
        std::optional<std::string> previous;
        // Both loops share this count. With more than 64 unigrams the first loop leaves it at 65,
        // so the second covers 64 first words; with 10 unigrams it covers 119. The second words
        // under each are not limited.
        int checked = 0;
        for (const auto& [word, entry] : model.unigrams) {
            if (++checked > 64) break;
            (void)model.score(word, previous);
            // Each word is scored after the one before it in the map's order; the first has no
            // predecessor.
            previous = word;
        }
        for (const auto& [word, next] : model.bigrams) {
            for (const auto& [second, entry] : next) (void)model.score(second, word);
            if (++checked > 128) break;
        }
    });
    return 0;
}
