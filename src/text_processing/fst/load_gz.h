// Decodes one stored grammar: a gzip member holding an OpenFst binary file of a
// vector transducer with standard (tropical, 32-bit label) arcs. The members
// are part of the build, so a member that does not decode or parse is a fault
// of the build: the process stops with a message naming what was wrong.
#pragma once

#include "text_processing/fst/grammar.h"

#include <cstddef>

namespace text_processing::fst {

Grammar load_gz(const unsigned char* bytes, std::size_t size);

}  // namespace text_processing::fst
