// The two halves of loading a stored grammar, apart for the benchmarks. Both
// stop the process on damage, as load_gz does.
#pragma once

#include "text_processing/fst/grammar.h"
#include "text_processing/fst/openfst/grammar_array_allocator.h"

#include <cstddef>
#include <vector>

namespace text_processing::fst {

using DecodedMember = std::vector<unsigned char, GrammarArrayAllocator<unsigned char>>;

// The decoded contents of one gzip member (CRC and length checked).
DecodedMember decode_member(const unsigned char* bytes, std::size_t size);
// An OpenFst vector file of standard arcs.
Grammar parse_vector_file(const unsigned char* data, std::size_t size);

}  // namespace text_processing::fst
