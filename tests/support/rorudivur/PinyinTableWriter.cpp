/*
 * Turns the pinyin lists into flat byte buffers and writes those to disk. Singles and phrases
 * differ only in how the key is stored: four bytes of code point, or a two-byte length and the
 * text. Both then share one layout for the readings. No header or record count precedes the
 * records, so an empty list gives an empty file.
 */
#include "support/rorudivur/PinyinTableWriter.h"

#include <fstream>
#include <stdexcept>

namespace rorudivurfixtures {
namespace {

// Puts the low byte first and drops what lies above `width` bytes: 0x4E2D with width 4 becomes 2D
// 4E 00 00.
void appendLittleEndian(std::vector<std::byte>& out, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFu));
}

void appendText(std::vector<std::byte>& out, const std::string& text) {
    for (const char c : text) out.push_back(static_cast<std::byte>(c));
}

void appendReadings(std::vector<std::byte>& out, const std::vector<std::string>& readings) {
    // The count and each reading's length take one byte, so both must stay below 256.
    appendLittleEndian(out, static_cast<std::uint32_t>(readings.size()), 1);
    for (const auto& reading : readings) {
        appendLittleEndian(out, static_cast<std::uint32_t>(reading.size()), 1);
        appendText(out, reading);
    }
}

}  // namespace

std::vector<std::byte> pinyinSinglesBytes(const std::vector<PinyinSingle>& singles) {
    std::vector<std::byte> out;
    for (const auto& single : singles) {
        appendLittleEndian(out, single.codePoint, 4);
        appendReadings(out, single.readings);
    }
    return out;
}

std::vector<std::byte> pinyinPhrasesBytes(const std::vector<PinyinPhrase>& phrases) {
    std::vector<std::byte> out;
    for (const auto& phrase : phrases) {
        // Counts UTF-8 bytes, not characters: a phrase of two three-byte characters stores 6.
        appendLittleEndian(out, static_cast<std::uint32_t>(phrase.phrase.size()), 2);
        appendText(out, phrase.phrase);
        appendReadings(out, phrase.readings);
    }
    return out;
}

void writeBytesFile(const std::filesystem::path& file, const std::vector<std::byte>& bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that did not open fails the write as well, so this one check reports both.
    if (!stream) throw std::runtime_error("cannot write " + file.string());
}

void writePinyinTables(const std::filesystem::path& directory, const std::vector<PinyinSingle>& singles,
                       const std::vector<PinyinPhrase>& phrases) {
    std::filesystem::create_directories(directory);
    writeBytesFile(directory / "pinyin_single.bin", pinyinSinglesBytes(singles));
    writeBytesFile(directory / "pinyin_phrases.bin", pinyinPhrasesBytes(phrases));
}

}  // namespace rorudivurfixtures
