/*
 * Turns English text into one phoneme string. The text is trimmed, its apostrophes are
 * straightened and it is split into words and single characters; each word then goes through a
 * fixed chain of lookups, from the custom lexicon down to the caller's fallback. Compounds and
 * possessives re-enter that chain with their parts, so resolveWord and its helpers are mutually
 * recursive. The lexicons are filled by the constructor and only read by the const methods, which
 * keep no state between calls.
 */
#include "velora/tts/rorudivur/G2P/English/RorudiVurEnglishPhonemizer.h"

#include "platform/error/ErrorChain.h"
#include "platform/text/CharacterClasses.h"
#include "platform/text/TextLines.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/shared/EnglishInitialisms.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velora {

namespace {

// Compared with the last character of a stem's phonemes to choose the possessive ending. The two
// sets share no sound, so the order in which they are tested does not matter.
constexpr std::array<std::string_view, 5> phonemizerVoicelessNonSibilants = {"p", "t", "k", "f", "θ"};
constexpr std::array<std::string_view, 6> phonemizerSibilants = {"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
constexpr std::array<std::string_view, 3> phonemizerSmartApostrophes = {"\u2019", "\u2018", "\u02BC"};
// Words that begin with an apostrophe. Entries must be lower case, because the text is lower-cased
// before it is compared with them.
constexpr std::array<std::string_view, 6> phonemizerLeadingApostropheWords = {"'cause", "'em",   "'til",
                                                                             "'tis",   "'twas", "'twere"};

bool phonemizerIsLetterOrNumber(std::string_view character) {
    return platform::text::isLetterCharacter(character) || platform::text::isNumberCharacter(character);
}

std::string phonemizerJoined(const std::vector<std::string>& tokens, std::string_view separator = "") {
    std::string joined;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) joined += separator;
        joined += tokens[i];
    }
    return joined;
}

// The stem of a possessive ("'s" off the end), when the word is one.
std::optional<std::string> phonemizerPossessiveStem(const std::string& word, const std::string& lowered) {
    // The test uses the lower-cased word so that "'S" counts too, while the stem is cut from the
    // original. "NASA's" thus gives "NASA", which can still match a case-sensitive entry.
    if (!lowered.ends_with("'s")) return std::nullopt;
    const auto characters = platform::text::graphemeClusters(word);
    if (characters.size() < 2) return std::nullopt;
    std::string stem;
    for (std::size_t i = 0; i + 2 < characters.size(); ++i) stem += characters[i];
    // A bare "'s" leaves no stem, and a stem that still ends in an apostrophe, as in "x''s", is
    // refused.
    if (stem.empty() || stem.ends_with('\'')) return std::nullopt;
    return stem;
}

// The stem's phonemes with the possessive ending their last sound takes.
std::optional<std::string> phonemizerWithPossessiveSuffix(const std::string& stemPhonemes) {
    // "kæt" becomes "kæts", "bʌs" becomes "bʌsᵻz" and "dɔɡ" becomes "dɔɡz". Empty phonemes have no
    // last sound, so they give none.
    if (stemPhonemes.empty()) return std::nullopt;
    const auto last = platform::text::graphemeClusters(stemPhonemes).back();
    const auto isIn = [&](const auto& set) { return std::find(set.begin(), set.end(), last) != set.end(); };
    if (isIn(phonemizerVoicelessNonSibilants)) return stemPhonemes + "s";
    if (isIn(phonemizerSibilants)) return stemPhonemes + "ᵻz";
    return stemPhonemes + "z";
}

// Only looks ahead and consumes nothing. The whole run of letters after the apostrophe has to
// match, so "'Twas" passes and "'twasn" does not.
bool phonemizerStartsLeadingApostropheWord(const std::vector<std::string>& characters, std::size_t index) {
    std::string run = "'";
    for (std::size_t i = index + 1; i < characters.size() && platform::text::isLetterCharacter(characters[i]); ++i) {
        run += characters[i];
    }
    if (run.size() == 1) return false;
    const auto lowered = platform::text::lowercased(run);
    return std::find(phonemizerLeadingApostropheWords.begin(), phonemizerLeadingApostropheWords.end(), lowered) !=
           phonemizerLeadingApostropheWords.end();
}

}  // namespace

RorudiVurEnglishPhonemizer::RorudiVurEnglishPhonemizer(WordMap wordToPhonemes, WordMap caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::unordered_set<std::string> allowedPunctuation)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      customLexicon_(std::move(customLexicon)),
      allowedPunctuation_(std::move(allowedPunctuation)) {
    // The longest key in bytes over everything resolveWord can look a word up in.
    // stemsNoEntryCanMatch relies on it, so a new source of entries must be counted here as well,
    // or possessives that have an entry could be cut short.
    for (const auto& [word, phonemes] : wordToPhonemes_) longestEntryBytes_ = std::max(longestEntryBytes_, word.size());
    for (const auto& [word, phonemes] : caseSensitiveWordToPhonemes_)
        longestEntryBytes_ = std::max(longestEntryBytes_, word.size());
    for (const auto& [word, phonemes] : customLexicon_) longestEntryBytes_ = std::max(longestEntryBytes_, word.size());
    for (const auto& word : EnglishInitialisms::letterNameOverrides())
        longestEntryBytes_ = std::max(longestEntryBytes_, word.size());
}

const AppLogger& RorudiVurEnglishPhonemizer::logger() {
    static const AppLogger instance("RorudiVurEnglishPhonemizer");
    return instance;
}

std::string RorudiVurEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
    const bool hasSmart = std::any_of(phonemizerSmartApostrophes.begin(), phonemizerSmartApostrophes.end(),
                                      [&](std::string_view smart) { return text.find(smart) != std::string_view::npos; });
    // Text without a curly or modifier apostrophe is copied as it is, which saves splitting it
    // into clusters.
    if (!hasSmart) return std::string(text);
    std::string folded;
    folded.reserve(text.size());
    // Later steps know only the straight apostrophe. Left alone, the U+2019 in "don’t" would split
    // the word into "don", the mark and "t".
    for (const auto& character : platform::text::graphemeClusters(text)) {
        const bool smart = std::find(phonemizerSmartApostrophes.begin(), phonemizerSmartApostrophes.end(),
                                     character) != phonemizerSmartApostrophes.end();
        folded += smart ? std::string("'") : character;
    }
    return folded;
}

// Gives words and single characters in text order and drops whitespace. "Rock 'n' roll" becomes
// "Rock", "'", "n", "'", "roll", since "'n" is not a known leading-apostrophe word.
std::vector<std::string> RorudiVurEnglishPhonemizer::splitWords(std::string_view text) {
    const auto characters = platform::text::graphemeClusters(text);
    std::vector<std::string> tokens;
    std::string word;
    const auto flush = [&] {
        if (!word.empty()) tokens.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& character = characters[i];
        if (platform::text::isWhitespaceCharacter(character)) {
            flush();
        } else if (character == "'") {
            const bool nextIsWordCharacter = i + 1 < characters.size() && phonemizerIsLetterOrNumber(characters[i + 1]);
            // Inside a word the apostrophe stays only when a letter or number follows: "don't" is
            // one token, while "dogs'" gives "dogs" and "'".
            if (!word.empty() && nextIsWordCharacter) {
                word += character;
            } else if (word.empty() && phonemizerStartsLeadingApostropheWord(characters, i)) {
                word += character;
            } else {
                flush();
                tokens.push_back(character);
            }
        } else if (phonemizerIsLetterOrNumber(character) || character == "-") {
            word += character;
        } else {
            flush();
            tokens.push_back(character);
        }
    }
    flush();
    return tokens;
}

// Drops everything but letters, marks, decimal digits and straight apostrophes, so "Well-Known"
// becomes "wellknown". A word with none of these gives an empty key, which resolveWord does not
// hand to the fallback.
std::string RorudiVurEnglishPhonemizer::normalizeKey(std::string_view word) {
    std::u32string kept;
    for (const char32_t scalar : platform::text::unicodeScalars(platform::text::lowercased(word))) {
        if (platform::text::isLetterOrMark(scalar) || platform::text::isDecimalDigit(scalar) || scalar == U'\'') {
            kept += scalar;
        }
    }
    return platform::text::utf8FromScalars(kept);
}

std::string RorudiVurEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
    const auto trimmed = platform::text::trimming(text);
    if (trimmed.empty()) throw RorudiVurError::inputProcessingFailed("(empty input)");
    std::vector<std::string> pieces;
    for (const auto& token : splitWords(normalizeApostrophes(trimmed))) {
        if (token.empty()) continue;
        const bool single = platform::text::characterCount(token) == 1;
        // A lone letter or digit is resolved as a word; any other lone character can only be kept
        // as punctuation.
        if (!single || phonemizerIsLetterOrNumber(token)) {
            // A word that nothing resolves is left out without a placeholder, so punctuation after
            // it joins the piece before it.
            if (auto phonemes = resolveWord(token, true, fallback)) pieces.push_back(std::move(*phonemes));
        } else if (allowedPunctuation_.count(token)) {
            // Punctuation is attached to the preceding piece without a space, so "Hi, Bob" gives
            // two pieces with the comma on the first. At the start of the text it becomes a piece
            // of its own.
            if (pieces.empty()) {
                pieces.push_back(token);
            } else {
                pieces.back() += token;
            }
        }
    }
    auto joined = phonemizerJoined(pieces, " ");
    if (joined.empty())
        throw RorudiVurError::inputProcessingFailed("produced no phonemes for input '" +
                                                    RorudiVurError::inputExcerpt(trimmed) + "'");
    return joined;
}

std::optional<std::string> RorudiVurEnglishPhonemizer::customEntry(const std::string& word,
                                                                   const std::string& key) const {
    if (customLexicon_.empty()) return std::nullopt;
    // The exact spelling wins over the normalized key, so "Polish" and "polish" can have different
    // entries. An entry "Polish" does not match the word "polish", whose key is lower case.
    if (const auto found = customLexicon_.find(word); found != customLexicon_.end()) return found->second;
    if (const auto found = customLexicon_.find(key); found != customLexicon_.end()) return found->second;
    return std::nullopt;
}

// The order of the steps decides the pronunciation, and the first result wins. With allowFallback
// off, an unknown word gives none and the fallback is not asked; possessive stems are resolved
// this way, so the fallback gets the full word instead.
std::optional<std::string> RorudiVurEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
    const auto key = normalizeKey(word);
    const auto lowered = platform::text::lowercased(word);
    if (auto custom = customEntry(word, key)) return custom;
    // Comes before the lexicon lookup, because these words are to be spelled out even when the
    // lexicon has an entry for them. The comparison is case-sensitive.
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        logger().warning("Letter-name override '" + word +
                         "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    // Tried before the initialism rule, so a capitalised "HELLO" with a lower-case entry is read
    // as a word and not letter by letter.
    if (auto found = lookupMisakiWord(word)) return found;
    const auto characters = platform::text::graphemeClusters(word);
    const bool initialism = characters.size() >= 2 && characters.size() <= 5 &&
                            std::all_of(characters.begin(), characters.end(), [](const std::string& c) {
                                return platform::text::isLetterCharacter(c) && platform::text::isUppercaseCharacter(c);
                            });
    if (initialism) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
    // Must run before the split at hyphens. "Mother-in-law's" can then use an entry for
    // "Mother-in-law" plus an ending, rather than being built from "Mother", "in" and "law's".
    if (auto compound = resolveWholeCompoundPossessive(word, lowered)) return compound;
    if (word.find('-') != std::string::npos) {
        if (auto compound = resolveHyphenatedCompound(word, allowFallback, fallback)) return compound;
    }
    if (auto possessive = resolvePossessive(word, lowered, fallback)) return possessive;
    if (allowFallback && !key.empty()) return askFallback(key, fallback);
    return std::nullopt;
}

std::optional<std::string> RorudiVurEnglishPhonemizer::askFallback(const std::string& key,
                                                                   const Fallback& fallback) const {
    std::optional<std::vector<std::string>> tokens;
    try {
        // An unset fallback leaves the tokens empty and counts as no result. An exception is
        // logged and passed on, which ends the whole phonemize call.
        if (fallback) tokens = fallback(key);
    } catch (...) {
        logger().warning("G2P failed on word '" + key + "': " + platform::describeError(std::current_exception()));
        throw;
    }
    if (!tokens || tokens->empty()) {
        logger().warning("G2P returned nil for word '" + key + "' — skipping");
        return std::nullopt;
    }
    return phonemizerJoined(*tokens);
}

std::optional<std::string> RorudiVurEnglishPhonemizer::lookupMisakiWord(const std::string& word) const {
    const auto key = normalizeKey(word);
    // The outer optional tells whether the map has the entry, the inner one whether that entry has
    // phonemes. An entry with an empty list therefore ends the search with none instead of letting
    // a later map answer.
    const auto probe = [](const WordMap& map, const std::string& entry) -> std::optional<std::optional<std::string>> {
        if (map.empty()) return std::nullopt;
        const auto found = map.find(entry);
        if (found == map.end()) return std::nullopt;
        if (found->second.empty()) return std::optional<std::string>();
        return std::optional<std::string>(phonemizerJoined(found->second));
    };
    // Runs from the most to the least specific form: "Well-Known" is tried as written and as
    // "wellknown" in the case-sensitive map, then as "well-known" and "wellknown" in the other.
    for (const auto& [map, entry] : {std::pair<const WordMap*, std::string>{&caseSensitiveWordToPhonemes_, word},
                                     {&caseSensitiveWordToPhonemes_, key},
                                     {&wordToPhonemes_, platform::text::lowercased(word)},
                                     {&wordToPhonemes_, key}}) {
        if (auto hit = probe(*map, entry)) return *hit;
    }
    return std::nullopt;
}

std::optional<std::string> RorudiVurEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
    if (caseSensitiveWordToPhonemes_.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& character : platform::text::graphemeClusters(word)) {
        const auto found = caseSensitiveWordToPhonemes_.find(character);
        // One letter without a usable entry fails the whole word, so a word is not spelled in
        // part.
        if (found == caseSensitiveWordToPhonemes_.end() || found->second.empty()) return std::nullopt;
        names.push_back(phonemizerJoined(found->second));
    }
    if (names.empty()) return std::nullopt;
    return phonemizerJoined(names, " ");
}

std::optional<std::string> RorudiVurEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word,
                                                                                      const std::string& lowered) const {
    if (word.find('-') == std::string::npos) return std::nullopt;
    const auto stem = phonemizerPossessiveStem(word, lowered);
    if (!stem) return std::nullopt;
    // Looks the stem up directly instead of through resolveWord, which would split the compound or
    // treat the stem as a word of its own.
    auto phonemes = customEntry(*stem, normalizeKey(*stem));
    if (!phonemes) phonemes = lookupMisakiWord(*stem);
    if (!phonemes) return std::nullopt;
    return phonemizerWithPossessiveSuffix(*phonemes);
}

std::optional<std::string> RorudiVurEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback) const {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= word.size()) {
        // For "x-ray" the first hyphen is at 1, giving "x"; the next search finds none, so the end
        // is 5, giving "ray", and start becomes 6, which ends the loop. Doubled or outer hyphens
        // leave empty pieces, which are skipped.
        const auto end = std::min(word.find('-', start), word.size());
        if (end > start) pieces.push_back(word.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    std::vector<std::string> resolved;
    for (const auto& piece : pieces) {
        auto phonemes = resolveWord(piece, allowFallback, fallback);
        // One unresolved piece gives up the compound, and resolveWord goes on with the whole word.
        // The fallback may by then have been asked for single pieces.
        if (!phonemes || phonemes->empty()) return std::nullopt;
        resolved.push_back(std::move(*phonemes));
    }
    return phonemizerJoined(resolved, " ");
}

std::optional<std::string> RorudiVurEnglishPhonemizer::resolvePossessive(const std::string& word,
                                                                         const std::string& lowered,
                                                                         const Fallback& fallback) const {
    if (platform::text::characterCount(lowered) <= 2) return std::nullopt;
    auto stem = phonemizerPossessiveStem(word, lowered);
    if (!stem) return std::nullopt;
    // Resolving "x's's's..." one stem at a time re-reads the whole word per
    // "'s", and as deeply nested calls: a long one took quadratic time and
    // could overflow the stack. Stems that no lookup can match only pass
    // their stem's phonemes up with one more suffix, so they are cut at once.
    const std::size_t skipped = stemsNoEntryCanMatch(*stem, fallback);
    // Each dropped unit is two bytes, an apostrophe and an s. The stem that remains is resolved by
    // ordinary recursion, whose depth is now bounded by the longest entry.
    stem->resize(stem->size() - 2 * skipped);
    auto phonemes = resolveWord(*stem, false, fallback);
    if (!phonemes) return std::nullopt;
    // Adds one ending for this word's own "'s" and one for each dropped unit. With a longest entry
    // of 20 bytes, a word with 100 units has 99 in its stem; 88 are dropped, 11 stay, and 89
    // endings are added here.
    for (std::size_t added = 0; added <= skipped && phonemes; ++added) {
        // Past a "ᵻz" every further suffix is "ᵻz": the last character is a z.
        if (phonemes->ends_with("ᵻz")) {
            // Shares the counter with the outer loop, so the total number of endings stays the
            // same.
            for (; added <= skipped; ++added) *phonemes += "ᵻz";
            break;
        }
        phonemes = phonemizerWithPossessiveSuffix(*phonemes);
    }
    return phonemes;
}

// How many trailing "'s" of a stem can be dropped while the stem stays longer
// than every entry and initialism: its "'s" units lower-case and key to
// themselves, so the stem, its lower case and its key are each at least two
// bytes per unit. Such a stem matches nothing and has a stem again. With a
// hyphen it could still be a compound, unless a piece before the last hyphen
// resolves to nothing (or there is none): those pieces are the same for
// every shorter stem.
std::size_t RorudiVurEnglishPhonemizer::stemsNoEntryCanMatch(const std::string& stem, const Fallback& fallback) const {
    std::size_t units = 0;
    for (std::size_t end = stem.size(); end >= 2 && stem[end - 2] == '\'' && (stem[end - 1] == 's' || stem[end - 1] == 'S');
         end -= 2)
        ++units;
    // Gives the smallest count whose bytes exceed the longest entry: 20 bytes give 11 units or 22
    // bytes, and 7 bytes give 4 units or 8 bytes.
    const std::size_t safeUnits = std::max<std::size_t>(longestEntryBytes_, 6) / 2 + 1;
    if (units <= safeUnits) return 0;
    const std::size_t lastHyphen = stem.rfind('-');
    if (lastHyphen != std::string::npos) {
        std::size_t start = 0;
        // Starts as false so that a stem with nothing before its last hyphen, such as "-x's's",
        // counts as no compound.
        bool everyPieceResolves = false;
        while (start < lastHyphen) {
            const std::size_t end = std::min(stem.find('-', start), lastHyphen);
            if (end > start) {
                // The fallback stays off here because resolvePossessive resolves the stem without
                // it too; both must agree on which pieces resolve.
                const auto phonemes = resolveWord(stem.substr(start, end - start), false, fallback);
                everyPieceResolves = phonemes && !phonemes->empty();
                if (!everyPieceResolves) break;
            }
            start = end + 1;
        }
        // The stem may still resolve as a compound, so nothing is cut and the stems are tried one
        // at a time.
        if (everyPieceResolves) return 0;
    }
    return units - safeUnits;
}

}  // namespace velora
