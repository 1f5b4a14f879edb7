// The path search of a loaded grammar, called on its own (without the
// composition it hands undecided texts to), for tests that check the search
// itself. The header is free of OpenFst.
#pragma once

#include "text_processing/fst/grammar.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace fstfixtures {

enum class SearchOutcome { found, none, undecided };

struct SearchProbe {
    SearchOutcome outcome = SearchOutcome::none;
    std::string bytes;
    bool replayed = false;
    std::size_t peakRecords = 0;  // the most records the search held at once (when found)
};

bool searchUsable(const text_processing::fst::Grammar& grammar);
SearchProbe searchCheapest(const text_processing::fst::Grammar& grammar, std::string_view text);
// The same search committing its settled beginning whenever it has gathered
// `recordsBeforeCommit` records since the last time (0: never).
SearchProbe searchCheapestCommitting(const text_processing::fst::Grammar& grammar, std::string_view text,
                                     std::size_t recordsBeforeCommit);
// The answers for `text` and for its first `prefixLength` bytes from one
// search committing as `searchCheapestCommitting` does.
struct SearchProbes {
    SearchProbe text;
    SearchProbe prefix;
};
SearchProbes searchCheapestWithPrefixCommitting(const text_processing::fst::Grammar& grammar, std::string_view text,
                                                std::size_t prefixLength, std::size_t recordsBeforeCommit);
// Whether the grammar answers `text` with the text itself without a search.
bool searchCopies(const text_processing::fst::Grammar& grammar, std::string_view text);

}  // namespace fstfixtures
