// Text helpers shared by the Chatterbox tokenizers: user-perceived character
// boundaries, literal replacement, and the first steps of punctuation
// clean-up (capital first letter, white space collapsed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velora::chatterbox {

// Byte offsets of the user-perceived characters of `text` (valid UTF-8), with
// text.size() last.
std::vector<std::size_t> characterOffsets(std::string_view text);

// Replaces every occurrence of `from` (not empty) by `to`, left to right.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

// The text (invalid bytes as U+FFFD) with its first character upper-cased when
// it is a lower-case letter (tested before trimming), split at white space and
// joined with single spaces.
std::string capitalizedAndCollapsed(std::string_view text);

// The one-byte ASCII check both tokenizers use to skip canonical comparison.
bool isAsciiText(std::string_view text) noexcept;

}  // namespace velora::chatterbox
