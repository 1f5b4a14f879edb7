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

// The Unicode scalar that starts at byte `at` of UTF-8 text and its length in
// bytes; a malformed byte reads as one U+FFFD.
struct Scalar {
    char32_t value = 0;
    std::size_t length = 1;
};
Scalar scalarAt(std::string_view text, std::size_t at) noexcept;
// The scalar that ends non-empty text, found by stepping back over at most
// three continuation bytes, and where it starts; a malformed last byte reads
// as one U+FFFD.
struct LastScalar {
    char32_t value = 0;
    std::size_t start = 0;
};
LastScalar lastScalar(std::string_view text) noexcept;

// The text without the scalars `shouldTrim` accepts at either end (malformed
// bytes read as U+FFFD). Only the ends are looked at, as transcripts are long.
template <class Predicate>
std::string_view trimmedScalars(std::string_view text, Predicate shouldTrim) {
    while (!text.empty()) {
        const Scalar first = scalarAt(text, 0);
        if (!shouldTrim(first.value)) break;
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        const LastScalar last = lastScalar(text);
        if (!shouldTrim(last.value)) break;
        text.remove_suffix(text.size() - last.start);
    }
    return text;
}

// Space separators (Unicode Zs) and the tab: the blanks trimmed off a transcript.
bool isBlank(char32_t scalar) noexcept;

// The text without blanks at either end; line breaks stay, and malformed bytes
// are never blank.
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
