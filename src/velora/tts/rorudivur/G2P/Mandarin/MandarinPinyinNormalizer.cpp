/*
 * Turns written pinyin into base letters plus a tone number by walking Unicode scalars, along two
 * separate paths. The tone-mark path looks scalars up in a table and lets unknown ones through,
 * while the digit path takes the tone from the last byte and rejects the whole text at the first
 * letter it can't use. Both write ü as "v", so their results can be compared.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include "platform/text/Unicode.h"

#include <unordered_map>

namespace velora {
namespace {

struct ToneMark {
    char base;
    int tone;  // 0: the letter carries no tone
};

// The keys are precomposed letters. A plain letter followed by a separate combining mark isn't
// found, so both go through unchanged and the tone stays 5.
const std::unordered_map<char32_t, ToneMark>& toneMarks() {
    static const std::unordered_map<char32_t, ToneMark> table = {
        {U'ā', {'a', 1}}, {U'á', {'a', 2}}, {U'ǎ', {'a', 3}}, {U'à', {'a', 4}},
        {U'ē', {'e', 1}}, {U'é', {'e', 2}}, {U'ě', {'e', 3}}, {U'è', {'e', 4}},
        {U'ī', {'i', 1}}, {U'í', {'i', 2}}, {U'ǐ', {'i', 3}}, {U'ì', {'i', 4}},
        {U'ō', {'o', 1}}, {U'ó', {'o', 2}}, {U'ǒ', {'o', 3}}, {U'ò', {'o', 4}},
        {U'ū', {'u', 1}}, {U'ú', {'u', 2}}, {U'ǔ', {'u', 3}}, {U'ù', {'u', 4}},
        {U'ǖ', {'v', 1}}, {U'ǘ', {'v', 2}}, {U'ǚ', {'v', 3}}, {U'ǜ', {'v', 4}}, {U'ü', {'v', 0}},
        {U'ń', {'n', 2}}, {U'ň', {'n', 3}}, {U'ǹ', {'n', 4}},
        {U'ḿ', {'m', 2}},
    };
    return table;
}

}  // namespace

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::normalize(std::string_view reading) {
    Syllable syllable;
    std::u32string base;
    for (const char32_t scalar : platform::text::unicodeScalars(reading)) {
        const auto mark = toneMarks().find(scalar);
        if (mark == toneMarks().end()) {
            base += scalar;
            continue;
        }
        base += static_cast<char32_t>(mark->second.base);
        // A letter with tone 0 must not reset a tone found earlier. If two letters carry marks,
        // the later one wins; "lǜ" gives "lv" and 4.
        if (mark->second.tone != 0) syllable.tone = mark->second.tone;
    }
    syllable.base = platform::text::utf8FromScalars(base);
    return syllable;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char last = text.back();
    if (last < '1' || last > '5') return std::nullopt;
    // Cutting one byte is enough, since no byte of a multi-byte UTF-8 character lies in '1' to
    // '5'. "Zhong1" becomes "zhong" with tone 1, and a lone "4" has no letters and gives none.
    const std::string letters = platform::text::lowercased(text.substr(0, text.size() - 1));
    if (letters.empty()) return std::nullopt;
    Syllable syllable;
    syllable.tone = last - '0';
    for (const char32_t scalar : platform::text::unicodeScalars(letters)) {
        if (scalar == U'ü')
            syllable.base += 'v';
        else if (scalar >= U'a' && scalar <= U'z')
            syllable.base += static_cast<char>(scalar);
        else
            return std::nullopt;
    }
    return syllable;
}

}  // namespace velora
