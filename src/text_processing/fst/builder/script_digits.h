// Digits of other scripts read as ASCII digits are: full-width digits in
// Japanese and Chinese (with a full-width comma before them grouping
// thousands and a full-width colon between digits telling hours from
// minutes), Devanagari digits in Hindi. The classifier is composed with a
// small machine that writes those characters as their ASCII forms before the
// classes read them, so every class reads them without knowing of them.
#pragma once

#include "text_processing/fst/builder/fst_pieces.h"

#include <string>

namespace text_processing::fst::builder {

// The classifier unchanged for a language without other digits.
Fst reading_script_digits(const std::string& language, const Fst& classifier);

}  // namespace text_processing::fst::builder
