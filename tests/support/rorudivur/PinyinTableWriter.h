// Writes the Mandarin pinyin tables ("pinyin_single.bin", "pinyin_phrases.bin")
// from small lists, for tests and benchmarks. Records are written in the
// order given, so repeated keys and odd lengths can be made on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace rorudivurfixtures {

struct PinyinSingle {
    std::uint32_t codePoint = 0;
    std::vector<std::string> readings;
};

struct PinyinPhrase {
    std::string phrase;
    std::vector<std::string> readings;
};

std::vector<std::byte> pinyinSinglesBytes(const std::vector<PinyinSingle>& singles);
std::vector<std::byte> pinyinPhrasesBytes(const std::vector<PinyinPhrase>& phrases);

// Both files in `directory`, named as in the Mandarin asset folder.
void writePinyinTables(const std::filesystem::path& directory, const std::vector<PinyinSingle>& singles,
                       const std::vector<PinyinPhrase>& phrases);

// Any bytes as a file, for damaged tables.
void writeBytesFile(const std::filesystem::path& file, const std::vector<std::byte>& bytes);

}  // namespace rorudivurfixtures
