/*
 * Builds the tree by inserting terms one at a time and searches it with an explicit stack. Each
 * term is placed by its edit distance to the nodes on its way down, and a search uses the same
 * distances to skip subtrees. Nodes and terms are parallel lists: index i in one belongs to index
 * i in the other.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/BKTree.h"

#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/RescoringText.h"

#include <algorithm>

namespace velora {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<int>(terms.size())) {
    nodes_.reserve(terms.size());
    terms_.reserve(terms.size());
    for (const CustomVocabularyTerm& term : terms) insert(term);
}

void BKTree::insert(const CustomVocabularyTerm& term) {
    // The new node's index is fixed before the walk, but the node is appended only afterwards, so
    // the reference to children held in the loop is not invalidated by growth.
    const auto newIndex = static_cast<int>(nodes_.size());
    if (!nodes_.empty()) {
        // Walking down from the root in insertion order gives each group of
        // equal distances the same first member, and so the same tree, as
        // building each subtree from its group recursively.
        std::size_t current = 0;
        for (;;) {
            const int distance = RescoringText::characterDistance(term.textLowercased(), nodes_[current].normalizedText);
            auto& children = nodes_[current].children;
            const auto child = std::find_if(children.begin(), children.end(),
                                            [distance](const auto& entry) { return entry.first == distance; });
            // A free distance key takes the new node. An occupied one means descending into that
            // child and measuring again from there.
            if (child == children.end()) {
                children.emplace_back(distance, newIndex);
                break;
            }
            current = static_cast<std::size_t>(child->second);
        }
    }
    nodes_.push_back(Node{term.textLowercased(), {}});
    terms_.push_back(term);
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int maxDistance) const {
    std::vector<SearchResult> results;
    if (nodes_.empty()) return results;
    const std::string lowered = platform::text::lowercased(query);
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const auto index = static_cast<std::size_t>(stack.back());
        const Node& node = nodes_[index];
        stack.pop_back();
        const int distance = RescoringText::characterDistance(lowered, node.normalizedText);
        if (distance <= maxDistance) results.push_back(SearchResult{terms_[index], node.normalizedText, distance});
        // By the triangle inequality no other subtree can hold a result.
        const int lowest = std::max(0, distance - maxDistance);
        const int highest = distance + maxDistance;
        for (const auto& [key, index] : node.children) {
            if (key >= lowest && key <= highest) stack.push_back(index);
        }
    }
    return results;
}

}  // namespace velora
