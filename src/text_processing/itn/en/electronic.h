// Spoken e-mail addresses, web addresses and domain names written out: John
// dot Smith at example dot com as John.Smith@example.com, h t t p s colon
// slash slash w w w dot example dot com as https://www.example.com. Letters
// keep the case they were written in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::electronic {

// The written address, or nothing.
std::optional<std::string> parse(std::string_view span);
// The same for a span of running text: only a span that is one address and
// nothing more ("john at gmail dot com", not "to john at gmail dot com
// today"), so that no word of the sentence is glued into it.
std::optional<std::string> parse_in_running_text(std::string_view span);
// A spoken domain or address tail written out: symbol words become symbols,
// single letters and words are joined; the walk stops at a stop word (such as
// is or to) or a word that cannot be part of a domain, and the rest follows
// after one space as it was written.
std::string parse_domain_part_with_case(std::string_view text);

}  // namespace text_processing::itn::en::electronic
