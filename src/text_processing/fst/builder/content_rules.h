// The rules every stored grammar keeps and the library relies on when it
// applies one: a valid start state, byte labels (0 to 244), arcs sorted by
// input label, final weights 0 and no cycle of negative cost that reads no
// input. A grammar breaking one fails the build.
#pragma once

#include "text_processing/fst/builder/byte_grammar.h"

#include <string>

namespace text_processing::fst::builder {

// Throws std::runtime_error naming the grammar, the state and the rule.
void check_content_rules(const std::string& name, const StdVectorFst& grammar);

}  // namespace text_processing::fst::builder
