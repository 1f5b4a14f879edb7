// Runs one grammar over one text: the output of the cheapest path that reads
// the whole text, or none (the grammar refuses the text, writes nothing, or
// composition fails). Reentrant; the grammar is only read.
#pragma once

#include "text_processing/fst/grammar.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::fst::engine {

std::optional<std::string> apply(const Grammar& grammar, std::string_view text);
// `apply` to a text and to its first `prefix_length` bytes, where it can from
// one search: a text and its beginning read together cost about what the
// text alone does.
struct TextAndPrefix {
    std::optional<std::string> text;
    std::optional<std::string> prefix;
};
TextAndPrefix apply_with_prefix(const Grammar& grammar, std::string_view text, std::size_t prefix_length);
// `apply_with_prefix` from the search alone: where the cheapest paths tie at
// an end, which only the whole composition settles, that answer is absent
// too. A caller asking whether a text reads one way rather than another
// learns from a tie that it does not, without the composition's cost.
TextAndPrefix apply_with_prefix_unless_tied(const Grammar& grammar, std::string_view text, std::size_t prefix_length);
// The same answer from the whole composition of the text with the grammar:
// slower, kept to settle equal costs and to check `apply` against.
std::optional<std::string> apply_by_composition(const Grammar& grammar, std::string_view text);
// How many bytes of `text` the grammar reads before every path through it
// ends: where a refused text first goes wrong (its length when paths reach
// the end but none may stop there, or the grammar cannot be searched).
std::size_t readable_length(const Grammar& grammar, std::string_view text);

// Held for one call of the grammar path: while one lives, the calling
// thread's searches keep their buffers from one to the next, as the pieces of
// a long text need buffers of about one size; when the thread's last one
// ends, it keeps only buffers small enough for a sentence, since a thread of
// a pool lives as long as the process.
class SearchBuffersOfCall {
public:
    SearchBuffersOfCall();
    ~SearchBuffersOfCall();
    SearchBuffersOfCall(const SearchBuffersOfCall&) = delete;
    SearchBuffersOfCall& operator=(const SearchBuffersOfCall&) = delete;
};
// The bytes of search buffers the calling thread keeps for its next search.
std::size_t search_buffer_bytes_kept();

}  // namespace text_processing::fst::engine
