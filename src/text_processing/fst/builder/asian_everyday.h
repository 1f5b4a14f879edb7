// What the everyday grammars of Hindi, Japanese and Chinese read besides the
// classes every language shares: ranges, fractions, e-mail and web
// addresses, mobile numbers written without separators, Hindi titles,
// abbreviations and bare years, the Chinese 两 before a measure word, codes
// said digit by digit, time ranges, dates without a year, fraction
// characters and mixed numbers, money with scale words, Hindi times
// with AM/PM, Chinese times taken and blood pressures. Each class writes the
// shared pieces (`text`, `integer`, `year`), so the shared verbaliser reads it.
#pragma once

#include "text_processing/fst/builder/language_profile.h"
#include "text_processing/fst/builder/number_reader.h"
#include "text_processing/fst/builder/token_classifier.h"

#include <vector>

namespace text_processing::fst::builder {

// Empty for a language other than hi, ja and zh.
std::vector<TokenClass> asian_everyday_classes(const NumberTables& tables, const LanguageProfile& profile);
// The tokens of hi, ja and zh that stand where a word may (zh "每kg").
ClassifierExtras asian_everyday_extras(const NumberTables& tables, const LanguageProfile& profile);

// zh: the cardinal words as a reader says them — 零 for a zero inside a
// number (一千零五) and 两 heading 千, 万 and 亿 (两千, 一万两千, 两亿); 〇 stays
// for zero itself, which digit-by-digit readings (years) use. Other
// languages' tables are given back unchanged.
NumberTables spoken_number_tables(const NumberTables& tables);

// hi: the post-processing grammar: the spoken text as it is, but for the
// space the joining of tokens puts before a danda.
Fst hindi_spoken_text_corrector();

}  // namespace text_processing::fst::builder
