/*
 * Finds character boundaries, replaces literal text, and capitalises and collapses a string before
 * it is tokenized. Boundaries come as byte offsets with the text's size at the end, so character k
 * is the bytes from offsets[k] up to offsets[k + 1], and n characters give n + 1 entries. The
 * capitalising step walks its text through such a list. The functions keep no state between calls.
 */
#include "velora/tts/chatterbox/ChatterboxTextSupport.h"

#include "platform/text/CharacterClasses.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>

namespace velora::chatterbox {

namespace {

// A character that changes under upper-casing but not under lower-casing.
bool isLowercaseLetterText(const std::string& character) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    if (scalars.size() == 1) return platform::text::isLowercase(scalars.front());
    return platform::text::lowercased(character) == character && platform::text::uppercased(character) != character;
}

}  // namespace

bool isAsciiText(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Two ASCII bytes always have a character boundary between them (but CR LF),
// so only the stretches around other bytes go through the segmenter, and a
// long text never becomes thousands of small strings.
std::vector<std::size_t> characterOffsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    const auto ascii = [&](std::size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
    const auto guaranteedBoundary = [&](std::size_t i) {
        return ascii(i - 1) && ascii(i) && !(text[i - 1] == '\r' && text[i] == '\n');
    };
    std::size_t chunkStart = 0;
    // A chunk grows until a sure boundary or the end, and so takes in the ASCII byte before a
    // non-ASCII run, to which a combining mark may belong. "aé" in three bytes has no sure
    // boundary, goes to the segmenter whole and gives 0, 1 and, from the push after the loop, 3.
    for (std::size_t i = 1; i <= text.size(); ++i) {
        if (i < text.size() && !guaranteedBoundary(i)) continue;
        if (i - chunkStart == 1) {
            offsets.push_back(chunkStart);
        } else {
            std::size_t offset = chunkStart;
            for (const auto& character : platform::text::graphemeClusters(text.substr(chunkStart, i - chunkStart))) {
                offsets.push_back(offset);
                offset += character.size();
            }
        }
        chunkStart = i;
    }
    offsets.push_back(text.size());
    return offsets;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
        result.append(text, start, found - start);
        result += to;
        start = found + from.size();
    }
    // start is still 0 only when nothing matched, since each match moves it past at least one
    // byte.
    if (start == 0) return;
    result.append(text, start, std::string::npos);
    text = std::move(result);
}

std::string capitalizedAndCollapsed(std::string_view input) {
    const std::string text = platform::text::isValidUTF8(input)
                                 ? std::string(input)
                                 : platform::text::utf8FromScalars(platform::text::unicodeScalars(input));
    // Without characters the offsets hold a single 0, and reading the first character would run
    // past them.
    if (text.empty()) return text;
    const auto offsets = characterOffsets(text);
    const auto characterAt = [&](std::size_t k) {
        return std::string_view(text).substr(offsets[k], offsets[k + 1] - offsets[k]);
    };
    const std::string first(characterAt(0));
    const std::string capital = isLowercaseLetterText(first) ? platform::text::uppercased(first) : first;

    std::string collapsed;
    bool inWord = false;
    for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
        const auto character = characterAt(k);
        if (platform::text::isWhitespaceCharacter(character)) {
            inWord = false;
            continue;
        }
        if (!inWord && !collapsed.empty()) collapsed += ' ';
        inWord = true;
        // The capital may differ in byte length from the letter it replaces, so it is put in here
        // and the offsets stay true to text. With " hello" character 0 is the space, and the h
        // stays small.
        collapsed += k == 0 ? std::string_view(capital) : character;
    }
    return collapsed;
}

}  // namespace velora::chatterbox
