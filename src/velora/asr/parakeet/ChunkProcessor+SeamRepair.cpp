// Finding stretches of the joined transcript that lost speech (usually at a
// chunk seam) and decoding fresh windows over them.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "platform/text/NumberFormat.h"
#include "velora/asr/parakeet/ChunkProcessor.h"
#include "velora/asr/parakeet/PieceText.h"

namespace velora {

namespace {

// Looks for wide timestamp gaps between neighbouring tokens whose audio is loud enough to hold
// speech, and decodes the recording again around them. repairSeamGaps drives this: it measures
// each gap, places a full-size window over it, and lets selectGapTokens keep only what falls
// inside the gap and does not repeat the words at its edges. Recovered tokens are merged in
// timestamp order after each pass, so a later pass sees the smaller gaps that remain. The loudness
// limit is a parameter, and adaptiveSpeechRmsThreshold derives such a limit from the whole
// recording.
constexpr int64_t seamRepairSamplesPerFrame = 1280;
constexpr int64_t melHopSize = 160;
constexpr double seamRepairSecondsPerFrame = 0.08;
constexpr float silentThreshold = 0.008f;
constexpr float lowestThreshold = 0.0005f;
constexpr double thresholdPercentile = 0.75;
constexpr float thresholdScale = 0.3f;
// Counted in whole frames of 0.08 s, so a gap needs 7 loud frames (0.56 s), as 6 give only 0.48 s.
constexpr double minimumSpeechSeconds = 0.5;
// Counts gaps over all passes together, not windows: one gap can cost two decodes.
constexpr int maxAttempts = 32;
constexpr int maxPasses = 3;
// A recovered token this close to an anchor word is that word decoded again.
constexpr int64_t anchorRepeatFrames = 6;
// Audio is read 327680 samples at a time, so memory stays bounded however long the recording is.
constexpr int64_t thresholdReadFrames = 256;
// The energy loop takes eight samples per step with no remainder loop, so another frame size would
// run past the frame's end.
static_assert(seamRepairSamplesPerFrame % 8 == 0);

// Ids outside int are refused before the cast, which could otherwise turn them into a different,
// existing id. The pointer refers into the vocabulary, so it must not outlive it.
const std::string* pieceOf(const ChunkProcessor::Vocabulary& vocabulary, int64_t token) {
    if (token < std::numeric_limits<int>::min() || token > std::numeric_limits<int>::max()) return nullptr;
    const auto found = vocabulary.find(static_cast<int>(token));
    return found == vocabulary.end() ? nullptr : &found->second;
}

// Tokens whose piece is only punctuation or symbols never anchor a gap.
bool isWordToken(const ChunkProcessor::Vocabulary& vocabulary, const FrameToken& token) {
    const std::string* piece = pieceOf(vocabulary, token.token);
    // A token with an unknown or empty piece counts as a word, as nothing shows it to be
    // punctuation.
    return !piece || piece->empty() || !PieceText::isOnlyPunctuationOrSymbols(*piece);
}

struct GapAnchors {
    FrameToken left;
    FrameToken right;
};

// Searches outwards from the gap between j and j + 1, and falls back to the first or last token
// when one side holds no word. The list must not be empty.
GapAnchors anchorsAround(const std::vector<FrameToken>& tokens, size_t j, const ChunkProcessor::Vocabulary& vocabulary) {
    GapAnchors anchors{tokens.front(), tokens.back()};
    // The test runs before the decrement, so the body sees j down to 0 without the unsigned index
    // wrapping.
    for (size_t position = j + 1; position-- > 0;) {
        if (isWordToken(vocabulary, tokens[position])) {
            anchors.left = tokens[position];
            break;
        }
    }
    for (size_t position = j + 1; position < tokens.size(); ++position) {
        if (isWordToken(vocabulary, tokens[position])) {
            anchors.right = tokens[position];
            break;
        }
    }
    return anchors;
}

bool repeatsAnchor(const FrameToken& token, const FrameToken& anchor, const ChunkProcessor::Vocabulary& vocabulary) {
    if (std::llabs(token.timestamp - anchor.timestamp) > anchorRepeatFrames) return false;
    if (token.token == anchor.token) return true;
    const std::string* piece = pieceOf(vocabulary, token.token);
    const std::string* anchorPiece = pieceOf(vocabulary, anchor.token);
    // Comparing lower-cased pieces catches a repeat whose capitalisation changed and which
    // therefore has another id.
    return piece && anchorPiece && PieceText::lowercased(*piece) == PieceText::lowercased(*anchorPiece);
}

// The window's tokens strictly inside the gap, without a word cut off at the
// front and without the anchor words decoded a second time.
std::vector<FrameToken> selectGapTokens(const std::vector<FrameToken>& windowTokens, int64_t gapStart,
                                        int64_t gapNext, const GapAnchors& anchors,
                                        const ChunkProcessor::SpliceSafeTokenIds& spliceSafeTokenIds,
                                        const ChunkProcessor::Vocabulary& vocabulary) {
    std::vector<FrameToken> inside;
    for (const FrameToken& token : windowTokens) {
        // Both bounds are strict and the last frame is left out too: a gap from 100 to 130 keeps
        // timestamps 101 to 128.
        if (token.timestamp > gapStart && token.timestamp < gapNext - 1) inside.push_back(token);
    }
    auto begin = inside.begin();
    auto end = inside.end();
    if (spliceSafeTokenIds) {
        while (begin != end && !spliceSafeTokenIds->contains(begin->token)) ++begin;
    }
    while (begin != end && repeatsAnchor(*begin, anchors.left, vocabulary)) ++begin;
    while (end != begin && repeatsAnchor(*(end - 1), anchors.right, vocabulary)) --end;
    // Dropping a repeated anchor can expose the rest of that word or its punctuation at the front,
    // so the front is trimmed again, now up to a word start that carries text.
    if (spliceSafeTokenIds) {
        auto opensWordWithText = [&](const FrameToken& token) {
            if (!spliceSafeTokenIds->contains(token.token)) return false;
            const std::string* piece = pieceOf(vocabulary, token.token);
            return !piece || piece->empty() || PieceText::hasWordCharacter(*piece);
        };
        while (begin != end && !opensWordWithText(*begin)) ++begin;
    }
    return {begin, end};
}

std::string secondsText(int64_t frame) {
    return platform::text::formatFixed(static_cast<double>(frame) * seamRepairSecondsPerFrame, 2) + "s";
}

}  // namespace

// Takes the 75th percentile of the frame levels, scales it by 0.3 and holds it between 0.0005 and
// 0.008. A level of 0.02 gives 0.006, while 0.05 would give 0.015 and is capped at 0.008. A
// partial frame at the end is not measured.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> levels;
    const int64_t frames = totalSamples_ / seamRepairSamplesPerFrame;
    for (int64_t first = 0; first < frames; first += thresholdReadFrames) {
        const int64_t count = std::min(thresholdReadFrames, frames - first);
        const std::vector<float> samples = readSamples(first * seamRepairSamplesPerFrame, count * seamRepairSamplesPerFrame);
        for (int64_t frame = 0; frame < count; ++frame) {
            // Eight running sums let the compiler vectorise the one pass over
            // the whole recording.
            std::array<float, 8> lanes{};
            const float* frameSamples = samples.data() + frame * seamRepairSamplesPerFrame;
            for (int64_t i = 0; i < seamRepairSamplesPerFrame; i += 8) {
                for (size_t lane = 0; lane < lanes.size(); ++lane) lanes[lane] += frameSamples[i + lane] * frameSamples[i + lane];
            }
            const float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
            // Digital silence says nothing about how loud the speech is.
            if (sum > 0.0f) levels.push_back(std::sqrt(sum / static_cast<float>(seamRepairSamplesPerFrame)));
        }
    }
    // Reached when the recording is shorter than one frame or holds nothing but zero samples.
    if (levels.empty()) return silentThreshold;
    std::sort(levels.begin(), levels.end());
    const size_t index = std::min(levels.size() - 1, static_cast<size_t>(static_cast<double>(levels.size()) * thresholdPercentile));
    return std::min(std::max(levels[index] * thresholdScale, lowestThreshold), silentThreshold);
}

// The range is in samples. Loud frames need not be adjacent, and a partial frame at the end is
// ignored.
double ChunkProcessor::speechLikeSeconds(int64_t from, int64_t to, float threshold) const {
    int64_t loudFrames = 0;
    for (int64_t frame = from; frame + seamRepairSamplesPerFrame <= to; frame += seamRepairSamplesPerFrame) {
        if (std::sqrt(meanSquare(frame, frame + seamRepairSamplesPerFrame)) > threshold) ++loudFrames;
    }
    return static_cast<double>(loudFrames) * seamRepairSecondsPerFrame;
}

// The tokens must arrive sorted by timestamp, since gaps are measured between list neighbours.
std::vector<FrameToken> ChunkProcessor::repairSeamGaps(std::vector<FrameToken> tokens, ChunkRecognizer& recognizer,
                                                       int64_t decoderLayers, int64_t maxModelSamples,
                                                       double minGapSeconds, float speechRmsThreshold,
                                                       const SpliceSafeTokenIds& spliceSafeTokenIds,
                                                       const Vocabulary& vocabulary,
                                                       std::optional<Language> language) const {
    // The division is cut down to whole frames: 1.0 s gives 12.5 and so 12, and never less than 2.
    const int64_t minGapFrames = std::max<int64_t>(2, static_cast<int64_t>(minGapSeconds / seamRepairSecondsPerFrame));
    // Leaves one mel hop free and rounds down to whole frames: 240000 model samples give 239840,
    // then 187 frames or 239360 samples.
    const int64_t windowSamples =
        std::max(seamRepairSamplesPerFrame, (maxModelSamples - melHopSize) / seamRepairSamplesPerFrame * seamRepairSamplesPerFrame);

    auto decodeWindow = [&](int64_t start, int64_t end) {
        ChunkRecognizer::InferenceRequest request;
        request.samples = readSamples(start, end - start, maxModelSamples);
        // The model input has a fixed length, so a short window is padded with zeros, while
        // originalLength and actualAudioFrames still describe the real audio.
        if (static_cast<int64_t>(request.samples.size()) < maxModelSamples) {
            request.samples.resize(static_cast<size_t>(maxModelSamples), 0.0f);
        }
        request.originalLength = end - start;
        request.actualAudioFrames = (end - start + seamRepairSamplesPerFrame - 1) / seamRepairSamplesPerFrame;
        request.isLastChunk = start + windowSamples >= totalSamples_;
        request.globalFrameOffset = start / seamRepairSamplesPerFrame;
        request.language = language;
        // Each window gets a new decoder state, so nothing decoded elsewhere influences it.
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        const ChunkRecognizer::InferenceResult result = recognizer.executeMLInferenceWithTimings(request, state);
        // A window whose lists disagree in length yields nothing instead of failing the repair.
        const TdtHypothesis& hypothesis = result.hypothesis;
        const size_t count = hypothesis.ySequence.size();
        if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count) {
            return std::vector<FrameToken>{};
        }
        return chunkTokens(result);
    };

    // Keyed by the gap's first frame, so a gap that yielded nothing is not decoded again in the
    // next pass. What remains after a recovered token starts at another frame and can be tried.
    std::set<int64_t> attempted;
    int attempts = 0;
    for (int pass = 0; pass < maxPasses && attempts < maxAttempts; ++pass) {
        // Collected apart from tokens, so that indices and gaps stay fixed while the pass walks
        // the list.
        std::vector<FrameToken> recovered;
        for (size_t j = 0; j + 1 < tokens.size() && attempts < maxAttempts; ++j) {
            // A token with zero duration still occupies one frame: timestamp 50 makes the gap
            // start at 51.
            const int64_t gapStart = tokens[j].timestamp + std::max<int64_t>(1, tokens[j].duration);
            const int64_t gapNext = tokens[j + 1].timestamp;
            if (gapNext - gapStart < minGapFrames || attempted.contains(gapStart)) continue;
            const int64_t startSample = gapStart * seamRepairSamplesPerFrame;
            const int64_t endSample = std::min(totalSamples_, gapNext * seamRepairSamplesPerFrame);
            if (startSample >= endSample) continue;
            // Checked before the gap is recorded, so quiet gaps use up no attempts.
            if (speechLikeSeconds(startSample, endSample, speechRmsThreshold) < minimumSpeechSeconds) continue;
            attempted.insert(gapStart);
            ++attempts;

            const GapAnchors anchors = anchorsAround(tokens, j, vocabulary);
            const int64_t centred = (startSample + endSample) / 2 - windowSamples / 2;
            // The centred window, which usually adds audio from before the gap, is decoded only if
            // the one starting at the gap yields nothing.
            for (int64_t position : {startSample, centred}) {
                // Near the end the window moves back to stay full; a recording shorter than a
                // window starts at 0.
                int64_t start = std::max<int64_t>(std::min(position, totalSamples_ - windowSamples), 0);
                // Rounded down to a frame edge, so that globalFrameOffset is exact: 100000 becomes
                // 99840, frame 78.
                start = start / seamRepairSamplesPerFrame * seamRepairSamplesPerFrame;
                const int64_t end = std::min(totalSamples_, start + windowSamples);
                if (start >= end) continue;
                std::vector<FrameToken> found =
                    selectGapTokens(decodeWindow(start, end), gapStart, gapNext, anchors, spliceSafeTokenIds, vocabulary);
                if (found.empty()) continue;
                logger_.info("Seam-gap repair: recovered " + std::to_string(found.size()) + " tokens in " +
                             secondsText(gapStart) + "\xE2\x80\x93" + secondsText(gapNext) + " gap");
                recovered.insert(recovered.end(), found.begin(), found.end());
                break;
            }
        }
        // Without new tokens the gaps are unchanged, so another pass would find nothing new to
        // work on.
        if (recovered.empty()) break;
        tokens.insert(tokens.end(), recovered.begin(), recovered.end());
        // The next pass needs timestamp order again; stability keeps tokens that share a timestamp
        // in their decoded order.
        std::stable_sort(tokens.begin(), tokens.end(),
                         [](const FrameToken& a, const FrameToken& b) { return a.timestamp < b.timestamp; });
    }
    return tokens;
}

}  // namespace velora
