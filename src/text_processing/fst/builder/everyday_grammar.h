// The grammars of de, es, fr, hi, ja and zh: whole numbers, decimals and
// ordinals as before, and the classes met daily in written text — money,
// percent and measures, clock times, dates and years, telephone numbers and
// numbers agreeing with the noun they count; in de, es and fr also ranges,
// fractions, abbreviations and titles, e-mail and web addresses, versions,
// German postcodes and years without a cue word, and Roman and other ordinal
// marks. The classifier writes each such token as a list of pieces (`text`
// to copy, numbers to read in a named way); the verbaliser reads the pieces
// in order and joins their words with the language's separator.
#pragma once

#include "text_processing/fst/builder/language_profile.h"
#include "text_processing/fst/builder/number_reader.h"

namespace text_processing::fst::builder {

Fst everyday_classifier(const NumberTables& tables, const LanguageProfile& profile);
Fst everyday_verbaliser(const NumberTables& tables, const LanguageProfile& profile);

// The words of a number before a noun of that gender (units group only: the
// scale words never agree).
std::string gendered_words(const NumberTables& tables, std::uint64_t value, Gender gender);

}  // namespace text_processing::fst::builder
