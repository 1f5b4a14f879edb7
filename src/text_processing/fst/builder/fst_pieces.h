// Building blocks for the grammars over UTF-8 bytes: transducers that read,
// write or copy fixed texts and byte classes, their concatenation, union and
// repetition, and string maps (a table of written text to spoken text).
#pragma once

#include "text_processing/fst/builder/byte_grammar.h"

#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst::builder {

using Fst = StdVectorFst;
using StringPairs = std::vector<std::pair<std::string, std::string>>;

// Reads `text` and writes it.
Fst accept(std::string_view text);
// Reads nothing and writes `text`.
Fst insert(std::string_view text);
// Reads `text` and writes nothing.
Fst remove(std::string_view text);
// Reads `written` and writes `spoken`.
Fst cross(std::string_view written, std::string_view spoken);
// Reads one byte for which `accept` holds and writes it (or, with `keep`
// false, nothing).
Fst byte_class(bool (*accept)(int), bool keep = true);
// Reads any one of `texts` and writes it.
Fst any_of(const std::vector<std::string>& texts);

Fst concat(std::vector<Fst> parts);
Fst unite(std::vector<Fst> parts);
Fst star(Fst part);
Fst plus(Fst part);
Fst optional(Fst part);

// Adds `cost` to every path of `part`: the alternatives a grammar prefers cost less.
Fst costing(Fst part, float cost);
// The texts `accepted` reads that `excluded` does not, each written as read.
Fst but_not(Fst accepted, Fst excluded);
// Reads nothing and writes a token's text field holding `spoken`.
Fst text_piece(const std::string& spoken);

// Reads any key of `pairs` and writes its value; made compact by merging the
// states that end alike.
Fst string_map(const StringPairs& pairs);

// Reads any written key and writes its spoken value as a text piece.
Fst text_map(const StringPairs& written_spoken);

// Reads any of `texts` and writes nothing.
Fst remove_any(const std::vector<std::string>& texts);

// Copies `part` into `into` between `from` and `to` (joined by arcs that read
// and write nothing).
void attach(Fst& into, StateId from, const Fst& part, StateId to);

// Removes arcs that neither read nor write and sorts arcs by input label.
Fst finished(Fst grammar);

// The same mapping with what `part` writes before reading its first byte
// written only after that byte is read, so that applying a grammar does not
// follow the writing of every alternative at each position. `part` must read
// at least one byte. `cost` is added to every first byte.
Fst output_after_first_byte(const Fst& part, const std::string& name, float cost = 0.0f);

// The same mapping as one deterministic, minimal machine over (read, write)
// pairs: alternatives that begin alike are followed once. Costs are kept
// (moved towards the start), final weights stay 0: a merge that would give
// another final weight fails the build.
Fst merged(Fst grammar);

bool is_ascii_digit(int byte);

}  // namespace text_processing::fst::builder
