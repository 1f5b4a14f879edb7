// The grammar path's reading of a text, as the benchmarks of this folder
// call it.
#pragma once

#include "text_processing/text_processing.h"

#include <stdexcept>
#include <string>

namespace tn_fst_bench {

inline std::string grammarReading(const std::string& text, const char* language) {
    char* spoken = nemo_tn_fst(text.c_str(), language);
    if (spoken == nullptr) throw std::runtime_error(std::string("no reading in ") + language);
    std::string copy(spoken);
    nemo_free_string(spoken);
    return copy;
}

}  // namespace tn_fst_bench
