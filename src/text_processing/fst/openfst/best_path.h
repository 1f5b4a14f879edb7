// The steps of applying a grammar, apart, for the engine and its benchmarks.
#pragma once

#include <fst/vector-fst.h>

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::fst::engine {

// The text's byte acceptor composed with the grammar, connected and without
// epsilon arcs; none when the grammar cannot read the text or OpenFst fails.
std::optional<::fst::StdVectorFst> search_graph(const ::fst::StdVectorFst& grammar, std::string_view text);
// The output bytes of the cheapest complete path of a search graph, or none
// when no final state is reached at a finite cost.
std::optional<std::string> best_path_bytes(const ::fst::StdVectorFst& graph);

}  // namespace text_processing::fst::engine
