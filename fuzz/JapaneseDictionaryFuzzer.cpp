// Any MeCab dictionary for the Japanese reader (sys.dic, unk.dic, char.bin
// and matrix.bin, then a text, cut by "\n--8<--\n"), then the text split into
// words: every word is a piece of the text's characters.
#include "FuzzInput.h"

#include "velora/tts/rorudivur/G2P/Japanese/JapaneseMecabDictionary.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseTokenizer.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzzing::parts(fuzzing::asText(data, size), 5);
    const auto folder = fuzzing::scratchFolder() / "mecab";
    std::filesystem::create_directories(folder);
    fuzzing::writeFile(folder / "sys.dic", parts[0]);
    fuzzing::writeFile(folder / "unk.dic", parts[1]);
    fuzzing::writeFile(folder / "char.bin", parts[2]);
    fuzzing::writeFile(folder / "matrix.bin", parts[3]);
    fuzzing::refusalsAllowed([&] {
        const velora::JapaneseTokenizer tokenizer(std::make_shared<const velora::JapaneseMecabDictionary>(folder));
        size_t length = 0;
        for (const auto& word : tokenizer.tokenize(parts[4])) length += word.surface.size();
        if (length > parts[4].size() * 3) __builtin_trap();  // U+FFFD stands for at most one bad byte
    });
    return 0;
}
