// The OpenFst side of a grammar, for code built against OpenFst only.
#pragma once

#include "text_processing/fst/grammar.h"
#include "text_processing/fst/openfst/path_search.h"
#include "text_processing/fst/openfst/stored_grammar.h"

#include <fst/vector-fst.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace text_processing::fst {

struct Grammar::Impl {
    // Must not change once the grammar is made: the search and the
    // transducer are made from it.
    StoredGrammar stored;
    std::unique_ptr<engine::PathSearch> search;
    std::uint64_t identity = 0;

    // OpenFst's form, for the composition path: made on first use, once,
    // whichever thread asks first.
    const ::fst::StdVectorFst& transducer() const {
        std::call_once(transducerMade_, [this] {
            transducer_ = std::make_unique<::fst::StdVectorFst>(vector_transducer(stored));
        });
        return *transducer_;
    }

private:
    mutable std::once_flag transducerMade_;
    mutable std::unique_ptr<::fst::StdVectorFst> transducer_;
};

}  // namespace text_processing::fst
