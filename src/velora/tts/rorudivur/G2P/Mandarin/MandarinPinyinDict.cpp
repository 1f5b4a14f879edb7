/*
 * Two binary files, one for single characters and one for phrases, are parsed into hash maps from
 * a character code or phrase to its list of pinyin readings. Both parsers walk a PinyinCursor
 * through length-prefixed records and share readReadings for the list at the end of each record.
 * The cursor does no bounds checks, so each read must follow a check of remaining(). Any short or
 * malformed record throws and discards what was parsed so far.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinDict.h"

#include "platform/fs/MappedFile.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>

namespace velora {
namespace {

// A forward-only reader over one file's bytes.
class PinyinCursor {
public:
    explicit PinyinCursor(std::span<const std::byte> data) : data_(data) {}

    bool atEnd() const noexcept { return offset_ >= data_.size(); }
    // Holds only while offset_ is within the data; past the end the unsigned subtraction would
    // wrap to a huge number.
    std::size_t remaining() const noexcept { return data_.size() - offset_; }

    // width may be at most 4, the size of the result; a larger shift would be undefined.
    std::uint32_t littleEndian(std::size_t width) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<std::uint32_t>(std::to_integer<std::uint8_t>(data_[offset_ + i])) << (8 * i);
        offset_ += width;
        return value;
    }

    // The view points into the file's bytes, so callers copy it to keep it.
    std::string_view text(std::size_t length) {
        const auto* start = reinterpret_cast<const char*>(data_.data() + offset_);
        offset_ += length;
        return {start, length};
    }

private:
    std::span<const std::byte> data_;
    std::size_t offset_ = 0;
};

// n readings of one byte length and UTF-8 text each; `part` is "singles" or "phrases".
MandarinPinyinDict::Readings readReadings(PinyinCursor& cursor, std::size_t count, const std::string& part) {
    MandarinPinyinDict::Readings readings;
    readings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (cursor.remaining() < 1) throw MandarinPinyinDict::LoadError::truncated(part + " pinyin");
        const std::size_t length = cursor.littleEndian(1);
        if (cursor.remaining() < length) throw MandarinPinyinDict::LoadError::truncated(part + " pinyin payload");
        const std::string_view text = cursor.text(length);
        // Invalid UTF-8 is reported through the same error as missing bytes; only the part name
        // tells them apart.
        if (!platform::text::isValidUTF8(text)) throw MandarinPinyinDict::LoadError::truncated(part + " pinyin utf8");
        readings.emplace_back(text);
    }
    return readings;
}

std::vector<std::byte> pinyinFileBytes(const std::filesystem::path& file) {
    const platform::fs::MappedFile mapped(file);
    return {mapped.bytes().begin(), mapped.bytes().end()};
}

}  // namespace

MandarinPinyinDict::LoadError::LoadError(std::string part)
    : std::runtime_error("Mandarin G2P dict " + part + " is truncated"), part_(std::move(part)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(std::string part) {
    return LoadError(std::move(part));
}

std::unordered_map<std::uint32_t, MandarinPinyinDict::Readings> MandarinPinyinDict::parseSingles(
    std::span<const std::byte> data) {
    std::unordered_map<std::uint32_t, Readings> singles;
    PinyinCursor cursor(data);
    while (!cursor.atEnd()) {
        // Four bytes of code and one byte of reading count.
        if (cursor.remaining() < 5) throw LoadError::truncated("singles");
        const std::uint32_t code = cursor.littleEndian(4);
        const std::size_t count = cursor.littleEndian(1);
        // A repeated code replaces the earlier readings, and a count of 0 stores an empty list.
        singles[code] = readReadings(cursor, count, "singles");
    }
    return singles;
}

std::unordered_map<std::string, MandarinPinyinDict::Readings> MandarinPinyinDict::parsePhrases(
    std::span<const std::byte> data) {
    std::unordered_map<std::string, Readings> phrases;
    PinyinCursor cursor(data);
    while (!cursor.atEnd()) {
        // The smallest record: a two-byte length, no text and the count byte.
        if (cursor.remaining() < 3) throw LoadError::truncated("phrases");
        const std::size_t length = cursor.littleEndian(2);
        // The extra byte is the reading count, which is read below without another check. The
        // length is in bytes, so a phrase of two common Han characters has 6.
        if (cursor.remaining() < length + 1) throw LoadError::truncated("phrases payload");
        const std::string_view phrase = cursor.text(length);
        if (!platform::text::isValidUTF8(phrase)) throw LoadError::truncated("phrases utf8");
        const std::size_t count = cursor.littleEndian(1);
        phrases[std::string(phrase)] = readReadings(cursor, count, "phrases");
    }
    return phrases;
}

MandarinPinyinDict::MandarinPinyinDict(std::unordered_map<std::string, Readings> phrases,
                                       std::unordered_map<std::uint32_t, Readings> singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
    // Goes through the member, as the parameter has been moved from. The length is taken in
    // characters, not bytes.
    for (const auto& entry : phrases_)
        maxPhraseCharCount_ = std::max(maxPhraseCharCount_, platform::text::characterCount(entry.first));
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                            const std::filesystem::path& phrasesFile) {
    // The temporary byte vector lasts until parseSingles returns, which is enough because the maps
    // own copies of their strings.
    auto singles = parseSingles(pinyinFileBytes(singlesFile));
    auto phrases = parsePhrases(pinyinFileBytes(phrasesFile));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace velora
