/*
 * Cuts a text into chunks that keep a token limit and, when a voice's cache position is given,
 * also fit the key-value cache. The text is cleaned and returned whole if it is small enough.
 * Otherwise it is split into sentences, an oversized sentence into clauses and an oversized clause
 * into words, and neighbouring pieces are then joined again while they fit. The hard limits are
 * tested on the text as normalizeText will return it, the preferred limit on the text before that.
 * Calls share no changing state, only constant word lists and one compiled expression.
 */
#include "velora/tts/pockettts/Synthesizer/PocketTtsTextChunking.h"

#include "platform/text/CharacterClasses.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsSynthesizer.h"

namespace velora::PocketTtsSynthesizer {

namespace {

// Voice positions, text tokens and generated frames all draw on this one capacity;
// ChunkingLimits::fits adds them up.
constexpr int chunkingCacheCapacity = PocketTtsConstants::kvCacheMaxLen;
// The tokenizer turns each space into a word mark, so this padding counts towards the token limit.
constexpr std::string_view chunkingShortTextPad = "        ";

// 0x0A to 0x0D are LF, VT, FF and CR; the others are NEL and the line and paragraph separators.
bool chunkingIsLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Tab and the space separators.
bool chunkingIsSpaceOrTab(char32_t c) { return c == U'\t' || platform::text::isSpaceSeparator(c); }

// Tab, every separator (Z*) and the line breaks.
bool chunkingIsSpaceOrNewline(char32_t c) {
    const auto category = platform::text::generalCategory(c);
    return chunkingIsSpaceOrTab(c) || chunkingIsLineBreak(c) || category == platform::text::GeneralCategory::Zl ||
           category == platform::text::GeneralCategory::Zp;
}

// Works on decoded scalars, because many of the spaces to remove take several bytes in UTF-8.
template <class Trimmed>
std::string chunkingTrim(std::string_view text, Trimmed trimmed) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    std::size_t start = 0;
    std::size_t end = scalars.size();
    while (start < end && trimmed(scalars[start])) ++start;
    while (end > start && trimmed(scalars[end - 1])) --end;
    // Untrimmed text is returned byte for byte; trimmed text is encoded again from its scalars.
    if (start == 0 && end == scalars.size()) return std::string(text);
    return platform::text::utf8FromScalars(std::u32string_view(scalars).substr(start, end - start));
}

std::string chunkingTrimSpaces(std::string_view text) { return chunkingTrim(text, chunkingIsSpaceOrTab); }

// Left to right, the replacements not searched again. Built into a new text:
// replacing in place moved the whole rest of the text at every match.
void chunkingReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    // The common case without a match leaves the text as it is and allocates nothing.
    if (at == std::string::npos) return;
    std::string replaced;
    replaced.reserve(text.size());
    std::size_t copied = 0;
    for (; at != std::string::npos; at = text.find(from, copied)) {
        replaced.append(text, copied, at - copied).append(to);
        // `from` must not be empty: an empty one would match without moving `copied` on, and the
        // loop would never end.
        copied = at + from.size();
    }
    replaced.append(text, copied, std::string::npos);
    text = std::move(replaced);
}

// Pieces at U+0020, empty pieces dropped.
std::vector<std::string> chunkingWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further space, find gives npos and min turns it into the text's end, so
        // `start` becomes size + 1 and the loop stops. "a  b" gives "a" at 0, an empty piece at 2
        // that is dropped, and "b" at 3.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string chunkingJoin(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        // Works as a test for the first word because chunkingWords yields no empty words.
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

// Steps shared by normalisation and the chunker's cleaning.
std::string chunkingClean(std::string_view text, PocketTtsLanguage language) {
    std::string cleaned = chunkingTrim(text, chunkingIsSpaceOrNewline);
    chunkingReplaceAll(cleaned, "\u2018", "'");
    chunkingReplaceAll(cleaned, "\u2019", "'");
    chunkingReplaceAll(cleaned, "\u201C", "\"");
    chunkingReplaceAll(cleaned, "\u201D", "\"");
    // French text sets its quotes in guillemets with no-break spaces inside. Those spaces become
    // U+0020 here because chunkingWords splits at nothing else.
    if (language == PocketTtsLanguage::french24L) {
        chunkingReplaceAll(cleaned, "\u00AB", "\"");
        chunkingReplaceAll(cleaned, "\u00BB", "\"");
        chunkingReplaceAll(cleaned, "\u00A0", " ");
        chunkingReplaceAll(cleaned, "\u202F", " ");
    }
    // Inner line breaks become spaces too, so a sentence may run over several lines of the input.
    // The expression is compiled once, at the first call.
    static const platform::text::RegularExpression runsOfSpace("\\s+");
    return runsOfSpace.replacingMatches(cleaned, " ");
}

bool chunkingIsClauseMark(std::string_view character) {
    return character == "," || character == ";" || character == ":";
}

// Limits a candidate text must keep.
struct ChunkingLimits {
    // Held by reference, so the tokenizer must outlive the limits; the functions below build them
    // for a single call.
    const SentencePieceTokenizer& tokenizer;
    int maxTokens;
    std::optional<std::int64_t> voiceCachePosition;
    PocketTtsLanguage language;

    // Encodes the whole text afresh each time, which makes this the costly part of every fit test.
    int tokens(std::string_view text) const { return static_cast<int>(tokenizer.encode(text).size()); }

    // Within maxTokens once normalised and, with a cache position, fits the cache.
    bool fits(std::string_view text, bool isMidSentence = false) const {
        // Measuring the normalised form counts the closing stop and the padding that normalizeText
        // may add.
        const auto normalised = normalizeText(text, isMidSentence, language).first;
        const int count = tokens(normalised);
        if (count > maxTokens) return false;
        // With the voice at 126, a text of 50 words and 60 tokens needs ceil((50 × 0.5 + 2) ×
        // 12.5) = 338 frames. 126 + 60 + 338 = 524 is over 512, so it is refused even where
        // maxTokens would allow it.
        return !voiceCachePosition ||
               *voiceCachePosition + count + estimateRequiredCacheFrames(normalised) <= chunkingCacheCapacity;
    }
};

}  // namespace

// Entries must be lower case and without the full stop, because splitSentences looks up the
// lowercased word that stands before the stop.
const std::set<std::string, std::less<>>& abbreviations() {
    static const std::set<std::string, std::less<>> words = {
        "dr",  "mr",  "mrs",  "ms",     "prof", "sr",  "jr",  "st",  "vs",   "etc",  "inc", "ltd",
        "co",  "corp", "dept", "univ",  "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt", "capt", "lt",     "col",  "maj", "cmdr", "adm", "rev", "sen",  "rep"};
    return words;
}

// The one-letter entries matter: splitSentences accepts a single letter as an initial only in
// upper case, so a lower-case "p." is kept together by this list alone.
const std::set<std::string, std::less<>>& frenchAbbreviations() {
    static const std::set<std::string, std::less<>> words = {
        "m",    "mm",   "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr", "drs", "pr",  "prs", "me",
        "mes",  "st",   "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op", "cit", "ndlr", "nb", "p",
        "pp",   "vol",  "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no", "nos"};
    return words;
}

// The steps build on each other: "hello world," loses its comma, gains a capital and a stop to
// become "Hello world.", and as a text of two words is then padded in front.
std::pair<std::string, int> normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language) {
    std::string result = chunkingClean(text, language);
    // A chunk that continues a sentence leaves before the capital, the stop and the padding,
    // however short it is.
    if (isMidSentence) return {std::move(result), PocketTtsConstants::longTextExtraFrames};
    while (!result.empty() && (result.back() == ',' || result.back() == ';' || result.back() == ':')) result.pop_back();
    // Removing a clause mark can uncover a space, as in "wait ,", and the stop must follow the
    // word directly.
    result = chunkingTrimSpaces(result);
    // Taken before the capital is set; the last character is still right for the test below, since
    // changing case makes no closing mark.
    auto characters = platform::text::graphemeClusters(result);
    if (!characters.empty() && platform::text::isLetterCharacter(characters.front())) {
        // The rest is cut at the old character's size, because its capital may take a different
        // number of bytes.
        result = platform::text::uppercased(characters.front()) + result.substr(characters.front().size());
    }
    // Empty text gets no stop, but still falls through to the padding below.
    if (!characters.empty()) {
        const auto& last = characters.back();
        if (last != "." && last != "!" && last != "?") result += '.';
    }
    if (static_cast<int>(chunkingWords(result).size()) >= PocketTtsConstants::shortTextWordThreshold) {
        return {std::move(result), PocketTtsConstants::longTextExtraFrames};
    }
    // Padding comes last, since the trimming above would remove it again.
    return {std::string(chunkingShortTextPad) + result, PocketTtsConstants::shortTextPadFrames};
}

// Bytes of the tabs and space separators `text` starts with: where
// chunkingTrimSpaces's trimmed text begins.
std::size_t chunkingLeadingSpaceBytes(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Four bytes hold the longest UTF-8 sequence, so the first scalar is complete; whatever
        // follows it may be cut off and is ignored.
        const std::u32string scalars = platform::text::unicodeScalars(text.substr(at, 4));
        if (!chunkingIsSpaceOrTab(scalars.front())) break;
        at += platform::text::utf8FromScalars(std::u32string_view(scalars).substr(0, 1)).size();
    }
    return at;
}

// The last U+0020-separated word of the pending sentence before its closing
// full stop, as chunkingWords(chunkingTrimSpaces(sentence) without the stop)
// gives it, read from the sentence's end alone so that a sentence that keeps
// growing past abbreviations is not re-read whole at every full stop.
// `leading` is the sentence's chunkingLeadingSpaceBytes; UTF-8 decoding
// restarts at every ASCII byte, so the word's bytes re-encode as they would
// within the whole trimmed sentence.
std::string chunkingWordBeforeStop(std::string_view sentence, std::size_t leading) {
    // The sentence must end in its full stop; splitSentences calls this right after appending it.
    std::size_t end = sentence.size() - 1;  // the full stop
    while (end > 0 && sentence[end - 1] == ' ') --end;
    std::size_t start = end;
    while (start > 0 && sentence[start - 1] != ' ') --start;
    // The scan back stops only at U+0020, so it runs through a leading tab or no-break space. For
    // "\tDr." it reaches 0, and `leading` moves the start to 1, giving "Dr".
    start = std::max(start, leading);
    // A stop with no word before it gives an empty word, which is neither abbreviation nor
    // initial, so the sentence ends there.
    if (start >= end) return {};
    const std::string_view word = sentence.substr(start, end - start);
    if (leading == 0) return std::string(word);
    return platform::text::utf8FromScalars(platform::text::unicodeScalars(word));
}

// A full stop ends a sentence unless a digit follows it or an abbreviation or single capital
// letter precedes it. In English, "Dr. A. Smith paid 3.50. He left." gives "Dr. A. Smith paid
// 3.50." and "He left.".
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto& known = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : abbreviations();
    const auto characters = platform::text::graphemeClusters(text);
    std::vector<std::string> sentences;
    std::string current;
    std::optional<std::size_t> leading;  // of `current`, fixed once it holds a full stop
    const auto finish = [&] {
        auto sentence = chunkingTrimSpaces(current);
        if (!sentence.empty()) sentences.push_back(std::move(sentence));
        current.clear();
        // The count belongs to the sentence just finished; the next one often starts with a space
        // and needs its own.
        leading.reset();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& character = characters[i];
        current += character;
        if (character == "!" || character == "?") {
            finish();
            continue;
        }
        if (character != ".") continue;
        // A digit after the stop keeps the sentence whatever the word before it.
        if (i + 1 < characters.size() && platform::text::isNumberCharacter(characters[i + 1])) continue;
        // Can be kept once a stop is present: the stop is no space, so text added after it cannot
        // change the leading run.
        if (!leading) leading = chunkingLeadingSpaceBytes(current);
        const std::string lastWord = chunkingWordBeforeStop(current, *leading);
        const bool abbreviation = known.contains(platform::text::lowercased(lastWord));
        const bool initial = platform::text::characterCount(lastWord) == 1 &&
                             platform::text::isUppercaseCharacter(lastWord);
        if (!abbreviation && !initial) finish();
    }
    // Text after the last closing mark still becomes a sentence.
    finish();
    return sentences;
}

// "Paid 1,000 euros, then left" gives "Paid 1,000 euros," and "then left": the first comma has a
// digit on both sides, the second has not.
std::vector<std::string> splitAtClauseBoundaries(std::string_view text) {
    const auto characters = platform::text::graphemeClusters(text);
    std::vector<std::string> clauses;
    std::string current;
    const auto finish = [&] {
        auto clause = chunkingTrimSpaces(current);
        if (!clause.empty()) clauses.push_back(std::move(clause));
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        current += characters[i];
        if (!chunkingIsClauseMark(characters[i])) continue;
        const bool thousands = characters[i] == "," && i > 0 && i + 1 < characters.size() &&
                               platform::text::isNumberCharacter(characters[i - 1]) &&
                               platform::text::isNumberCharacter(characters[i + 1]);
        if (!thousands) finish();
    }
    // The words after the last mark form a clause of their own.
    finish();
    return clauses;
}

std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                               PocketTtsLanguage language) {
    const ChunkingLimits limits{tokenizer, maxTokens, voiceCachePosition, language};
    const auto words = chunkingWords(text);
    // A single word cannot be divided here, so it is returned even when it is over the limits.
    if (words.size() < 2) return {std::string(text)};
    std::vector<std::string> output;
    std::vector<std::string> current;
    for (const auto& word : words) {
        auto candidate = current;
        candidate.push_back(word);
        // Measured as a full sentence, with stop and padding, although the piece may later be
        // normalised as mid-sentence.
        if (limits.fits(chunkingJoin(candidate))) {
            current = std::move(candidate);
        } else if (!current.empty()) {
            output.push_back(chunkingJoin(current));
            // The word is not tested alone here. If it is too long by itself, the next candidate
            // fails as well and it goes out as its own piece.
            current = {word};
        } else {
            current.push_back(word);  // one word over the limit stands alone
        }
    }
    if (!current.empty()) output.push_back(chunkingJoin(current));

    // A lone last word takes the previous chunk's last word when both still fit.
    if (output.size() >= 2 && chunkingWords(output.back()).size() == 1) {
        auto previous = chunkingWords(output[output.size() - 2]);
        // With only one word, the previous chunk would be left empty.
        if (previous.size() >= 2) {
            const std::string moved = previous.back();
            previous.pop_back();
            const std::string newPrevious = chunkingJoin(previous);
            const std::string newLast = moved + " " + output.back();
            // "a b c" and "d" become "a b" and "c d". The shortened chunk is tested too, because
            // dropping from five words to four brings in padding and can make it larger.
            if (limits.fits(newPrevious) && limits.fits(newLast)) {
                output[output.size() - 2] = newPrevious;
                output.back() = newLast;
            }
        }
    }
    return output;
}

std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                int maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                PocketTtsLanguage language) {
    const ChunkingLimits limits{tokenizer, maxTokens, voiceCachePosition, language};
    std::vector<std::string> output;
    std::string current;
    for (const auto& clause : splitAtClauseBoundaries(sentence)) {
        // Clauses come trimmed, so a single space joins them again.
        std::string candidate = current.empty() ? clause : current + " " + clause;
        if (limits.fits(candidate)) {
            current = std::move(candidate);
            continue;
        }
        // What was gathered goes out before the failing clause, which keeps the pieces in text
        // order.
        if (!current.empty()) output.push_back(current);
        if (!limits.fits(clause)) {
            for (auto& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens, voiceCachePosition, language)) {
                output.push_back(std::move(piece));
            }
            // The gathered text is already in the output; keeping it would emit it twice. The next
            // clause starts afresh and is not joined to the last word piece.
            current.clear();
        } else {
            // This clause has just passed the test, so `current` is either empty or within the
            // limits.
            current = clause;
        }
    }
    if (!current.empty()) output.push_back(current);
    // A text of spaces alone has no clauses; returning it as it is keeps the result from being
    // empty.
    if (output.empty()) output.emplace_back(sentence);
    return output;
}

std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<std::int64_t> voiceCachePosition,
                                             PocketTtsLanguage language) {
    const ChunkingLimits limits{tokenizer, maxTokens, voiceCachePosition, language};
    // The preference can only tighten the limit: 50 with a maximum of 311 gives 50, while 400
    // gives 311.
    const int preferred = preferredMaxTokens && *preferredMaxTokens < maxTokens ? *preferredMaxTokens : maxTokens;
    const std::string cleaned = chunkingClean(text, language);
    if (limits.tokens(cleaned) <= preferred && limits.fits(cleaned)) return {{cleaned, false}};

    std::vector<TextChunk> pieces;
    for (const auto& sentence : splitSentences(cleaned, language)) {
        if (limits.fits(sentence)) {
            pieces.push_back({sentence, false});
            continue;
        }
        bool first = true;
        for (auto& piece : splitOversizedSentence(sentence, tokenizer, maxTokens, voiceCachePosition, language)) {
            // The first piece opens the sentence and may join the sentences before it; the later
            // ones continue it.
            pieces.push_back({std::move(piece), !first});
            first = false;
        }
    }
    // pieces.front() below needs at least one piece.
    if (pieces.empty()) return {{cleaned, false}};

    std::vector<TextChunk> chunks;
    TextChunk current = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto& piece = pieces[i];
        // A chunk has one flag, which decides how it is normalised, so pieces with different flags
        // are not merged. The end of a split sentence therefore stays apart from the sentence
        // after it.
        if (piece.isMidSentence != current.isMidSentence) {
            chunks.push_back(std::move(current));
            current = std::move(piece);
            continue;
        }
        std::string merged = current.text + " " + piece.text;
        // The preferred limit only stops merging; a single piece above it but within maxTokens
        // stays whole. With a preference of 50, pieces of about 20, 25 and 30 tokens give two
        // chunks, the first two pieces joined.
        if (limits.tokens(merged) > preferred || !limits.fits(merged, current.isMidSentence)) {
            chunks.push_back(std::move(current));
            current = std::move(piece);
        } else {
            current.text = std::move(merged);
        }
    }
    // `current` holds a piece not yet emitted on every way out of the loop.
    chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace velora::PocketTtsSynthesizer
