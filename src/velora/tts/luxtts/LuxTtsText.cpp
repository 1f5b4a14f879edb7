/*
 * Splits, folds and classifies text by Unicode rules. A character here is a grapheme cluster held
 * as UTF-8, so it may span several code points. Folding works on whole strings and has a short
 * path for pure ASCII; the case tests ask for the property of a lone code point first and
 * otherwise look at whether folding alters the character.
 */
#include "velora/tts/luxtts/LuxTtsText.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>

namespace velora::LuxTtsText {

namespace {

bool luxTextIsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The only code point of a one-scalar character, or none.
std::u32string luxTextScalars(std::string_view character) { return platform::text::unicodeScalars(character); }

}  // namespace

std::vector<std::string> characters(std::string_view text) { return platform::text::graphemeClusters(text); }

std::string key(std::string_view text) {
    // ASCII is already in NFC, so it is returned as it is; a decomposed e plus U+0301 becomes the
    // single U+00E9.
    if (luxTextIsAscii(text)) return std::string(text);
    return platform::text::normalizeNFC(text);
}

std::string lower(std::string_view text) {
    if (luxTextIsAscii(text)) {
        std::string result(text);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return result;
    }
    return platform::text::lowercased(text);
}

std::string upper(std::string_view text) {
    if (luxTextIsAscii(text)) {
        std::string result(text);
        for (char& c : result) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return result;
    }
    return platform::text::uppercased(text);
}

bool isLetter(std::string_view character) {
    const auto scalars = luxTextScalars(character);
    // Only the first code point decides, so a letter followed by combining marks still counts; an
    // empty character does not.
    return !scalars.empty() && platform::text::isAlphabetic(scalars.front());
}

bool isCased(std::string_view character) {
    const auto scalars = luxTextScalars(character);
    if (scalars.size() == 1 && platform::text::isCased(scalars.front())) return true;
    // Canonical comparison keeps a mere switch between composed and decomposed form from counting
    // as a change of case.
    return !scalars.empty() && (!platform::text::canonicallyEqual(upper(character), character) ||
                                !platform::text::canonicallyEqual(lower(character), character));
}

bool isUpper(std::string_view character) {
    const auto scalars = luxTextScalars(character);
    if (scalars.size() == 1 && platform::text::isUppercase(scalars.front())) return true;
    // A digit equals its own uppercase, so isCased is needed to refuse it.
    return isCased(character) && platform::text::canonicallyEqual(upper(character), character);
}

bool isLower(std::string_view character) {
    const auto scalars = luxTextScalars(character);
    if (scalars.size() == 1 && platform::text::isLowercase(scalars.front())) return true;
    return isCased(character) && platform::text::canonicallyEqual(lower(character), character);
}

}  // namespace velora::LuxTtsText
