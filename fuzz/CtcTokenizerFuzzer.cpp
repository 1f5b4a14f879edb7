// Any tokenizer.json for the CTC model's tokenizer, then the spellings of a
// text the input carries (the custom vocabulary's terms are encoded so).
#include "FuzzInput.h"

#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    const size_t cut = input.find('\0');
    const std::string_view text = cut == std::string_view::npos ? std::string_view("Velora") : input.substr(0, cut);
    const std::string_view json = cut == std::string_view::npos ? input : input.substr(cut + 1);
    const auto folder = fuzzing::scratchFolder() / "ctc";
    std::filesystem::create_directories(folder);
    fuzzing::writeFile(folder / "tokenizer.json", json);
    fuzzing::refusalsAllowed([&] {
        const auto tokenizer = velora::CtcTokenizer::load(folder);
        const auto variants = tokenizer->encodeVariants(text);
        if (variants.empty() || variants.size() > 2) __builtin_trap();
        if (variants.front() != tokenizer->encode(text)) __builtin_trap();
    });
    return 0;
}
