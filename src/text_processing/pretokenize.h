// Cutting a sentence into tokens (words with their punctuation split off) and
// joining tokens or replacements back with normalised spacing.
//
//     auto tokens = pretokenize("(hi), wow!great");  // ( hi ) , wow ! great
//     std::string out;
//     for (const auto& t : tokens) push_detokenized(out, t.space_before, t.text);
//     // out == "(hi), wow! great"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text_processing {

struct Pretoken {
    // Never empty, holds no whitespace.
    std::string text;
    // One shared static " " (first token of every word but the first) or "".
    std::string_view space_before;

    bool operator==(const Pretoken&) const = default;
};

// The tokens of `text`, which the caller has trimmed. Runs of whitespace
// separate words; edge marks are split off both ends of a word and inner
// marks out of its middle, one token per mark.
std::vector<Pretoken> pretokenize(std::string_view text);

// Appends `piece` to `output`, after `separator` (the space_before of the
// first token the piece stands for). With no separator, a space still goes
// between a closing mark (! ) ? ] } or en dash) and an ASCII letter or digit.
void push_detokenized(std::string& output, std::string_view separator, std::string_view piece);

}  // namespace text_processing
