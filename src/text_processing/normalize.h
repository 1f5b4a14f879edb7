// The four normalisation drivers: spoken to written and written to spoken,
// each for one expression and for a sentence. An expression goes to the
// parsers in a fixed order and the first answer wins; a sentence is cut into
// tokens and, from each token on, the longest run of tokens that some parser
// rewrites is replaced.
//
//     normalize_inner("  Minus Twenty One ");                    // "-21"
//     normalize_sentence_inner("i have twenty one apples", 16, false, false);  // "i have 21 apples"
//     tn_normalize("1,000");                                     // "one thousand"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing {

// A parser's replacement for a span with the priority of the parser's row.
struct ParsedSpan {
    std::string text;
    std::uint8_t priority = 0;
    // The span stays as written: a reading that keeps its words (a ratio
    // such as "one to two") wins over shorter spans that would change them.
    bool kept = false;

    bool operator==(const ParsedSpan&) const = default;
};

// Spoken to written, one expression: the first parser's answer, else the text
// trimmed.
std::string normalize_inner(std::string_view text);
// Spoken to written, a sentence. `max_span_tokens` below 1 counts as 1;
// `digit_reading` reads numbers by digit groups (one twenty three as 123);
// `keep_lone_second` keeps a lone "second" (not the end of a longer ordinal
// such as twenty second) from the ordinal and date readers: "the second
// floor" and "the second of May" stay words, while without it the sentence
// writes "the 2nd floor" and the date "2 May". "second" as a length of time
// ("wait a second") stays a word either way.
std::string normalize_sentence_inner(std::string_view text, std::uint32_t max_span_tokens, bool digit_reading,
                                     bool keep_lone_second);

// Written to spoken, one expression.
std::string tn_normalize(std::string_view text);
// Written to spoken, a sentence; two backticks read as one double quote.
std::string tn_normalize_sentence_with_max_span(std::string_view text, std::uint32_t max_span_tokens);
// The written-to-spoken parsers tried on one sentence span in their fixed
// order. The number parsers get no span that begins or ends with a comma, so
// the comma after a number stays in the sentence. next_token: the token after
// the span in its text, empty at the text's end.
std::optional<ParsedSpan> tn_parse_span(std::string_view span, std::string_view next_token = {});

}  // namespace text_processing
