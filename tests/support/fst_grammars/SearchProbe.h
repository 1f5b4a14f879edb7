// The path search of a loaded grammar, called on its own (without the
// composition it hands undecided texts to), for tests that check the search
// itself. The header is free of OpenFst.
#pragma once

#include "text_processing/fst/grammar.h"

#include <string>
#include <string_view>

namespace fstfixtures {

enum class SearchOutcome { found, none, undecided };

struct SearchProbe {
    SearchOutcome outcome = SearchOutcome::none;
    std::string bytes;
    bool replayed = false;
};

bool searchUsable(const text_processing::fst::Grammar& grammar);
SearchProbe searchCheapest(const text_processing::fst::Grammar& grammar, std::string_view text);

}  // namespace fstfixtures
