#include "velora/asr/parakeet/Streaming/Tokenizer.h"

#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/PieceText.h"
#include "velora/asr/parakeet/Streaming/JsonDocument.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace velora {

namespace {

std::string errorText(TokenizerError::Kind kind, const std::filesystem::path& file, std::string_view key) {
    std::string text = "Vocabulary file \"" + file.string() + "\" ";
    if (kind == TokenizerError::Kind::notAnObject) return text + "does not hold a JSON object of token pieces";
    return text + "holds a non-string piece for key \"" + std::string(key) + "\"";
}

// Pieces are valid UTF-8 (the JSON reader refuses anything else), so no word
// mark spans two pieces and each piece can be spaced on its own.
std::string withSpacesForWordMarks(const std::string& text) {
    const std::string_view mark = PieceText::wordMark;
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, mark.size(), mark) == 0) {
            spaced += ' ';
            i += mark.size();
        } else {
            spaced += text[i++];
        }
    }
    return spaced;
}

bool isHorizontalSpace(std::string_view oneScalar) { return RecognizerText::trimmedBlanks(oneScalar).empty(); }

std::size_t scalarLength(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The text without horizontal space at its ends, looking at the ends only: a
// decoded transcript is long and its ends are all that matter. The text is
// valid UTF-8, so stepping back over continuation bytes finds a scalar's start.
std::string_view trimmedEnds(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = std::min(scalarLength(static_cast<unsigned char>(text[begin])), text.size() - begin);
        if (!isHorizontalSpace(text.substr(begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!isHorizontalSpace(text.substr(start, end - start))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

TokenizerError::TokenizerError(Kind kind, const std::filesystem::path& file, std::string_view key)
    : kind_(kind), text_(errorText(kind, file, key)) {}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const auto document = JsonDocument::read(vocabPath);
    if (!document.is_object()) throw TokenizerError(TokenizerError::Kind::notAnObject, vocabPath);
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) throw TokenizerError(TokenizerError::Kind::nonStringPiece, vocabPath, key);
        vocab_.emplace(key, value.get<std::string>());
    }
    idToToken_.reserve(vocab_.size());
    for (const auto& [key, piece] : vocab_) {
        if (auto id = tokenId(key)) idToToken_.insert_or_assign(*id, piece);
    }
    idToText_.reserve(idToToken_.size());
    for (const auto& [id, piece] : idToToken_) idToText_.emplace(id, withSpacesForWordMarks(piece));
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string text;
    for (std::int64_t id : ids) {
        auto found = idToText_.find(id);
        if (found != idToText_.end()) text += found->second;
    }
    return std::string(trimmedEnds(text));
}

std::optional<std::string> Tokenizer::piece(std::int64_t forId) const {
    auto found = idToToken_.find(forId);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> Tokenizer::tokenId(std::string_view key) noexcept {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // The magnitude is read unsigned so that the most negative id fits and a
    // name beyond the range is refused instead of wrapping.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        if (magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace velora
