// Text chores every recogniser shares once its pieces are joined: the word
// mark U+2581 that SentencePiece vocabularies put before a word, and the
// blanks trimmed off a finished transcript.
//
//   velora::RecognizerText::wordMarksAsSpaces("\u2581hello\u2581world");  // " hello world"
//   velora::RecognizerText::trimmedBlanks("\u3000 hi\t");                 // "hi"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora::RecognizerText {

// The word mark U+2581 that opens a word-initial piece (UTF-8).
inline constexpr std::string_view wordMark = "\xE2\x96\x81";

// The text with every word mark replaced by one space.
std::string wordMarksAsSpaces(std::string_view text);

// The text without space separators (Unicode Zs) and tabs at either end; line
// breaks stay, and malformed bytes are never blank.
std::string_view trimmedBlanks(std::string_view text);

// A vocabulary key read as a token id: an optional sign, then decimal digits
// only, within the range of an int; none for anything else ("+-1", " 1", "1.0").
std::optional<int> tokenIdFromKey(std::string_view key);

// A special token written into the text as "<|content|>" (content without "|").
struct SpecialTag {
    std::size_t begin = 0;  // the whole tag, "<|" to "|>"
    std::size_t end = 0;
    std::string content;
};
// Every non-overlapping tag, leftmost first; a "<|" that no "|>" closes
// before the next "|" is text.
std::vector<SpecialTag> specialTags(std::string_view text);
// The text with every tag removed.
std::string withoutSpecialTags(std::string_view text);

}  // namespace velora::RecognizerText
