/*
 * Cuts text into chunks of limited length by trying ever finer cuts. chunk splits at blank lines
 * and keeps a paragraph that fits; a longer one goes to packSentences, which passes over-long
 * sentences to packCommas, which passes over-long clauses to packWords. All three packers run
 * supertonic3Pack and differ in their separator and in what they do with a piece that is too long.
 * They append to one shared vector, so the order of the calls is the order of the chunks. Cuts are
 * made at byte offsets, but lengths are counted in user-perceived characters.
 */
#include "velora/tts/supertonic3/Supertonic3TextChunker.h"

#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>

namespace velora {

namespace {

// ICU's \s is tab, line feed, form feed, carriage return and general category Z.
const platform::text::RegularExpression& supertonic3ParagraphBreak() {
    // Built on first use and then kept. The white space in the middle may itself hold line feeds,
    // so three or more line feeds in a row make one break, not several.
    static const platform::text::RegularExpression pattern("\\n\\s*\\n");
    return pattern;
}

const platform::text::RegularExpression& supertonic3SentenceEnd() {
    // The mark is captured because splitSentences needs it to rebuild a possible abbreviation.
    // White space must follow, so the point in 3.14 is no match, and neither is a mark at the very
    // end of the text.
    static const platform::text::RegularExpression pattern("([.!?])\\s+");
    return pattern;
}

// Line breaks: LF, VT, FF, CR, NEL, LS, PS.
bool supertonic3IsNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space without line breaks: tab and general category Zs.
bool supertonic3IsBlank(char32_t c) { return c == U'\t' || platform::text::isSpaceSeparator(c); }

bool supertonic3IsBlankOrNewline(char32_t c) { return supertonic3IsBlank(c) || supertonic3IsNewline(c); }

// The scalar that ends at byte `end` and where it starts; invalid bytes count as one scalar each.
char32_t supertonic3ScalarBefore(std::string_view text, std::size_t end, std::size_t& start) {
    // Steps back over continuation bytes, at most to a length of four, the longest UTF-8 sequence.
    // For the two bytes C3 A9 it moves from A9 to C3 and decodes both. The argument end must be at
    // least 1.
    start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto scalars = platform::text::unicodeScalars(text.substr(start, end - start));
    if (scalars.size() != 1) {
        // Bytes that don't decode to one scalar are given up one at a time. U+FFFD is neither a
        // blank nor a line break, so trimming stops there and keeps the byte.
        start = end - 1;
        return 0xFFFD;
    }
    return scalars.front();
}

// The forward counterpart: the lead byte gives the length, cut to what is left of the text. begin
// must lie inside the text; next always ends up past it, so the loops that walk with it come to an
// end.
char32_t supertonic3ScalarAt(std::string_view text, std::size_t begin, std::size_t& next) {
    const auto lead = static_cast<unsigned char>(text[begin]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - begin);
    const auto scalars = platform::text::unicodeScalars(text.substr(begin, length));
    if (scalars.size() != 1) {
        next = begin + 1;
        return 0xFFFD;
    }
    next = begin + length;
    return scalars.front();
}

// Returns a view into the same bytes, as does supertonic3Trim below, so the underlying text must
// outlive the result.
template <typename Predicate>
std::string_view supertonic3TrimEnd(std::string_view text, Predicate isTrimmed) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = 0;
        if (!isTrimmed(supertonic3ScalarBefore(text, end, start))) break;
        end = start;
    }
    return text.substr(0, end);
}

template <typename Predicate>
std::string_view supertonic3Trim(std::string_view text, Predicate isTrimmed) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = 0;
        if (!isTrimmed(supertonic3ScalarAt(text, begin, next))) break;
        begin = next;
    }
    return supertonic3TrimEnd(text.substr(begin), isTrimmed);
}

std::string_view supertonic3TrimAll(std::string_view text) { return supertonic3Trim(text, supertonic3IsBlankOrNewline); }

// Worked out at compile time, in bytes: 5, as in "Prof." or "Ph.D.". It limits how much of a
// sentence's tail splitSentences has to copy and compare.
constexpr std::size_t longestAbbreviation = std::max_element(Supertonic3TextChunker::abbreviations.begin(),
                                                            Supertonic3TextChunker::abbreviations.end(),
                                                            [](std::string_view a, std::string_view b) {
                                                                return a.size() < b.size();
                                                            })->size();

int supertonic3Length(std::string_view text) { return static_cast<int>(platform::text::characterCount(text)); }

// The packers' shared loop: pieces joined by `separator`, each fitting piece
// added to the current chunk, an over-long piece handed to `packLonger`.
template <typename PackLonger>
void supertonic3Pack(const std::vector<std::string_view>& pieces, std::string_view separator, int maxLen,
                     std::vector<std::string>& chunks, PackLonger packLonger) {
    const int separatorLength = supertonic3Length(separator);
    std::string current;
    int currentLength = 0;
    // Ends the current chunk. Calling it with nothing collected adds no chunk, so it can be called
    // freely.
    const auto flush = [&] {
        const auto trimmed = supertonic3TrimAll(current);
        if (!trimmed.empty()) chunks.emplace_back(trimmed);
        current.clear();
        currentLength = 0;
    };
    for (const auto raw : pieces) {
        const auto piece = supertonic3TrimAll(raw);
        if (piece.empty()) continue;
        const int pieceLength = supertonic3Length(piece);
        if (pieceLength > maxLen) {
            // The text collected so far has to go out first, or it would land behind the chunks
            // cut from this longer piece.
            flush();
            packLonger(piece);
            continue;
        }
        // With maxLen 10, "Hello" and "there" make 5 + 5 + 1 = 11 and so go into separate chunks;
        // with maxLen 11 they are joined.
        if (!current.empty() && currentLength + pieceLength + separatorLength > maxLen) flush();
        if (!current.empty()) current += separator;
        current += piece;
        // Counted afresh instead of added up, since characters can merge at the seam: a piece that
        // starts with a combining mark joins the separator before it.
        currentLength = supertonic3Length(current);
    }
    flush();
}

}  // namespace

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, int maxLen) {
    std::vector<std::string> chunks;
    const auto trimmed = supertonic3TrimAll(text);
    if (trimmed.empty()) return chunks;
    for (const auto& raw : splitParagraphs(trimmed)) {
        const auto paragraph = supertonic3TrimAll(raw);
        if (paragraph.empty()) continue;
        // A paragraph that fits keeps its inner line breaks; only longer ones are taken apart and
        // joined again with the packers' separators.
        if (supertonic3Length(paragraph) <= maxLen) {
            chunks.emplace_back(paragraph);
        } else {
            packSentences(paragraph, maxLen, chunks);
        }
    }
    return chunks;
}

// Returns the stretches between the breaks, without the breaks themselves. They may still have
// blanks at the ends, which chunk trims.
std::vector<std::string> Supertonic3TextChunker::splitParagraphs(std::string_view text) {
    std::vector<std::string> paragraphs;
    std::size_t start = 0;
    for (const auto& match : supertonic3ParagraphBreak().allMatches(text)) {
        const auto range = *match.utf8Range();
        paragraphs.emplace_back(text.substr(start, static_cast<std::size_t>(range.start) - start));
        start = static_cast<std::size_t>(range.end);
    }
    if (start < text.size()) paragraphs.emplace_back(text.substr(start));
    return paragraphs;
}

// The sentences together cover the whole text, with the white space after each mark left on. "Dr.
// Smith left. He ran." gives "Dr. Smith left. " and "He ran.": the first match is passed over as
// an abbreviation, and start stays at 0.
std::vector<std::string> Supertonic3TextChunker::splitSentences(std::string_view text) {
    std::vector<std::string> sentences;
    std::size_t start = 0;
    // Where the blanks after `start` end, found once per sentence start: the
    // sentence is read again at every abbreviation's full stop, so trimming
    // it whole each time made a text of abbreviations quadratic. npos: not
    // found yet.
    std::size_t blanksEnd = std::string_view::npos;
    for (const auto& match : supertonic3SentenceEnd().allMatches(text)) {
        const auto range = *match.utf8Range();
        const auto matchStart = static_cast<std::size_t>(range.start);
        if (blanksEnd == std::string_view::npos) {
            std::size_t begin = start;
            while (begin < matchStart) {
                std::size_t next = 0;
                if (!supertonic3IsBlank(supertonic3ScalarAt(text.substr(0, matchStart), begin, next))) break;
                begin = next;
            }
            blanksEnd = begin;
        }
        // The sentence trimmed of blanks, as far as an abbreviation can reach back.
        const std::size_t trimmedStart = std::min(blanksEnd, matchStart);
        const auto trimmed = supertonic3TrimEnd(text.substr(trimmedStart, matchStart - trimmedStart), supertonic3IsBlank);
        // The match starts at the mark, so the mark is put back after the tail. The cut may fall
        // inside a multi-byte character, which does no harm as only bytes are compared.
        auto candidate = std::string(trimmed.substr(trimmed.size() - std::min(trimmed.size(), longestAbbreviation)));
        candidate += match.group(1);
        const bool abbreviated = std::any_of(abbreviations.begin(), abbreviations.end(), [&](std::string_view a) {
            return candidate.size() >= a.size() && std::string_view(candidate).substr(candidate.size() - a.size()) == a;
        });
        // Leaves start and blanksEnd alone, so the sentence simply grows up to the next match.
        if (abbreviated) continue;
        const auto matchEnd = static_cast<std::size_t>(range.end);
        sentences.emplace_back(text.substr(start, matchEnd - start));
        start = matchEnd;
        blanksEnd = std::string_view::npos;
    }
    if (start < text.size()) sentences.emplace_back(text.substr(start));
    // Reached only for empty text, so the result has at least one entry.
    if (sentences.empty()) sentences.emplace_back(text);
    return sentences;
}

void Supertonic3TextChunker::packSentences(std::string_view paragraph, int maxLen, std::vector<std::string>& chunks) {
    const auto sentences = splitSentences(paragraph);
    // These views point into the strings that sentences owns, so it has to live until the packing
    // is done.
    const std::vector<std::string_view> pieces(sentences.begin(), sentences.end());
    supertonic3Pack(pieces, " ", maxLen, chunks, [&](std::string_view sentence) { packCommas(sentence, maxLen, chunks); });
}

void Supertonic3TextChunker::packCommas(std::string_view sentence, int maxLen, std::vector<std::string>& chunks) {
    std::vector<std::string_view> clauses;
    std::size_t start = 0;
    for (;;) {
        const auto comma = sentence.find(',', start);
        // The commas are left out here; the ", " separator puts them back between clauses that
        // share a chunk. Empty clauses, as from two commas in a row, are skipped by the packer.
        clauses.push_back(sentence.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    supertonic3Pack(clauses, ", ", maxLen, chunks, [&](std::string_view clause) { packWords(clause, maxLen, chunks); });
}

void Supertonic3TextChunker::packWords(std::string_view clause, int maxLen, std::vector<std::string>& chunks) {
    std::vector<std::string_view> words;
    std::size_t begin = 0;
    std::size_t wordStart = 0;
    while (begin < clause.size()) {
        std::size_t next = 0;
        if (supertonic3IsBlankOrNewline(supertonic3ScalarAt(clause, begin, next))) {
            // The test keeps a run of blanks from producing empty words.
            if (begin > wordStart) words.push_back(clause.substr(wordStart, begin - wordStart));
            wordStart = next;
        }
        begin = next;
    }
    if (clause.size() > wordStart) words.push_back(clause.substr(wordStart));
    // A word longer than maxLen is a chunk by itself, uncut.
    supertonic3Pack(words, " ", maxLen, chunks, [&](std::string_view word) { chunks.emplace_back(word); });
}

}  // namespace velora
