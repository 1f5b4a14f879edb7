// Any tokenizer.model for the SentencePiece reader, then encoding a text the
// input carries: every id it gives names one of the model's pieces.
#include "FuzzInput.h"

#include "velora/tts/pockettts/Tokenizer/SentencePieceTokenizer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    const size_t cut = input.find('\0');
    const std::string_view text = cut == std::string_view::npos ? std::string_view("hello world") : input.substr(0, cut);
    const std::string_view model = cut == std::string_view::npos ? input : input.substr(cut + 1);
    fuzzing::refusalsAllowed([&] {
        const velora::SentencePieceTokenizer tokenizer(std::as_bytes(std::span(model.data(), model.size())));
        for (int id : tokenizer.encode(text)) {
            if (id < 0 || static_cast<size_t>(id) >= tokenizer.pieces().size()) __builtin_trap();
        }
    });
    return 0;
}
