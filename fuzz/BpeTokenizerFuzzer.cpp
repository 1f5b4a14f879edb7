// Any tokenizer.json for the BPE reader, then encoding a text the input
// carries: every id it gives is one of the vocabulary's (or 0).
#include "FuzzInput.h"

#include "velora/asr/parakeet/SlidingWindow/CTC/BpeTokenizer.h"

#include <set>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    const size_t cut = input.find('\0');
    // The text ends at the first NUL and the JSON follows it. Without a NUL the whole input is the
    // JSON and a fixed text is encoded, so a plain tokenizer.json works as a seed.
    const std::string_view text = cut == std::string_view::npos ? std::string_view("hello world") : input.substr(0, cut);
    const std::string_view json = cut == std::string_view::npos ? input : input.substr(cut + 1);
    const auto folder = fuzzing::scratchFolder() / "bpe";
    std::filesystem::create_directories(folder);
    fuzzing::writeFile(folder / "tokenizer.json", json);
    fuzzing::refusalsAllowed([&] {
        const auto tokenizer = velora::BpeTokenizer::load(folder);
        std::set<int> known{0};
        for (const auto& [piece, id] : tokenizer->vocab()) known.insert(id);
        // Added tokens may have ids that the vocabulary lacks, so both lists are needed before any
        // id is judged.
        for (const auto& [piece, id] : tokenizer->addedTokens()) known.insert(id);
        for (bool boundary : {true, false}) {
            for (int id : tokenizer->encode(text, false, boundary)) {
                // A trap is not an exception, so refusalsAllowed cannot swallow it as a refusal.
                if (!known.count(id)) __builtin_trap();
            }
        }
    });
    return 0;
}
