// The OpenFst side of a grammar, for code built against OpenFst only.
#pragma once

#include "text_processing/fst/grammar.h"
#include "text_processing/fst/openfst/path_search.h"

#include <fst/vector-fst.h>

#include <memory>

namespace text_processing::fst {

struct Grammar::Impl {
    ::fst::StdVectorFst transducer;
    // Built from the transducer when the grammar is made; the transducer
    // must not change after that.
    std::unique_ptr<engine::PathSearch> search;
};

}  // namespace text_processing::fst
