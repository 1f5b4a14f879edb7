/*
 * Turns Spanish text into a phoneme string by rule, with a lexicon consulted for fully stressed
 * words. phonemize splits the text into word and mark tokens, picks a stress level for each word,
 * gets its phones by spelling, lexicon or rule, adjusts them to their neighbours and joins the
 * parts. The rule path folds letters, maps them to segments, groups those into syllables by index
 * and puts the stress mark straight before the vowel. The last phone and whether a pause came
 * before are carried from word to word, so tokens must be handled in order.
 */
#include "velora/tts/rorudivur/G2P/Spanish/SpanishG2P.h"

#include "platform/text/CharacterClasses.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace velora {

namespace {

using platform::text::unicodeScalars;
using platform::text::utf8FromScalars;

// Words read without a stress mark unless a pause follows. They are matched in lower case with
// accents kept, so "tu" is listed and "tú" is not.
const std::unordered_set<std::string>& spanishG2pUnstressedWords() {
    static const std::unordered_set<std::string> words{
        "de", "la", "el", "en", "que", "y", "los", "a", "las", "se", "del", "con", "su", "por", "o", "al", "sus",
        "si", "lo", "le", "sin", "tras", "e", "quien", "u", "nos", "mis", "me", "te", "mi", "tu", "tus", "les", "os"};
    return words;
}

// Words whose stressed syllable takes "ˌ" instead of "ˈ", again unless a pause follows: "para"
// gives "pˌaɾa".
const std::unordered_set<std::string>& spanishG2pSecondaryWords() {
    static const std::unordered_set<std::string> words{
        "para", "como", "entre", "pero", "cuando", "sobre", "desde", "hacia", "hasta", "quienes", "bajo",
        "aunque", "donde", "mientras", "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante", "cuanto"};
    return words;
}

// The names are in ordinary spelling and go through phonemizeWord like words. The keys also decide
// which letters an acronym may hold, so accented vowels are ruled out but "ñ" is not.
const std::unordered_map<char32_t, std::string>& spanishG2pLetterNames() {
    static const std::unordered_map<char32_t, std::string> names{
        {U'a', "a"},    {U'b', "be"},   {U'c', "ce"},   {U'd', "de"},     {U'e', "e"},        {U'f', "efe"},
        {U'g', "ge"},   {U'h', "ache"}, {U'i', "i"},    {U'j', "jota"},   {U'k', "ka"},       {U'l', "ele"},
        {U'm', "eme"},  {U'n', "ene"},  {U'ñ', "eñe"},  {U'o', "o"},      {U'p', "pe"},       {U'q', "cu"},
        {U'r', "ere"},  {U's', "ese"},  {U't', "te"},   {U'u', "u"},      {U'v', "uve"},      {U'w', "uvedoble"},
        {U'x', "equis"}, {U'y', "igriega"}, {U'z', "zeta"}};
    return names;
}

// The key is a full vowel's phone plus the glide after it, and the value replaces both. A pair
// without an entry is written phone by phone.
const std::unordered_map<std::u32string, std::u32string>& spanishG2pFallingDiphthongs() {
    static const std::unordered_map<std::u32string, std::u32string> table{
        {U"ai", U"I"}, {U"au", U"W"}, {U"ei", U"A"}, {U"oi", U"oɪ"},
        {U"eu", U"eʊ"}, {U"ui", U"uj"}, {U"ou", U"oʊ"}};
    return table;
}

// The pairs are phones, not letters, and need the same "ɡ" that segment writes, which is not the
// ASCII "g".
const std::unordered_set<std::u32string>& spanishG2pOnsetClusters() {
    static const std::unordered_set<std::u32string> clusters{
        U"pɾ", U"bɾ", U"tɾ", U"dɾ", U"kɾ", U"ɡɾ", U"fɾ", U"pl", U"bl", U"kl", U"ɡl", U"fl", U"tl"};
    return clusters;
}

// These end a phrase: the word before gets full stress and the word after starts afresh. "¿" and
// "¡" are not listed, so they don't break the chain between words.
const std::unordered_set<std::string>& spanishG2pPauseMarks() {
    static const std::unordered_set<std::string> marks{
        ",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

const std::unordered_set<std::string>& spanishG2pAttachLeft() {
    static const std::unordered_set<std::string> marks{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
    return marks;
}

const std::unordered_set<std::string>& spanishG2pAttachRight() {
    static const std::unordered_set<std::string> marks{"¿", "¡", "(", "«", "“"};
    return marks;
}

constexpr std::u32string_view kSpanishG2pVowelLetters = U"aeiouáéíóúü";
constexpr std::u32string_view kSpanishG2pLetters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
constexpr std::u32string_view kSpanishG2pNasals = U"mnɲŋ";
constexpr std::u32string_view kSpanishG2pVocalic = U"aeiouɛIAWOɪʊ";
constexpr std::u32string_view kSpanishG2pLiquidGlides = U"ɾlwjr";

bool spanishG2pIn(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

bool spanishG2pIsMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

using SpanishSegments = std::vector<SpanishG2P::Segment>;

bool spanishG2pIsConsonant(const SpanishSegments& s, std::size_t i) {
    return s[i].kind == SpanishG2P::SegmentKind::consonant;
}

bool spanishG2pIsGlide(const SpanishSegments& s, std::size_t i) { return s[i].kind == SpanishG2P::SegmentKind::glide; }

bool spanishG2pIsLiquid(const SpanishSegments& s, std::size_t i) {
    return s[i].phone == U"l" || s[i].phone == U"r" || s[i].phone == U"ɾ";
}

// Unaccented "i" and "u" arrive as glides; this decides which of them are full vowels. They carry
// a syllable at the start when alone or before a consonant, between consonants, and at the end
// after one, as in "isla", "sin" and "casi". It must run before nuclei are grouped, as a glide
// left between consonants would form a nucleus without a vowel.
void spanishG2pResolveGlides(SpanishSegments& s) {
    using Kind = SpanishG2P::SegmentKind;
    const std::size_t n = s.size();
    if (n == 0) return;
    if (spanishG2pIsGlide(s, 0) && (n == 1 || spanishG2pIsConsonant(s, 1))) s[0].kind = Kind::vowel;
    for (std::size_t i = 1; i < n; ++i) {
        if (!spanishG2pIsGlide(s, i)) continue;
        const bool between = i + 1 < n && spanishG2pIsConsonant(s, i - 1) && spanishG2pIsConsonant(s, i + 1);
        const bool finalAfterConsonant = i + 1 == n && spanishG2pIsConsonant(s, i - 1);
        if (between || finalAfterConsonant) s[i].kind = Kind::vowel;
    }
    // An initial liquid keeps the vowels apart, so "liar" is li-ar. The next loop does the same
    // after a consonant plus liquid or after a trill: "cliente" is cli-en-te and "barrio"
    // ba-rri-o, while in "serie" the single "ɾ" after a vowel leaves the glide.
    if (n > 2 && spanishG2pIsGlide(s, 1) && s[2].kind == Kind::vowel && spanishG2pIsLiquid(s, 0)) s[1].kind = Kind::vowel;
    for (std::size_t j = 2; j + 1 < n; ++j) {
        if (spanishG2pIsGlide(s, j) && s[j + 1].kind == Kind::vowel && spanishG2pIsLiquid(s, j - 1) &&
            (spanishG2pIsConsonant(s, j - 2) || s[j - 1].phone == U"r"))
            s[j].kind = Kind::vowel;
    }
    // Of two glides in a row the second becomes the vowel, so "ciudad" gets "ju". This comes last,
    // because in "triunfo" a "u" already made a vowel would have turned the "i" before it into one
    // as well.
    for (std::size_t j = 1; j < n; ++j) {
        if (spanishG2pIsGlide(s, j) && spanishG2pIsGlide(s, j - 1)) s[j].kind = Kind::vowel;
    }
}

// Collects runs of non-consonants as index lists with at most one full vowel each. A second vowel
// opens a new list, so the o and e of "poeta" are separate, while the glide in "cielo" stays with
// its e.
std::vector<std::vector<std::size_t>> spanishG2pNuclei(const SpanishSegments& s) {
    std::vector<std::vector<std::size_t>> nuclei;
    std::vector<std::size_t> current;
    bool currentHasVowel = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (spanishG2pIsConsonant(s, i)) {
            if (!current.empty()) nuclei.push_back(std::move(current));
            current.clear();
            currentHasVowel = false;
            continue;
        }
        const bool isVowel = s[i].kind == SpanishG2P::SegmentKind::vowel;
        if (isVowel && currentHasVowel) {
            nuclei.push_back(std::move(current));
            current.clear();
            currentHasVowel = false;
        }
        current.push_back(i);
        currentHasVowel = currentHasVowel || isVowel;
    }
    if (!current.empty()) nuclei.push_back(std::move(current));
    return nuclei;
}

// Glides keep the phones "i" and "u" until output, because the diphthong table is keyed by them.
std::u32string spanishG2pNucleusPhone(const SpanishG2P::Segment& segment) {
    if (segment.kind != SpanishG2P::SegmentKind::glide) return segment.phone;
    if (segment.phone == U"i") return U"j";
    if (segment.phone == U"u") return U"w";
    return segment.phone;
}

SpanishG2P::Segment spanishG2pMake(std::u32string phone, SpanishG2P::SegmentKind kind = SpanishG2P::SegmentKind::consonant,
                                   bool accented = false) {
    return SpanishG2P::Segment{std::move(phone), kind, accented};
}

bool spanishG2pIsFrontVowelLetter(char32_t c) { return c == U'e' || c == U'i' || c == U'é' || c == U'í'; }

// A number the text normaliser left is read digit by digit rather than lost:
// the words of the digits of each numeric scalar (after compatibility
// decomposition, so "²" and "½" keep theirs).
std::vector<std::string> spanishG2pDigitWords(const std::string& character) {
    static const char* const names[] = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
    std::vector<std::string> words;
    for (char32_t c : unicodeScalars(platform::text::normalizeNFKD(character))) {
        const auto value = platform::text::numericValue(c);
        // Scalars with no value, or a negative or fractional one, are skipped. "½" decomposes to
        // 1, a slash and 2 and gives "uno", "dos"; a single scalar worth 50 would give "cinco",
        // "cero".
        if (!value || *value < 0 || *value != std::floor(*value)) continue;
        for (const char digit : std::to_string(static_cast<long long>(*value))) words.emplace_back(names[digit - '0']);
    }
    return words;
}

}  // namespace

// Letters gather until another character ends the word, so "a1b" gives "a", "uno", "b". Digit
// names are word tokens, white space and "_" leave no token, and any other character is a token of
// its own.
std::vector<SpanishG2P::Token> SpanishG2P::tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::string word;
    for (const std::string& character : platform::text::graphemeClusters(text)) {
        if (platform::text::isLetterCharacter(character)) {
            word += character;
            continue;
        }
        if (!word.empty()) tokens.push_back(Token{std::move(word), true});
        word.clear();
        if (platform::text::isNumberCharacter(character)) {
            for (auto& digit : spanishG2pDigitWords(character)) tokens.push_back(Token{std::move(digit), true});
            continue;
        }
        if (platform::text::isWhitespaceCharacter(character) || character == "_") continue;
        tokens.push_back(Token{character, false});
    }
    if (!word.empty()) tokens.push_back(Token{std::move(word), true});
    return tokens;
}

// The text must be upper case and change when lower-cased, which rules out scripts without case,
// so callers have to pass the original spelling. One letter counts unless it is a vowel or y, and
// two to five count if none is: "BBC" is spelled out, "DNI" is read as a word.
bool SpanishG2P::isAcronym(std::string_view word) {
    if (word.empty() || platform::text::uppercased(word) != word) return false;
    const std::string lower = platform::text::lowercased(word);
    if (lower == word) return false;
    const std::u32string letters = unicodeScalars(lower);
    const auto& names = spanishG2pLetterNames();
    if (!std::all_of(letters.begin(), letters.end(), [&](char32_t c) { return names.count(c) != 0; })) return false;
    const auto vowelOrY = [](char32_t c) { return c == U'y' || spanishG2pIn(kSpanishG2pVowelLetters, c); };
    if (letters.size() == 1) return !spanishG2pIn(U"aeiouy", letters[0]);
    if (letters.size() <= 5) return std::none_of(letters.begin(), letters.end(), vowelOrY);
    return false;
}

// Reads the letters' names as stressed words and lowers "ˈ" to "ˌ" in all but the last, which
// leaves one main stress: "bbc" gives "bˌebˌeθˈe". Letters without a name are skipped.
std::string SpanishG2P::spell(std::string_view word) {
    const auto& names = spanishG2pLetterNames();
    std::vector<std::string> readings;
    for (char32_t c : unicodeScalars(platform::text::lowercased(word))) {
        const auto found = names.find(c);
        if (found != names.end()) readings.push_back(phonemizeWord(found->second, Stress::primary));
    }
    std::string result;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        std::string reading = readings[i];
        if (i + 1 < readings.size()) {
            const std::u32string scalars = unicodeScalars(reading);
            std::u32string secondary;
            for (char32_t c : scalars) secondary += c == U'ˈ' ? U'ˌ' : c;
            reading = utf8FromScalars(secondary);
        }
        result += reading;
    }
    return result;
}

// Known letters are kept before any decomposition, since stripping marks would turn "ñ" into "n"
// and lose the accents that place the stress. Others are reduced to their base letters, as "ç" to
// "c", and a character without such a base, like "ł", is dropped.
std::string SpanishG2P::foldForeign(std::string_view word) {
    std::u32string result;
    for (const std::string& character : platform::text::graphemeClusters(word)) {
        const std::u32string scalars = unicodeScalars(character);
        if (scalars.size() == 1 && spanishG2pIn(kSpanishG2pLetters, scalars[0])) {
            result += scalars[0];
            continue;
        }
        std::u32string base;
        for (char32_t c : unicodeScalars(platform::text::normalizeNFD(character)))
            if (!platform::text::isMark(c)) base += c;
        if (!base.empty() &&
            std::all_of(base.begin(), base.end(), [](char32_t c) { return spanishG2pIn(kSpanishG2pLetters, c); }))
            result += base;
    }
    return utf8FromScalars(result);
}

// Maps folded lower-case letters to segments from left to right, looking up to two letters ahead
// and back at the segment just written. At the end `next` is zero, which matches no letter test.
// Accented vowels come out as vowels flagged for stress, plain "i" and "u" as glides for syllabify
// to settle.
std::vector<SpanishG2P::Segment> SpanishG2P::segment(std::u32string_view letters) {
    using Kind = SegmentKind;
    std::vector<Segment> out;
    const std::size_t n = letters.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = letters[i];
        const bool isLast = i + 1 == n;
        const char32_t next = isLast ? U'\0' : letters[i + 1];
        switch (c) {
            case U'a': case U'e': case U'o': out.push_back(spanishG2pMake(std::u32string(1, c), Kind::vowel)); break;
            case U'á': out.push_back(spanishG2pMake(U"a", Kind::vowel, true)); break;
            case U'é': out.push_back(spanishG2pMake(U"e", Kind::vowel, true)); break;
            case U'ó': out.push_back(spanishG2pMake(U"o", Kind::vowel, true)); break;
            case U'i': out.push_back(spanishG2pMake(U"i", Kind::glide)); break;
            case U'u': case U'ü': out.push_back(spanishG2pMake(U"u", Kind::glide)); break;
            case U'í': out.push_back(spanishG2pMake(U"i", Kind::vowel, true)); break;
            case U'ú': out.push_back(spanishG2pMake(U"u", Kind::vowel, true)); break;
            // After "u" at the end, as in "muy", the "u" becomes the vowel and "y" a consonant.
            // Before a vowel it is "ʝ", as in "yo". Elsewhere it acts like "i", so "rey" ends in a
            // diphthong.
            case U'y':
                if (isLast && !out.empty() && out.back().phone == U"u") {
                    out.back().kind = Kind::vowel;
                    out.push_back(spanishG2pMake(U"j"));
                } else if (!isLast && spanishG2pIn(kSpanishG2pVowelLetters, next)) {
                    out.push_back(spanishG2pMake(U"ʝ"));
                } else {
                    out.push_back(spanishG2pMake(U"i", Kind::glide));
                }
                break;
            // "ch" is one sound and uses up both letters. In "cc" before a front vowel the two
            // letters differ: "acción" has "k" and then "θ".
            case U'c':
                if (next == U'h') {
                    out.push_back(spanishG2pMake(U"ʧ"));
                    ++i;
                } else {
                    out.push_back(spanishG2pMake(spanishG2pIsFrontVowelLetter(next) ? U"θ" : U"k"));
                }
                break;
            case U'q':
                out.push_back(spanishG2pMake(U"k"));
                if (next == U'u') ++i;
                break;
            // Final "ng" turns the "n" already written into "ŋ". The "u" of "gue" and "gui" is
            // skipped as silent; "ü" isn't matched there, so "pingüino" keeps its glide, and so
            // does "agua", where no front vowel follows.
            case U'g':
                if (isLast && !out.empty() && out.back().phone == U"n") {
                    out.back().phone = U"ŋ";
                } else if (spanishG2pIsFrontVowelLetter(next)) {
                    out.push_back(spanishG2pMake(U"x"));
                } else if (next == U'u' && i + 2 < n && spanishG2pIsFrontVowelLetter(letters[i + 2])) {
                    out.push_back(spanishG2pMake(U"ɡ"));
                    ++i;
                } else {
                    out.push_back(spanishG2pMake(U"ɡ"));
                }
                break;
            case U'j': out.push_back(spanishG2pMake(U"x")); break;
            // An "h" inside a word leaves a consonant with an empty phone, which keeps the vowels
            // around it in separate syllables: "prohibir" is pro-i-bir. At either end it leaves
            // nothing.
            case U'h':
                if (i != 0 && !isLast) out.push_back(spanishG2pMake(U""));
                break;
            case U'l':
                out.push_back(spanishG2pMake(next == U'l' ? U"ʎ" : U"l"));
                if (next == U'l') ++i;
                break;
            // "rr" is one trill. A single "r" is trilled at the start and after n, l or s, as in
            // "honra", and is the tap "ɾ" elsewhere.
            case U'r':
                if (next == U'r') {
                    out.push_back(spanishG2pMake(U"r"));
                    ++i;
                } else if (i == 0 || (!out.empty() && (out.back().phone == U"n" || out.back().phone == U"l" ||
                                                       out.back().phone == U"s"))) {
                    out.push_back(spanishG2pMake(U"r"));
                } else {
                    out.push_back(spanishG2pMake(U"ɾ"));
                }
                break;
            case U'ñ': out.push_back(spanishG2pMake(U"ɲ")); break;
            case U'v': out.push_back(spanishG2pMake(U"b")); break;
            case U'z': out.push_back(spanishG2pMake(U"θ")); break;
            // Two segments, so that the pair can be split between syllables: "examen" is
            // ek-sa-men.
            case U'x':
                out.push_back(spanishG2pMake(U"k"));
                out.push_back(spanishG2pMake(U"s"));
                break;
            default: out.push_back(spanishG2pMake(std::u32string(1, c))); break;
        }
    }
    return out;
}

// Settles the glides in the caller's own segments, then fills the syllables with indexes into that
// vector, so its order must not change afterwards. Each segment lands in one onset, nucleus or
// coda. A word without a nucleus, such as "pst", gives none.
std::optional<std::vector<SpanishG2P::Syllable>> SpanishG2P::syllabify(std::vector<Segment>& segments) {
    spanishG2pResolveGlides(segments);
    const auto nuclei = spanishG2pNuclei(segments);
    if (nuclei.empty()) return std::nullopt;
    std::vector<Syllable> syllables;
    std::size_t consonantStart = 0;
    for (const auto& nucleusIndices : nuclei) {
        Syllable syllable;
        syllable.nucleus = nucleusIndices;
        std::vector<std::size_t> between;
        for (std::size_t i = consonantStart; i < nucleusIndices.front(); ++i) between.push_back(i);
        // The first syllable takes all leading consonants, and a single consonant goes to the
        // syllable after it. Of two or more, the last two move on if they form a cluster,
        // otherwise just one: "hablar" is a-blar, "transporte" is trans-por-te.
        if (syllables.empty() || between.size() <= 1) {
            syllable.onset = between;
        } else {
            const std::size_t count = between.size();
            const std::u32string lastTwo = segments[between[count - 2]].phone + segments[between[count - 1]].phone;
            const std::size_t onsetSize = spanishG2pOnsetClusters().count(lastTwo) ? 2 : 1;
            syllables.back().coda.assign(between.begin(), between.end() - static_cast<std::ptrdiff_t>(onsetSize));
            syllable.onset.assign(between.end() - static_cast<std::ptrdiff_t>(onsetSize), between.end());
        }
        syllables.push_back(std::move(syllable));
        consonantStart = nucleusIndices.back() + 1;
    }
    for (std::size_t i = consonantStart; i < segments.size(); ++i) syllables.back().coda.push_back(i);
    return syllables;
}

// A written accent decides first. Otherwise the last letter does: "casas" is stressed on the first
// of its two syllables and "papel" on the last. That letter is taken from the word as passed in,
// before folding, so a final "è" doesn't count as "e" and puts the stress on the last syllable.
std::size_t SpanishG2P::stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                                         const std::vector<Syllable>& syllables) {
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        for (std::size_t index : syllables[i].nucleus)
            if (index < segments.size() && segments[index].accented) return i;
    }
    if (syllables.size() <= 1) return 0;
    const std::u32string scalars = unicodeScalars(word);
    const bool penultimate = !scalars.empty() && spanishG2pIn(U"aeiouns", scalars.back());
    return penultimate ? syllables.size() - 2 : syllables.size() - 1;
}

// Splits a nucleus where the stress mark goes: the glides before the vowel, then the vowel with
// what follows. "cielo" gives "j" and "e". In "buey" the final pair is in the diphthong table, so
// the parts are "w" and "A".
std::pair<std::string, std::string> SpanishG2P::nucleus(const Syllable& syllable, const std::vector<Segment>& segments) {
    std::vector<const Segment*> parts;
    for (std::size_t index : syllable.nucleus)
        if (index < segments.size()) parts.push_back(&segments[index]);
    if (parts.empty()) return {};
    const std::size_t n = parts.size();
    const auto join = [&](std::size_t from, std::size_t to) {
        std::u32string text;
        for (std::size_t i = from; i < to; ++i) text += spanishG2pNucleusPhone(*parts[i]);
        return utf8FromScalars(text);
    };
    if (n > 1 && parts[n - 1]->kind == SegmentKind::glide && parts[n - 2]->kind == SegmentKind::vowel) {
        const auto found = spanishG2pFallingDiphthongs().find(parts[n - 2]->phone + parts[n - 1]->phone);
        if (found != spanishG2pFallingDiphthongs().end()) return {join(0, n - 2), utf8FromScalars(found->second)};
    }
    std::size_t split = n - 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (parts[i]->kind == SegmentKind::vowel) {
            split = i;
            break;
        }
    }
    return {join(0, split), join(split, n)};
}

// Composes and lower-cases first, because the letter tables hold precomposed lower-case letters.
// The stress level sets the marks: none writes no mark, secondary puts "ˌ" on the stressed
// syllable, and primary puts "ˈ" there and may add "ˌ" earlier in the word.
std::string SpanishG2P::phonemizeWord(std::string_view word, Stress stress) {
    const std::string w = platform::text::lowercased(platform::text::normalizeNFC(word));
    const std::u32string scalars = unicodeScalars(w);
    // Each "-mente" is read on its own after the rest. All of them are cut at
    // once: one at a time re-read the whole word per suffix, nested as deep
    // as the word is long. The rest needs no second folding: a lower-case NFC
    // text cut before an "m" stays both.
    std::size_t kept = scalars.size();
    // At least two letters must remain, so "mente" itself takes the ordinary path. "rápidamente"
    // keeps "rápida" and gives "rˈapidamˈente". The call below can't cut again, because this loop
    // stops on a text that no longer qualifies.
    while (stress == Stress::primary && kept >= 7 && std::u32string_view(scalars).substr(0, kept).ends_with(U"mente"))
        kept -= 5;
    if (kept < scalars.size()) {
        std::string result = phonemizeWord(utf8FromScalars(scalars.substr(0, kept)), Stress::primary);
        for (std::size_t suffix = kept; suffix < scalars.size(); suffix += 5) result += "mˈente";
        return result;
    }
    std::vector<Segment> segments = segment(unicodeScalars(foldForeign(w)));
    const auto syllables = syllabify(segments);
    // Without a vowel there is no place for a mark, so the phones are written as they are.
    if (!syllables) {
        std::u32string phones;
        for (const Segment& s : segments) phones += s.phone;
        return utf8FromScalars(phones);
    }
    const std::size_t stressed = stressedSyllable(w, segments, *syllables);
    std::string result;
    for (std::size_t i = 0; i < syllables->size(); ++i) {
        const Syllable& syllable = (*syllables)[i];
        auto [lead, vowel] = nucleus(syllable, segments);
        std::string mark;
        if (i == stressed) {
            if (stress == Stress::secondary) mark = "ˌ";
            if (stress == Stress::primary) {
                mark = "ˈ";
                // A stressed "e" becomes "ɛ" when its coda starts with "n" and another consonant
                // follows, in the coda or in the next onset: "cuenta" gives "kwˈɛnta", while
                // "tren" keeps its "e".
                const bool openBeforeConsonant =
                    syllable.coda.size() > 1 ||
                    (i + 1 < syllables->size() && !(*syllables)[i + 1].onset.empty());
                if (vowel == "e" && !syllable.coda.empty() && segments[syllable.coda.front()].phone == U"n" &&
                    openBeforeConsonant)
                    vowel = "ɛ";
            }
        } else if (stress == Stress::primary && i + 1 < stressed && i % 2 == 0) {
            // Even-numbered syllables before the stress, except one right next to it, get the
            // lighter mark. "universidad" is stressed at index 4, so 0 and 2 are marked:
            // "ˌunibˌeɾsidˈad".
            mark = "ˌ";
        }
        std::u32string onset;
        for (std::size_t index : syllable.onset) onset += segments[index].phone;
        std::u32string coda;
        for (std::size_t index : syllable.coda) coda += segments[index].phone;
        result += utf8FromScalars(onset) + lead + mark + vowel + utf8FromScalars(coda);
    }
    return result;
}

// Rewrites phones according to their neighbours. `previous` starts as the last phone of the word
// before, or empty at a phrase start, and then follows the rewritten output; `next` is read from
// the input. Stress marks are copied and don't count as neighbours. With firstPhoneOnly the rest
// is copied unchanged, so a lexicon entry is altered only where it meets the word before.
std::string SpanishG2P::applyAllophones(std::string_view phones, std::optional<char32_t> previous,
                                        bool firstPhoneOnly) {
    const std::u32string input = unicodeScalars(phones);
    std::u32string output;
    bool examinedOne = false;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char32_t c = input[i];
        if (spanishG2pIsMark(c) || (firstPhoneOnly && examinedOne)) {
            output += c;
            continue;
        }
        examinedOne = true;
        std::optional<char32_t> next;
        for (std::size_t k = i + 1; k < input.size(); ++k) {
            if (!spanishG2pIsMark(input[k])) {
                next = input[k];
                break;
            }
        }
        // True where "b", "d" and "ɡ" remain stops: at a phrase start or after a nasal.
        const bool soft = !previous || spanishG2pIn(kSpanishG2pNasals, *previous);
        const bool nextSounding =
            next && (spanishG2pIn(kSpanishG2pVocalic, *next) || spanishG2pIn(kSpanishG2pLiquidGlides, *next));
        std::u32string written(1, c);
        // An empty `next` is unequal to every phone, so "b" can also become "β" at the end of a
        // word. "d" and "ɡ" need a vowel, liquid or glide after them; "dado" at a phrase start
        // gives "dˈaðo".
        if (c == U'b' && !soft && next != U't') {
            written = U"β";
        } else if (c == U'd' && nextSounding && !soft && previous != U'l') {  // caldo keeps a stop
            written = U"ð";
        } else if (c == U'ɡ' && nextSounding && !soft) {
            written = U"ɣ";
        } else if (c == U'n' && next && spanishG2pIn(U"bpf", *next)) {
            // The "b" that follows still comes after a nasal and stays a stop, so "invierno" gives
            // "imbjˈeɾno".
            written = U"m";
        } else if (c == U'n' && (next == U'k' || next == U'ɡ' || next == U'x')) {
            written = U"ŋ";
        } else if (c == U'p' && next == U't') {
            written = U"pː";
        }
        output += written;
        previous = written.back();
    }
    return utf8FromScalars(output);
}

std::string SpanishG2P::stripStress(std::string_view phones) {
    std::u32string out;
    for (char32_t c : unicodeScalars(phones))
        if (!spanishG2pIsMark(c)) out += c;
    return utf8FromScalars(out);
}

// Parts are followed by a space unless they attach to the right, and a mark that attaches to the
// left first removes the spaces before it. "¿", "kˈe", "?" become "¿kˈe?", while "—" keeps a space
// on both sides between words.
std::string SpanishG2P::join(const std::vector<std::pair<bool, std::string>>& parts) {
    std::string out;
    for (const auto& [isWord, text] : parts) {
        if (!isWord && spanishG2pAttachLeft().count(text)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += text + " ";
        } else if (!isWord && spanishG2pAttachRight().count(text)) {
            out += text;
        } else {
            out += text + " ";
        }
    }
    const auto first = out.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return "";
    const auto last = out.find_last_not_of(" \t\n\r");
    return out.substr(first, last - first + 1);
}

std::string SpanishG2P::phonemize(std::string_view text, const RorudiVurLexicon& lexicon) {
    // Composing first lets accented letters match the precomposed tables. In the loop below an
    // apostrophe becomes a space and so ends a word.
    std::string normalized = platform::text::normalizeNFC(text);
    std::string prepared;
    for (const std::string& character : platform::text::graphemeClusters(normalized)) {
        if (character == "«") prepared += "“";
        else if (character == "»") prepared += "”";
        else if (character == "'") prepared += " ";
        else prepared += character;
    }
    const std::vector<Token> tokens = tokenize(prepared);
    const auto& pauses = spanishG2pPauseMarks();

    std::vector<std::pair<bool, std::string>> parts;
    // True until a word has given a phone since the start or the last pause; the next word then
    // counts as phrase-initial. A mark that is no pause leaves this and the previous phone as they
    // are.
    bool boundary = true;
    std::optional<char32_t> previousPhone;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const Token& token = tokens[t];
        if (!token.isWord) {
            parts.emplace_back(false, token.text);
            if (pauses.count(token.text)) {
                boundary = true;
                previousPhone.reset();
            }
            continue;
        }
        const std::string lower = platform::text::lowercased(token.text);
        Stress stress = spanishG2pUnstressedWords().count(lower)  ? Stress::none
                        : spanishG2pSecondaryWords().count(lower) ? Stress::secondary
                                                                  : Stress::primary;
        // The last word and a word before a pause get full stress even if listed as weak. This has
        // to be settled before the lexicon is tried, which happens for primary stress alone.
        const bool beforePause = t + 1 == tokens.size() || pauses.count(tokens[t + 1].text) != 0;
        if (beforePause) stress = Stress::primary;

        std::string phones;
        bool fromLexicon = false;
        if (isAcronym(token.text)) {
            phones = spell(lower);
        } else {
            if (stress == Stress::primary) {
                // Both maps are searched with the lower-case word, caseSensitive first. An entry
                // with an empty phone string still counts as found, so the rules don't replace it.
                auto found = lexicon.caseSensitive.find(lower);
                if (found == lexicon.caseSensitive.end()) {
                    found = lexicon.lower.find(lower);
                    if (found != lexicon.lower.end()) fromLexicon = true;
                } else {
                    fromLexicon = true;
                }
                if (fromLexicon) phones = found->second;
            }
            // "y" is written without a mark even before a pause, where phonemizeWord would give
            // "ˈi".
            if (!fromLexicon) phones = lower == "y" ? "i" : phonemizeWord(lower, stress);
        }
        const std::string o = applyAllophones(phones, boundary ? std::nullopt : previousPhone, fromLexicon);
        const std::u32string m = unicodeScalars(stripStress(o));
        // applyAllophones sees one word at a time, so the last phone of the word before is
        // adjusted here, once the first phone of this one is known. In "un peso" the stored "ˈun"
        // becomes "ˈum", and a final "d" turns to "ð" before a plain vowel. A mark between the
        // words prevents this.
        if (!boundary && !parts.empty() && parts.back().first && !m.empty()) {
            std::u32string previousWord = unicodeScalars(parts.back().second);
            const char32_t f = m.front();
            if (!previousWord.empty()) {
                char32_t& last = previousWord.back();
                if (last == U'n' && (f == U'p' || f == U'b')) last = U'm';
                else if (last == U'n' && (f == U'k' || f == U'ɡ' || f == U'x')) last = U'ŋ';
                else if (last == U'd' && spanishG2pIn(U"aeiou", f)) last = U'ð';
                parts.back().second = utf8FromScalars(previousWord);
            }
        }
        parts.emplace_back(true, o);
        // A word without phones leaves the state alone, so the word after it still meets the last
        // phone that was written.
        if (!m.empty()) {
            boundary = false;
            previousPhone = m.back();
        }
    }
    return join(parts);
}

}  // namespace velora
