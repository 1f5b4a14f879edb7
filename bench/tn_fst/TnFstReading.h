// One call of the C interface's grammar path, as the tn_fst benchmarks make
// it.
#pragma once

#include "text_processing/text_processing.h"

#include <stdexcept>
#include <string>

namespace tn_fst_bench {

// The spoken form of `text` read by the grammars of `language`; throws
// std::runtime_error when the call gives none.
inline std::string tnFstReading(const std::string& text, const char* language) {
    char* spoken = nemo_tn_fst(text.c_str(), language);
    if (spoken == nullptr) throw std::runtime_error(std::string("no reading in ") + language);
    std::string copy(spoken);
    nemo_free_string(spoken);
    return copy;
}

}  // namespace tn_fst_bench
