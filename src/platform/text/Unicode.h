// Unicode text services over UTF-8 strings: user-perceived characters,
// normalisation forms, case mapping and scalar conversion. Invalid UTF-8 is
// read as U+FFFD replacement characters, never rejected.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// The extended grapheme clusters of `utf8`, in order, each as UTF-8.
std::vector<std::string> graphemeClusters(std::string_view utf8);

std::string normalizeNFC(std::string_view utf8);
std::string normalizeNFD(std::string_view utf8);
std::string normalizeNFKC(std::string_view utf8);
std::string normalizeNFKD(std::string_view utf8);

// Full lower-case mapping with the root locale, so the result never depends
// on the user's language (no Turkish dotless i surprises).
std::string lowercased(std::string_view utf8);
// Full upper-case mapping with the root locale ("straße" gives "STRASSE").
std::string uppercased(std::string_view utf8);

// True when both texts have the same canonical decomposition (a letter with a
// combining accent equals the precomposed letter).
bool canonicallyEqual(std::string_view a, std::string_view b);

// How many extended grapheme clusters (user-perceived characters) the text has.
std::size_t characterCount(std::string_view utf8);
// The text's length in UTF-16 units, the unit regular-expression offsets count.
std::size_t utf16Length(std::string_view utf8);

// Orders texts by their Unicode scalars after canonical composition (NFC), so
// "e" + U+0301 sorts with "é" and the order never depends on the locale.
std::strong_ordering compareScalarsAfterNFC(std::string_view a, std::string_view b);

// UTF-8 to Unicode scalars and back.
std::u32string unicodeScalars(std::string_view utf8);
std::string utf8FromScalars(std::u32string_view scalars);

}  // namespace platform::text
