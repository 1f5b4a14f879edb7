/*
 * Turns phoneme text into token ids using a vocabulary read from a JSON object. Loading filters
 * the members into a map, and the constructor spreads its single-scalar keys over a flat table for
 * low scalars and a hash map for the rest. Encoding counts the scalars, refuses text over the
 * limit, then looks them up one by one. Key building, counting and encoding share one decoder, so
 * they agree on where a scalar ends.
 */
#include "velora/tts/rorudivur/Assets/RorudiVurVocab.h"

#include "platform/error/FileError.h"
#include "platform/text/Unicode.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace velora {

namespace {

// The next scalar of `text` from `index` (advanced past it); an invalid
// sequence gives U+FFFD, as everywhere else the text services decode.
char32_t nextScalar(std::string_view text, std::int64_t& index) noexcept {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    UChar32 scalar;
    // The index moves on by at least one byte even for an invalid sequence, so the loops in
    // phonemeLength and encode always end.
    U8_NEXT_OR_FFFD(bytes, index, length, scalar);
    return static_cast<char32_t>(scalar);
}

// The only scalar of `key`, or none when it holds fewer or more.
std::optional<char32_t> singleScalar(std::string_view key) noexcept {
    if (key.empty() || key.size() > 4) return std::nullopt;
    std::int64_t index = 0;
    const char32_t scalar = nextScalar(key, index);
    // Bytes left over mean a second scalar: "tʃ" is 3 bytes, but decoding the "t" stops at index
    // 1.
    if (static_cast<std::size_t>(index) != key.size()) return std::nullopt;
    return scalar;
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    // errno can still be 0 after a failed open, so EIO stands in for it.
    if (!stream) throw platform::FileError(errno ? errno : EIO, "open", file);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // Stream iterators stop at a read error just as at the end of the file; without this check a
    // truncated text would go on to the parser.
    if (stream.bad()) throw platform::FileError(EIO, "read", file);
    return text;
}

// The member's id when it is an integer that fits a token id. A value outside
// 32 bits is ignored like any other unusable member, never truncated.
std::optional<std::int32_t> tokenId(const nlohmann::json& value) {
    // This test has to come first: is_number_integer() is true for unsigned values too, and
    // 18446744073709551615 read as a signed number would become -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

}  // namespace

// The table holds 64-bit values so that its marker for an empty slot, INT64_MIN, cannot equal any
// 32-bit id, 0 and negative ids included.
RorudiVurVocab::RorudiVurVocab(Map map) : map_(std::move(map)), direct_(directLimit, absent) {
    for (const auto& [key, id] : map_) {
        const auto scalar = singleScalar(key);
        if (!scalar) continue;
        if (*scalar < directLimit) {
            direct_[*scalar] = id;
        } else {
            others_[*scalar] = id;
        }
    }
}

RorudiVurVocab RorudiVurVocab::load(const std::filesystem::path& file) {
    std::error_code ignored;
    // A failed existence check also gives false here and is reported as a missing vocabulary.
    if (!std::filesystem::exists(file, ignored)) throw RorudiVurError::vocabMissing(file);
    const std::string text = readWhole(file);
    const auto document = nlohmann::json::parse(text);
    // The reader takes a bare string or number as a document; a vocabulary
    // never is one, so that is reported as the reader's own syntax error.
    if (!document.is_object() && !document.is_array()) {
        throw nlohmann::json::parse_error::create(
            101, text.size(), "syntax error while parsing vocab.json - expected '{' or '[' at the top level",
            nullptr);
    }
    if (!document.is_object()) throw RorudiVurError::vocabParseFailed(file, "expected top-level JSON object");
    Map map;
    map.reserve(document.size());
    for (const auto& [name, value] : document.items()) {
        if (name.empty()) continue;
        // One cluster may hold several scalars, such as a letter with a combining mark. Such a key
        // stays in the map, but encode() cannot match it.
        if (platform::text::graphemeClusters(name).size() != 1) continue;
        const auto id = tokenId(value);
        if (!id) continue;
        map.insert_or_assign(name, *id);
    }
    return RorudiVurVocab(std::move(map));
}

std::size_t RorudiVurVocab::phonemeLength(std::string_view phonemes) noexcept {
    std::size_t count = 0;
    for (std::int64_t index = 0; static_cast<std::size_t>(index) < phonemes.size(); ++count) {
        nextScalar(phonemes, index);
    }
    return count;
}

bool RorudiVurVocab::lookup(char32_t scalar, std::int32_t& id) const {
    if (scalar < directLimit) {
        const std::int64_t value = direct_[scalar];
        if (value == absent) return false;
        id = static_cast<std::int32_t>(value);
        return true;
    }
    const auto found = others_.find(scalar);
    if (found == others_.end()) return false;
    id = found->second;
    return true;
}

std::vector<std::int32_t> RorudiVurVocab::encode(std::string_view phonemes) const {
    const std::size_t count = phonemeLength(phonemes);
    // Scalars that have no id count towards the limit too; the two boundary tokens do not.
    if (count > static_cast<std::size_t>(RorudiVurConstants::maxPhonemeLength)) {
        throw RorudiVurError::phonemeSequenceTooLong(static_cast<std::int64_t>(count));
    }
    std::vector<std::int32_t> ids;
    ids.reserve(count + 2);
    ids.push_back(RorudiVurConstants::bosTokenId);
    for (std::int64_t index = 0; static_cast<std::size_t>(index) < phonemes.size();) {
        std::int32_t id = 0;
        if (lookup(nextScalar(phonemes, index), id)) ids.push_back(id);
    }
    ids.push_back(RorudiVurConstants::eosTokenId);
    return ids;
}

}  // namespace velora
