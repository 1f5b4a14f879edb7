#include "velora/asr/parakeet/Streaming/Tokenizer.h"

#include "velora/asr/parakeet/PieceText.h"
#include "velora/asr/parakeet/Streaming/JsonDocument.h"

#include <charconv>
#include <limits>

namespace velora {

namespace {

std::string errorText(TokenizerError::Kind kind, const std::filesystem::path& file, std::string_view key) {
    std::string text = "Vocabulary file \"" + file.string() + "\" ";
    if (kind == TokenizerError::Kind::notAnObject) return text + "does not hold a JSON object of token pieces";
    return text + "holds a non-string piece for key \"" + std::string(key) + "\"";
}

std::string withSpacesForWordMarks(std::string text) {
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
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string text;
    for (std::int64_t id : ids) {
        auto found = idToToken_.find(id);
        if (found != idToToken_.end()) text += found->second;
    }
    return std::string(PieceText::trimmedHorizontalSpace(withSpacesForWordMarks(std::move(text))));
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
