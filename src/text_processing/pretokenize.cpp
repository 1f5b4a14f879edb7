/*
 * Cuts text into tokens and joins pieces back into text. Each whitespace-separated word is decoded
 * to characters, stripped of marks at both ends, then cut at marks in what is left. The space
 * before a word travels with its first token, and the word's other tokens carry an empty
 * separator. Joining relies on that separator and, where it is empty, on the last character
 * already written.
 */
#include "text_processing/pretokenize.h"

#include "text_processing/text_utils.h"

#include <cstddef>
#include <utility>

namespace text_processing {

namespace {

constexpr std::string_view one_space = " ";
constexpr std::string_view no_space = "";
constexpr char32_t section_sign = 0x00A7;
constexpr char32_t en_dash = 0x2013;

// Comma, full stop and colon count here but not as inner marks, so "1,000." gives "1,000" and ".",
// with the number left whole.
bool is_edge_mark(char32_t c) noexcept {
    switch (c) {
        case '!': case '"': case '(': case ')': case ',': case '.': case ':':
        case ';': case '?': case '[': case ']': case '`': case '{': case '}':
            return true;
        default:
            return false;
    }
}

bool is_inner_mark(char32_t c) noexcept {
    switch (c) {
        case '!': case '\'': case '(': case ')': case '?': case '[': case ']':
        case '{': case '}': case section_sign: case en_dash:
            return true;
        default:
            return false;
    }
}

bool gets_space_after(char32_t c) noexcept {
    return c == '!' || c == ')' || c == '?' || c == ']' || c == '}' || c == en_dash;
}

bool is_ascii_alphanumeric(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Byte range [offset, end) in the word, so tokens are cut from the original bytes and never
// re-encoded.
struct Character {
    std::size_t offset;
    std::size_t end;
    char32_t scalar;
};

std::vector<Character> decode_word(std::string_view word) {
    std::vector<Character> characters;
    std::size_t pos = 0;
    while (pos < word.size()) {
        const std::size_t start = pos;
        const char32_t scalar = decode_utf8(word, pos);
        characters.push_back({start, pos, scalar});
    }
    return characters;
}

class TokenSink {
public:
    explicit TokenSink(std::vector<Pretoken>& tokens) : tokens_(tokens) {}

    // The space is held until the next emit, which uses it up; a word's later tokens then get the
    // empty separator.
    void start_word(bool first_word) { pending_space_ = first_word ? no_space : one_space; }

    void emit(std::string_view text) {
        tokens_.push_back({std::string(text), pending_space_});
        pending_space_ = no_space;
    }

private:
    std::vector<Pretoken>& tokens_;
    std::string_view pending_space_ = no_space;
};

// Emits leading marks, core and trailing marks in text order. For "(don't)," lead is 1 and
// core_end is 6, giving ( don ' t ) and the comma.
void split_word(std::string_view word, TokenSink& sink) {
    const std::vector<Character> chars = decode_word(word);
    const auto text_of = [&](std::size_t from, std::size_t to) {
        return word.substr(chars[from].offset, chars[to - 1].end - chars[from].offset);
    };
    std::size_t lead = 0;
    while (lead < chars.size() && is_edge_mark(chars[lead].scalar)) ++lead;
    // A word made only of edge marks, such as "...", has no core: each mark is emitted once here,
    // and returning keeps the loops below from emitting them again.
    if (lead == chars.size()) {
        for (std::size_t i = 0; i < chars.size(); ++i) sink.emit(text_of(i, i + 1));
        return;
    }
    std::size_t core_end = chars.size();
    while (core_end > lead && is_edge_mark(chars[core_end - 1].scalar)) --core_end;

    for (std::size_t i = 0; i < lead; ++i) sink.emit(text_of(i, i + 1));
    std::size_t run_start = lead;
    for (std::size_t i = lead; i < core_end; ++i) {
        if (!is_inner_mark(chars[i].scalar)) continue;
        // Adjacent marks leave an empty run between them; skipping it keeps empty tokens out.
        if (run_start < i) sink.emit(text_of(run_start, i));
        sink.emit(text_of(i, i + 1));
        run_start = i + 1;
    }
    if (run_start < core_end) sink.emit(text_of(run_start, core_end));
    for (std::size_t i = core_end; i < chars.size(); ++i) sink.emit(text_of(i, i + 1));
}

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> tokens;
    TokenSink sink(tokens);
    bool first_word = true;
    for (std::string_view word : split_words(text)) {
        sink.start_word(first_word);
        split_word(word, sink);
        first_word = false;
    }
    return tokens;
}

// An apostrophe asks for no space, so don ' t joins back to "don't", while "wow!" followed by
// "great" gains one.
void push_detokenized(std::string& output, std::string_view separator, std::string_view piece) {
    if (!separator.empty()) {
        output.append(separator);
    } else if (!piece.empty() && is_ascii_alphanumeric(piece.front())) {
        const auto last = last_scalar(output);
        if (last && gets_space_after(*last)) output.push_back(' ');
    }
    output.append(piece);
}

}  // namespace text_processing
