// Written e-mail addresses, web addresses, domains, dotted four-part network
// addresses and slash-joined words read aloud: punctuation as "dot", "slash",
// "colon" and "at", digits one by one, protocols, country codes, file
// extensions and brands in capitals, glued known words split apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::electronic {

std::optional<std::string> parse(std::string_view text);
std::optional<std::string> parse_email(std::string_view text);
// A host (before the first "/") of two or more labels, the last two to four
// letters, some other label holding a letter.
bool is_bare_domain(std::string_view text);
std::string render_domain_path(std::string_view text, bool url_mode);
std::string render_remainder(std::string_view text, bool url_mode);
std::string render_label(std::string_view label, bool url_mode, bool final_label);
// `word` holds ASCII letters only.
std::string case_word(std::string_view word, bool url_mode, bool final_label);
// The digit name of an ASCII digit; empty for anything else.
std::string_view digit_word(char c);

}  // namespace text_processing::tn::en::electronic
