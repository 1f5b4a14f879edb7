// Where the written text's punctuation stands in the spoken text: a mark the
// grammars left out or moved is put back beside the words it stood beside.
#include "text_processing/fst/driver.h"

#include <optional>
#include <string>
#include <vector>

namespace text_processing::fst::driver {
namespace {

// Every occurrence of `from`, left to right, replaced in one pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (text.find(from) == std::string::npos) return;
    std::string replaced;
    replaced.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (text.compare(pos, from.size(), from) == 0) {
            replaced.append(to);
            pos += from.size();
        } else {
            replaced.push_back(text[pos++]);
        }
    }
    text = std::move(replaced);
}

// The characters of a text as offsets into it, four bytes each however long
// the text.
class Characters {
public:
    explicit Characters(std::string_view text) : text_(text) {
        for (std::size_t pos = 0; pos < text.size();) {
            begins_.push_back(static_cast<std::uint32_t>(pos));
            decode_utf8(text, pos);
        }
        begins_.push_back(static_cast<std::uint32_t>(text.size()));
    }

    std::size_t size() const { return begins_.size() - 1; }
    std::string_view operator[](std::size_t i) const { return text_.substr(begins_[i], begins_[i + 1] - begins_[i]); }

private:
    std::string_view text_;
    std::vector<std::uint32_t> begins_;
};

// The spoken text's characters while their spacing is aligned: each may be
// cleared and may gain spaces after it.
class SpokenCharacters {
public:
    explicit SpokenCharacters(std::string_view text) : characters_(text), cleared_(characters_.size(), false),
                                                       spaces_(characters_.size(), 0) {}

    std::size_t size() const { return characters_.size(); }

    // Whether the character as it now stands is exactly `text`.
    bool is(std::size_t i, std::string_view text) const {
        if (spaces_[i] == 0) return !cleared_[i] && characters_[i] == text;
        return spaces_[i] == 1 && cleared_[i] && text == " ";
    }
    bool is_space(std::size_t i) const { return is(i, " "); }
    // Whether the character at `i` stands, untouched, between two letters
    // that nothing separates from it: inside a word such as quatre-vingts.
    bool joins_letters(std::size_t i) const {
        if (i == 0 || i + 1 >= size() || cleared_[i] || spaces_[i] != 0 || spaces_[i - 1] != 0) return false;
        return is_letter(i - 1) && is_letter(i + 1);
    }
    // Whether the character at `i` is a space or was cleared to nothing.
    bool is_blank(std::size_t i) const { return is_space(i) || (cleared_[i] && spaces_[i] == 0); }
    void clear(std::size_t i) {
        cleared_[i] = true;
        spaces_[i] = 0;
    }
    void add_space(std::size_t i) {
        if (spaces_[i] < 2) ++spaces_[i];  // more than one collapse anyway
    }

    std::string joined() const {
        std::string text;
        for (std::size_t i = 0; i < size(); ++i) {
            if (!cleared_[i]) text.append(characters_[i]);
            text.append(spaces_[i], ' ');
        }
        return text;
    }

private:
    bool is_letter(std::size_t i) const {
        if (cleared_[i]) return false;
        const std::string_view character = characters_[i];
        std::size_t pos = 0;
        return platform::text::isLetter(decode_utf8(character, pos));
    }

    Characters characters_;
    std::vector<bool> cleared_;
    std::vector<std::uint8_t> spaces_;
};

// Whether the written mark at `i` separates the digits of one number: a
// decimal or thousands separator or the colon of a clock time, which the
// reading says in words. (A hyphen or slash between digits stays between
// the spoken parts of a range or fraction.)
bool separates_digits(const Characters& input, std::size_t i) {
    const auto is_digit = [&](std::size_t at) { return input[at].size() == 1 && input[at][0] >= '0' && input[at][0] <= '9'; };
    const std::string_view mark = input[i];
    return (mark == "," || mark == "." || mark == ":") && i > 0 && i + 1 < input.size() && is_digit(i - 1) &&
           is_digit(i + 1);
}

std::optional<std::size_t> find_written(const Characters& list, std::size_t from, std::string_view mark) {
    for (std::size_t i = from; i < list.size(); ++i) {
        if (list[i] == mark) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_spoken(const SpokenCharacters& list, std::size_t from, std::string_view mark) {
    for (std::size_t i = from; i < list.size(); ++i) {
        if (list.is(i, mark)) return i;
    }
    return std::nullopt;
}

// Whether the nearest characters other than spaces on one side (`step` -1
// before, +1 after) of the mark at `i` in the input and `o` in the output
// agree. Spaces are no evidence: the spoken text puts them around every
// token, so "Baden - Württemberg" pairs with the hyphen between its words,
// not with the minus sign of an earlier " -3".
bool neighbours_agree(const Characters& input, std::size_t i, const SpokenCharacters& output, std::size_t o, int step) {
    const auto next = [step](std::size_t at, std::size_t size) -> std::optional<std::size_t> {
        if (step < 0 ? at == 0 : at + 1 >= size) return std::nullopt;
        return step < 0 ? at - 1 : at + 1;
    };
    auto in = next(i, input.size());
    while (in && input[*in] == " ") in = next(*in, input.size());
    auto out = next(o, output.size());
    while (out && output.is_blank(*out)) out = next(*out, output.size());
    return in && out && output.is(*out, input[*in]);
}

// Moves the spaces around each occurrence of `mark` in `output` to where the
// input has them; occurrences are paired up in order, and when the counts
// differ only where a neighbouring character agrees.
void align_mark(const Characters& input, SpokenCharacters& output, std::string_view mark) {
    std::size_t in_count = 0;
    for (std::size_t i = 0; i < input.size(); ++i) in_count += input[i] == mark ? 1 : 0;
    std::size_t out_count = 0;
    for (std::size_t o = 0; o < output.size(); ++o) out_count += output.is(o, mark) ? 1 : 0;
    const bool equal = in_count == out_count;
    std::size_t i = 0;
    std::size_t o = 0;
    for (;;) {
        const auto next_in = find_written(input, i, mark);
        if (!next_in || o >= output.size()) return;
        const auto next_out = find_spoken(output, o, mark);
        if (!next_out) return;
        o = *next_out;
        i = *next_in;
        const bool valid = neighbours_agree(input, i, output, o, -1) || neighbours_agree(input, i, output, o, 1);
        // Equal counts pair marks in order, but the comma of "3,50" or
        // "1,234" is read away with its number: paired only where a
        // neighbour shows it, or a comma the reading adds between the groups
        // of a telephone number takes its place in the count and the
        // sentence's own comma after the number pairs with the one read
        // away, losing its space ("Uhr,Telefon").
        if ((!equal || separates_digits(input, i)) && !valid) {
            ++i;
            continue;
        }
        // A hyphen the spoken text writes inside a word belongs to that word
        // ("quatre-vingts", "dix-sept"): paired with a minus sign of the
        // input ("-2 °C"), it would split the word. It keeps its place in
        // the pairing, so the marks after it still pair as before.
        if (mark == "-" && output.joins_letters(o)) {
            ++o;
            ++i;
            continue;
        }
        if (i > 0 && o > 0) {
            if (output.is_space(o - 1) && input[i - 1] != " ") {
                output.clear(o - 1);
            } else if (!output.is_space(o - 1) && input[i - 1] == " ") {
                output.add_space(o - 1);
            }
        }
        if (i + 1 < input.size() && o + 1 < output.size()) {
            if (output.is_space(o + 1) && input[i + 1] != " ") {
                output.clear(o + 1);
            } else if (!output.is_space(o + 1) && input[i + 1] == " ") {
                output.add_space(o);
            }
        }
        ++o;
        ++i;
    }
}

}  // namespace

std::string post_process_punct(std::string_view input, std::string_view output) {
    std::string spoken(output);
    for (const std::string_view mark : {".", ",", "!", "?", ";", ":"}) {
        replace_all(spoken, std::string(" ") + std::string(mark), mark);
    }
    std::string written(input);
    if (written.find("``") != std::string::npos && spoken.find("``") == std::string::npos) {
        replace_all(written, "``", "\"");
    }
    const Characters in(written);
    SpokenCharacters out(spoken);
    for (int code = 33; code <= 126; ++code) {
        const bool punctuation = code <= 47 || (code >= 58 && code <= 64) || (code >= 91 && code <= 96) || code >= 123;
        if (!punctuation) continue;
        const std::string mark(1, static_cast<char>(code));
        if (written.find(mark) == std::string::npos) continue;
        align_mark(in, out, mark);
    }
    return collapse_spaces(out.joined());
}

}  // namespace text_processing::fst::driver
