// The OpenFst side of a grammar, for code built against OpenFst only.
#pragma once

#include "text_processing/fst/grammar.h"

#include <fst/vector-fst.h>

namespace text_processing::fst {

struct Grammar::Impl {
    ::fst::StdVectorFst transducer;
};

}  // namespace text_processing::fst
