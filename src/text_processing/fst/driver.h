// Written text to spoken text with three grammars: the classifier marks the
// text up as tagged tokens, each token is verbalised on its own (its fields
// tried in other orders until the verbaliser accepts one), the spoken tokens
// are joined, optionally post-processed, and the spacing around punctuation is
// matched to the input.
//
// Each line is read on its own and the white space around its line breaks is
// kept as written. A line the classifier refuses is read a stretch at a
// time: what it cannot read stays as written with the line's own spacing
// around it, and everything else is read.
#pragma once

#include "text_processing/fst/engine.h"
#include "text_processing/fst/grammar.h"
#include "text_processing/fst/tag_parser.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::fst::driver {

// How one grammar is applied to one text (engine::apply, or for a check the
// composition path, engine::apply_by_composition).
using ApplyGrammar = std::optional<std::string> (*)(const Grammar&, std::string_view);

std::string normalize(const Grammar& classifier, const Grammar& verbaliser, const Grammar* post,
                      std::string_view text, std::string_view separator, ApplyGrammar apply = engine::apply);

// Every order of the fields, the given order first (n! of them).
std::vector<FieldList> perms(const FieldList& fields);
// Every rendering of the fields the verbaliser may be given, in trying order.
std::vector<std::string> permute(const FieldList& fields);
// The renderings of `permute`, one at a time, until `visit` returns true (then
// true). Nothing is built ahead, so a token with many fields costs memory in
// proportion to its size, not to the number of its orders.
bool visit_candidates(const FieldList& fields, const std::function<bool(const std::string&)>& visit);

// The written text's punctuation put back into its spoken form (see
// punctuation_alignment.cpp).
std::string post_process_punct(std::string_view input, std::string_view output);

// Runs of spaces as one.
std::string collapse_spaces(std::string_view text);

// What the calling thread keeps of the grammar path from one call to the
// next, in bytes: the answers kept for its sets of grammars and its search
// buffers, as their containers count them (the heap's own overhead aside).
// A thread of a pool keeps it as long as the process runs.
std::size_t bytes_kept_by_thread();

}  // namespace text_processing::fst::driver
