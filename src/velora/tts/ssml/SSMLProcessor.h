// A light SSML pre-pass for synthesis input: phoneme, sub and say-as elements
// become plain text, each phoneme element also a pronunciation override pinned
// to a word position. Everything else (a speak element, breaks, unknown or
// malformed elements) stays in the text exactly as written.
//
//     auto result = SSMLProcessor::process("Code <say-as interpret-as=\"digits\">42</say-as>.");
//     // result.text == "Code four two.", no overrides
//
// Never fails; safe from any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velora/tts/ssml/SSMLProcessingResult.h"

namespace velora {

class SSMLProcessor {
public:
    SSMLProcessor() = delete;

    // Elements are replaced from the last to the first, so a phoneme
    // element's word index counts the words in the raw markup of any
    // recognised element before it. A text without "<" comes back as it is.
    static SSMLProcessingResult process(std::string_view text);

    // Runs of word characters (letters, number characters, the apostrophes
    // ' ʼ ‛ ‵ ′ and emoji) ended before the byte offset `index`; a run still
    // open at the index is not counted.
    static std::int64_t countWordsBeforeIndex(std::string_view text, std::size_t index);
    // The trimmed value split at blanks, empty pieces dropped; without a blank
    // the whole trimmed value is the one token (possibly empty).
    static std::vector<std::string> tokenizePhonemes(std::string_view ph);
};

// Whether any scalar of the character has the Emoji or Emoji_Presentation
// property (the ASCII digits, "#" and "*" have Emoji).
bool isEmoji(std::string_view character);

}  // namespace velora
