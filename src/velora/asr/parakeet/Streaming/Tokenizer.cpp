/*
 * Builds three tables in sequence while loading: the file's members by name, then the pieces by
 * parsed id, then the same pieces with word marks turned into spaces. decode() reads only the last
 * table and piece() only the second, so neither parses or converts anything per call.
 */
#include "velora/asr/parakeet/Streaming/Tokenizer.h"

#include "platform/text/NumberFormat.h"
#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/Streaming/JsonDocument.h"

namespace velora {

namespace {

std::string errorText(TokenizerError::Kind kind, const std::filesystem::path& file, std::string_view key) {
    std::string text = "Vocabulary file \"" + file.string() + "\" ";
    if (kind == TokenizerError::Kind::notAnObject) return text + "does not hold a JSON object of token pieces";
    return text + "holds a non-string piece for key \"" + std::string(key) + "\"";
}

}  // namespace

// The message is composed here so that what() can stay noexcept and just return a pointer into
// text_.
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
    // vocab_ iterates in string order and a later name overwrites an earlier one: "07" sorts
    // before "7", so for id 7 the piece of "7" is kept.
    for (const auto& [key, piece] : vocab_) {
        if (auto id = tokenId(key)) idToToken_.insert_or_assign(*id, piece);
    }
    idToText_.reserve(idToToken_.size());
    for (const auto& [id, piece] : idToToken_) idToText_.emplace(id, RecognizerText::wordMarksAsSpaces(piece));
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string text;
    for (std::int64_t id : ids) {
        auto found = idToText_.find(id);
        if (found != idToText_.end()) text += found->second;
    }
    // Trimming waits until the pieces are joined, so the first word loses its leading space while
    // those between words survive.
    return std::string(RecognizerText::trimmedBlanks(text));
}

std::optional<std::string> Tokenizer::piece(std::int64_t forId) const {
    auto found = idToToken_.find(forId);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> Tokenizer::tokenId(std::string_view key) noexcept { return platform::text::parseInt(key); }

}  // namespace velora
