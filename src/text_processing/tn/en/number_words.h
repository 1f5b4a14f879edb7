// Written numbers read aloud in English words: lower-case ASCII, single
// spaces, no hyphens. Every written-to-spoken parser reads numbers here.
//
//     number_to_words(1005);         // "one thousand five"
//     number_to_words_and(1234567);  // "one million two hundred thirty four thousand five hundred and sixty seven"
//     spell_digits("3.14");          // "three one four"
#pragma once

#include "text_processing/text_utils.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace text_processing::tn::en {

// 0 to 1999 (1500 reads fifteen hundred); 0 gives "". Larger values have no
// words and throw std::out_of_range.
std::string chunk_to_words(std::uint32_t n);
// Without "and"; negative numbers start with "minus ".
std::string number_to_words(std::int64_t n);
// With "and" after the hundreds of the last group (one hundred and five).
// Defined below 2×10^21; larger values throw std::out_of_range.
std::string number_to_words_and(uint128 n);
// The word of every ASCII digit of `text`, in order; other characters are skipped.
std::string spell_digits(std::string_view text);

}  // namespace text_processing::tn::en
