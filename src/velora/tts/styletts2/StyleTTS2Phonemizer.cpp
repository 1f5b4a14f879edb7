/*
 * Turns English text into a phoneme string with spaces between tokens and, through encode, into
 * token ids. phonemize trims, normalizes and splits the text, then tries each token as
 * punctuation, forced letter names, lexicon entry, spelled-out short capitals and finally G2P. A
 * token that none of these resolves is passed on as written. Phonemes from the lexicon or G2P have
 * their one-letter shorthand expanded on the way. The word maps are const and held by shared
 * pointer.
 */
#include "velora/tts/styletts2/StyleTTS2Phonemizer.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/g2p/G2PModel.h"
#include "velora/tts/shared/EnglishInitialisms.h"
#include "velora/tts/shared/EnglishTextNormalizer.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2TextCleaner.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace velora {

namespace {

// Compares a whole grapheme cluster, so a mark that carries a combining character does not match.
bool phonemizerPassesThrough(std::string_view character) {
    static const std::array<std::string_view, 16> marks = {";", ":", ",", ".", "!", "?", "\u00A1", "\u00BF",
                                                           "\u2014", "\u2026", "\"", "\u00AB", "\u00BB", "\u201C",
                                                           "\u201D", " "};
    return std::find(marks.begin(), marks.end(), character) != marks.end();
}

// The empty() test is needed because all_of is true for an empty range.
bool phonemizerIsPunctuationToken(const std::string& token) {
    const auto characters = platform::text::graphemeClusters(token);
    return !characters.empty() && std::all_of(characters.begin(), characters.end(), [](const std::string& c) {
        return phonemizerPassesThrough(c);
    });
}

// Counting bytes is enough here, since each must be an ASCII capital: NASA passes, while A and
// Nasa do not.
bool phonemizerIsShortCapitals(const std::string& token) {
    return token.size() >= 2 && token.size() <= 5 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

char32_t phonemizerFirstScalar(std::string_view character) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    return scalars.empty() ? U'\0' : scalars.front();
}

// White space and line breaks: category Z, U+0009...U+000D and U+0085.
bool phonemizerIsTrimmed(char32_t scalar) {
    using platform::text::GeneralCategory;
    const auto category = platform::text::generalCategory(scalar);
    return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85 || category == GeneralCategory::Zs ||
           category == GeneralCategory::Zl || category == GeneralCategory::Zp;
}

std::string phonemizerTrim(std::string_view text) {
    std::u32string scalars = platform::text::unicodeScalars(text);
    std::size_t start = 0;
    std::size_t end = scalars.size();
    while (start < end && phonemizerIsTrimmed(scalars[start])) ++start;
    while (end > start && phonemizerIsTrimmed(scalars[end - 1])) --end;
    // Untouched text is returned with its original bytes, without being encoded again.
    if (start == 0 && end == scalars.size()) return std::string(text);
    return platform::text::utf8FromScalars(std::u32string_view(scalars).substr(start, end - start));
}

std::string phonemizerJoined(const std::vector<std::string>& tokens, std::string_view separator) {
    std::string joined;
    for (const auto& token : tokens) {
        // Compares addresses, not contents, so a later token equal to the first still gets its
        // separator.
        if (&token != &tokens.front()) joined += separator;
        joined += token;
    }
    return joined;
}

// The first `count` user-perceived characters of the text.
std::string phonemizerPrefix(std::string_view text, std::size_t count) {
    std::string prefix;
    std::size_t taken = 0;
    for (const auto& character : platform::text::graphemeClusters(text)) {
        // The count is tested before the character is added, so 0 yields an empty string. Cutting
        // between clusters never splits a UTF-8 sequence.
        if (taken++ == count) break;
        prefix += character;
    }
    return prefix;
}

}  // namespace

// An empty g2p is replaced by a wrapper, so phonemize can call g2p_ unchecked. The wrapper asks
// for the shared model only when a word reaches it, not during construction.
StyleTTS2Phonemizer::StyleTTS2Phonemizer(WordMap wordToPhonemes, WordMap caseSensitiveWordToPhonemes, G2PFallback g2p)
    : wordToPhonemes_(std::make_shared<const WordMap>(std::move(wordToPhonemes))),
      caseSensitiveWordToPhonemes_(std::make_shared<const WordMap>(std::move(caseSensitiveWordToPhonemes))),
      g2p_(g2p ? std::move(g2p) : G2PFallback([](std::string_view word) { return G2PModel::shared().phonemize(word); })) {}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
    const std::string trimmed = phonemizerTrim(text);
    // Blank input is a valid empty result; further down it would count as unresolved and throw.
    if (trimmed.empty()) return "";
    const auto tokens = splitWords(EnglishTextNormalizer::normalizeForFrontend(trimmed));
    std::vector<std::string> result;
    result.reserve(tokens.size());
    std::size_t lexiconHits = 0;
    std::size_t g2pHits = 0;
    // Stays false only if no token was punctuation, found or converted. Text of marks alone
    // therefore succeeds, while text whose words all fell through as graphemes throws at the end.
    bool resolved = false;
    const auto& overrides = EnglishInitialisms::letterNameOverrides();
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        if (phonemizerIsPunctuationToken(token)) {
            result.push_back(token);
            resolved = true;
            continue;
        }
        // Comes before the lexicon so that an override wins over an entry for the same word. If it
        // can't be spelled, the token continues through the steps below.
        if (overrides.contains(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                result.push_back(*std::move(spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
            logger_.notice("Letter-name override '" + token +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
        }
        // An entry with no phonemes counts as a miss, and the token moves on to spelling or G2P.
        if (const auto* entry = lookupLexicon(token); entry && !entry->empty()) {
            result.push_back(expandMisakiShorthand(phonemizerJoined(*entry, "")));
            ++lexiconHits;
            resolved = true;
            continue;
        }
        // Tried only after the lexicon, so capitals that have an entry of their own keep that
        // pronunciation.
        if (phonemizerIsShortCapitals(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                result.push_back(*std::move(spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
        }
        // An exception from G2P costs only this word its phonemes; the rest of the text is still
        // processed.
        try {
            const auto phonemes = g2p_(token);
            if (phonemes && !phonemes->empty()) {
                result.push_back(expandMisakiShorthand(phonemizerJoined(*phonemes, "")));
                ++g2pHits;
                resolved = true;
            } else {
                logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
                // The raw token skips expandMisakiShorthand, which would turn its capital A, I, O,
                // W or Y into phonemes. `resolved` is left unchanged.
                result.push_back(token);
            }
        } catch (const std::exception& error) {
            logger_.warning("G2P failed for '" + token + "': " + error.what() + "; passing graphemes");
            result.push_back(token);
        }
    }
    if (!wordToPhonemes_->empty()) {
        logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                      std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pHits));
    }
    if (!resolved) {
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  phonemizerPrefix(text, 40) + "')");
    }
    // Marks are tokens like words, so a comma after a word also gets a space in front of it.
    return phonemizerJoined(result, " ");
}

std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
    // Blank text reaches the cleaner as an empty string, and a phonemization error passes through
    // to the caller.
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view text) {
    std::string expanded;
    expanded.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case 'A': expanded += "e\u026A"; break;
            case 'I': expanded += "a\u026A"; break;
            case 'O': expanded += "o\u028A"; break;
            case 'W': expanded += "a\u028A"; break;
            case 'Y': expanded += "\u0254\u026A"; break;
            default: expanded += c;
        }
    }
    return expanded;
}

std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
    std::vector<std::string> tokens;
    std::string word;
    const auto flush = [&] {
        // exchange leaves `word` empty for the next token, and the test keeps adjacent separators
        // from producing empty tokens.
        if (!word.empty()) tokens.push_back(std::exchange(word, {}));
    };
    for (const auto& character : platform::text::graphemeClusters(text)) {
        // The first scalar decides for the whole cluster, so a letter followed by a combining
        // accent stays in its word.
        const char32_t scalar = phonemizerFirstScalar(character);
        if (platform::text::isWhiteSpace(scalar)) {
            flush();
        } else if (platform::text::isAlphabetic(scalar) ||
                   platform::text::numericType(scalar) != platform::text::NumericType::none || character == "'" ||
                   character == "-") {
            // Apostrophes and hyphens stay inside words: "don't stop!" gives "don't", "stop" and
            // "!", and "well-known" is one token.
            word += character;
        } else {
            flush();
            tokens.push_back(character);
        }
    }
    flush();
    return tokens;
}

// Builds the lookup key by lowercasing and dropping all but letters, marks, decimal digits and
// apostrophes, so "Well-Known" becomes "wellknown" and "-" becomes empty.
std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
    std::u32string kept;
    for (char32_t scalar : platform::text::unicodeScalars(platform::text::lowercased(word))) {
        if (platform::text::isLetterOrMark(scalar) || platform::text::isDecimalDigit(scalar) || scalar == U'\'') {
            kept.push_back(scalar);
        }
    }
    return platform::text::utf8FromScalars(kept);
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
    if (caseSensitiveWordToPhonemes_->empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& character : platform::text::graphemeClusters(word)) {
        const auto found = caseSensitiveWordToPhonemes_->find(character);
        // One letter without an entry gives up the whole word, so a partly spelled word is never
        // returned.
        if (found == caseSensitiveWordToPhonemes_->end() || found->second.empty()) return std::nullopt;
        names.push_back(expandMisakiShorthand(phonemizerJoined(found->second, "")));
    }
    if (names.empty()) return std::nullopt;
    // The space makes each letter name stand as a word of its own: "US" becomes the phonemes of U,
    // a space, then those of S.
    return phonemizerJoined(names, " ");
}

// Returns a pointer into one of the maps, valid while that map lives, or null when nothing
// matches.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    const WordMap& caseSensitive = *caseSensitiveWordToPhonemes_;
    // The exact spelling goes first, so "US" can differ from "us". Any match ends the search, even
    // one with an empty phoneme list.
    if (const auto found = caseSensitive.find(word); found != caseSensitive.end()) return &found->second;
    const std::string key = normalizeKey(word);
    // A token such as "-" has nothing left to look up once it is normalized.
    if (key.empty()) return nullptr;
    if (const auto found = caseSensitive.find(key); found != caseSensitive.end()) return &found->second;
    if (const auto found = wordToPhonemes_->find(key); found != wordToPhonemes_->end()) return &found->second;
    return nullptr;
}

}  // namespace velora
