#include "support/fst_grammars/SearchProbe.h"

#include "text_processing/fst/openfst/grammar_impl.h"

#include <utility>

namespace fstfixtures {

bool searchUsable(const text_processing::fst::Grammar& grammar) { return grammar.impl().search->usable(); }

SearchProbe searchCheapest(const text_processing::fst::Grammar& grammar, std::string_view text) {
    return searchCheapestCommitting(grammar, text, text_processing::fst::engine::PathSearch::defaultRecordsBeforeCommit);
}

SearchProbe searchCheapestCommitting(const text_processing::fst::Grammar& grammar, std::string_view text,
                                     std::size_t recordsBeforeCommit) {
    using Outcome = text_processing::fst::engine::PathSearch::Outcome;
    const std::size_t never = static_cast<std::size_t>(-1);
    auto result = grammar.impl().search->cheapest(text, recordsBeforeCommit == 0 ? never : recordsBeforeCommit);
    SearchProbe probe;
    switch (result.outcome) {
    case Outcome::found:
        probe.outcome = SearchOutcome::found;
        break;
    case Outcome::none:
        probe.outcome = SearchOutcome::none;
        break;
    case Outcome::undecided:
        probe.outcome = SearchOutcome::undecided;
        break;
    }
    probe.bytes = std::move(result.bytes);
    probe.replayed = result.replayed;
    probe.peakRecords = result.peakRecords;
    return probe;
}

}  // namespace fstfixtures
