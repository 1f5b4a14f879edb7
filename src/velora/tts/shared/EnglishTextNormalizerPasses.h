// The stages of EnglishTextNormalizer, open to its tests: the Roman-enumerator
// stage and the passes that spell numeric forms when the grammar changes
// nothing. Not for other callers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velora::english_frontend {

// Roman list markers such as "(iv)", "iv)" after "; " or "II." at a line start,
// spelled when they are unambiguous (or when there are two or more of them).
std::string spellRomanEnumerators(std::string_view text);
// Clock times with a.m./p.m., decades, decimals, ordinals, leading-zero
// numbers, years and cardinal numbers, in that order.
std::string spellNumericForms(std::string_view text);
// The English grammar's output for the text as the library gives it; none when
// the library returns nothing (invalid UTF-8, or a NUL inside the text, which
// the library would read only up to).
std::optional<std::string> englishGrammar(std::string_view text);

using EnglishGrammar = std::function<std::optional<std::string>(std::string_view)>;
// The three stages with the given grammar: Roman enumerators, then the
// grammar's output when it differs from its input (up to canonical
// equivalence, and even when empty), else the numeric-form passes. The grammar
// gets ASCII white space as spaces and joins its tokens with one space, so an
// output that differs only in spacing read nothing: the passes run, and a text
// without numbers keeps its line breaks and tabs.
std::string normalizeWithGrammar(std::string_view text, const EnglishGrammar& grammar);

}  // namespace velora::english_frontend
