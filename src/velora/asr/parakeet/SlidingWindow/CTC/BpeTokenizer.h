// Turns short texts (vocabulary terms, aliases, single words) into the token
// ids of a CTC model's vocabulary by applying the model's BPE merge list, read
// from the "tokenizer.json" of the model folder (model type BPE only).
//
//   auto tokenizer = velora::BpeTokenizer::load(folder);
//   tokenizer->encode("Kubernetes", false, true);  // word-initial spelling
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velora {

class BpeTokenizer {
public:
    class Error : public std::exception {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

        // "tokenizer.json not found at <file>"
        static Error fileNotFound(const std::filesystem::path& file);
        // "Invalid JSON: <text>"
        static Error invalidJSON(std::string text);
        // "Missing required field: <field path>"
        static Error missingField(std::string field);
        // "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
        static Error unsupportedTokenizerType(std::string type);

        Kind kind() const noexcept { return kind_; }
        // The payload: the file path, the text, the field path or the type found.
        const std::string& payload() const noexcept { return payload_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Error(Kind kind, std::string payload, std::string description);

        Kind kind_;
        std::string payload_;
        std::string description_;
    };

    // The word-boundary mark U+2581 that starts word-initial pieces.
    static constexpr std::string_view wordBoundary = "\u2581";

    // Reads `folder`/tokenizer.json. Throws Error as listed above; read and
    // JSON parser errors pass through unchanged.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);

    // One id per piece left after merging. `addSpecialTokens` has no effect.
    // Never fails: unknown pieces become the "<unk>" id, else 0.
    std::vector<int> encode(std::string_view text, bool addSpecialTokens = false,
                            bool prependWordBoundary = true) const;

    const std::unordered_map<std::string, int>& vocab() const noexcept { return vocab_; }
    // In file order; the position is the merge's rank.
    const std::vector<std::pair<std::string, std::string>>& merges() const noexcept { return merges_; }
    const std::unordered_map<std::string, int>& addedTokens() const noexcept { return addedTokens_; }

    // The pieces of `text` before merging: lower-cased, NFKC, spaces as U+2581,
    // one piece per user-perceived character.
    static std::vector<std::string> initialSymbols(std::string_view text, bool prependWordBoundary);
    // The rank of the pair (left, right): its first position in `merges`, or -1.
    int rank(std::string_view left, std::string_view right) const;
    // Applies merges to `symbols` until no adjacent pair has a rank.
    // `rankOf(left, right)` gives a pair's rank or -1.
    template <class RankOf>
    static std::vector<std::string> applyMerges(std::vector<std::string> symbols, const RankOf& rankOf);

private:
    BpeTokenizer(std::unordered_map<std::string, int> vocab, std::vector<std::pair<std::string, std::string>> merges,
                 std::unordered_map<std::string, int> addedTokens);

    int idOf(const std::string& piece) const;

    std::unordered_map<std::string, int> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, int> addedTokens_;
    // Pair key (see BpeTokenizer.cpp) to its lowest rank, built once at load.
    std::unordered_map<std::string, int> ranks_;
};

template <class RankOf>
std::vector<std::string> BpeTokenizer::applyMerges(std::vector<std::string> symbols, const RankOf& rankOf) {
    std::vector<std::string> next;
    while (symbols.size() >= 2) {
        int bestRank = -1;
        std::size_t bestIndex = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const int pairRank = rankOf(symbols[i], symbols[i + 1]);
            if (pairRank >= 0 && (bestRank < 0 || pairRank < bestRank)) {
                bestRank = pairRank;
                bestIndex = i;
            }
        }
        if (bestRank < 0) break;
        // Pairs of equal rank are the same two texts: merge every occurrence, leftmost first.
        const std::string left = symbols[bestIndex];
        const std::string right = symbols[bestIndex + 1];
        next.clear();
        next.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                next.push_back(left + right);
                i += 2;
            } else {
                next.push_back(std::move(symbols[i]));
                i += 1;
            }
        }
        symbols.swap(next);
    }
    return symbols;
}

}  // namespace velora
