// Custom-vocabulary bias for the multilingual Nemotron decoder (shallow fusion
// over the model's own word pieces): tokens that start one of the caller's
// terms, or continue a term whose beginning was just emitted, get a fixed
// bonus on their logit before the decoder picks a token.
//
//   auto bias = velora::NemotronVocabularyBias::make(terms, tokenizer.base().vocabulary(), 4.5f);
//   for (auto [id, boost] : bias->candidates()) logits[id] += boost;
//   bias->observe(chosenId);                      // after every emitted token
//
// A term is spelled as the tokenizer would spell it (lower-cased, NFC, the
// word mark U+2581 before each word unless it starts with an ideograph) and
// kept in a trie; the last emitted pieces (at most as many scalars as the
// longest spelling) are matched against it. The candidates are worked out at
// most once per emitted text token. Not thread-safe: one per recogniser.
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora {

class NemotronVocabularyBias {
public:
    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0;

        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    // The largest weight taken as a bonus; larger weights (and NaN or no
    // weight) take the builder's default bonus.
    static constexpr float maxWeight = 6.0f;
    static constexpr char32_t wordMark = U'\u2581';

    // None when no term gives a usable surface. `pieces` is the vocabulary's
    // id → piece table; pieces wrapped in "<" and ">" (special tokens, language
    // tags) never take part.
    static std::optional<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                      const std::unordered_map<std::int64_t, std::string>& pieces,
                                                      float defaultBoost);

    // Feeds one emitted token. Ids without a piece here (blank, tags, special
    // and unknown ids) change nothing, so the cached candidates stay.
    void observe(std::int64_t tokenId);
    // The tokens to boost at the next step, each once with its largest bonus:
    // the fresh starts in id order, then the continuations of the current
    // match; the same order on every run for the same tokens. Valid until the
    // next observe() or resetMatchState().
    const std::vector<Candidate>& candidates();
    // Forgets the emitted text (a new stream or a finished one).
    void resetMatchState() noexcept;

    // The bonus a term gets: its weight when present and at most maxWeight, else `defaultBoost`.
    static float effectiveWeight(const CustomVocabularyTerm& term, float defaultBoost) noexcept;
    // The term's text and aliases, in order, that are long enough to bias by: at
    // least 2 characters without whitespace when one is ideographic, else 3.
    // None at all when the effective weight is 0 or less.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
    // The surface as the tokenizer's pieces would spell it: "New York" gives
    // "▁new▁york", "東京 タワー" gives "東京タワー".
    static std::u32string pieceForm(std::string_view surface);

    // Token id → bonus of the tokens that begin a term; fixed at construction.
    const std::unordered_map<std::int64_t, float>& freshStartCandidates() const noexcept { return freshStartCandidates_; }
    // Normalised piece (lower-cased, NFC, word marks kept) → every id with it.
    const std::unordered_map<std::string, std::vector<std::int64_t>>& idsByPiece() const noexcept { return idsByPiece_; }
    const std::unordered_map<std::int64_t, std::string>& pieceById() const noexcept { return pieceById_; }
    // The recent emitted text in scalars, never longer than tailCap().
    const std::u32string& tail() const noexcept { return tail_; }
    std::size_t tailCap() const noexcept { return tailCap_; }
    std::size_t entryCount() const noexcept { return entries_.size(); }
    // How many times the candidates have been worked out (the rest came from the cache).
    std::size_t candidateComputations() const noexcept { return candidateComputations_; }

private:
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
    };
    struct TrieNode {
        std::unordered_map<char32_t, std::size_t> children;  // scalar → index in trie_
        std::vector<std::size_t> entryIndices;               // entries passing through here
    };
    using BonusMap = std::unordered_map<std::int64_t, float>;
    // Looks pieces up by a view into a piece form, without building a string.
    struct ScalarsHash {
        using is_transparent = void;
        std::size_t operator()(std::u32string_view scalars) const noexcept {
            return std::hash<std::u32string_view>{}(scalars);
        }
    };
    using ScalarIndex = std::unordered_map<std::u32string, std::vector<std::int64_t>, ScalarsHash, std::equal_to<>>;

    NemotronVocabularyBias() = default;
    void indexPieces(const std::unordered_map<std::int64_t, std::string>& pieces);
    void buildTrie();
    // Adds every token whose piece spells the entry from `offset` on up to some later scalar.
    void accumulate(const Entry& entry, std::size_t offset, BonusMap& into) const;
    std::vector<Candidate> withContinuations(const BonusMap& continuations) const;

    std::vector<Entry> entries_;
    std::vector<TrieNode> trie_;  // trie_[0] is the root
    BonusMap freshStartCandidates_;
    std::vector<Candidate> freshStartList_;  // the same, sorted by id
    std::unordered_map<std::int64_t, std::size_t> freshStartPositions_;  // id → index in freshStartList_
    std::unordered_map<std::string, std::vector<std::int64_t>> idsByPiece_;
    std::unordered_map<std::int64_t, std::string> pieceById_;
    // idsByPiece_ and pieceById_ in scalars, for matching.
    ScalarIndex idsByScalars_;
    std::unordered_map<std::int64_t, std::u32string> scalarsById_;
    std::size_t longestPiece_ = 0;  // in scalars
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
    std::size_t candidateComputations_ = 0;
};

}  // namespace velora
