/*
 * Turns French text into a phoneme string by rule, taking word sounds from a lookup the caller
 * supplies. Text is normalised and cut into tokens, tokens become items with phonemes and stress,
 * and a last pass adds liaison consonants between neighbouring words before the pieces are joined.
 * Liaison needs the next word's sounds, so it can run only after the items are built. Sounds in
 * generic IPA are rewritten by mapToEspeak, while lexicon entries are taken as already in the
 * vocabulary's symbols. The word tables are constant; the one shared mutable state is the cache of
 * compiled patterns, which has its own lock.
 */
#include "velora/tts/rorudivur/G2P/French/FrenchPhonology.h"

#include "platform/text/CharacterClasses.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace velora {

namespace {

using platform::text::unicodeScalars;
using platform::text::utf8FromScalars;
using FrenchStringSet = std::unordered_set<std::string>;
using FrenchStringMap = std::unordered_map<std::string, std::string>;

// Sounds of elided words, keyed by the spelling before the apostrophe. They are generic IPA, so
// phonemize passes them through mapToEspeak: "pɥisk" comes out as "pyisk".
const FrenchStringMap& frenchElisionPrefixes() {
    static const FrenchStringMap table{{"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"},
                                       {"qu", "k"},       {"l", "l"},         {"d", "d"},          {"j", "ʒ"},
                                       {"m", "m"},        {"n", "n"},         {"s", "s"},          {"t", "t"},
                                       {"c", "s"}};
    return table;
}

// Sounds without a vowel for pieces after a hyphen, as in "puis-je". As separate words, "je" and
// "ce" go through the ordinary lookup instead.
const FrenchStringMap& frenchReducedClitics() {
    static const FrenchStringMap table{{"je", "ʒ"}, {"ce", "s"}};
    return table;
}

// Pieces that carry no stress when they follow a hyphen, as "il" in "vont-il". This set is not
// consulted for a first piece or a separate word.
const FrenchStringSet& frenchUnstressedClitics() {
    static const FrenchStringSet words{"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
    return words;
}

// Sounds that win over the lexicon. Some leave out a consonant that applyLiaison puts back: "plus"
// is "ply" here and "plyz" before a vowel. "six" keeps its s, which liaison voices to z.
const FrenchStringMap& frenchCitationOverrides() {
    static const FrenchStringMap table{{"est", "ɛ"},  {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"},   {"six", "sis"},
                                       {"dix", "dis"}, {"fils", "fis"}, {"y", "i"},     {"os", "ɔs"},   {"ai", "e"},
                                       {"es", "ɛ"},   {"as", "a"},     {"eu", "y"},     {"eus", "y"},   {"eut", "y"},
                                       {"août", "ut"}, {"ces", "se"},  {"pays", "pɛi"}};
    return table;
}

// Keyed by plain lower-case letters, so callers must lower-case first; a letter without an entry,
// such as an accented one, has no name and spell passes over it.
const std::unordered_map<char32_t, std::string>& frenchLetterNames() {
    static const std::unordered_map<char32_t, std::string> table{
        {U'a', "a"},  {U'b', "be"}, {U'c', "se"}, {U'd', "de"}, {U'e', "ə"},  {U'f', "ɛf"}, {U'g', "ʒe"},
        {U'h', "aʃ"}, {U'i', "i"},  {U'j', "ʒi"}, {U'k', "ka"}, {U'l', "ɛl"}, {U'm', "ɛm"}, {U'n', "ɛn"},
        {U'o', "o"},  {U'p', "pe"}, {U'q', "ky"}, {U'r', "ɛʁ"}, {U's', "ɛs"}, {U't', "te"}, {U'u', "y"},
        {U'v', "ve"}, {U'w', "dubləve"}, {U'x', "iks"}, {U'y', "iɡʁɛk"}, {U'z', "zɛd"}};
    return table;
}

// The tokens must be lower-case and cut as tokenize cuts them, which is why "est-ce" is one token.
// The phonemes are final: they get no mapping and no further stress, so their stress marks are
// written in.
struct FrenchPhrase {
    std::vector<std::string> tokens;
    std::string phonemes;
};

const std::vector<FrenchPhrase>& frenchPhrases() {
    static const std::vector<FrenchPhrase> phrases{{{"tout", "le", "monde"}, "tulmˈɔ̃d"},
                                                   {{"parce", "que"}, "paʁskˌə"},
                                                   {{"est-ce", "que"}, "ɛs kə"},
                                                   {{"c'est-à-dire"}, "sɛtadˈiʁ"},
                                                   {{"etc"}, "ɛtseteʁˈa"}};
    return phrases;
}

// Matched against the spelling left after an elision, so "s'est" is judged as "est". A word listed
// here still takes primary stress before a pause mark or at the end of the text.
const FrenchStringSet& frenchUnstressedWords() {
    static const FrenchStringSet words{
        "de", "les", "la", "et", "le", "des", "à", "un", "est", "du", "en", "une", "que", "qui", "a", "il",
        "pour", "dans", "plus", "sur", "au", "ce", "ou", "se", "qu", "leur", "aux", "par", "comme", "mais",
        "autres", "vous", "ne", "tout", "y", "ils", "on", "leurs", "peu", "tous", "son", "elle", "cette", "car",
        "ces", "sa", "autre", "elles", "toute", "ses", "chaque", "sans", "sous", "nous", "entre", "très", "nos",
        "dont", "où", "vos", "tel", "quand", "lors", "vers", "eu", "toutes", "tels", "près", "non", "celles",
        "furent", "me", "ceux", "notre", "quel", "cet", "telle", "quelle", "je", "ni", "mes", "chez", "ça",
        "quant", "dès", "votre", "faut", "sommes", "l", "d", "j", "m", "n", "s", "t", "c", "jusqu", "lorsqu",
        "puisqu", "te", "tu", "mon", "ma", "ton", "ta", "pas", "contre"};
    return words;
}

// Words with secondary stress inside a phrase, raised to primary before a pause in the same way as
// the unstressed ones. The unstressed set is tested first, so a word in both would get no stress.
const FrenchStringSet& frenchSecondaryWords() {
    static const FrenchStringSet words{
        "avec", "aussi", "plusieurs", "cela", "ainsi", "beaucoup", "après", "plupart", "quelques", "encore", "soit",
        "assez", "parmi", "toujours", "afin", "presque", "alors", "avant", "mieux", "durant", "tandis", "rien",
        "depuis", "comment", "quelque", "néanmoins", "jamais", "loin", "autour", "toutefois", "lorsque", "puisque",
        "lui"};
    return words;
}

// Compared with the raw text of the next token. phonemize has by then turned guillemets into curly
// quotes, so those are the forms met there.
const FrenchStringSet& frenchPauseMarks() {
    static const FrenchStringSet marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

// These take z although many end in "is" or "us", endings that otherwise block the liaison in
// applyLiaison. An ending outside that pattern gets z without being listed.
const FrenchStringSet& frenchSLiaisonWords() {
    static const FrenchStringSet words{"plus", "nous", "vous", "sous", "dans", "pas", "mais", "très", "jamais", "trois",
                                       "moins", "puis", "depuis", "alors", "toujours", "après", "dès", "chez", "assez"};
    return words;
}

// Listed by spelling, with the silent final letter as t or d; both link with t, so "quand" gives
// "kɑ̃t" before a vowel.
const FrenchStringSet& frenchTLiaisonWords() {
    static const FrenchStringSet words{"tout", "sont", "ont", "fait", "peut", "doit", "vont", "font",
                                       "dont", "quand", "grand", "petit", "avant", "pendant", "devant", "était",
                                       "est", "soit", "furent", "sept", "huit", "vingt", "fort", "trop"};
    return words;
}

// The nasal vowel is kept and n is added after it: "œ̃" for "un" becomes "œ̃n". Words in n that
// are not listed get no liaison.
const FrenchStringSet& frenchNasalLiaisonWords() {
    static const FrenchStringSet words{"en", "on", "un", "bien", "son", "mon", "ton", "aucun", "rien", "bon", "certain",
                                       "plein", "lun"};
    return words;
}

// The final s is already sounded in these words, so liaison replaces it with z instead of adding a
// second consonant.
const FrenchStringSet& frenchVoicedFinalS() {
    static const FrenchStringSet words{"six", "dix"};
    return words;
}

constexpr std::u32string_view kFrenchVowels = U"aeiouyøœɛɔɑəɜ";
// Holds the IPA ɡ and not the ASCII g, so phonemes must have passed the first step of mapToEspeak
// before they are tested against this set. The glides j and w count as consonants here.
constexpr std::u32string_view kFrenchConsonants = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
// Consonants that can follow another one at the start of a syllable. A pair ending in one of these
// does not close the syllable before it and does not call for a schwa.
constexpr std::u32string_view kFrenchOnsetSeconds = U"ʁlj";
// Nasal vowels are two scalars, the vowel and this combining tilde, so a nasal vowel is recognised
// by looking one place ahead or at the last scalar.
constexpr char32_t kFrenchNasalTilde = U'\u0303';

bool frenchIn(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }
bool frenchIsVowel(char32_t c) { return frenchIn(kFrenchVowels, c); }
bool frenchIsConsonant(char32_t c) { return frenchIn(kFrenchConsonants, c); }
bool frenchIsStressMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

// Patterns are compiled on first use and kept; a pattern that does not
// compile is remembered as absent and its step is skipped.
const platform::text::RegularExpression* frenchPattern(std::string_view pattern) {
    // The lock covers both the search and the insertion. The returned pointer outlives it because
    // entries are never removed and the expression is owned through a unique_ptr.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<platform::text::RegularExpression>, std::less<>> compiled;
    const std::lock_guard lock(mutex);
    auto found = compiled.find(pattern);
    if (found == compiled.end()) {
        std::unique_ptr<platform::text::RegularExpression> expression;
        try {
            expression = std::make_unique<platform::text::RegularExpression>(pattern);
        } catch (const platform::text::RegularExpressionError&) {
        }
        found = compiled.emplace(std::string(pattern), std::move(expression)).first;
    }
    return found->second.get();
}

bool frenchMatches(std::string_view text, std::string_view pattern) {
    const auto* expression = frenchPattern(pattern);
    return expression != nullptr && expression->firstMatch(text).has_value();
}

std::string frenchReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
    const auto* expression = frenchPattern(pattern);
    if (expression == nullptr) return std::string(text);
    // The replacement comes from a callback and is inserted as it is, with no group references
    // expanded.
    return expression->replacingMatches(text, [&](const platform::text::RegexMatch&) { return std::string(replacement); });
}

std::string frenchReplaceFirst(std::string_view text, std::string_view pattern, std::string_view replacement) {
    const auto* expression = frenchPattern(pattern);
    if (expression == nullptr) return std::string(text);
    const auto match = expression->firstMatch(text);
    if (!match) return std::string(text);
    const auto range = match->utf8Range(0);
    if (!range) return std::string(text);
    std::string result(text);
    // The range is in UTF-8 bytes, matching the offsets std::string::replace expects.
    result.replace(static_cast<std::size_t>(range->start), static_cast<std::size_t>(range->length()), replacement);
    return result;
}

// Splitting by bytes works because the separators are ASCII, which cannot occur inside a
// multi-byte UTF-8 character. With dropEmpty, "a--b" gives "a" and "b"; without it there is an
// empty piece between them.
std::vector<std::string> frenchSplit(std::string_view text, std::string_view separators, bool dropEmpty) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!dropEmpty || !current.empty()) pieces.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!dropEmpty || !current.empty()) pieces.push_back(current);
    return pieces;
}

bool frenchStartsWithLetter(const std::vector<std::string>& characters, std::size_t index) {
    return index < characters.size() && platform::text::isLetterCharacter(characters[index]);
}

// Finds the last scalar that is not a stress mark and reports its index through position when that
// is not null. A nasal tilde counts as the last sound, which the n liaison relies on. Gives none
// for empty input or stress marks alone.
std::optional<char32_t> frenchLastSounding(std::u32string_view scalars, std::size_t* position) {
    for (std::size_t i = scalars.size(); i > 0; --i) {
        if (!frenchIsStressMark(scalars[i - 1])) {
            if (position != nullptr) *position = i - 1;
            return scalars[i - 1];
        }
    }
    return std::nullopt;
}

// A number the text normaliser left is read digit by digit rather than lost:
// the words of the digits of each numeric scalar (after compatibility
// decomposition, so "²" keeps its digit).
std::vector<std::string> frenchDigitWords(const std::string& character) {
    static const char* const names[] = {"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};
    std::vector<std::string> words;
    for (char32_t c : platform::text::unicodeScalars(platform::text::normalizeNFKD(character))) {
        const auto value = platform::text::numericValue(c);
        // Skips scalars without a value and values that are negative or fractional, so the index
        // into names stays within 0 to 9. A scalar worth 10 is written out as "10" and read as
        // "un", "zéro".
        if (!value || *value < 0 || *value != std::floor(*value)) continue;
        for (const char digit : std::to_string(static_cast<long long>(*value))) words.emplace_back(names[digit - '0']);
    }
    return words;
}

}  // namespace

// Works on grapheme clusters, so a letter and its combining accents stay together. A word keeps
// inner apostrophes and hyphens when a letter follows them, plus one trailing apostrophe: "l'ami"
// and "l'" are single tokens, while in "mot-" the hyphen becomes a mark of its own.
std::vector<FrenchPhonology::Token> FrenchPhonology::tokenize(std::string_view text) {
    const std::vector<std::string> characters = platform::text::graphemeClusters(text);
    std::vector<Token> tokens;
    // Remembers whitespace seen since the last token. Dropped characters leave it set, so the next
    // token still learns that a space came before it.
    bool space = false;
    std::size_t i = 0;
    const auto takeLetters = [&](std::string& word) {
        while (frenchStartsWithLetter(characters, i)) word += characters[i++];
    };
    while (i < characters.size()) {
        const std::string& character = characters[i];
        if (platform::text::isWhitespaceCharacter(character)) {
            space = true;
            ++i;
        } else if (platform::text::isLetterCharacter(character)) {
            std::string word;
            takeLetters(word);
            while (i < characters.size() && (characters[i] == "'" || characters[i] == "-") &&
                   frenchStartsWithLetter(characters, i + 1)) {
                word += characters[i++];
                takeLetters(word);
            }
            if (i < characters.size() && characters[i] == "'") word += characters[i++];
            tokens.push_back(Token{std::move(word), true, space});
            space = false;
        } else if (platform::text::isNumberCharacter(character)) {
            for (auto& digit : frenchDigitWords(character)) {
                // The digits of "12" become two tokens, the second without spaceBefore; join still
                // separates them because both are words.
                tokens.push_back(Token{std::move(digit), true, space});
                space = false;
            }
            ++i;
        } else if (character == "_") {
            ++i;
        } else {
            tokens.push_back(Token{character, false, space});
            space = false;
            ++i;
        }
    }
    return tokens;
}

// Tries the overrides, then the exact spelling, then the lower-case one. The result's kind
// matters: ipa is still to be mapped by wordPhonemes, while an entry is used without mapping. The
// aspirated h comes from the lexicon's list for entries and from a leading mark in the phonemes
// for ipa.
std::optional<FrenchPhonology::Pronunciation> FrenchPhonology::lookup(const std::string& word,
                                                                      const RorudiVurLexicon& lexicon) {
    const auto citation = frenchCitationOverrides().find(word);
    if (citation != frenchCitationOverrides().end()) return Pronunciation::ipa(citation->second);
    const std::string lower = platform::text::lowercased(word);
    const bool hAspire = lexicon.hAspireWords.count(lower) != 0;
    const auto exact = lexicon.caseSensitive.find(word);
    if (exact != lexicon.caseSensitive.end()) return Pronunciation::entry(exact->second, hAspire);
    const auto lowered = lexicon.lower.find(lower);
    if (lowered != lexicon.lower.end()) return Pronunciation::entry(lowered->second, hAspire);
    return std::nullopt;
}

// True for an all-capital word to be read letter by letter. The two case comparisons require that
// nothing is lower-case and that something has case at all, so digits or marks alone fail. "SNCF"
// passes; "ONU" contains vowels and is read as a word.
bool FrenchPhonology::isSpelledAcronym(std::string_view word) {
    if (word.empty() || platform::text::uppercased(word) != word || platform::text::lowercased(word) == word)
        return false;
    const std::u32string scalars = unicodeScalars(word);
    if (scalars.size() == 1) {
        const std::u32string lower = unicodeScalars(platform::text::lowercased(word));
        // A single capital is spelled if it has a letter name, except A and Y, which are also
        // words and go through the lookup.
        return lower.size() == 1 && frenchLetterNames().count(lower[0]) != 0 && word != "A" && word != "Y";
    }
    if (scalars.size() > 5) return false;
    constexpr std::u32string_view vowels = U"AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ";
    for (char32_t c : scalars)
        if (frenchIn(vowels, c)) return false;
    return true;
}

// Expects lower-case input. The last named letter gets primary stress and those before it
// secondary: "tgv" gives "tˌeʒˌevˈe".
std::string FrenchPhonology::spell(std::string_view word) {
    std::vector<std::string> names;
    for (char32_t c : unicodeScalars(word)) {
        const auto found = frenchLetterNames().find(c);
        if (found != frenchLetterNames().end()) names.push_back(found->second);
    }
    std::string result;
    for (std::size_t i = 0; i < names.size(); ++i)
        result += addStress(names[i], i + 1 == names.size() ? Stress::primary : Stress::secondary);
    return result;
}

// Index of the vowel that bears the stress, or -1 when there is none. A schwa in last place gives
// way to the vowel before it: in "paʁlə" the result is 1, the a, not 4. A schwa that is the sole
// vowel, as in "lə", is returned itself.
long FrenchPhonology::lastVowelIndex(std::u32string_view scalars) {
    long last = -1;
    for (std::size_t i = scalars.size(); i > 0; --i) {
        if (frenchIsVowel(scalars[i - 1])) {
            last = static_cast<long>(i - 1);
            break;
        }
    }
    if (last < 0 || scalars[static_cast<std::size_t>(last)] != U'ə') return last;
    for (long i = last - 1; i >= 0; --i)
        if (frenchIsVowel(scalars[static_cast<std::size_t>(i)])) return i;
    return last;
}

// Puts the mark directly before the vowel and not before the syllable: "bɔ̃ʒuʁ" becomes "bɔ̃ʒˈuʁ".
// Marks already present are not removed, so callers strip them first where there may be some.
// Without a vowel the text comes back unchanged.
std::string FrenchPhonology::addStress(std::string_view phonemes, Stress stress) {
    if (stress == Stress::none) return std::string(phonemes);
    std::u32string scalars = unicodeScalars(phonemes);
    const long index = lastVowelIndex(scalars);
    if (index < 0) return std::string(phonemes);
    scalars.insert(static_cast<std::size_t>(index), 1, stress == Stress::primary ? U'ˈ' : U'ˌ');
    return utf8FromScalars(scalars);
}

std::string FrenchPhonology::stripStress(std::string_view phonemes) {
    std::u32string out;
    for (char32_t c : unicodeScalars(phonemes))
        if (!frenchIsStressMark(c)) out += c;
    return utf8FromScalars(out);
}

// Rewrites generic IPA, guided by the written word, in steps that depend on their order because
// later ones test symbols earlier ones produced. The spelling is expected in lower case. It may be
// empty, as for elided prefixes; the steps that read the spelling then do nothing and those
// working on sounds alone still run.
std::string FrenchPhonology::mapToEspeak(std::string_view phonemes, std::string_view word) {
    // 1. Generic symbols to the vocabulary's.
    std::u32string p;
    for (char32_t c : unicodeScalars(phonemes)) {
        if (c == U'g') p += U'ɡ';
        else if (c == U'ɥ') p += U'y';
        else if (c != U'ʼ' && c != U'‿') p += c;
    }
    // 2. A written b before t, s or c is voiced.
    if (frenchMatches(word, "b[tsc]")) p = unicodeScalars(frenchReplaceFirst(utf8FromScalars(p), "p(?=[tsk])", "b"));
    // 3. Schwa between a first consonant cluster that French would not start a syllable with.
    const std::u32string w = unicodeScalars(word);
    // Example: "petit" with "pti" has e as second letter and a consonant pair p, t, so it becomes
    // "pəti". A doubled consonant after the e, or ʁ, l or j as second sound, prevents this. The
    // schwa lands at index 1, below the range step 7 looks at, so it is not taken out again.
    if (p.size() > 1 && w.size() > 2 && w[1] == U'e' && !frenchIn(U"aeiouy", w[0]) && !frenchIn(U"aeiouysxz", w[2]) &&
        (w.size() <= 3 || w[3] != w[2]) && frenchIsConsonant(p[0]) && frenchIsConsonant(p[1]) &&
        !frenchIn(kFrenchOnsetSeconds, p[1]))
        p.insert(1, 1, U'ə');
    // 4. Open e before a written double consonant.
    for (const std::string& pair : allMatches(word, "e(ll|ss|tt|nn|mm|rr)")) {
        const std::u32string pairScalars = unicodeScalars(pair);
        if (pairScalars.empty()) continue;
        // Written rr sounds as ʁ; the other pairs sound as their own letter. "terre" with "teʁ"
        // therefore looks for "eʁ" and becomes "tɛʁ".
        const char32_t consonant = pair == "rr" ? U'ʁ' : pairScalars[0];
        const std::u32string closed{U'e', consonant};
        // Changes the first such sequence for each written pair and leaves later ones alone.
        const auto at = p.find(closed);
        if (at != std::u32string::npos) p[at] = U'ɛ';
    }
    // 5-6. Mid vowels before the last one.
    const long last = lastVowelIndex(p);
    const bool doubleConsonant = frenchMatches(word, "o(mm|nn|pp|ll|tt|rr|ff|cc)");
    const bool writtenOe = w.find(U'œ') != std::u32string::npos;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Nasal œ and ɔ are separate sounds and must keep their symbol, so both branches leave
        // them alone.
        const bool nasal = i + 1 < p.size() && p[i + 1] == kFrenchNasalTilde;
        const bool beforeLast = static_cast<long>(i) < last;
        if (p[i] == U'œ' && !nasal) {
            // Before v, p, t or b the vowel closes even in the last syllable, so "nœv" becomes
            // "nøv". A word spelled with œ, such as "œuvre", is exempt from this but not from the
            // rule for earlier vowels.
            const bool closingNext = i + 1 < p.size() && frenchIn(U"vptb", p[i + 1]) && !writtenOe;
            if (beforeLast || closingNext) p[i] = U'ø';
        } else if (p[i] == U'ɔ' && !nasal && beforeLast) {
            // The syllable is closed when two consonants follow and the second cannot join the
            // first in an onset. "mɔʁal" becomes "moʁal", while "pɔʁtaj" keeps its ɔ because ʁ and
            // t follow.
            const bool closedSyllable = i + 2 < p.size() && frenchIsConsonant(p[i + 1]) && frenchIsConsonant(p[i + 2]) &&
                                        !frenchIn(kFrenchOnsetSeconds, p[i + 2]);
            if (!closedSyllable && !doubleConsonant) p[i] = U'o';
        }
    }
    // 7. A schwa between single consonants inside vowels is not pronounced.
    if (p.size() > 4) {
        // Example: "samədi" has its schwa at 3 between a, m and d, i, and becomes "samdi". The
        // bound keeps j + 2 inside the string and is checked again after an erase has shortened
        // it. After a nasal vowel the scalar at j - 2 is the tilde, so the schwa stays.
        for (std::size_t j = 2; j + 3 <= p.size(); ++j) {
            if (p[j] == U'ə' && frenchIsConsonant(p[j - 1]) && frenchIsVowel(p[j - 2]) && frenchIsConsonant(p[j + 1]) &&
                frenchIsVowel(p[j + 2]))
                p.erase(j, 1);
        }
    }
    // 8. The palatal nasal as the vocabulary writes it, and no glide after a consonant cluster.
    std::string text = utf8FromScalars(p);
    // Inside a word ɲ is written nj, so "aɲo" becomes "anjo".
    text = frenchReplaceAll(text, "ɲ(?!$)", "nj");
    // At the end this happens only after a, e or ɛ: "mɔ̃taɲ" changes to "mɔ̃tanj", while "siɲ"
    // keeps its ɲ.
    text = frenchReplaceAll(text, "(?<=[aeɛ])ɲ$", "nj");
    // After a consonant plus l or ʁ, the glide before a vowel is absorbed: "pʁije" becomes "pʁie".
    text = frenchReplaceAll(text, "(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])", "i");
    // 9. Written ô or û in the last syllable is long.
    if (frenchMatches(word, "[ôû][^aeiouyéèêàâîôû]*e?s?$")) {
        std::u32string scalars = unicodeScalars(text);
        const long index = lastVowelIndex(scalars);
        // The spelling alone is not enough: the stressed vowel must really be o or y. "kot" for
        // "côte" becomes "koːt", but "ut" for "août" is left as it is.
        if (index >= 0 && (scalars[static_cast<std::size_t>(index)] == U'o' || scalars[static_cast<std::size_t>(index)] == U'y')) {
            scalars.insert(static_cast<std::size_t>(index) + 1, 1, U'ː');
            text = utf8FromScalars(scalars);
        }
    }
    return text;
}

// Decides whether the word before may link. The glides j and w count as vowels here, as in "wazo",
// although kFrenchConsonants lists them too. Empty phonemes give false, so an unknown word
// attracts no liaison.
bool FrenchPhonology::startsWithVowel(std::string_view phonemes) {
    for (char32_t c : unicodeScalars(phonemes)) {
        if (frenchIsStressMark(c)) continue;
        return c == U'j' || c == U'w' || frenchIsVowel(c);
    }
    return false;
}

// Adds or changes the final consonant of a word whose successor starts with a vowel. The caller
// must have checked that, and that the successor has no aspirated h, because nothing here sees the
// next word. The last written letter chooses the rule and the last sound tells whether the
// consonant is already heard; where no rule applies, the phonemes are returned unchanged.
std::string FrenchPhonology::applyLiaison(std::string_view word, std::string_view phonemes) {
    std::string w;
    for (char c : word)
        if (c != '\'') w += c;
    std::u32string p = unicodeScalars(phonemes);
    std::size_t position = 0;
    const auto sounding = frenchLastSounding(p, &position);
    const std::u32string ws = unicodeScalars(w);
    // Without a spelling or a sound there is nothing to link, and ws.back() needs at least one
    // scalar.
    if (ws.empty() || !sounding) return std::string(phonemes);
    const char32_t h = *sounding;
    const char32_t letter = ws.back();
    const auto append = [&](char32_t c) { return utf8FromScalars(p + c); };
    // Writes at the position of the last sound, so a stress mark after it would stay in place.
    const auto replaceLast = [&](char32_t c) {
        p[position] = c;
        return utf8FromScalars(p);
    };
    if (letter == U's' || letter == U'x' || letter == U'z') {
        // The sibilant is already pronounced. "six" turns "sis" into "siz", words in "es" add a z
        // for the ending, and others such as "fils" stay as they are.
        if (h == U's' || h == U'z') {
            if (frenchVoicedFinalS().count(w)) return replaceLast(U'z');
            if (w.ends_with("es")) return append(U'z');
            return std::string(phonemes);
        }
        // The list must be tested before the pattern below, which would reject "nous" and "trois"
        // by their endings. What matches neither takes z, so "deux" goes from "dø" to "døz".
        if (frenchSLiaisonWords().count(w)) return append(U'z');
        if (frenchMatches(w, "(is|us|és)$")) return std::string(phonemes);
        return append(U'z');
    }
    if (letter == U'n') {
        // The tilde check makes sure the word really ends in a nasal vowel before n is added.
        if (frenchNasalLiaisonWords().count(w) && h == kFrenchNasalTilde) return append(U'n');
        return std::string(phonemes);
    }
    if (letter == U't' || letter == U'd') {
        // A silent "ent" after a consonant sound is taken as a verb ending and links with t:
        // "paʁl" for "parlent" becomes "paʁlt". It comes before the check for a sounded t or d, so
        // "ʃɑ̃t" for "chantent" also gains one.
        if (w.ends_with("ent") && frenchIsConsonant(h)) return append(U't');
        if (h == U'd' || h == U't') return std::string(phonemes);
        if (frenchTLiaisonWords().count(w) || frenchMatches(w, "(ait|aient|eut|ont)$")) return append(U't');
        return std::string(phonemes);
    }
    // "neuf" voices its f to v; other words in f are unchanged.
    if (letter == U'f') return w == "neuf" && h == U'f' ? replaceLast(U'v') : std::string(phonemes);
    if (letter == U'p') return (w == "trop" || w == "beaucoup") && h != U'p' ? append(U'p') : std::string(phonemes);
    return std::string(phonemes);
}

// Gives a word's phonemes with the requested stress, and whether it starts with an aspirated h,
// which blocks liaison from the word before. The lookup may be called several times, first with
// the whole word and then with its pieces.
std::pair<std::string, bool> FrenchPhonology::wordPhonemes(const std::string& word, Stress stress,
                                                           const Lookup& lookupWord) {
    const auto found = lookupWord(word);
    if (found && found->kind == Pronunciation::Kind::ipa)
        return {addStress(mapToEspeak(found->phonemes, word), stress), found->phonemes.starts_with("ʼ")};
    if (found) {
        // An entry's own primary stress is kept when primary is wanted. In the other cases its
        // marks are stripped and the stress is placed anew, so the marks do not double up.
        if (stress == Stress::primary && found->phonemes.find("ˈ") != std::string::npos)
            return {found->phonemes, found->hAspire};
        return {addStress(stripStress(found->phonemes), stress), found->hAspire};
    }
    // An unknown compound is built from its pieces without stress, and the whole then gets a
    // single mark. The pieces contain no separator, so the recursion goes one level deep.
    if (word.find_first_of("-'") != std::string::npos) {
        std::string joined;
        for (const std::string& piece : frenchSplit(word, "-'", true))
            joined += wordPhonemes(piece, Stress::none, lookupWord).first;
        return {addStress(joined, stress), false};
    }
    // An unknown simple word has no sound; join leaves it out.
    return {"", false};
}

std::vector<std::string> FrenchPhonology::allMatches(std::string_view text, std::string_view pattern) {
    std::vector<std::string> groups;
    const auto* expression = frenchPattern(pattern);
    if (expression == nullptr) return groups;
    // Gives the first group when the pattern has one and the whole match otherwise, so "e(ll|ss)"
    // would yield "ll" and not "ell".
    for (const auto& match : expression->allMatches(text))
        groups.push_back(match.groupCount() >= 1 ? match.group(1) : match.text());
    return groups;
}

// Puts a space where the text had one and also between two adjacent words, which separates digit
// words. An empty text is skipped but its space is carried to the next piece, so dropping an
// unknown word neither glues its neighbours together nor leaves a double space.
std::string FrenchPhonology::join(const std::vector<Triple>& triples) {
    std::string out;
    bool pendingSpace = false;
    bool lastWasWord = false;
    for (const Triple& triple : triples) {
        pendingSpace = pendingSpace || triple.spaceBefore;
        if (triple.text.empty()) continue;
        if (!out.empty() && (pendingSpace || (triple.isWord && lastWasWord))) out += ' ';
        out += triple.text;
        lastWasWord = triple.isWord;
        pendingSpace = false;
    }
    return out;
}

// Builds the items first and links them afterwards. isLexiconEntry decides whether a word with an
// apostrophe is kept whole, while lookupWord supplies the sounds; an unknown word contributes
// nothing and raises no error.
std::string FrenchPhonology::phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry,
                                       const Lookup& lookupWord) {
    std::string prepared;
    // Composing the characters first lets accented words match the tables, which compare spellings
    // byte by byte.
    for (const std::string& character : platform::text::graphemeClusters(platform::text::normalizeNFC(text))) {
        if (character == "’") prepared += "'";
        else if (character == "«") prepared += "“";
        else if (character == "»") prepared += "”";
        else prepared += character;
    }
    const std::vector<Token> tokens = tokenize(prepared);

    // For a mark, phonemes holds the mark itself. For a word, word is the spelling that chooses
    // the liaison, without an elided prefix.
    struct FrenchItem {
        bool isWord;
        std::string phonemes;
        std::string word;
        bool hAspire;
        bool spaceBefore;
    };
    std::vector<FrenchItem> items;
    const auto& elisions = frenchElisionPrefixes();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        bool matchedPhrase = false;
        for (const FrenchPhrase& phrase : frenchPhrases()) {
            const std::size_t n = phrase.tokens.size();
            // Keeps the comparison below within the token list when a phrase is longer than what
            // remains.
            if (i + n > tokens.size()) continue;
            bool matches = true;
            for (std::size_t k = 0; k < n && matches; ++k)
                matches = tokens[i + k].isWord && platform::text::lowercased(tokens[i + k].text) == phrase.tokens[k];
            if (!matches) continue;
            // The last token's spelling stands for the whole phrase in liaison, because that is
            // the end the next word meets.
            items.push_back({true, phrase.phonemes, platform::text::lowercased(tokens[i + n - 1].text), false,
                             token.spaceBefore});
            // The loop's own increment covers the remaining token.
            i += n - 1;
            matchedPhrase = true;
            break;
        }
        if (matchedPhrase) continue;

        std::string lowered = platform::text::lowercased(token.text);
        const bool endsElided = lowered.ends_with('\'');
        while (lowered.ends_with('\'')) lowered.pop_back();
        // Tests the original text, since lower-casing removes the capitals that mark an acronym;
        // spell then gets the lower-case form its table needs.
        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(lowered), lowered, false, token.spaceBefore});
            continue;
        }
        std::string prefix;
        std::string rest = lowered;
        // An elided word standing alone, such as "qu'" before a space, is just its prefix sound,
        // so no lookup is made for the rest.
        if (endsElided && elisions.count(lowered)) {
            prefix = elisions.at(lowered);
            rest.clear();
        } else if (lowered.find('\'') != std::string::npos && !isLexiconEntry(lowered)) {
            // "l'ami" splits into the prefix "l" and the rest "ami". A word the lexicon holds
            // whole is not split, nor is one whose start is not an elision, such as "aujourd'hui".
            const auto apostrophe = lowered.find('\'');
            const auto found = elisions.find(lowered.substr(0, apostrophe));
            if (found != elisions.end()) {
                prefix = found->second;
                rest = lowered.substr(apostrophe + 1);
            }
        }
        std::string base = rest;
        // A rest that still begins with an elision, such as "d'abord" kept whole as a lexicon
        // entry, is judged for stress and liaison by the part after it, "abord", though it is
        // looked up in full.
        const auto apostrophe = rest.find('\'');
        if (apostrophe != std::string::npos && elisions.count(rest.substr(0, apostrophe)))
            base = rest.substr(apostrophe + 1);

        Stress stress = frenchUnstressedWords().count(base)  ? Stress::none
                        : frenchSecondaryWords().count(base) ? Stress::secondary
                                                             : Stress::primary;
        // The end of the text counts as a full stop, so a final "pas" is stressed like one before
        // a comma.
        const std::string nextText = i + 1 < tokens.size() ? tokens[i + 1].text : ".";
        if (stress != Stress::primary && frenchPauseMarks().count(nextText)) stress = Stress::primary;

        std::pair<std::string, bool> phonemes{"", false};
        // Compounds with primary stress are sounded piece by piece, and the whole spelling is not
        // looked up here. "a-t-il" gives an unstressed "a", a bare "t" and an unstressed "il".
        if (rest.find('-') != std::string::npos && stress == Stress::primary) {
            const std::vector<std::string> pieces = frenchSplit(rest, "-", true);
            std::vector<std::pair<std::string, bool>> sounds;
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                const std::string& piece = pieces[k];
                if (k == 0) {
                    sounds.push_back(wordPhonemes(
                        piece, frenchUnstressedWords().count(piece) ? Stress::none : Stress::primary, lookupWord));
                } else if (piece == "t") {
                    sounds.emplace_back("t", false);
                } else if (frenchReducedClitics().count(piece)) {
                    sounds.emplace_back(frenchReducedClitics().at(piece), false);
                } else if (frenchUnstressedClitics().count(piece)) {
                    sounds.push_back(wordPhonemes(piece, Stress::none, lookupWord));
                } else if (piece == "moi" || piece == "toi") {
                    sounds.push_back(wordPhonemes(piece, Stress::secondary, lookupWord));
                } else {
                    sounds.push_back(wordPhonemes(piece, Stress::primary, lookupWord));
                }
            }
            // A second loop is needed because liaison looks at the sounds of the following piece.
            // "vont-ils" gains its t here.
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                std::string piecePhonemes = sounds[k].first;
                if (k + 1 < pieces.size() && !sounds[k + 1].second && startsWithVowel(sounds[k + 1].first))
                    piecePhonemes = applyLiaison(pieces[k], piecePhonemes);
                phonemes.first += piecePhonemes;
            }
            // The word before meets the first piece, so that piece alone decides whether an
            // aspirated h blocks the link.
            phonemes.second = !sounds.empty() && sounds.front().second;
        } else if (!rest.empty()) {
            phonemes = wordPhonemes(rest, stress, lookupWord);
        }
        // Prepending the prefix also means the word before sees its consonant and does not link:
        // "les" stays unlinked before "l'ami".
        if (!prefix.empty()) phonemes.first = mapToEspeak(prefix, "") + phonemes.first;
        items.push_back({true, phonemes.first, base, phonemes.second, token.spaceBefore});
    }

    std::vector<Triple> triples;
    for (std::size_t k = 0; k < items.size(); ++k) {
        FrenchItem& item = items[k];
        // A mark between two words blocks liaison, since the next item is then not a word. Linking
        // changes only the end of a word, so the start of the next one, tested here, is already
        // final.
        if (item.isWord && k + 1 < items.size() && items[k + 1].isWord && !items[k + 1].hAspire &&
            startsWithVowel(items[k + 1].phonemes))
            item.phonemes = applyLiaison(item.word, item.phonemes);
        triples.push_back({item.isWord, item.phonemes, item.spaceBefore});
    }
    return join(triples);
}

}  // namespace velora
