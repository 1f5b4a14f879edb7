/*
 * Tries two whole-text readings in turn, single letters closed up with a final number word, then a
 * number with one trailing mark, and gives nothing when neither fits.
 */
#include "text_processing/itn/en/word.h"

#include "text_processing/itn/en/cardinal.h"

namespace text_processing::itn::en::word {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_punctuation(char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// Only the last word is read as the number and each word before it must be one ASCII letter, so "a
// b twenty" gives "ab20" but "b twenty five" gives nothing, since "twenty" is no letter.
std::optional<std::string> letters_and_number(std::string_view text) {
    const std::vector<std::string_view> words = split_words(text);
    if (words.size() < 2) return std::nullopt;
    const auto number = cardinal::words_to_number(words.back());
    if (!number) return std::nullopt;
    std::string letters;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i].size() != 1 || !is_ascii_letter(words[i][0])) return std::nullopt;
        letters += words[i];
    }
    return letters + to_decimal(*number);
}

std::optional<std::string> number_and_punctuation(std::string_view text) {
    // A lone mark is turned away here, as no number would be left before it.
    if (text.size() < 2 || !is_ascii_punctuation(text.back())) return std::nullopt;
    const auto number = cardinal::parse_with_reading(text.substr(0, text.size() - 1), cardinal::words_to_number);
    if (!number) return std::nullopt;
    return *number + " " + text.back();
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    if (auto result = letters_and_number(text)) return result;
    return number_and_punctuation(text);
}

}  // namespace text_processing::itn::en::word
