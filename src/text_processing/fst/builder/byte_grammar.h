// Small helpers for writing grammars over UTF-8 bytes: label 0 is no symbol,
// labels 1 to 244 are byte values.
#pragma once

#include <fst/vector-fst.h>

#include <string_view>

namespace text_processing::fst::builder {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using StateId = StdArc::StateId;

constexpr int highest_byte = 244;

bool is_ascii_punctuation(int byte);
bool is_ascii_space(int byte);

// Arcs from `from` that read nothing and write `text`, ending at `to`.
void add_writing_chain(StdVectorFst& grammar, StateId from, std::string_view text, StateId to);
// Arcs from `from` that read `text` and write nothing, ending at `to`.
void add_reading_chain(StdVectorFst& grammar, StateId from, std::string_view text, StateId to);

// Sorts every state's arcs by input label, keeping equal labels in order.
void sort_arcs(StdVectorFst& grammar);

}  // namespace text_processing::fst::builder
