/*
 * Runs a loaded grammar's path search directly and hands the outcome back in the fixture types,
 * which carry no OpenFst types. `searchCheapest` forwards to `searchCheapestCommitting` with the
 * engine's default threshold. Both committing calls pass that threshold through `commitThreshold`
 * and turn each engine result into a `SearchProbe` with `probeOf`.
 */
#include "support/fst_grammars/SearchProbe.h"

#include "text_processing/fst/openfst/grammar_impl.h"

#include <utility>

namespace fstfixtures {

bool searchUsable(const text_processing::fst::Grammar& grammar) { return grammar.impl().search->usable(); }

SearchProbe searchCheapest(const text_processing::fst::Grammar& grammar, std::string_view text) {
    return searchCheapestCommitting(grammar, text, text_processing::fst::engine::PathSearch::defaultRecordsBeforeCommit);
}

namespace {

using PathSearch = text_processing::fst::engine::PathSearch;

// Zero becomes the largest `std::size_t`, a count of records no search can gather, so it never
// commits. A value such as 64 passes unchanged.
std::size_t commitThreshold(std::size_t recordsBeforeCommit) {
    return recordsBeforeCommit == 0 ? static_cast<std::size_t>(-1) : recordsBeforeCommit;
}

SearchProbe probeOf(PathSearch::Result result) {
    SearchProbe probe;
    // The outcomes are mapped one by one so that the two enums need not share their order or
    // values.
    switch (result.outcome) {
    case PathSearch::Outcome::found:
        probe.outcome = SearchOutcome::found;
        break;
    case PathSearch::Outcome::none:
        probe.outcome = SearchOutcome::none;
        break;
    case PathSearch::Outcome::undecided:
        probe.outcome = SearchOutcome::undecided;
        break;
    }
    probe.bytes = std::move(result.bytes);
    probe.replayed = result.replayed;
    probe.peakRecords = result.peakRecords;
    return probe;
}

}  // namespace

SearchProbe searchCheapestCommitting(const text_processing::fst::Grammar& grammar, std::string_view text,
                                     std::size_t recordsBeforeCommit) {
    return probeOf(grammar.impl().search->cheapest(text, commitThreshold(recordsBeforeCommit)));
}

SearchProbes searchCheapestWithPrefixCommitting(const text_processing::fst::Grammar& grammar, std::string_view text,
                                                std::size_t prefixLength, std::size_t recordsBeforeCommit) {
    // One engine call answers both texts; two separate searches would not exercise the shared one.
    auto [whole, prefix] = grammar.impl().search->cheapestWithPrefix(text, prefixLength, commitThreshold(recordsBeforeCommit));
    return {probeOf(std::move(whole)), probeOf(std::move(prefix))};
}

bool searchCopies(const text_processing::fst::Grammar& grammar, std::string_view text) {
    return grammar.impl().search->copies(text);
}

}  // namespace fstfixtures
