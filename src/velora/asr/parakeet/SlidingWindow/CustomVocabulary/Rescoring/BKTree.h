// A metric tree over the edit distance of vocabulary terms' lower-cased
// texts, so the terms within a few edits of a word are found without
// comparing the word with every term. Built once, never modified; a built
// tree may be searched from several threads at once.
//
//   velora::BKTree tree(vocabulary.terms);
//   for (const auto& result : tree.search("cubernetes", 2)) {
//       // result.term is Kubernetes, result.distance 1
//   }
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velora {

class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        // The term's lower-cased text.
        std::string normalizedText;
        // Edit distance in user-perceived characters from the lower-cased query.
        int distance = 0;

        bool operator==(const SearchResult&) const = default;
    };

    // The first term is the root; every later term goes below the node it
    // meets under the key of its distance to that node, so terms with the
    // same lower-cased text chain under key 0.
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term whose lower-cased text is at most `maxDistance` edits from
    // the lower-cased query, in no defined order.
    std::vector<SearchResult> search(std::string_view query, int maxDistance) const;

    bool isEmpty() const noexcept { return nodes_.empty(); }
    // The number of terms the tree was built from, duplicates included.
    int count() const noexcept { return termCount_; }

private:
    // A node's term is terms_[its index]; the search reads only the nodes,
    // which are kept small so a large tree stays in cache.
    struct Node {
        // The term's lower-cased text.
        std::string normalizedText;
        // (distance, node index); every term below the child is exactly that
        // distance from this node's text.
        std::vector<std::pair<int, int>> children;
    };

    void insert(const CustomVocabularyTerm& term);

    // Nodes live in one list and refer to each other by index, so neither
    // building nor destroying a deep tree recurses.
    std::vector<Node> nodes_;
    std::vector<CustomVocabularyTerm> terms_;
    int termCount_ = 0;
};

}  // namespace velora
