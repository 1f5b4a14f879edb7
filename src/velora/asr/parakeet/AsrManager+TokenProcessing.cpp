// What the batch recogniser does with decoded tokens: text, timings and
// confidence, the word rules that reconcile a word cut at a window seam, and
// the removal of tokens a new window repeats from the previous one.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/text/Unicode.h"
#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/asr/parakeet/PieceText.h"
#include "velora/asr/parakeet/SequenceMatcher.h"
#include "velora/shared/ASRConstants.h"

namespace velora {

namespace {

// Vocabulary pieces that open a word carry this mark in front.
constexpr std::string_view tokenProcessingWordMark = ASRConstants::sentencePieceWordBoundary;
constexpr std::string_view rightSingleQuote = "\xE2\x80\x99";  // U+2019
// A delay beyond one model window (188 frames, 15 s) is a mistake, not a delay.
constexpr int64_t maxEmissionDelayFrames =
    (ASRConstants::maxModelSamples + ASRConstants::samplesPerEncoderFrame - 1) / ASRConstants::samplesPerEncoderFrame;
// Used when the environment gives no usable delay.
constexpr int64_t defaultEmissionDelayFrames = 1;
// Positions of the current window searched for a repeated run.
constexpr int64_t boundedSearchLength = 15;

// Decodes the text scalar by scalar and stops at the first failure. Empty text passes, so callers
// that need content must test for emptiness themselves.
template <class Predicate>
bool allScalars(std::string_view text, Predicate predicate) {
    for (std::size_t at = 0; at < text.size();) {
        const auto scalar = RecognizerText::scalarAt(text, at);
        if (!predicate(scalar.value)) return false;
        at += scalar.length;
    }
    return true;
}

bool isSpace(char32_t scalar) { return PieceText::isHorizontalSpace(scalar); }

// Wider than isSpace: text made of spaces and line breaks alone counts as blank, whereas the
// trimming of pieces and transcripts uses isSpace.
bool isSpaceOrLineBreak(char32_t scalar) {
    switch (scalar) {
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U'\u0085':
        case U'\u2028':
        case U'\u2029':
            return true;
        default:
            return isSpace(scalar);
    }
}

std::string_view trimmedSpaces(std::string_view text) { return RecognizerText::trimmedScalars(text, isSpace); }

// Searching resumes behind each match in the source, so inserted text is not searched again.
// `from` must not be empty, because the position would then not advance.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string replaced;
    replaced.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
        replaced.append(text.substr(copied, at - copied)).append(to);
        copied = at + from.size();
    }
    replaced.append(text.substr(copied));
    return replaced;
}

// ---- Word pieces -----------------------------------------------------------------

bool beginsWord(std::string_view piece) { return PieceText::beginsWord(piece); }

// Compares the whole text, so a run such as «--» does not qualify.
bool isApostropheOrHyphen(std::string_view text) { return text == "'" || text == rightSingleQuote || text == "-"; }

// A continuation piece that belongs to the word before it: blank or holding
// something besides punctuation.
bool continuesWord(std::string_view piece) {
    const std::string_view trimmed = trimmedSpaces(piece);
    // «ing» and «s,» continue a word and «,» does not. An empty piece continues it too, so an id
    // without a vocabulary entry does not split a word.
    return trimmed.empty() || !allScalars(trimmed, PieceText::isPunctuation);
}

// «'» or «-» followed by a continuation that is not punctuation joins two
// parts of one word («rock'n», «well-known»).
bool joinsWordParts(const std::vector<std::string>& pieces, std::size_t at) {
    // The mark needs a word part behind it: in «▁rock», «'», «n» it joins, while an apostrophe
    // that ends the list does not.
    return isApostropheOrHyphen(pieces[at]) && at + 1 < pieces.size() && !beginsWord(pieces[at + 1]) &&
           !AsrManager::isPunctuationPiece(pieces[at + 1]);
}

// Skips the continuation pieces from `from`: up to the next word start, or to
// trailing punctuation that ends the word.
std::size_t skipContinuations(const std::vector<std::string>& pieces, std::size_t from) {
    // Returns the index where the word stops, or the list size. For «▁rock», «'», «n», «,» from
    // index 1, the apostrophe and «n» are taken together and the comma stops the scan at 3.
    std::size_t at = from;
    while (at < pieces.size()) {
        const std::string& piece = pieces[at];
        // Tested first, so a piece that opens the next word is not swallowed as a continuation.
        if (beginsWord(piece)) return at;
        if (continuesWord(piece)) {
            ++at;
        } else if (joinsWordParts(pieces, at)) {
            at += 2;
        } else {
            return at;
        }
    }
    return at;
}

// The bound is inclusive: frames 100 and 103 match with a tolerance of 3. The difference is taken
// in unsigned arithmetic because a signed one could overflow for distant values, and a negative
// tolerance matches nothing.
bool withinFrames(int64_t a, int64_t b, int64_t tolerance) {
    if (tolerance < 0) return false;
    const uint64_t difference = a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                                      : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
    return difference <= static_cast<uint64_t>(tolerance);
}

// Moves a frame earlier by the delay and stops at zero: frame 0 with delay 1 stays 0, and frame 5
// with delay -2 becomes 7. An overflow is pinned to the nearer end of the range before the clamp.
int64_t shiftedFrame(int64_t frame, int64_t delay) {
    int64_t shifted = 0;
    if (__builtin_sub_overflow(frame, delay, &shifted)) {
        shifted = delay > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return std::max<int64_t>(shifted, 0);
}

struct TimedToken {
    int64_t id = 0;
    int64_t timestamp = -1;  // none
};

std::vector<TimedToken> timedTokens(std::span<const int64_t> ids, const std::optional<std::vector<int64_t>>& frames,
                                    std::size_t frameOffset) {
    // Frames are used only when exactly one remains for each id after the offset. Otherwise every
    // token gets -1 and is compared by id alone, which avoids pairing ids with the wrong frames.
    const bool paired = frames && frames->size() >= frameOffset && frames->size() - frameOffset == ids.size();
    std::vector<TimedToken> tokens;
    tokens.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        tokens.push_back({ids[i], paired ? (*frames)[frameOffset + i] : -1});
    }
    return tokens;
}

}  // namespace

// ---- Text, timings and confidence ------------------------------------------------

std::string AsrManager::normalizedTimingToken(std::string_view piece) { return RecognizerText::wordMarksAsSpaces(piece); }

// Joins the pieces before turning word marks into spaces, so «▁he», «llo», «▁you» gives «hello
// you» once the leading space is trimmed. Ids without a vocabulary entry add nothing.
std::string AsrManager::convertTokensToText(const std::vector<int64_t>& tokenIds) const {
    if (tokenIds.empty()) return "";
    const auto vocabulary = vocabularySnapshot();
    std::string joined;
    for (int64_t id : tokenIds) {
        // A narrowing cast could turn such an id into a different, existing one.
        if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) continue;
        const auto piece = vocabulary->find(static_cast<int>(id));
        if (piece != vocabulary->end()) joined += piece->second;
    }
    return std::string(trimmedSpaces(normalizedTimingToken(joined)));
}

// Reads the delay from the environment on each call. One sign and ASCII digits are accepted, up to
// one model window: «-3» gives -3, which moves tokens later, while «189», «+-3» and an empty value
// give the default.
int64_t AsrManager::emissionDelayFrames() {
    const char* raw = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (raw == nullptr) return defaultEmissionDelayFrames;
    std::string_view text = raw;
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading plus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !allScalars(text, [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
        return defaultEmissionDelayFrames;
    }
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // A digit string too long for 64 bits is reported as an error here and also falls back to the
    // default.
    if (error != std::errc() || end != text.data() + text.size() ||
        magnitude > static_cast<uint64_t>(maxEmissionDelayFrames)) {
        return defaultEmissionDelayFrames;
    }
    return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

// Builds one timing per token in frame order. The start is the delayed frame; the end comes from
// the token's own duration, else from the next token's start, else from one frame's length. With
// 0.08 s frames and delay 1, a token at frame 10 starts at 0.72 s, and both a duration of 3 and a
// next token at frame 13 end it at 0.96 s.
std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int64_t>& tokenIds,
                                                        const std::vector<int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int64_t>& tokenDurations) const {
    const std::size_t count = tokenIds.size();
    // Lists that do not line up give no timings at all, since a frame could otherwise be credited
    // to the wrong token.
    if (count == 0 || timestamps.size() != count || confidences.size() != count) return {};

    struct Entry {
        int64_t id;
        int64_t frame;
        float confidence;
        int64_t duration;
    };
    // A duration list shorter than the tokens must not lose tokens: the
    // missing durations count as 0 (the next token then bounds the end).
    const bool durationsGiven = !tokenDurations.empty();
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back(
            {tokenIds[i], timestamps[i], confidences[i], i < tokenDurations.size() ? tokenDurations[i] : 0});
    }
    // The sort is stable so that tokens on the same frame keep their decoded order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.frame < b.frame; });

    const int64_t delay = emissionDelayFrames();
    const auto vocabulary = vocabularySnapshot();
    constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    std::vector<TokenTiming> timings;
    timings.reserve(count);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const double start = static_cast<double>(shiftedFrame(entry.frame, delay)) * frameSeconds;
        double end = start + frameSeconds;
        if (durationsGiven && entry.duration > 0) {
            end = start + std::max(static_cast<double>(entry.duration) * frameSeconds, frameSeconds);
        } else if (i + 1 < entries.size()) {
            // The one-frame minimum matters when two tokens share a frame; the first then ends
            // after the second starts.
            end = std::max(static_cast<double>(shiftedFrame(entries[i + 1].frame, delay)) * frameSeconds,
                           start + frameSeconds);
        }
        end = std::max(end, start + 0.001);

        const bool knownId = entry.id >= std::numeric_limits<int>::min() && entry.id <= std::numeric_limits<int>::max();
        const auto piece = knownId ? vocabulary->find(static_cast<int>(entry.id)) : vocabulary->end();
        // An unknown id gets a visible placeholder here, so the number of timings still equals the
        // number of tokens, unlike the joined text, which leaves it out.
        std::string text =
            piece != vocabulary->end() ? normalizedTimingToken(piece->second) : "token_" + std::to_string(entry.id);
        timings.push_back({std::move(text), entry.id, start, end, entry.confidence});
    }
    return timings;
}

// The mean of the token confidences, held within the configured bounds; 0.9 and 0.7 average to
// 0.8. An empty result takes the minimum before the list is looked at.
float AsrManager::calculateConfidence(int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) const {
    if (isEmpty) return ASRConstants::minConfidence;
    // A list that does not match the token count is not averaged; the caller gets a middle value
    // and the log a warning.
    if (tokenConfidences.empty() || static_cast<int64_t>(tokenConfidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0.0f;
    for (float confidence : tokenConfidences) sum += confidence;
    const float mean = sum / static_cast<float>(tokenConfidences.size());
    return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

bool AsrManager::isBlankText(std::string_view text) { return RecognizerText::trimmedScalars(text, isSpaceOrLineBreak).empty(); }

// Returns one piece for each id, with an empty string for an unknown one. The seam code reads
// tokens, frames and pieces by the same index, so skipping an id would shift every later piece.
std::vector<std::string> AsrManager::piecesOf(const std::vector<int64_t>& tokenIds,
                                              const Vocabulary& vocabulary) const {
    std::vector<std::string> pieces;
    pieces.reserve(tokenIds.size());
    for (int64_t id : tokenIds) {
        const bool knownId = id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max();
        const auto piece = knownId ? vocabulary.find(static_cast<int>(id)) : vocabulary.end();
        pieces.push_back(piece != vocabulary.end() ? piece->second : std::string());
    }
    return pieces;
}

// ---- Overlap removal ----------------------------------------------------------------

AsrManager::Deduplication AsrManager::removeDuplicateTokenSequence(
    const std::vector<int64_t>& previous, const std::vector<int64_t>& current, int64_t maxOverlap,
    const std::optional<std::vector<int64_t>>& previousTimestamps,
    const std::optional<std::vector<int64_t>>& currentTimestamps, int64_t frameTolerance,
    const std::set<int>& punctuationTokens) const {
    // `removed` counts tokens cut from the front of `current` and grows in up to two steps: a
    // repeated closing mark, then either a suffix-prefix overlap or, failing that, a repeated run
    // near the start. The caller gets the shortened list and the count, with which it can cut
    // parallel lists.
    if (previous.empty() || current.empty()) return {current, 0};

    // The previous window's closing mark decoded again at the start of this one.
    std::size_t removed = 0;
    const int64_t last = previous.back();
    // The range check comes before the cast because the punctuation set holds plain ints.
    if (last == current.front() && last >= std::numeric_limits<int>::min() && last <= std::numeric_limits<int>::max() &&
        punctuationTokens.contains(static_cast<int>(last))) {
        removed = 1;
    }
    // The frame list still includes the mark just removed, so reading starts one later to keep ids
    // and frames paired.
    const std::size_t frameOffset = removed == 1 && currentTimestamps && !currentTimestamps->empty() ? 1 : 0;
    const std::vector<TimedToken> before = timedTokens(previous, previousTimestamps, 0);
    const std::vector<TimedToken> after =
        timedTokens(std::span<const int64_t>(current).subspan(removed), currentTimestamps, frameOffset);
    auto matcher = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        // Equal ids must also lie close in time when both frames are known. This keeps a word that
        // was really spoken twice from being taken for an overlap.
        return a.id == b.id &&
               (a.timestamp < 0 || b.timestamp < 0 || withinFrames(a.timestamp, b.timestamp, frameTolerance));
    };

    // With previous ids 5, 8, 9 and current ids 8, 9, 4 the overlap is 2 and only 4 remains.
    if (const auto overlap = SequenceMatcher::findSuffixPrefixMatch(before, after, maxOverlap, matcher)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
        removed += overlap->length;
    } else {
        const int64_t boundarySearchFrames = config_.tdtConfig().boundarySearchFrames;
        // The bound is the previous token count, at most 15, which keeps the search near the seam.
        const int64_t searchLength = std::min<int64_t>(static_cast<int64_t>(previous.size()), boundedSearchLength);
        if (const auto repeat = SequenceMatcher::findBoundedSubstringMatch(before, after, searchLength,
                                                                           boundarySearchFrames, matcher)) {
            logger_.debug("Found duplicate sequence length=" + std::to_string(repeat->length) +
                          " at currStart=" + std::to_string(repeat->rightStartIndex) +
                          " (boundarySearch=" + std::to_string(boundarySearchFrames) + ")");
            // Tokens in front of the repeated run go as well, because only a prefix can be cut: a
            // run of 3 starting at index 2 removes 5. The index is relative to `after`, which
            // already lacks the closing mark, so it is added to the count.
            removed += repeat->rightStartIndex + repeat->length;
        }
    }
    return {std::vector<int64_t>(current.begin() + static_cast<std::ptrdiff_t>(removed), current.end()),
            static_cast<int64_t>(removed)};
}

// ---- Word rules ------------------------------------------------------------------------

std::string AsrManager::wordCore(std::span<const std::string> pieces) {
    // Builds the key by which two decodings of a word are compared: «▁Don», «’», «t», «.» becomes
    // «don't». Punctuation is trimmed at the ends only, so the inner apostrophe stays. Pieces
    // without any word text give an empty key, which callers must not treat as a match.
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    joined = replacingAll(RecognizerText::wordMarksAsSpaces(joined), rightSingleQuote, "'");
    const std::string lower = platform::text::lowercased(joined);
    return std::string(RecognizerText::trimmedScalars(lower, [](char32_t c) { return isSpace(c) || PieceText::isPunctuation(c); }));
}

// Scans back to the last piece that opens a word: «▁a», «▁big», «ger» gives 1. A start at index 0
// is reported as none, because taking that word back would leave no earlier token, and the seam
// code requires at least one.
std::optional<int64_t> AsrManager::trailingWordStartIndex(const std::vector<std::string>& pieces) {
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (beginsWord(pieces[i])) return i == 0 ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(i));
    }
    return std::nullopt;
}

// Strips one leading word mark first, so «▁,» counts as punctuation; a mark with nothing behind it
// does not.
bool AsrManager::isPunctuationPiece(std::string_view piece) {
    if (piece.starts_with(tokenProcessingWordMark)) piece.remove_prefix(tokenProcessingWordMark.size());
    const std::string_view rest = trimmedSpaces(piece);
    return !rest.empty() && allScalars(rest, PieceText::isPunctuation);
}

// Stricter than beginsWord: a marked piece such as «▁,» opens no word. The index must lie within
// the list, as it is not checked.
bool AsrManager::startsWordPiece(const std::vector<std::string>& pieces, int64_t index) {
    const auto at = static_cast<std::size_t>(index);
    const std::string& piece = pieces[at];
    if (!beginsWord(piece)) return false;
    if (!isPunctuationPiece(piece)) return true;
    // «▁'» and «▁-» open a word when a word part follows («▁'», «s»).
    const std::string bare = replacingAll(piece, tokenProcessingWordMark, "");
    if (!isApostropheOrHyphen(trimmedSpaces(bare))) return false;
    return at + 1 < pieces.size() && !beginsWord(pieces[at + 1]) && !isPunctuationPiece(pieces[at + 1]);
}

// Gives the index one past the word that starts at `start`, without its trailing punctuation:
// «▁well», «-», «known», «,» from 0 gives 3. The piece at `start` itself is not examined, so
// callers check it with startsWordPiece first.
int64_t AsrManager::wordExtent(const std::vector<std::string>& pieces, int64_t start) {
    return static_cast<int64_t>(skipContinuations(pieces, static_cast<std::size_t>(start) + 1));
}

std::vector<AsrManager::Word> AsrManager::words(const std::vector<std::string>& pieces,
                                                const std::vector<int64_t>& timestamps, int64_t upTo) {
    // Clamped to the shorter list, so a missing timestamp ends the scan instead of being read.
    const int64_t end = std::min({upTo, static_cast<int64_t>(pieces.size()), static_cast<int64_t>(timestamps.size())});
    std::vector<Word> found;
    for (int64_t i = 0; i < end;) {
        if (!startsWordPiece(pieces, i)) {
            // Leading fragments and loose punctuation are stepped over one piece at a time.
            ++i;
            continue;
        }
        // A word that crosses the end is cut there, so its key covers just the pieces in range.
        const int64_t wordEnd = std::min(wordExtent(pieces, i), end);
        found.push_back({wordCore(std::span<const std::string>(pieces).subspan(static_cast<std::size_t>(i),
                                                                               static_cast<std::size_t>(wordEnd - i))),
                         timestamps[static_cast<std::size_t>(i)]});
        i = wordEnd;
    }
    return found;
}

// Skips everything before the first word start and returns copies of that word's pieces. With no
// word start the result is empty, and its key is then empty too.
std::vector<std::string> AsrManager::firstWordPieces(std::span<const std::string> pieces) {
    const std::vector<std::string> list(pieces.begin(), pieces.end());
    for (int64_t i = 0; i < static_cast<int64_t>(list.size()); ++i) {
        if (startsWordPiece(list, i)) return {list.begin() + i, list.begin() + wordExtent(list, i)};
    }
    return {};
}

namespace {

// The new window's side of a seam: its tokens, their stream frames and pieces.
struct SeamWindow {
    // These are references, so the caller's vectors must outlive the window. All three are read
    // with the same index and must have equal length, which reconcileFinalWindowSeam checks before
    // building one.
    const std::vector<int64_t>& tokens;
    const std::vector<int64_t>& frames;
    const std::vector<std::string>& pieces;

    int64_t count() const { return static_cast<int64_t>(tokens.size()); }
    int64_t frame(int64_t i) const { return frames[static_cast<std::size_t>(i)]; }
    int64_t wordEnd(int64_t i) const { return AsrManager::wordExtent(pieces, i); }
    bool startsWord(int64_t i) const { return AsrManager::startsWordPiece(pieces, i); }
    // True for «,» but false for «▁'» in front of «s», which opens a word and has to be compared
    // as one.
    bool isBarePunctuation(int64_t i) const {
        return AsrManager::isPunctuationPiece(pieces[static_cast<std::size_t>(i)]) && !startsWord(i);
    }
    std::string core(int64_t from, int64_t to) const {
        return AsrManager::wordCore(std::span<const std::string>(pieces).subspan(static_cast<std::size_t>(from),
                                                                                 static_cast<std::size_t>(to - from)));
    }
    // The first word start at or after `from`; count() when none.
    int64_t nextWordStart(int64_t from) const {
        while (from < count() && !startsWord(from)) ++from;
        return from;
    }
};

// The previous output up to the tokens kept, and the seam's reference frames.
struct SeamPrevious {
    const std::vector<int64_t>& tokens;
    const std::vector<int64_t>& frames;
    const std::vector<std::string>& pieces;
    // Index into the three lists above; words before it are settled, and the word from it on may
    // still be taken back.
    int64_t trailingWordStart;
    int64_t anchor;  // where the trailing word starts
    int64_t limit;   // the last frame plus the jitter
};

struct SeamRules {
    // Jitter extends the cut-offs beyond which a token counts as new, while the tolerance limits
    // how far apart two copies of a token or word may lie in either direction.
    int64_t jitterFrames;
    int64_t frameTolerance;
};

// Skips words of the new window that repeat words the previous output already
// holds before its trailing word (with bare punctuation up to the anchor).
int64_t skipEarlierWords(const SeamWindow& window, int64_t from, const SeamPrevious& previous, const SeamRules& rules) {
    // The trailing word is left out here because the later steps decide between its two versions.
    const auto earlierWords = AsrManager::words(previous.pieces, previous.frames, previous.trailingWordStart);
    int64_t index = from;
    while (index < window.count()) {
        // Punctuation this early is dropped without looking for a match, since the previous output
        // already covers that stretch.
        if (window.isBarePunctuation(index) && window.frame(index) <= previous.anchor) {
            ++index;
            continue;
        }
        if (!window.startsWord(index)) break;
        const int64_t end = window.wordEnd(index);
        const std::string core = window.core(index, end);
        const int64_t frame = window.frame(index);
        // Any earlier word may match, whatever its position, as long as key and frame agree.
        const bool repeated = std::any_of(earlierWords.begin(), earlierWords.end(), [&](const AsrManager::Word& word) {
            return word.core == core && withinFrames(word.frame, frame, rules.frameTolerance);
        });
        // With the anchor at frame 50 and a jitter of 2, a repeated word at frame 52 is skipped
        // and one at 53 ends the loop, even if it matches.
        if (frame > previous.anchor + rules.jitterFrames || core.empty() || !repeated) break;
        index = end;
    }
    return index;
}

// Whether the previous trailing word is taken back because the new window
// decoded it again, whole.
bool dropsTrailingWord(const SeamWindow& window, const SeamPrevious& previous, const std::string& previousCore,
                       const std::string& currentCore, int64_t firstWordStart, int64_t leadingFragmentEnd) {
    // A window that reaches no further than the previous output brings no new audio evidence, so
    // the earlier decoding stands.
    const bool allWithin =
        std::all_of(window.frames.begin(), window.frames.end(), [&](int64_t frame) { return frame <= previous.limit; });
    if (allWithin) return false;  // nothing beyond the previous output's end
    const bool early = firstWordStart < window.count() && window.frame(firstWordStart) <= previous.limit;
    // The same word on both sides is not replaced; skipRepeatedTrailingWord removes the new copy
    // instead.
    if (previousCore.empty() || currentCore.empty() || previousCore == currentCore) return false;
    // The window finished a word that was cut off, as when «trans» becomes «transport». This comes
    // before the fragment test, so a completed word wins even if the window opens with a fragment.
    if (currentCore.starts_with(previousCore) && early) return true;
    // A window that opens inside a word at or after the anchor may hold the rest of the trailing
    // word itself, so that word is kept.
    if (leadingFragmentEnd > 0 && window.frame(0) >= previous.anchor) return false;
    // Otherwise a different word starting no later than the limit replaces the trailing one.
    return early;
}

// Past the new window's first word when it repeats the kept trailing word near
// the anchor (and no suppressed copy of it shows the decoder already passed it).
int64_t skipRepeatedTrailingWord(const SeamWindow& window, int64_t from, const SeamPrevious& previous,
                                 const std::string& previousCore, const std::string& currentCore,
                                 int64_t firstWordStart, const std::vector<std::string>& suppressedPieces,
                                 const std::vector<int64_t>& suppressedFrames, const SeamRules& rules) {
    // Lists of unequal length are ignored as a whole, since words could not be given reliable
    // frames.
    if (suppressedPieces.size() == suppressedFrames.size()) {
        const auto suppressedWords =
            AsrManager::words(suppressedPieces, suppressedFrames, static_cast<int64_t>(suppressedPieces.size()));
        const bool suppressedHoldsWord =
            std::any_of(suppressedWords.begin(), suppressedWords.end(), [&](const AsrManager::Word& word) {
                return word.core == previousCore && withinFrames(word.frame, previous.anchor, rules.frameTolerance);
            });
        // One copy of the trailing word was already suppressed near the anchor, so the copy still
        // in the window is treated as a further occurrence and kept.
        if (suppressedHoldsWord) return from;
    }
    // The key must be equal and the frame near the anchor; the same word spoken later stays in.
    if (firstWordStart >= window.count() || currentCore != previousCore ||
        !withinFrames(window.frame(firstWordStart), previous.anchor, rules.frameTolerance)) {
        return from;
    }
    int64_t index = window.wordEnd(firstWordStart);
    // If the previous output already ends in punctuation, the marks after the repeated word would
    // double it. If it does not, they are left in the window and complete the kept word.
    if (AsrManager::isPunctuationPiece(previous.pieces.back())) {
        while (index < window.count() && window.isBarePunctuation(index)) ++index;
    }
    return index;
}

// Skips units (words, or single tokens) whose every token repeats a kept
// previous token at nearly the same frame.
int64_t sweepKeptRepeats(const SeamWindow& window, int64_t from, const SeamPrevious& previous, int64_t keptCount,
                         const SeamRules& rules) {
    // Needs at least one kept token. That holds because the trailing word starts after index 0 and
    // the previous output is not empty.
    const int64_t lastKeptFrame = previous.frames[static_cast<std::size_t>(keptCount - 1)];
    auto repeatsKept = [&](int64_t i) {
        // The order of the kept tokens plays no part; one with the same id and a near frame is
        // enough.
        for (int64_t k = 0; k < keptCount; ++k) {
            if (previous.tokens[static_cast<std::size_t>(k)] == window.tokens[static_cast<std::size_t>(i)] &&
                withinFrames(previous.frames[static_cast<std::size_t>(k)], window.frame(i), rules.frameTolerance)) {
                return true;
            }
        }
        return false;
    };
    int64_t index = from;
    while (index < window.count()) {
        if (window.isBarePunctuation(index) && window.frame(index) <= previous.anchor) {
            ++index;
            continue;
        }
        // With the last kept token at frame 60 and a jitter of 2, a token at frame 63 is new and
        // ends the sweep.
        if (window.frame(index) > lastKeptFrame + rules.jitterFrames) break;
        // A word is judged as a whole, so one with a single unmatched piece stays complete and is
        // not cut in the middle.
        const int64_t unitEnd = window.startsWord(index) ? window.wordEnd(index) : index + 1;
        bool repeated = true;
        for (int64_t i = index; i < unitEnd && repeated; ++i) repeated = repeatsKept(i);
        if (!repeated) break;
        index = unitEnd;
    }
    return index;
}

}  // namespace

// Decides how a final window joins the earlier output. The result holds the number of tokens to
// take back from the previous end and the index of the first new token to append. With «▁we»,
// «▁trans» followed by «▁transport», «▁goods» at frames that overlap and run on, it is 1 and 0,
// which reads «we transport goods».
AsrManager::SeamReconciliation AsrManager::reconcileFinalWindowSeam(
    const std::vector<int64_t>& previousTokens, const std::vector<int64_t>& previousTimestamps,
    int64_t trailingWordStart, const std::vector<int64_t>& currentTokens, const std::vector<int64_t>& currentTimestamps,
    const std::vector<std::string>& currentPieces, const std::vector<std::string>& previousPieces,
    const std::vector<std::string>& suppressedPieces, const std::vector<int64_t>& suppressedTimestamps,
    int64_t jitterFrames, int64_t frameTolerance) {
    const auto previousCount = static_cast<int64_t>(previousTokens.size());
    const int64_t start = trailingWordStart;
    // Every unchecked index below relies on this test. Input that does not line up, or has no
    // earlier word before the trailing one, gets a default result.
    if (start <= 0 || start >= previousCount || previousTimestamps.size() != previousTokens.size() ||
        previousPieces.size() != previousTokens.size() || currentTimestamps.size() != currentTokens.size() ||
        currentPieces.size() != currentTokens.size() || currentTokens.empty()) {
        return {};
    }
    const SeamWindow window{currentTokens, currentTimestamps, currentPieces};
    const SeamPrevious previous{previousTokens,
                                previousTimestamps,
                                previousPieces,
                                start,
                                previousTimestamps[static_cast<std::size_t>(start)],
                                previousTimestamps.back() + jitterFrames};
    const SeamRules rules{jitterFrames, frameTolerance};

    // The rest of a word whose start was in the previous window, then words
    // the previous output already holds.
    const auto leadingFragmentEnd = static_cast<int64_t>(skipContinuations(currentPieces, 0));
    const int64_t afterRepeats = skipEarlierWords(window, leadingFragmentEnd, previous, rules);

    // Runs to the end of the previous pieces, trailing punctuation included, which wordCore trims
    // off.
    const std::string previousCore =
        wordCore(std::span<const std::string>(previousPieces).subspan(static_cast<std::size_t>(start)));
    // Taken after the skipped repeats, so the trailing word is compared with the first word not
    // yet accounted for. Without one the key is empty and the trailing word is kept.
    const std::string currentCore = wordCore(
        firstWordPieces(std::span<const std::string>(currentPieces).subspan(static_cast<std::size_t>(afterRepeats))));
    const int64_t firstWordStart = window.nextWordStart(afterRepeats);

    const bool dropPrevious =
        dropsTrailingWord(window, previous, previousCore, currentCore, firstWordStart, leadingFragmentEnd);
    const int64_t keptCount = dropPrevious ? start : previousCount;

    int64_t index = afterRepeats;
    // A trailing word that is being replaced must not also remove its replacement.
    if (!dropPrevious) {
        index = skipRepeatedTrailingWord(window, index, previous, previousCore, currentCore, firstWordStart,
                                         suppressedPieces, suppressedTimestamps, rules);
    }
    // Compares against the kept tokens alone. Including the dropped ones could sweep away pieces
    // of the word that takes their place, and it would then be lost from both sides.
    index = sweepKeptRepeats(window, index, previous, keptCount, rules);
    return {dropPrevious ? previousCount - start : 0, index};
}

}  // namespace velora
