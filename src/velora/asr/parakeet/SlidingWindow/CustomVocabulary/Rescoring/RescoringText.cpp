/*
 * Turns transcript and vocabulary text into comparable normalised forms, scores how alike two
 * texts are, and finds where given words stand in a transcript. Scoring lower-cases both texts,
 * then counts characters and edits, by bytes for plain ASCII and by graphemes otherwise. Alignment
 * runs in three steps: CharacterText indexes the transcript by character, WordAligner searches
 * that index for a sole placement of the words, and lexicalUTF8Range trims each placed word and
 * converts it to bytes. The search works in character positions while callers receive byte
 * offsets, so the two must not be mixed.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/RescoringText.h"

#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/PieceText.h"
#include "velora/shared/StringUtils.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace velora {

bool isWordBoundary(std::string_view token) { return PieceText::beginsWord(token); }

std::string_view stripWordBoundaryPrefix(std::string_view token) { return PieceText::withoutWordStart(token); }

namespace RescoringText {

namespace {

// Gives the general category as a single set bit, so that one AND can test for several categories
// at once.
std::uint32_t categoryMask(char32_t scalar) noexcept { return U_GET_GC_MASK(static_cast<UChar32>(scalar)); }

// Marks count here, so a combining accent survives normalisation with its letter. isLetterOrNumber
// asks a different question: it uses the Alphabetic property and the numeric type, and looks at
// one scalar only.
bool isAlphanumericScalar(char32_t scalar) noexcept {
    return (categoryMask(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

char32_t firstScalar(std::string_view character) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    // U+0000 is neither alphabetic nor numeric, so an empty character is judged not to be a letter
    // or number.
    return scalars.empty() ? U'\0' : scalars.front();
}

// A letter or a number, judged by the character's first scalar.
bool isLetterOrNumber(std::string_view character) {
    const auto scalar = static_cast<UChar32>(firstScalar(character));
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) != 0 ||
           u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Texts without bytes above 0x7F and without a CR (CR LF is one character)
// have one character per byte, which spares the grapheme segmentation on the
// hot comparison paths.
bool isSimpleASCII(std::string_view text) noexcept {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass the test. An empty text counts as simple.
    return std::all_of(text.begin(), text.end(),
                       [](char byte) { return static_cast<unsigned char>(byte) < 0x80 && byte != '\r'; });
}

std::string lowercasedText(std::string_view text) {
    if (!isSimpleASCII(text)) return platform::text::lowercased(text);
    std::string lowered(text);
    for (char& byte : lowered) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    }
    return lowered;
}

// Levenshtein distance over bytes, which equals the distance in characters only when both texts
// are simple ASCII; characterDistance checks that first. For "ab" and "b" the row starts as 0 1,
// becomes 1 1 after "a" and 2 1 after "b", so the result is 1.
int byteDistance(std::string_view a, std::string_view b) {
    if (a.empty()) return static_cast<int>(b.size());
    if (b.empty()) return static_cast<int>(a.size());
    // One row of the table; words and short phrases fit on the stack, which
    // keeps the tree searches free of allocations.
    constexpr std::size_t stackColumns = 64;
    // Left uninitialised on purpose of speed; the loop below fills columns 0 to b.size() before
    // any is read. The extra column stands for the empty prefix of b.
    std::array<int, stackColumns + 1> stackRow;
    std::vector<int> heapRow;
    int* row = stackRow.data();
    // Only the length of b decides between stack and heap, because the row has one column per byte
    // of b; a may be of any length.
    if (b.size() > stackColumns) {
        heapRow.resize(b.size() + 1);
        row = heapRow.data();
    }
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The single row is overwritten in place, so the previous row's value one column to the
        // left has to be carried along separately.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min(std::min(above, row[j - 1]) + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1));
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The root locale keeps the mapping independent of the user's settings: "i" becomes "I" even under
// a Turkish locale. The result can have more characters than the input, as "ß" becomes "SS".
std::string caseMapped(std::string_view character, bool upper) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
    if (upper) {
        text.toUpper(icu::Locale::getRoot());
    } else {
        text.toLower(icu::Locale::getRoot());
    }
    std::string mapped;
    text.toUTF8String(mapped);
    return mapped;
}

// Upper case: a single scalar with the Uppercase property, or a character
// that upper-casing keeps and lower-casing changes; lower case the other way round.
bool hasCase(std::string_view character, bool upper) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    if (scalars.size() == 1 &&
        u_hasBinaryProperty(static_cast<UChar32>(scalars.front()), upper ? UCHAR_UPPERCASE : UCHAR_LOWERCASE) != 0) {
        return true;
    }
    // Covers characters of several scalars, such as "E" with a combining acute: upper-casing keeps
    // it and lower-casing changes it, so it is upper case. A digit is changed by neither mapping
    // and so has no case.
    return caseMapped(character, upper) == character && caseMapped(character, !upper) != character;
}

std::string_view firstCharacter(std::string_view text) {
    if (text.empty()) return {};
    // An ASCII character followed by another (or by nothing) stands alone;
    // only CR LF joins two, and a combining mark is never ASCII.
    if (isSimpleASCII(text.substr(0, std::min<std::size_t>(text.size(), 2)))) return text.substr(0, 1);
    const std::vector<std::string> clusters = platform::text::graphemeClusters(text);
    // Only the length of the cluster is used, so the returned view points into the caller's text
    // and not into the local vector.
    return text.substr(0, clusters.front().size());
}

using CharacterSet = std::unordered_set<std::string>;

// Built once, on first use, by the thread-safe initialisation of local statics.
const CharacterSet& leadingQuotationWrappers() {
    // The straight quote is in both the leading and the trailing set, since the same mark opens
    // and closes a quotation.
    static const CharacterSet set{"\"", "\u201C", "\u00AB", "\u2039", "\u300C", "\u300E"};
    return set;
}

const CharacterSet& trailingQuotationWrappers() {
    static const CharacterSet set{"\"", "\u201D", "\u00BB", "\u203A", "\u300D", "\u300F"};
    return set;
}

const CharacterSet& trailingSentencePunctuation() {
    static const CharacterSet set{".", ",", ";", "\u2026", "\u3002", "\u3001", "\uFF1B"};
    return set;
}

// Marks that may stand at the edge of a word's core. The full stop is also trailing sentence
// punctuation, and trimming runs before this set is consulted: ".NET." loses its last stop but
// keeps the first.
const CharacterSet& technicalPunctuation() {
    static const CharacterSet set{"#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "\u2019", "^"};
    return set;
}

}  // namespace

// Mixes in the same three fields that equality compares, so equal forms hash alike. The added 1
// keeps an alias whose own hash is 0 apart from an absent alias.
std::size_t NormalizedFormHash::operator()(const NormalizedForm& form) const noexcept {
    const std::hash<std::string> text;
    std::size_t seed = text(form.normalized);
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<int>{}(form.wordCount));
    mix(form.matchedAlias ? text(*form.matchedAlias) + 1 : 0);
    return seed;
}

std::string normalizeForSimilarity(std::string_view text) {
    std::u32string output;
    // Starting as if a separator had just been seen keeps leading spaces out. A dropped character
    // leaves the flag alone, so the spaces around it still merge: "a , b" gives "a b".
    bool afterSeparator = true;
    for (char32_t scalar : platform::text::unicodeScalars(lowercasedText(text))) {
        if (scalar == U'\'' || scalar == U'-' || isAlphanumericScalar(scalar)) {
            output.push_back(scalar);
            afterSeparator = false;
        } else if (scalar == U'\t' || scalar == U'\n' || scalar == U' ') {
            if (!afterSeparator && !output.empty()) output.push_back(U' ');
            afterSeparator = true;
        }
    }
    // Only a single trailing space can remain: leading ones are never written.
    if (!output.empty() && output.back() == U' ') output.pop_back();
    return platform::text::utf8FromScalars(output);
}

int characterCount(std::string_view text) {
    if (isSimpleASCII(text)) return static_cast<int>(text.size());
    return static_cast<int>(platform::text::graphemeClusters(text).size());
}

int characterDistance(std::string_view a, std::string_view b) {
    // Both texts must qualify: a single "é" takes two bytes in UTF-8 and would be counted as up to
    // two edits by the byte table.
    if (isSimpleASCII(a) && isSimpleASCII(b)) return byteDistance(a, b);
    return StringUtils::levenshteinDistance(a, b);
}

// The lengths are taken after lower-casing, from the same strings the distance compares. The
// distance cannot exceed the longer length, so the result stays within 0 and 1. "Kitten" and
// "sitting" differ by 3 edits over 7 characters, giving about 0.57.
float stringSimilarity(std::string_view a, std::string_view b) {
    const std::string left = lowercasedText(a);
    const std::string right = lowercasedText(b);
    const int longest = std::max(characterCount(left), characterCount(right));
    // Two empty texts would otherwise divide by zero.
    if (longest == 0) return 1.0f;
    const int distance = characterDistance(left, right);
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longest);
}

int wordCount(std::string_view normalized) {
    int count = 0;
    std::size_t start = 0;
    while (start <= normalized.size()) {
        // When no space is left the end of the text stands in for one, and the next start then
        // lies past the end and stops the loop. In "a  b" the empty piece between the two spaces
        // is passed over, so the count is 2.
        const std::size_t space = std::min(normalized.find(' ', start), normalized.size());
        if (space > start) ++count;
        start = space + 1;
    }
    return count;
}

// The term's own text goes in first, so an alias that normalises to the same text is dropped and
// the form keeps no matchedAlias. "Wi-Fi" with aliases "wi-fi" and "wifi" yields "wi-fi" without
// an alias and "wifi" with one.
std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm, const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    const auto add = [&forms](std::string_view text, std::optional<std::string> alias) {
        std::string normalized = normalizeForSimilarity(text);
        if (normalized.empty()) return;
        const bool seen = std::any_of(forms.begin(), forms.end(),
                                      [&normalized](const NormalizedForm& form) { return form.normalized == normalized; });
        if (seen) return;
        // Counted before the next line moves the string away; counting inside the braces after the
        // move would read a moved-from string.
        const int words = wordCount(normalized);
        forms.push_back(NormalizedForm{std::move(normalized), words, std::move(alias)});
    };
    add(canonicalTerm, std::nullopt);
    for (const std::string& alias : aliases) add(alias, alias);
    return forms;
}

std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term,
                                                 const std::vector<CustomVocabularyTerm>& vocabulary) {
    std::vector<std::string> aliases;
    for (const CustomVocabularyTerm& other : vocabulary) {
        if (other.textLowercased() != term.textLowercased() || !other.aliases()) continue;
        aliases.insert(aliases.end(), other.aliases()->begin(), other.aliases()->end());
    }
    // Needed for a term that is not itself in the vocabulary. For one that is, its aliases are now
    // listed twice, and normalizedForms drops the repeats.
    if (term.aliases()) aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
    return normalizedForms(term.text(), aliases);
}

std::unordered_set<std::string> buildVocabularyNormalizedSet(const std::vector<CustomVocabularyTerm>& vocabulary) {
    std::unordered_set<std::string> set;
    const auto add = [&set](std::string_view text) {
        std::string normalized = normalizeForSimilarity(text);
        // Text made of punctuation alone normalises to nothing; leaving it out means an empty
        // string is never found in the set.
        if (!normalized.empty()) set.insert(std::move(normalized));
    };
    for (const CustomVocabularyTerm& term : vocabulary) {
        add(term.text());
        if (!term.aliases()) continue;
        for (const std::string& alias : *term.aliases()) add(alias);
    }
    return set;
}

// Only the first character is ever altered, so capitals further in survive: "Kuber" replaced by
// "iPhone" gives "IPhone". An original that opens with a digit or a quotation mark has no case
// there and leaves the replacement as it is.
std::string preserveCapitalization(std::string_view original, std::string_view replacement) {
    const std::string_view originalFirst = firstCharacter(original);
    const std::string_view replacementFirst = firstCharacter(replacement);
    if (originalFirst.empty() || replacementFirst.empty()) return std::string(replacement);
    if (!hasCase(originalFirst, true) || !hasCase(replacementFirst, false)) return std::string(replacement);
    // The rest is cut at the byte length of the old first character, because its upper-case form
    // may have a different length.
    return caseMapped(replacementFirst, true) + std::string(replacement.substr(replacementFirst.size()));
}

std::optional<std::string> substring(std::string_view text, UTF8Range utf8Range) {
    const int length = static_cast<int>(text.size());
    // Has to come first: the boundary test and the unsigned length further down rely on ordered
    // offsets inside the text. Equal bounds pass and can give an empty string.
    if (utf8Range.lowerBound < 0 || utf8Range.lowerBound > utf8Range.upperBound || utf8Range.upperBound > length) {
        return std::nullopt;
    }
    // Walks the characters and adds up their byte lengths until the offset is met or passed. In
    // "é!" with a two-byte "é", offset 2 is a boundary, while offset 1 is passed over and refused.
    const auto onBoundary = [&text, length](int offset) {
        if (offset == 0 || offset == length) return true;
        int boundary = 0;
        for (const std::string& cluster : platform::text::graphemeClusters(text)) {
            if (boundary == offset) return true;
            if (boundary > offset) return false;
            boundary += static_cast<int>(cluster.size());
        }
        return false;
    };
    if (!onBoundary(utf8Range.lowerBound) || !onBoundary(utf8Range.upperBound)) return std::nullopt;
    return std::string(text.substr(static_cast<std::size_t>(utf8Range.lowerBound),
                                   static_cast<std::size_t>(utf8Range.upperBound - utf8Range.lowerBound)));
}

bool isSafeLexicalBoundary(std::string_view character) {
    if (character.empty()) return false;
    if (isLetterOrNumber(character) || technicalPunctuation().contains(std::string(character))) return true;
    // What remains must consist of math or currency symbols, with marks allowed: "+" and "€" pass,
    // "!" does not. At least one symbol is required, so marks alone fail here.
    bool sawBase = false;
    for (char32_t scalar : platform::text::unicodeScalars(character)) {
        const std::uint32_t mask = categoryMask(scalar);
        if ((mask & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK)) != 0) continue;
        if ((mask & (U_GC_SM_MASK | U_GC_SC_MASK)) == 0) return false;
        sawBase = true;
    }
    return sawBase;
}

namespace {

// The text split into user-perceived characters; positions are character
// indices 0...count, where count is the end of the text.
class CharacterText {
public:
    // Builds the tables the search reads in constant time. For "«Hi» x" the offsets are 0, 2, 3,
    // 4, 6, 7 and the end 8. Bytes 1 and 5 lie inside a quotation mark and stay -1. The next
    // letter or number from position 3 is position 5, the "x".
    explicit CharacterText(std::string_view text) : text_(text), byteToPosition_(text.size() + 1, -1) {
        int offset = 0;
        for (const std::string& cluster : platform::text::graphemeClusters(text)) {
            byteToPosition_[static_cast<std::size_t>(offset)] = static_cast<int>(offsets_.size());
            offsets_.push_back(offset);
            letterOrNumber_.push_back(isLetterOrNumber(cluster));
            offset += static_cast<int>(cluster.size());
        }
        byteToPosition_[text.size()] = static_cast<int>(offsets_.size());
        // The end offset is stored as one more entry, which lets character() read position + 1 for
        // the last character. count() subtracts it again, so it is correct only from here on.
        offsets_.push_back(offset);
        // From the end backwards: the first letter or number at or after each position.
        nextLetterOrNumber_.assign(offsets_.size(), count());
        for (int position = count() - 1; position >= 0; --position) {
            nextLetterOrNumber_[static_cast<std::size_t>(position)] =
                letterOrNumber_[static_cast<std::size_t>(position)] ? position
                                                                     : nextLetterOrNumber_[static_cast<std::size_t>(position) + 1];
        }
    }

    int count() const noexcept { return static_cast<int>(offsets_.size()) - 1; }
    int byteOffset(int position) const noexcept { return offsets_[static_cast<std::size_t>(position)]; }
    // The position must be below count(), as the end position has no character.
    std::string_view character(int position) const noexcept {
        const int start = byteOffset(position);
        return text_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(byteOffset(position + 1) - start));
    }
    // The furthest a word may start from `cursor`: the next letter or number, or the end.
    int limit(int cursor) const noexcept { return nextLetterOrNumber_[static_cast<std::size_t>(cursor)]; }

    // The end position of `word` placed literally at `position`, when it is
    // there and ends on a character boundary.
    std::optional<int> match(const std::string& word, int position) const noexcept {
        const auto start = static_cast<std::size_t>(byteOffset(position));
        if (start + word.size() > text_.size() || text_.compare(start, word.size(), word) != 0) return std::nullopt;
        // A negative entry means the word stops in the middle of a character, for example "e"
        // found in an "e" that carries a combining accent.
        const int end = byteToPosition_[start + word.size()];
        if (end < 0) return std::nullopt;
        return end;
    }

private:
    // A view, so the caller's text must outlive this object.
    std::string_view text_;
    std::vector<int> offsets_;
    std::vector<int> byteToPosition_;
    std::vector<bool> letterOrNumber_;
    std::vector<int> nextLetterOrNumber_;
};

// Half-open, in character positions and not in bytes.
struct CharacterRange {
    int start = 0;
    int end = 0;
};

// Trims quotation marks at the front, then quotation marks and sentence punctuation at the back.
// For the text "C#". with its quotes and full stop, start moves to 1 and end from 5 to 3, leaving
// C# at bytes 1 to 3.
std::optional<UTF8Range> lexicalUTF8Range(CharacterRange range, const CharacterText& text) {
    int start = range.start;
    int end = range.end;
    while (start < end && leadingQuotationWrappers().contains(std::string(text.character(start)))) ++start;
    if (start >= end) return std::nullopt;
    // Both trailing sets are tested in one loop because their marks can come in either order, as
    // in a comma before or after a closing quote.
    for (;;) {
        const std::string last(text.character(end - 1));
        if (!trailingQuotationWrappers().contains(last) && !trailingSentencePunctuation().contains(last)) break;
        // Another step would leave no core, so a word that is nothing but a full stop gets no
        // range.
        if (end - 1 <= start) return std::nullopt;
        --end;
    }
    if (!isSafeLexicalBoundary(text.character(start)) || !isSafeLexicalBoundary(text.character(end - 1))) {
        return std::nullopt;
    }
    return UTF8Range{text.byteOffset(start), text.byteOffset(end)};
}

// Depth-first search for the placements of the words, stopping at the second
// one; states that led nowhere are remembered so they are never searched twice.
class WordAligner {
public:
    WordAligner(const CharacterText& text, const std::vector<std::string>& words) : text_(text), words_(words) {}

    // The one placement, or nothing when there is none or more than one.
    std::optional<std::vector<CharacterRange>> uniquePlacement() {
        // The members keep the outcome of the search, so an aligner can be asked only once. For
        // the text "- - a" and the words "-" and "a", either dash fits and the other is skipped;
        // that makes two placements and therefore no answer.
        push(0, 0);
        while (!stack_.empty() && alignments_ < 2) step();
        if (alignments_ != 1) return std::nullopt;
        return firstPath_;
    }

private:
    // One open choice: where to put word wordIndex, given that the word before it ended at cursor.
    // A wordIndex equal to the number of words means that all are placed.
    struct Frame {
        int wordIndex = 0;
        int cursor = 0;
        // Inclusive: a word may start at the next letter or number but not beyond it, since that
        // would skip it.
        int limit = 0;
        // The start to try when the search returns to this frame; absent once the limit has been
        // tried.
        std::optional<int> next;
        // Compared on leaving the frame, to tell whether any complete placement was found beneath
        // it.
        int alignmentsAtPush = 0;
    };

    static std::uint64_t stateKey(int wordIndex, int cursor) {
        // Word index in the high 32 bits, cursor in the low 32, so that distinct pairs give
        // distinct keys: word 1 at cursor 5 is 4294967301.
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(wordIndex)) << 32) |
               static_cast<std::uint32_t>(cursor);
    }

    void push(int wordIndex, int cursor) {
        stack_.push_back(Frame{wordIndex, cursor, text_.limit(cursor), cursor, alignments_});
    }

    void pop() {
        stack_.pop_back();
        // Each frame except the first was pushed along with one range, so the stack is one longer
        // than the path, and the first frame finds the path empty.
        if (!path_.empty()) path_.pop_back();
    }

    void step() {
        Frame& frame = stack_.back();
        if (frame.wordIndex == static_cast<int>(words_.size())) {
            // With all words placed, the limit equals the end only when no letter or number is
            // left over after the last word.
            if (frame.limit == text_.count()) {
                // Copied because the pops that follow take path_ apart.
                if (++alignments_ == 1) firstPath_ = path_;
            }
            pop();
            return;
        }
        // No word can start at the end of the text, since the caller has already turned empty
        // words away.
        if (!frame.next || *frame.next >= text_.count()) {
            // Marked dead only when nothing was found beneath it. A state that did lead to a
            // placement must stay open, because reaching it by a second route is a second
            // placement.
            if (frame.alignmentsAtPush == alignments_) dead_.insert(stateKey(frame.wordIndex, frame.cursor));
            pop();
            return;
        }
        const int position = *frame.next;
        // Has to be stored before the push below, which may reallocate the stack and leave the
        // frame reference dangling.
        frame.next = position < frame.limit ? std::optional<int>(position + 1) : std::nullopt;
        const std::optional<int> end = text_.match(words_[static_cast<std::size_t>(frame.wordIndex)], position);
        if (!end) return;
        const int nextWord = frame.wordIndex + 1;
        if (dead_.contains(stateKey(nextWord, *end))) return;
        path_.push_back(CharacterRange{position, *end});
        push(nextWord, *end);
    }

    const CharacterText& text_;
    const std::vector<std::string>& words_;
    std::vector<Frame> stack_;
    std::vector<CharacterRange> path_;
    std::vector<CharacterRange> firstPath_;
    int alignments_ = 0;
    std::unordered_set<std::uint64_t> dead_;
};

}  // namespace

std::vector<std::optional<UTF8Range>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                 const std::vector<std::string>& baseWords) {
    // All entries start absent, so each early return still gives one entry per word.
    std::vector<std::optional<UTF8Range>> ranges(baseWords.size());
    if (baseWords.empty()) return ranges;
    // An empty word would match at every position, so the alignment is given up for all the words.
    if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& word) { return word.empty(); })) {
        return ranges;
    }
    const CharacterText text(baseText);
    const std::optional<std::vector<CharacterRange>> placement = WordAligner(text, baseWords).uniquePlacement();
    if (!placement) return ranges;
    // Uniqueness is settled on the words as written and trimming comes afterwards, so one word can
    // lose its range while the others keep theirs.
    for (std::size_t index = 0; index < ranges.size(); ++index) ranges[index] = lexicalUTF8Range((*placement)[index], text);
    return ranges;
}

}  // namespace RescoringText

}  // namespace velora
