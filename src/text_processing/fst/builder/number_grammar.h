// Written whole numbers and digit strings, shared by every language's grammars.
#pragma once

#include "text_processing/fst/builder/number_reader.h"

namespace text_processing::fst::builder {

// Reads a whole number without leading zeros, plain or with `group_marks`
// between groups of three digits, and writes its plain digits; without
// `with_one`, any such number but 1. At most `groups` groups of three digits
// (four: up to 999,999,999,999).
Fst written_integer(const std::vector<std::string>& group_marks, bool with_one = true, int groups = 4);
// Reads one or more digits and writes each digit's word, `separator` between.
Fst digits_reader(const NumberTables& tables, const std::string& separator);

}  // namespace text_processing::fst::builder
