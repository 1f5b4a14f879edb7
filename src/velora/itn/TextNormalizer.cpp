/*
 * Hands text to the nemo C functions and returns their result, or the caller's input where they
 * return null. Spoken-to-written sentences take a longer way: normalizerMask judges each ambiguous
 * word by its neighbours and word class and swaps ordinary uses for private-use characters, the C
 * call runs on that masked text, and normalizerRestore puts the words back from the map built
 * while masking. That map lives for one call and TextNormalizer holds no data, so the rules are
 * the only state that lasts, and they belong to the C library.
 */
#include "velora/itn/TextNormalizer.h"

#include "platform/nl/LexicalTagger.h"
#include "text_processing/text_processing.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velora {
namespace {

// Lets a unique_ptr give a string back through the library's own release function; memory the
// library allocated must not go to delete.
struct NormalizerStringRelease {
    void operator()(char* text) const { nemo_free_string(text); }
};

// Takes over a string the C library returned: copied and released at once.
std::optional<std::string> normalizerTake(char* returned) {
    // Owning the pointer before copying means it is released even when building the std::string
    // throws.
    const std::unique_ptr<char, NormalizerStringRelease> owner(returned);
    if (!owner) return std::nullopt;
    return std::string(owner.get());
}

// Only a null result selects the input. An empty string from the library is a valid result and is
// returned as empty.
std::string normalizerOrInput(char* returned, std::string_view input) {
    auto taken = normalizerTake(returned);
    return taken ? std::move(*taken) : std::string(input);
}

// Spelled in lower case because normalizerIsAmbiguous folds only the piece. Six of these have a
// context rule in normalizerSaysSymbol; "pipe", "plus" and "hash" have none, so their word class
// alone decides.
constexpr std::array<std::string_view, 9> normalizerAmbiguousWords = {
    "period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent"};

// Matches a whole piece in any ASCII letter case: "Period" matches, while "periods" and "period,"
// differ in length and do not. The size test comes first because std::equal is given no end for
// the piece.
bool normalizerIsAmbiguous(std::string_view piece) {
    return std::any_of(normalizerAmbiguousWords.begin(), normalizerAmbiguousWords.end(), [&](std::string_view word) {
        return word.size() == piece.size() && std::equal(word.begin(), word.end(), piece.begin(), [](char a, char b) {
                   return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
               });
    });
}

// Changes ASCII letters only. Bytes of longer UTF-8 sequences stay as they are, and the length
// never changes.
std::string normalizerLower(std::string_view piece) {
    std::string lower(piece);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

using NormalizerPieces = std::vector<std::pair<std::size_t, std::size_t>>;  // offset, length

// Compares exactly, so the caller must pass text that is already lower case.
bool normalizerIsOneOf(std::string_view lower, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), lower) != words.end();
}

// Words that join the parts of a dictated address.
bool normalizerIsAddressSymbol(std::string_view lower) {
    // "at", "hyphen" and "underscore" are not ambiguous words themselves; they are listed so that
    // a run of address pieces can continue across them.
    return normalizerIsOneOf(lower, {"dot", "at", "dash", "hyphen", "underscore", "slash", "colon"});
}

// A run counts as an address only when a "dot" in it is followed by one of these endings, so a
// domain missing from the list leaves its "dot" to be judged by word class.
bool normalizerIsTopLevelDomain(std::string_view lower) {
    return normalizerIsOneOf(lower, {"com", "org", "net", "edu", "gov", "io", "co", "uk", "us", "ca", "de", "fr", "info",
                                     "biz", "ai", "app", "dev", "tv", "eu", "au"});
}

// A piece that can be part of an address: ASCII letters and digits, and not
// one of the small words that stand between an address and its sentence.
bool normalizerIsAddressWord(std::string_view lower) {
    // std::all_of is true for an empty range, hence the separate test. Attached punctuation fails
    // here as well, so a piece such as "com," ends the run.
    if (lower.empty() || !std::all_of(lower.begin(), lower.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) {
        return false;
    }
    // These words bound the run: in "send it to john at gmail dot com" the walk back from "dot"
    // passes "gmail", "at" and "john" and stops at "to".
    return !normalizerIsOneOf(lower, {"the", "a", "an", "to", "of", "in", "on", "is", "and", "or", "for", "from",
                                      "with", "by", "as", "it", "this", "that", "was", "are", "be", "me", "my",
                                      "your", "our", "his", "her", "their"});
}

// "dot" and "colon" inside a dictated address (john at gmail dot com, h t t p
// s colon slash slash example dot com): the run of address words and symbol
// words around the piece ends a label in a top-level domain.
bool normalizerInAddress(std::string_view text, const NormalizerPieces& pieces, std::size_t index) {
    const auto lowerAt = [&](std::size_t i) { return normalizerLower(text.substr(pieces[i].first, pieces[i].second)); };
    const auto inRun = [&](std::size_t i) {
        const std::string lower = lowerAt(i);
        return normalizerIsAddressSymbol(lower) || normalizerIsAddressWord(lower);
    };
    // Widens the run one piece at a time in both directions. The piece at index is not tested, as
    // the caller has already found it to be a symbol word.
    std::size_t first = index;
    while (first > 0 && inRun(first - 1)) --first;
    std::size_t last = index;
    while (last + 1 < pieces.size() && inRun(last + 1)) ++last;
    // A symbol word at either edge of the run joins nothing, so it is not part of an address.
    if (first == index || last == index) return false;
    // Any "dot" in the run may prove the address, not just the piece at index: the "colon" of "s
    // colon slash slash example dot com" is accepted because of the later "dot com". Stopping
    // before last keeps i + 1 inside the run, and i > first asks for a piece ahead of the "dot".
    for (std::size_t i = first; i < last; ++i) {
        if (lowerAt(i) == "dot" && i > first && normalizerIsTopLevelDomain(lowerAt(i + 1))) return true;
    }
    return false;
}

// The offset is a byte position in the text the tagger was built from, so both must come from the
// same string. A position without a tag matches no class.
bool normalizerTagIs(const platform::nl::LexicalTagger& tagger, std::size_t offset, platform::nl::LexicalClass wanted) {
    const auto lexicalClass = tagger.tag(offset);
    return lexicalClass && *lexicalClass == wanted;
}

// Whether an ambiguous word is said as the symbol it names, read from its
// neighbours: "percent" after a number, "colon" between numbers or in an
// address, "dot", "slash" and "dash" in an address, "period" closing a dictated sentence (last,
// or before a capital) when no determiner stands just before it ("the
// period", "a trial period" are nouns).
bool normalizerSaysSymbol(std::string_view text, const NormalizerPieces& pieces, std::size_t index,
                          const platform::nl::LexicalTagger& tagger) {
    using platform::nl::LexicalClass;
    const std::string word = normalizerLower(text.substr(pieces[index].first, pieces[index].second));
    const auto isNumber = [&](std::size_t i) { return normalizerTagIs(tagger, pieces[i].first, LexicalClass::number); };
    const bool hasBefore = index > 0;
    const bool hasAfter = index + 1 < pieces.size();
    // "five percent" is the symbol when "five" is tagged as a number; "percent" as the first piece
    // never is.
    if (word == "percent") return hasBefore && isNumber(index - 1);
    if (word == "dot" || word == "slash" || word == "dash") return normalizerInAddress(text, pieces, index);
    if (word == "colon") {
        return (hasBefore && hasAfter && isNumber(index - 1) && isNumber(index + 1)) ||
               normalizerInAddress(text, pieces, index);
    }
    if (word == "period") {
        // Reads the next piece as written, since its capital is the sign of a new sentence. Only
        // ASCII capitals count, so a following digit or accented letter does not close the
        // sentence.
        const bool closes = !hasAfter || (text[pieces[index + 1].first] >= 'A' && text[pieces[index + 1].first] <= 'Z');
        // The index >= back test keeps the unsigned subtraction from wrapping: with index 1 and
        // back 2 there is no such piece, and the answer is no.
        const auto determiner = [&](std::size_t back) {
            return index >= back && normalizerTagIs(tagger, pieces[index - back].first, LexicalClass::determiner);
        };
        // Looking two pieces back covers one word between determiner and noun, as in "a trial
        // period". A "period" that opens the text has nothing to close and is not the symbol.
        return hasBefore && closes && !determiner(1) && !determiner(2);
    }
    return false;
}

// A word of another class, or without a tag, stays visible and the library decides about it.
bool normalizerHides(platform::nl::LexicalClass lexicalClass) {
    using platform::nl::LexicalClass;
    return lexicalClass == LexicalClass::noun || lexicalClass == LexicalClass::verb ||
           lexicalClass == LexicalClass::adjective || lexicalClass == LexicalClass::adverb;
}

// Writes the three- and four-byte UTF-8 forms only, which suffices because placeholders start at
// U+E000. That scalar becomes EE 80 80; a value below U+0800 would come out in an invalid overlong
// form.
std::string normalizerEncode(char32_t scalar) {
    std::string bytes;
    if (scalar < 0x10000) {
        bytes += static_cast<char>(0xE0 | (scalar >> 12));
    } else {
        bytes += static_cast<char>(0xF0 | (scalar >> 18));
        bytes += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    }
    bytes += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (scalar & 0x3F));
    return bytes;
}

// Length of the UTF-8 sequence a lead byte starts (1 for anything else).
std::size_t normalizerSequenceLength(unsigned char lead) {
    // Tested from the highest bound down, because each lower bound also admits the lead bytes of
    // longer sequences. ASCII and stray continuation bytes count as one, so a scan always moves
    // on.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Private-use scalars, from U+E000 on, that the input does not hold, so
// restoring never touches a character the caller wrote.
class NormalizerPlaceholders {
public:
    // Records the three- and four-byte sequences of the input, the only lengths a placeholder can
    // have. The length is cut to what is left, so a sequence broken off at the end is not read
    // past the text.
    explicit NormalizerPlaceholders(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = std::min(normalizerSequenceLength(static_cast<unsigned char>(text[i])),
                                                text.size() - i);
            if (length >= 3) taken_.emplace(text.substr(i, length));
            i += length;
        }
    }

    // The next free placeholder as UTF-8; nothing once every private-use
    // scalar is used up.
    std::optional<std::string> next() {
        while (current_ <= 0x10FFFD) {
            const char32_t scalar = current_;
            // Advances before the check, so a scalar is offered at most once. The jumps link the
            // private-use ranges: U+F8FF leads to U+F0000 and U+FFFFD to U+100000. After U+10FFFD
            // the value passes the loop limit and later calls return nothing.
            current_ = scalar == 0xF8FF ? 0xF0000 : scalar == 0xFFFFD ? 0x100000 : scalar + 1;
            std::string encoded = normalizerEncode(scalar);
            if (!taken_.contains(encoded)) return encoded;
        }
        return std::nullopt;
    }

private:
    std::unordered_set<std::string> taken_;
    char32_t current_ = 0xE000;
};

// An empty map means that no word was hidden; the text may still differ from the input in its
// spacing.
struct NormalizerMaskedText {
    std::string text;
    std::unordered_map<std::string, std::string> restore;  // placeholder -> word as written
};

// Splits at the space character only, so tabs and line breaks stay inside a piece, and runs of
// spaces give no empty pieces: "a  bc" yields (0, 1) and (3, 2). The loop goes one past the end to
// close the last piece.
NormalizerPieces normalizerPieces(std::string_view text) {
    NormalizerPieces pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            if (i > start) pieces.emplace_back(start, i - start);
            start = i + 1;
        }
    }
    return pieces;
}

std::optional<platform::nl::LexicalTagger> normalizerTagger(std::string_view text) {
    try {
        return platform::nl::LexicalTagger(std::string(text));
    } catch (const platform::nl::LexicalTaggerError&) {
        return std::nullopt;  // without word classes nothing is hidden
    }
}

// In "the period lasted two weeks", "period" is followed by a small letter and so is not the full
// stop; tagged as a noun, it is replaced by U+E000 and recorded in the map.
NormalizerMaskedText normalizerMask(std::string_view text) {
    const auto pieces = normalizerPieces(text);
    const bool anyAmbiguous = std::any_of(pieces.begin(), pieces.end(), [&](const auto& piece) {
        return normalizerIsAmbiguous(text.substr(piece.first, piece.second));
    });
    // Returns the text byte for byte, spacing included, and avoids building a tagger for it.
    if (!anyAmbiguous) return {std::string(text), {}};

    // The tagger reads the unmasked text, so a word already hidden still counts as context for its
    // neighbours.
    const auto tagger = normalizerTagger(text);
    NormalizerPlaceholders placeholders(text);
    NormalizerMaskedText masked;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const auto [offset, length] = pieces[index];
        const std::string_view piece = text.substr(offset, length);
        if (index > 0) masked.text += ' ';
        std::optional<std::string> placeholder;
        // A single piece has no neighbours to judge by, so a lone "period" goes to the library as
        // it is. The tagger is tested before it is dereferenced.
        if (pieces.size() >= 2 && tagger && normalizerIsAmbiguous(piece) &&
            !normalizerSaysSymbol(text, pieces, index, *tagger)) {
            const auto lexicalClass = tagger->tag(offset);
            // With the private-use characters used up, next() gives nothing and the word simply
            // stays visible.
            if (lexicalClass && normalizerHides(*lexicalClass)) placeholder = placeholders.next();
        }
        if (placeholder) {
            masked.text += *placeholder;
            // Each occurrence has its own placeholder, so "Dash" and "dash" in one text both
            // return in their own spelling. The append above must come first, because this line
            // moves the placeholder away.
            masked.restore.emplace(std::move(*placeholder), std::string(piece));
        } else {
            masked.text += piece;
        }
    }
    return masked;
}

std::string normalizerRestore(const std::string& normalized, const NormalizerMaskedText& masked) {
    if (masked.restore.empty()) return normalized;
    std::string restored;
    restored.reserve(normalized.size());
    for (std::size_t i = 0; i < normalized.size();) {
        // Steps by whole UTF-8 sequences, so a placeholder is found wherever the library left it
        // and is never matched across two characters.
        const std::size_t length =
            std::min(normalizerSequenceLength(static_cast<unsigned char>(normalized[i])), normalized.size() - i);
        const std::string_view sequence(normalized.data() + i, length);
        const auto found = length >= 3 ? masked.restore.find(std::string(sequence)) : masked.restore.end();
        restored += found != masked.restore.end() ? std::string_view(found->second) : sequence;
        i += length;
    }
    return restored;
}

// Masks, normalises the sentence with `call` and restores; nothing when the
// library gives nothing.
// The masking reads what the library will read: the text up to a NUL.
template <class Call>
std::optional<std::string> normalizerSentence(std::string_view text, Call&& call) {
    const NormalizerMaskedText masked = normalizerMask(text.substr(0, text.find('\0')));
    // masked has to outlive this call, which reads its buffer, and the restoring step, which reads
    // its map.
    const auto normalized = normalizerTake(call(masked.text.c_str()));
    if (!normalized) return std::nullopt;
    return normalizerRestore(*normalized, masked);
}

}  // namespace

const TextNormalizer& TextNormalizer::shared() {
    // C++ initialises a local static once, even when several threads arrive together.
    static const TextNormalizer instance;
    return instance;
}

std::string TextNormalizer::normalize(std::string_view text) const {
    // A string_view need not end in NUL, so the text is copied first. The temporary lives until
    // the whole expression ends, which covers the C call.
    return normalizerOrInput(nemo_normalize(std::string(text).c_str()), text);
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
    // Written-to-spoken calls are not masked: the ambiguity of words such as "period" arises in
    // the other direction.
    return normalizerOrInput(nemo_tn_normalize(std::string(text).c_str()), text);
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
    return normalizerOrInput(nemo_tn_normalize_sentence(std::string(text).c_str()), text);
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
    auto normalized = normalizerSentence(text, [](const char* masked) { return nemo_normalize_sentence(masked); });
    // Falls back to the caller's text rather than the masked one, so the original spacing returns
    // along with anything after a NUL.
    return normalized ? std::move(*normalized) : std::string(text);
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
    auto normalized = normalizerSentence(text, [&](const char* masked) {
        return nemo_normalize_sentence_with_options(masked, 0, maxSpanTokens, 0);
    });
    return normalized ? std::move(*normalized) : std::string(text);
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    auto normalized =
        normalizerSentence(result.text, [](const char* masked) { return nemo_normalize_sentence(masked); });
    // Compares against the text as it came in, so a change of spacing alone also counts as a
    // rewrite.
    if (!normalized || *normalized == result.text) return result;
    ASRResult rewritten = result;
    rewritten.text = std::move(*normalized);
    rewritten.performanceMetrics.reset();
    return rewritten;
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    nemo_add_rule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    // The C function's integer answer becomes a bool: anything but zero means a rule was removed.
    return nemo_remove_rule(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const { nemo_clear_rules(); }

std::uint32_t TextNormalizer::ruleCount() const { return nemo_rule_count(); }

std::optional<std::string> TextNormalizer::version() const {
    // This string is only copied, not released, unlike the results that pass through
    // normalizerTake.
    const char* text = nemo_version();
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace velora
