/*
 * Splits a run of token ids into text and a detected language. Ids in the tag set are held back
 * from the base tokenizer, which decodes the rest in their original order in one call. The reverse
 * lookup, from a language to its tag id, compares stored pieces with the bracketed name.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"

namespace velora {

namespace {

std::string withSpaceRunsCollapsed(std::string text) {
    // Works in place: `kept` never runs ahead of `index`, so no unread character is overwritten. A
    // run at the start or end shrinks to one space and is not trimmed away.
    std::size_t kept = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == ' ' && kept > 0 && text[kept - 1] == ' ') continue;
        text[kept++] = text[index];
    }
    text.resize(kept);
    return text;
}

}  // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    NemotronMultilingualDecoded decoded;
    std::vector<std::int64_t> textIds;
    textIds.reserve(ids.size());
    for (std::int64_t id : ids) {
        if (!langTagTokenIds_.contains(id)) {
            textIds.push_back(id);
            continue;
        }
        // Later tags are still left out of the text, but cannot change the language. A tag without
        // a piece leaves it unset, so the next tag gets its turn.
        if (decoded.detectedLanguage) continue;
        if (auto piece = base_.piece(id)) decoded.detectedLanguage = stripAngleBrackets(*piece);
    }
    decoded.text = withSpaceRunsCollapsed(base_.decode(textIds));
    return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
    std::string target;
    target.reserve(language.size() + 2);
    target.append(1, '<').append(language).append(1, '>');
    // The set is ordered, so the lowest matching id wins on every run.
    for (std::int64_t id : langTagTokenIds_) {
        auto piece = base_.piece(id);
        if (piece && *piece == target) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view piece) {
    if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') {
        return std::string(piece.substr(1, piece.size() - 2));
    }
    return std::string(piece);
}

}  // namespace velora
