/*
 * Writes spoken digits as telephone numbers, dotted numbers, social security numbers and
 * letter-digit codes. parse picks the reader by what the text holds: a " dot " or "ssn" settles
 * the choice, and otherwise the code reader is tried before the telephone fallback.
 * parse_spoken_digits is a stricter entry that accepts only digit words, "double", "triple", a
 * leading "plus" and the "eight hundred" prefix, and checks the digit count. Telephone numbers
 * from either entry get their digits from parse_digit_sequence_with_double and their separators
 * from grouped. Digits are joined as text, so leading zeros survive.
 */
#include "text_processing/itn/en/telephone.h"

#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/word_table.h"
#include "text_processing/text_utils.h"

#include <algorithm>
#include <array>
#include <vector>

namespace text_processing::itn::en::telephone {

namespace {

using Words = std::vector<std::string_view>;

std::optional<int128> phone_number_of(std::string_view phrase) { return cardinal::words_to_number(phrase); }

// Reads two words as one phrase, so that "twenty" and "seven" give 27.
std::optional<int128> pair_number(std::string_view first, std::string_view second) {
    std::string phrase(first);
    phrase.push_back(' ');
    phrase.append(second);
    return phone_number_of(phrase);
}

// False for an empty value, so callers may dereference the value once this holds.
bool phone_in(const std::optional<int128>& value, int128 low, int128 high) {
    return value && *value >= low && *value <= high;
}

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// These words mark a spoken quantity; the code reader and the telephone fallback both give up when
// one is present.
bool is_scale_word(std::string_view word) {
    static constexpr std::array<std::string_view, 10> SCALES = {
        "lakh", "crore", "hundred", "million", "billion", "thousand", "trillion", "sextillion", "quadrillion",
        "quintillion"};
    return std::find(SCALES.begin(), SCALES.end(), word) != SCALES.end();
}

bool is_trigger_word(std::string_view word) {
    return word_to_digit(word) || word == "double" || word == "triple" || is_teen_word(word) || is_tens_word(word);
}

// The octet reader of dotted numbers: pairs of words read together first.
std::optional<std::string> octet_digits(const Words& words) {
    std::string digits;
    for (std::size_t i = 0; i < words.size();) {
        const auto word = words[i];
        const bool has_next = i + 1 < words.size();
        // "double five" gives "55" and "double ten" gives "1010".
        if (word == "double" && has_next) {
            if (const auto digit = word_to_digit(words[i + 1])) {
                digits += repeated(std::string(1, *digit), 2);
                i += 2;
                continue;
            }
            if (const auto number = phone_number_of(words[i + 1])) {
                digits += repeated(to_decimal(*number), 2);
                i += 2;
                continue;
            }
        }
        // A digit word is taken alone before any pair is tried. That is how "one ninety two"
        // becomes 192: first "1", then the pair "ninety two" as "92".
        if (const auto digit = word_to_digit(word)) {
            digits.push_back(*digit);
            ++i;
            continue;
        }
        if (has_next) {
            if (const auto pair = pair_number(word, words[i + 1])) {
                digits += to_decimal(*pair);
                i += 2;
                continue;
            }
        }
        // A word that is no number adds nothing and is passed over.
        if (const auto number = phone_number_of(word)) digits += to_decimal(*number);
        ++i;
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

// Splits at each " dot " (5 bytes) and joins the parts with ".": "one ninety two dot one sixty
// eight" gives "192.168". A part without words or digits rejects the whole text; neither the
// number of parts nor their size is limited.
std::optional<std::string> dotted(std::string_view lower) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (std::size_t found; (found = lower.find(" dot ", at)) != std::string_view::npos; at = found + 5) {
        parts.push_back(lower.substr(at, found - at));
    }
    parts.push_back(lower.substr(at));
    std::string result;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const Words words = split_words(parts[p]);
        if (words.empty()) return std::nullopt;
        const auto digits = octet_digits(words);
        if (!digits) return std::nullopt;
        if (p > 0) result.push_back('.');
        result += *digits;
    }
    return result;
}

// The first "ssn" of `text` in any ASCII letter case, as written.
std::string_view written_ssn(std::string_view text) {
    // Written as i + 3 <= size so that a text shorter than three bytes skips the loop instead of
    // wrapping an unsigned subtraction.
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        if (equals_ignoring_ascii_case(text.substr(i, 3), "ssn")) return text.substr(i, 3);
    }
    return "ssn";
}

// The caller must already have found "ssn" in `lower`, since the position is used unchecked.
std::optional<std::string> social_security(std::string_view lower, std::string_view written) {
    const std::size_t at = lower.find("ssn");
    const std::string_view prefix = trim(lower.substr(0, at));
    // The lower text is trimmed already: only its leading white space goes.
    std::string_view rest = trim(lower.substr(at + 3));
    // A spoken "is" is dropped here and written again below, so the result has it whether it was
    // said or not.
    if (rest.substr(0, 3) == "is ") rest.remove_prefix(3);
    const auto digits = parse_digit_sequence_with_double(rest);
    if (!digits || digits->size() < 9) return std::nullopt;
    // Groups of three, two and four: 123456789 becomes "123-45-6789".
    const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
    std::string result;
    if (!prefix.empty()) result.append(prefix).push_back(' ');
    result.append(written_ssn(written)).append(" is ").append(number);
    return result;
}

// "o" is left out because word_to_digit reads it as 0.
bool is_letter_word(std::string_view lower_word) {
    return lower_word.size() == 1 && lower_word[0] >= 'a' && lower_word[0] <= 'z' && lower_word[0] != 'o';
}

// The article "a" and the pronoun "i" are spelled letters only among other
// spelled letters ("a b c one", "i d four"), never in "a hundred and five"
// or "i paid eight dollars".
bool spelled_letter_at(const std::vector<std::string>& lower, std::size_t i) {
    if (!is_letter_word(lower[i])) return false;
    const auto is_word = [](const std::string& word) { return word == "a" || word == "i"; };
    if (!is_word(lower[i])) return true;
    // The neighbour must itself be a letter other than "a" and "i"; the two words cannot vouch for
    // each other, so "a i five" has no spelled letters.
    const auto other_letter = [&](std::size_t j) { return !is_word(lower[j]) && is_letter_word(lower[j]); };
    return (i > 0 && other_letter(i - 1)) || (i + 1 < lower.size() && other_letter(i + 1));
}

bool is_number_word(std::string_view lower_word) {
    return word_to_digit(lower_word) || is_teen_word(lower_word) || is_tens_word(lower_word);
}

// Reads codes that mix spelled letters and numbers. Letters gather in `group` until another kind
// of word comes, and flush then writes them. "g t x forty eighty" collects "gtx", writes "GTX "
// and adds 40 * 100 + 80, giving "GTX 4080". At least one spelled letter and one number word are
// required.
std::optional<std::string> alphanumeric(std::string_view span) {
    const std::string_view written = trim(span);
    const Words words = split_words(written);
    std::vector<std::string> lower;
    for (const auto word : words) lower.push_back(lowercase(word));
    std::vector<bool> letter(lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i) letter[i] = spelled_letter_at(lower, i);
    const bool letters = std::find(letter.begin(), letter.end(), true) != letter.end();
    const bool numbers = std::any_of(lower.begin(), lower.end(), [](const std::string& w) { return is_number_word(w); });
    if (words.size() < 2 || !letters || !numbers) return std::nullopt;
    // Scale words make a spoken number, not a code ("a hundred and five").
    if (std::any_of(lower.begin(), lower.end(), [](const std::string& w) { return is_scale_word(w); }))
        return std::nullopt;
    // A code that starts with a digit and holds only letters and number words is written without
    // spaces: "five b six" gives "5b6".
    bool compact = word_to_digit(lower[0]).has_value();
    for (std::size_t i = 0; i < lower.size(); ++i) compact = compact && (letter[i] || is_number_word(lower[i]));
    std::string out;
    std::string group;
    bool after_number = false;
    // `spaced` is false only for the last group, which has nothing after it. Letters that follow a
    // number are joined to it as well.
    const auto flush = [&](bool spaced) {
        if (group.empty()) return;
        const bool joined = !spaced || compact || after_number;
        if (!joined && !out.empty() && out.back() != ' ') out.push_back(' ');
        // Group letters are known to be a to z, so shifting by the distance between the cases is
        // enough.
        if (should_uppercase_abbrev(group)) {
            for (char& c : group) c = static_cast<char>(c - 'a' + 'A');
        }
        out += group;
        // A lone "x" takes no space after it, so "x eighty six" gives "x86".
        if (!joined && group != "x") out.push_back(' ');
        group.clear();
    };
    for (std::size_t i = 0; i < words.size();) {
        const std::string& word = lower[i];
        if (letter[i]) {
            group += word;
            ++i;
            continue;
        }
        flush(true);
        if (i + 1 < words.size()) {
            const std::string& next = lower[i + 1];
            std::optional<int128> pair;
            // Two such words side by side are the halves of a four-digit number: "nineteen eighty"
            // gives 19 * 100 + 80 = 1980.
            if ((is_tens_word(word) || is_teen_word(word)) && is_tens_word(next)) {
                pair = *phone_number_of(word) * 100 + *phone_number_of(next);
            } else if (is_tens_word(word)) {
                const auto together = pair_number(word, next);
                // The pair counts only if the second word raised the value, as in "eighty six" (86
                // > 80); otherwise the words are read one at a time.
                if (together && *together > *phone_number_of(word)) pair = together;
            }
            if (pair) {
                out += to_decimal(*pair);
                after_number = true;
                i += 2;
                continue;
            }
        }
        if (const auto digit = word_to_digit(word)) {
            out.push_back(*digit);
            after_number = true;
        } else if (const auto number = phone_number_of(word); phone_in(number, 10, 99)) {
            out += to_decimal(*number);
            after_number = true;
        } else {
            // Any other word is copied in its written case, and clearing after_number lets the
            // next letter group stand apart again.
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
            out.append(words[i]);
            after_number = false;
        }
        ++i;
    }
    flush(false);
    // An unchanged text is reported as nothing, so that the telephone fallback gets its turn.
    if (out.empty() || out == written) return std::nullopt;
    return out;
}

// A number is said as digits when each of its number words is a digit
// ("five five five one two"), but for the country code after "plus" ("plus
// twenty seven") and the number said after "double" ("double ten"). Other
// number words are said as numbers ("twenty twenty", "five dollars and
// twenty"), whose digits side by side would be a number never said.
bool said_as_digits(const Words& words) {
    // Covers "plus" and the two words after it, so the tens word in "plus twenty seven" at index 1
    // is allowed, while one at index 3 or later needs "double" before it.
    const std::size_t code_end = !words.empty() && words[0] == "plus" ? 3 : 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!is_teen_word(words[i]) && !is_tens_word(words[i])) continue;
        if (i >= code_end && (i == 0 || words[i - 1] != "double")) return false;
    }
    return true;
}

// Needs at least one word that can start a digit reading and no scale word. The check in
// said_as_digits matters because parse_phone_number would itself join tens and teens into the
// number.
std::optional<std::string> fallback(std::string_view lower) {
    const Words words = split_words(lower);
    const bool triggered = std::any_of(words.begin(), words.end(), is_trigger_word);
    const bool scaled = std::any_of(words.begin(), words.end(), is_scale_word);
    if (!triggered || scaled || !said_as_digits(words)) return std::nullopt;
    return parse_phone_number(lower);
}

// Lays digits out by count: 7 as "555-1234", 10 as 3-3-4, 11 with the first digit set apart by a
// space. From 12 on, the groups are 3, 4, the middle and the last 4, where the middle has n - 11
// digits and so at least one. The last line serves 4 to 9 digits.
std::string grouped(const std::string& d) {
    const std::size_t n = d.size();
    if (n <= 3) return d;
    if (n == 10) return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
    if (n == 11) return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
    if (n >= 12) return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
    return d.substr(0, 3) + "-" + d.substr(3);
}

}  // namespace

std::optional<char> word_to_digit(std::string_view word) {
    static const WordTable<char> DIGITS = {
        {"zero", '0'}, {"oh", '0'},   {"o", '0'},     {"one", '1'},   {"two", '2'},   {"three", '3'},
        {"four", '4'}, {"five", '5'}, {"six", '6'},   {"seven", '7'}, {"eight", '8'}, {"nine", '9'}};
    return find_word(DIGITS, word);
}

bool is_teen_word(std::string_view word) {
    static constexpr std::array<std::string_view, 10> TEENS = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                               "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    return std::find(TEENS.begin(), TEENS.end(), word) != TEENS.end();
}

bool is_tens_word(std::string_view word) {
    static constexpr std::array<std::string_view, 8> TENS = {"twenty", "thirty",  "forty",  "fifty",
                                                             "sixty",  "seventy", "eighty", "ninety"};
    return std::find(TENS.begin(), TENS.end(), word) != TENS.end();
}

// `group` must be lower case and match an entry in full.
bool should_uppercase_abbrev(std::string_view group) {
    static constexpr std::array<std::string_view, 8> ABBREVIATIONS = {"rx",  "dod", "gtx", "amd",
                                                                      "cpu", "gpu", "usb", "hdmi"};
    return std::find(ABBREVIATIONS.begin(), ABBREVIATIONS.end(), group) != ABBREVIATIONS.end();
}

// The lenient digit reader: words it cannot read are skipped, so a caller that must not lose words
// has to check them first, as spoken_digit_run does. It gives nothing only when no digits were
// found at all.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text) {
    const Words words = split_words(text);
    std::string digits;
    for (std::size_t i = 0; i < words.size();) {
        const auto word = words[i];
        const bool has_next = i + 1 < words.size();
        if (word == "double" && has_next) {
            if (const auto digit = word_to_digit(words[i + 1])) {
                digits += repeated(std::string(1, *digit), 2);
                i += 2;
                continue;
            }
            if (const auto number = phone_number_of(words[i + 1])) {
                digits += repeated(to_decimal(*number), 2);
                i += 2;
                continue;
            }
        }
        // "triple" repeats a single digit word only; unlike "double", it does not take a number
        // such as "ten".
        if (word == "triple" && has_next) {
            if (const auto digit = word_to_digit(words[i + 1])) {
                digits += repeated(std::string(1, *digit), 3);
                i += 2;
                continue;
            }
        }
        if (const auto digit = word_to_digit(word)) {
            digits.push_back(*digit);
            ++i;
            continue;
        }
        if (const auto number = phone_number_of(word)) {
            if (has_next) {
                const auto pair = pair_number(word, words[i + 1]);
                // "twenty seven" is 27, which differs from 20, so both words are used up. An equal
                // value means that the second word added nothing, and it is left for the next
                // turn.
                if (pair && *pair != *number) {
                    digits += to_decimal(*pair);
                    i += 2;
                    continue;
                }
            }
            digits += to_decimal(*number);
        }
        ++i;
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

// Expects lower-case text. After "plus " it takes the country code off first and groups only the
// remaining digits; without a readable code the whole text is read as digits.
std::optional<std::string> parse_phone_number(std::string_view text) {
    std::string_view national = text;
    std::string code;
    const bool plus = text.substr(0, 5) == "plus ";
    if (plus) {
        const Words words = split_words(text.substr(5));
        std::size_t used = 0;
        // Two words starting with a tens word are tried before the tens word alone, so "plus
        // twenty seven" gives code 27 and not code 20 followed by a 7.
        if (words.size() >= 2 && is_tens_word(words[0]) && phone_in(pair_number(words[0], words[1]), 10, 999)) {
            code = to_decimal(*pair_number(words[0], words[1]));
            used = 2;
        } else if (!words.empty() && word_to_digit(words[0])) {
            code.push_back(*word_to_digit(words[0]));
            used = 1;
            // A second digit word goes to the code as well: "plus four four" gives "44".
            if (words.size() >= 2 && word_to_digit(words[1])) {
                code.push_back(*word_to_digit(words[1]));
                used = 2;
            }
        } else if (!words.empty() && is_tens_word(words[0]) && phone_in(phone_number_of(words[0]), 10, 99)) {
            code = to_decimal(*phone_number_of(words[0]));
            used = 1;
        }
        if (used > 0) {
            const std::string rest = join_words(words, used, words.size());
            const auto digits = parse_digit_sequence_with_double(rest);
            // A code with no digits after it is not a telephone number.
            if (!digits) return std::nullopt;
            return "+" + code + " " + grouped(*digits);
        }
    }
    const auto digits = parse_digit_sequence_with_double(national);
    if (!digits) return std::nullopt;
    // Without "plus", one or two digits are too few to be taken for a telephone number.
    if (!plus && digits->size() < 3) return std::nullopt;
    return grouped(*digits);
}

namespace {

// Digits said one by one ("double" and "triple" included); nothing when any
// other word is among them.
std::optional<std::string> spoken_digit_run(const Words& words, std::size_t from) {
    for (std::size_t i = from; i < words.size(); ++i) {
        // Only the presence of a next word is tested here; the word itself is checked on the next
        // turn, so "double ten" is refused because "ten" is no digit word.
        const bool repeat = (words[i] == "double" || words[i] == "triple") && i + 1 < words.size();
        if (!word_to_digit(words[i]) && !repeat) return std::nullopt;
    }
    if (from >= words.size()) return std::nullopt;
    return parse_digit_sequence_with_double(join_words(words, from, words.size()));
}

// "eight hundred" is the toll-free prefix 800 when a seven-digit number
// follows it, with or without the "one" said before it.
std::optional<std::string> toll_free_digits(const Words& words) {
    // Skips a leading "one", which comes back as the first digit of "1800".
    const std::size_t prefix = words.size() > 2 && words[0] == "one" ? 1 : 0;
    if (words.size() < prefix + 2 || words[prefix] != "eight" || words[prefix + 1] != "hundred") return std::nullopt;
    const auto rest = spoken_digit_run(words, prefix + 2);
    // Exactly seven more digits make 10 or 11 in all, the lengths that parse_spoken_digits
    // accepts.
    if (!rest || rest->size() != 7) return std::nullopt;
    return (prefix == 1 ? "1800" : "800") + *rest;
}

// "plus" and a country code said digit by digit before the number: a
// leading 1 with ten digits is the North American code ("+1 202-555-1234");
// other codes are read as a spoken telephone number reads them.
std::optional<std::string> international_digits(const Words& words, std::string_view lowered) {
    // Starts at 1 to step over "plus"; the minimum of 8 digits counts the country code too.
    const auto digits = spoken_digit_run(words, 1);
    if (!digits || digits->size() < 8) return std::nullopt;
    // Must come before the general reading, which would take the first two digits as the code and
    // split 1 and 202 into "12" and "02".
    if (digits->size() == 11 && digits->front() == '1') return "+1 " + grouped(digits->substr(1));
    return parse_phone_number(lowered);
}

}  // namespace

std::optional<std::string> parse_spoken_digits(std::string_view span) {
    const std::string lowered = lowercase(trim(span));
    const Words words = split_words(lowered);
    if (!words.empty() && words[0] == "plus") return international_digits(words, lowered);
    // Tried before the plain digit run, which would refuse the word "hundred".
    auto digits = toll_free_digits(words);
    if (!digits) digits = spoken_digit_run(words, 0);
    if (!digits || (digits->size() != 7 && digits->size() != 10 && digits->size() != 11)) return std::nullopt;
    // Eleven digits are accepted only with a leading 1, the long-distance digit.
    if (digits->size() == 11 && digits->front() != '1') return std::nullopt;
    // In running text the long-distance 1 is joined like the other groups (1-800-222-3344).
    if (digits->size() == 11) return "1-" + grouped(digits->substr(1));
    return grouped(*digits);
}

// The order of tests matters. A comma or " point " rules the text out, and a text with " dot " or
// "ssn" returns its reader's answer even when that is nothing. alphanumeric gets the original span
// because it copies ordinary words in their written case.
std::optional<std::string> parse(std::string_view span) {
    const std::string lowered = lowercase(span);
    const std::string_view lower = trim(lowered);
    if (lower.find(',') != std::string_view::npos) return std::nullopt;
    if (lower.find(" point ") != std::string_view::npos) return std::nullopt;
    if (lower.find(" dot ") != std::string_view::npos) return dotted(lower);
    if (lower.find("ssn") != std::string_view::npos) return social_security(lower, span);
    if (auto code = alphanumeric(span)) return code;
    return fallback(lower);
}

}  // namespace text_processing::itn::en::telephone
