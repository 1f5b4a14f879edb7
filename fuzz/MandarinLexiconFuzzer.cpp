// Any Mandarin custom lexicon and any BERT vocab.txt (the same bytes read as
// both), then a lookup and an encoding of the file's own characters.
#include "FuzzInput.h"

#include "platform/text/Unicode.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinBertTokenizer.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinCustomLexicon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzzing::asText(data, size);
    std::vector<std::string> characters;
    for (const char32_t scalar : platform::text::unicodeScalars(text)) {
        if (characters.size() == 64) break;
        characters.push_back(platform::text::utf8FromScalars(std::u32string(1, scalar)));
    }
    fuzzing::refusalsAllowed([&] {
        const auto lexicon = velora::MandarinCustomLexicon::parse(text);
        for (size_t from = 0; from < characters.size(); ++from) lexicon.longestMatch(characters, from);
    });
    const auto file = fuzzing::scratchFolder() / "vocab.txt";
    fuzzing::writeFile(file, text);
    fuzzing::refusalsAllowed([&] {
        const auto tokenizer = velora::MandarinBertTokenizer::load(file);
        tokenizer.encode(characters, 16);
    });
    return 0;
}
