// Any Mandarin pinyin tables (the singles file, a "\n--8<--\n" cut, the
// phrases file), parsed alone and loaded together.
#include "FuzzInput.h"

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinDict.h"

#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzzing::parts(fuzzing::asText(data, size), 2);
    const auto bytes = [](std::string_view part) { return std::as_bytes(std::span(part.data(), part.size())); };
    fuzzing::refusalsAllowed([&] { velora::MandarinPinyinDict::parseSingles(bytes(parts[0])); });
    fuzzing::refusalsAllowed([&] { velora::MandarinPinyinDict::parsePhrases(bytes(parts[1])); });
    const auto folder = fuzzing::scratchFolder();
    fuzzing::writeFile(folder / "pinyin_single.bin", parts[0]);
    fuzzing::writeFile(folder / "pinyin_phrases.bin", parts[1]);
    fuzzing::refusalsAllowed([&] {
        const auto dict = velora::MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
        // A phrase has no more characters than the bytes that spell it, and
        // the count is at least 1 even with no phrases at all.
        const std::size_t longestPossible = std::max<std::size_t>(parts[1].size(), 1);
        if (dict.maxPhraseCharCount() < 1 || dict.maxPhraseCharCount() > longestPossible) __builtin_trap();
    });
    return 0;
}
