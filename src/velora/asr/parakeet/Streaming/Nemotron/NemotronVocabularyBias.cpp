/*
 * Turns custom vocabulary terms into logit bonuses per token id. make() spells each usable surface
 * the way the pieces are spelled, indexes the pieces, builds a trie over the spellings and works
 * out the fresh starts once. From then on observe() appends each emitted piece to a bounded tail,
 * and candidates() walks the suffixes of that tail through the trie to find spellings in progress
 * and the pieces that carry them on. indexPieces() has to run before accumulate(), which reads
 * idsByScalars_ and longestPiece_.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronVocabularyBias.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>
#include <cmath>

namespace velora {

namespace {

namespace text = platform::text;

// Kana, CJK ideographs and Hangul syllables: scripts written without spaces,
// where two characters already make a distinctive term.
bool isIdeographic(char32_t scalar) noexcept {
    return (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
           (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0xAC00 && scalar <= 0xD7AF) ||
           (scalar >= 0xF900 && scalar <= 0xFAFF);
}

// A user-perceived character is whitespace when its first scalar is.
bool vocabularyBiasIsWhitespaceCharacter(std::string_view character) {
    const auto scalars = text::unicodeScalars(character);
    return !scalars.empty() && text::isWhiteSpace(scalars.front());
}

// Counts grapheme clusters, so a letter with a combining mark is one character. One ideographic
// scalar anywhere lowers the limit for the whole surface: "東京" passes with 2, "ab" fails with 2
// and "a b c" passes with 3.
bool isUsableSurface(std::string_view surface) {
    std::size_t characters = 0;
    bool ideographic = false;
    for (const auto& character : text::graphemeClusters(surface)) {
        if (vocabularyBiasIsWhitespaceCharacter(character)) continue;
        ++characters;
        for (char32_t scalar : text::unicodeScalars(character)) ideographic = ideographic || isIdeographic(scalar);
    }
    return characters >= (ideographic ? 2u : 3u);
}

std::string normalisedPiece(std::string_view piece) { return text::normalizeNFC(text::lowercased(piece)); }

// A piece that is just "<" fails the back test and stays an ordinary piece.
bool isBracketed(std::string_view piece) {
    return !piece.empty() && piece.front() == '<' && piece.back() == '>';
}

}  // namespace

float NemotronVocabularyBias::effectiveWeight(const CustomVocabularyTerm& term, float defaultBoost) noexcept {
    // A weight of 0 or below is returned as it is, which lets a term switch itself off in
    // usableSurfaces(). With a default of 4.5, a weight of 3 gives 3, 7 gives 4.5 and -1 gives -1.
    const auto& weight = term.weight();
    // NaN compares false, so it takes the default too.
    if (weight && *weight <= maxWeight) return *weight;
    return defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
    // Written as a negated comparison so that a NaN default bonus also yields no surfaces.
    if (!(effectiveWeight(term, defaultBoost) > 0)) return {};
    std::vector<std::string> surfaces;
    if (isUsableSurface(term.text())) surfaces.push_back(term.text());
    if (term.aliases()) {
        for (const auto& alias : *term.aliases()) {
            if (isUsableSurface(alias)) surfaces.push_back(alias);
        }
    }
    return surfaces;
}

std::u32string NemotronVocabularyBias::pieceForm(std::string_view surface) {
    const std::string normalised = normalisedPiece(surface);
    const std::u32string scalars = text::unicodeScalars(normalised);
    // Decided once, from the first scalar, for the whole surface: "new 東京" becomes "▁new▁東京",
    // while "東京 tower" becomes "東京tower" with no mark at all.
    const bool ideographic = !scalars.empty() && isIdeographic(scalars.front());
    std::u32string form;
    form.reserve(scalars.size() + 4);
    bool atWordStart = true;
    for (const auto& character : text::graphemeClusters(normalised)) {
        if (vocabularyBiasIsWhitespaceCharacter(character)) {
            // Only a flag is set here, so a run of spaces gives one mark and trailing spaces give
            // none.
            atWordStart = true;
            continue;
        }
        if (atWordStart && !ideographic) form += wordMark;
        atWordStart = false;
        form += text::unicodeScalars(character);
    }
    return form;
}

std::optional<NemotronVocabularyBias> NemotronVocabularyBias::make(
    const std::vector<CustomVocabularyTerm>& terms, const std::unordered_map<std::int64_t, std::string>& pieces,
    float defaultBoost) {
    NemotronVocabularyBias bias;
    for (const auto& term : terms) {
        const float boost = effectiveWeight(term, defaultBoost);
        for (const auto& surface : usableSurfaces(term, defaultBoost)) {
            bias.entries_.push_back({pieceForm(surface), boost});
            // The longest spelling bounds the tail: a longer suffix could not lie on any path of
            // the trie.
            bias.tailCap_ = std::max(bias.tailCap_, bias.entries_.back().pieceForm.size());
        }
    }
    if (bias.entries_.empty()) return std::nullopt;
    bias.indexPieces(pieces);
    bias.buildTrie();
    for (const auto& entry : bias.entries_) bias.accumulate(entry, 0, bias.freshStartCandidates_);
    for (const auto& [id, boost] : bias.freshStartCandidates_) bias.freshStartList_.push_back({id, boost});
    // The map has no fixed order. Sorting must come before the positions are recorded below,
    // because withContinuations() uses them as indices into this list.
    std::sort(bias.freshStartList_.begin(), bias.freshStartList_.end(),
              [](const Candidate& a, const Candidate& b) { return a.tokenId < b.tokenId; });
    for (std::size_t position = 0; position < bias.freshStartList_.size(); ++position) {
        bias.freshStartPositions_.emplace(bias.freshStartList_[position].tokenId, position);
    }
    return bias;
}

void NemotronVocabularyBias::indexPieces(const std::unordered_map<std::int64_t, std::string>& pieces) {
    pieceById_.reserve(pieces.size());
    for (const auto& [id, piece] : pieces) {
        if (isBracketed(piece)) continue;
        std::string key = normalisedPiece(piece);
        std::u32string scalars = text::unicodeScalars(key);
        longestPiece_ = std::max(longestPiece_, scalars.size());
        // Lower-casing can fold several ids onto one key, such as "▁New" and "▁new", so each key
        // holds a list and all its ids get the bonus.
        idsByPiece_[key].push_back(id);
        idsByScalars_[scalars].push_back(id);
        pieceById_.emplace(id, std::move(key));
        scalarsById_.emplace(id, std::move(scalars));
    }
    // The table is unordered; sorted ids keep the index the same from run to run.
    for (auto& [piece, ids] : idsByPiece_) std::sort(ids.begin(), ids.end());
    for (auto& [piece, ids] : idsByScalars_) std::sort(ids.begin(), ids.end());
}

void NemotronVocabularyBias::buildTrie() {
    trie_.assign(1, TrieNode{});
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        std::size_t node = 0;
        for (char32_t scalar : entries_[index].pieceForm) {
            auto found = trie_[node].children.find(scalar);
            if (found == trie_[node].children.end()) {
                // Growing trie_ may move its nodes, so the parent is reached by index again
                // afterwards; a reference held across this call could dangle.
                trie_.push_back(TrieNode{});
                found = trie_[node].children.emplace(scalar, trie_.size() - 1).first;
            }
            node = found->second;
            // Every node on the path except the root lists the entry, so a partial match leads
            // straight to the spellings it may belong to.
            trie_[node].entryIndices.push_back(index);
        }
    }
}

// Tries each prefix of the rest of the form as a piece. For "▁new▁york" at offset 4 it looks up
// "▁y", "▁yo", "▁yor" and "▁york"; at offset 0 it passes over "▁n" and can take "▁ne" or "▁new".
// An offset at the end of the form means the term is complete and adds nothing.
void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset, BonusMap& into) const {
    const std::u32string_view form = entry.pieceForm;
    if (offset >= form.size()) return;
    // No piece is longer than the longest one: the rest of the form cannot match.
    const std::size_t end = std::min(form.size(), offset + longestPiece_);
    std::size_t letters = 0;
    for (std::size_t k = offset; k < end; ++k) {
        if (form[k] != wordMark) ++letters;
        if (letters == 0) continue;  // the word mark alone
        auto found = idsByScalars_.find(form.substr(offset, k + 1 - offset));
        if (found == idsByScalars_.end()) continue;
        // One letter after a word mark is too weak a hint for a fresh start.
        if (offset == 0 && form.front() == wordMark && letters <= 1) continue;
        for (std::int64_t id : found->second) {
            // Several terms can propose the same token; the largest bonus wins and bonuses are not
            // summed.
            auto [slot, inserted] = into.try_emplace(id, entry.boost);
            if (!inserted && entry.boost > slot->second) slot->second = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    auto found = scalarsById_.find(tokenId);
    if (found == scalarsById_.end()) return;
    tail_ += found->second;
    // Drops the oldest scalars; the newest ones are what a continuation has to match.
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    ++candidateComputations_;
    BonusMap continuations;
    const std::size_t length = tail_.size();
    // Each suffix of the tail is tried as the beginning of a spelling. With the tail "▁a▁new" and
    // the spelling "▁new▁york", the suffix from index 2 reaches a node, and accumulate() goes on
    // from offset 6 - 2 = 4.
    for (std::size_t start = length - std::min(tailCap_, length); start < length; ++start) {
        std::size_t node = 0;
        bool matched = true;
        for (std::size_t index = start; index < length && matched; ++index) {
            auto child = trie_[node].children.find(tail_[index]);
            matched = child != trie_[node].children.end();
            if (matched) node = child->second;
        }
        if (!matched) continue;
        for (std::size_t entry : trie_[node].entryIndices) accumulate(entries_[entry], length - start, continuations);
    }
    cached_ = withContinuations(continuations);
    return *cached_;
}

// The fresh starts are always proposed: their list is copied, and the
// continuations of the current match raise a fresh start's bonus or follow it.
std::vector<NemotronVocabularyBias::Candidate> NemotronVocabularyBias::withContinuations(const BonusMap& continuations) const {
    std::vector<Candidate> list;
    list.reserve(freshStartList_.size() + continuations.size());
    list.assign(freshStartList_.begin(), freshStartList_.end());
    for (const auto& [id, boost] : continuations) {
        auto fresh = freshStartPositions_.find(id);
        if (fresh == freshStartPositions_.end()) {
            list.push_back({id, boost});
        } else {
            // Continuations are appended behind the fresh starts, so the recorded positions stay
            // right while the list grows.
            list[fresh->second].boost = std::max(list[fresh->second].boost, boost);
        }
    }
    return list;
}

void NemotronVocabularyBias::resetMatchState() noexcept {
    tail_.clear();
    cached_.reset();
}

}  // namespace velora
