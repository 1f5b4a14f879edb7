// The English grammars, in the style the English synthesis front end speaks
// (lower case, no hyphens, no "and"): whole numbers, digit runs with leading
// zeros, decimals, ordinals, years and decades, clock times with a.m./p.m.,
// money in dollars, euros and pounds, dates and measures, and the codes,
// addresses, web addresses and abbreviations of everyday documents.
#pragma once

#include "text_processing/fst/builder/number_reader.h"

namespace text_processing::fst::builder {

// The English words of the tables without hyphens.
std::string english_style(std::string words);

Fst english_classifier(const NumberTables& tables);
Fst english_verbaliser(const NumberTables& tables);

}  // namespace text_processing::fst::builder
