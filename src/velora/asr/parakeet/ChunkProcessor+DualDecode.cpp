// The sequential road of long-audio transcription: three ways to cut the
// recording are tried on its first chunks, the best one cuts the rest.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "velora/asr/parakeet/ChunkProcessor.h"

namespace velora {

namespace {

constexpr int64_t dualDecodeSamplesPerFrame = 1280;
// Exactly 187 frames of 1280 samples. decodeOneChunk only pads shorter windows, so this must stay
// within the model window passed in, which is 240000 samples in process().
constexpr int64_t dualDecodeChunkSamples = 239360;
constexpr int64_t maxWarmupSamples = 8960;
constexpr size_t maxProbePositions = 3;
constexpr float moreTokensForC = 1.15f;
constexpr float agreementForC = 0.75f;
constexpr float confidenceBandForC = 0.03f;
constexpr float fewTokensForB = 0.6f;
constexpr float ratioLimitForB = 0.9f;
constexpr float confidenceMarginForB = 0.001f;

// The shortest text that reads back as the same 32-bit float, always with a
// fractional part in plain notation: 1.0, 0.8333333, -inf.
std::string floatDescription(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const float magnitude = std::fabs(value);
    const bool plain = magnitude == 0.0f || (magnitude >= 1e-4f && magnitude < 16777216.0f);
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, value, plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string description(text, result.ptr);
    // Fixed notation writes 1.0f as "1", so the fraction is added here. Scientific notation, used
    // below 1e-4 and from 2^24 up, is left as it is.
    if (plain && description.find('.') == std::string::npos) description += ".0";
    return description;
}

struct PlanTally {
    int64_t tokens = 0;
    float confidenceSum = 0.0f;

    explicit PlanTally(const std::vector<std::vector<FrameToken>>& lists) {
        for (const auto& list : lists) {
            // Each list is summed on its own first. Float addition depends on grouping, so
            // flattening the loops could change the last digits of the mean and of the log line.
            float listSum = 0.0f;
            for (const FrameToken& token : list) listSum += token.confidence;
            tokens += static_cast<int64_t>(list.size());
            confidenceSum += listSum;
        }
    }

    float meanConfidence() const {
        // Minus infinity makes an empty plan lose every confidence comparison and avoids a
        // division by zero.
        return tokens >= 1 ? confidenceSum / static_cast<float>(tokens) : -std::numeric_limits<float>::infinity();
    }
};

// A zero reference gives 1.0. When plan A has no tokens, both count ratios are therefore 1.0,
// which is too low for C and too high for B, so A is kept.
float ratio(int64_t count, int64_t reference) {
    return reference >= 1 ? static_cast<float>(count) / static_cast<float>(reference) : 1.0f;
}

// How many of plan A's tokens plan C also has, with the same id, within the
// tolerance, at the same probe position.
int64_t agreeingTokens(const std::vector<std::vector<FrameToken>>& planA,
                       const std::vector<std::vector<FrameToken>>& planC, int64_t toleranceFrames) {
    int64_t count = 0;
    for (size_t position = 0; position < planA.size() && position < planC.size(); ++position) {
        for (const FrameToken& a : planA[position]) {
            // A match is not used up, so one token of C can confirm several equal tokens of A.
            // Timestamps are compared directly and must share one time base.
            const bool found = std::any_of(planC[position].begin(), planC[position].end(), [&](const FrameToken& c) {
                return c.token == a.token && std::llabs(c.timestamp - a.timestamp) <= toleranceFrames;
            });
            if (found) ++count;
        }
    }
    return count;
}

void sortByTimestamp(std::vector<FrameToken>& tokens) {
    // Stability matters: pieces of a word can share a frame, and an unstable sort could swap them
    // and garble the text.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const FrameToken& a, const FrameToken& b) { return a.timestamp < b.timestamp; });
}

}  // namespace

ChunkProcessor::DualDecodeVerdict ChunkProcessor::arbitrateDualDecode(const DualDecodeProbe& probe) const {
    const PlanTally a(probe.planA), b(probe.planB), c(probe.planC);
    const float confA = a.meanConfidence(), confB = b.meanConfidence(), confC = c.meanConfidence();
    const float ratioBA = ratio(b.tokens, a.tokens);
    const float ratioCA = ratio(c.tokens, a.tokens);
    // Half the overlap in whole frames, rounded down twice: an overlap of 1.0 s is 12.5 frames,
    // becomes 12, and gives a tolerance of 6.
    const int64_t toleranceFrames = static_cast<int64_t>(std::floor(overlapSeconds_ / 0.08)) / 2;
    const float agreementC = ratio(agreeingTokens(probe.planA, probe.planC, toleranceFrames), a.tokens);

    DualDecodeVerdict verdict;
    // C needs more text without contradicting A. With A at 100 tokens and 0.90, a C of 120 tokens
    // passes if at least 75 of A's tokens agree and its confidence is about 0.87 to 0.93.
    if (ratioCA >= moreTokensForC && agreementC >= agreementForC && confA - confidenceBandForC <= confC &&
        confC <= confA + confidenceBandForC) {
        verdict.plan = 'C';
    } else if (ratioBA < fewTokensForB) {
        verdict.plan = 'A';
    } else if (ratioBA <= ratioLimitForB && confB > confA + confidenceMarginForB) {
        verdict.plan = 'B';
    } else {
        verdict.plan = 'A';
    }
    verdict.logLine = "[dual-decode probe] A=(n=" + std::to_string(a.tokens) + ", conf=" + floatDescription(confA) +
                      ") B=(n=" + std::to_string(b.tokens) + ", conf=" + floatDescription(confB) +
                      ") C=(n=" + std::to_string(c.tokens) + ", conf=" + floatDescription(confC) +
                      ") B/A=" + floatDescription(ratioBA) + " C/A=" + floatDescription(ratioCA) +
                      " C-agree=" + floatDescription(agreementC) + " -> " + verdict.plan;
    return verdict;
}

// Decodes one chunk after another on the calling thread with a single recogniser, the first worker
// or else the manager. Plan A must hold at least one start, and its length also bounds the
// indexing into B and C.
ASRResult ChunkProcessor::processWithDualDecodeArbitration(
    ChunkRecognizer& manager, const std::vector<ChunkRecognizer*>& workers, int64_t decoderLayers,
    int64_t maxModelSamples, std::optional<AsrModelVersion> /*modelVersion*/, Clock::time_point startTime,
    const ProgressHandler& progressHandler, std::optional<Language> language,
    const platform::dispatch::CancellationToken& cancellation) const {
    platform::dispatch::CancellationScope scope(cancellation);
    const AppLogger logger("ChunkProcessor");
    const int64_t overlap = overlapSamples(dualDecodeChunkSamples);
    // Rounded down to whole frames and kept at one frame or more. An overlap of 24000 leaves
    // 215360 samples, or 168.25 frames, so the stride is 215040 and the real overlap grows
    // slightly.
    const int64_t stride = std::max(dualDecodeChunkSamples - overlap, dualDecodeSamplesPerFrame) / dualDecodeSamplesPerFrame * dualDecodeSamplesPerFrame;
    const int64_t speechEnd = speechEndSamples();
    const std::vector<ChunkStartDecision> planA = silenceAlignedChunkStarts(dualDecodeChunkSamples, stride, false);
    const std::vector<ChunkStartDecision> planB = silenceAlignedChunkStarts(dualDecodeChunkSamples, stride, true);
    const std::vector<ChunkStartDecision> planC = regularChunkStarts(stride);
    ChunkRecognizer& worker = workers.empty() ? manager : *workers.front();
    const size_t chunkCount = planA.size();

    auto decode = [&](int64_t start, int64_t warmup, size_t index) {
        return decodeOneChunk(start, static_cast<int64_t>(index), dualDecodeChunkSamples, warmup, speechEnd, worker,
                              decoderLayers, maxModelSamples, language);
    };
    // Progress counts finished output chunks, not decodes. With 10 chunks it goes from 0.1
    // straight to 0.4 once the whole probe is done.
    auto report = [&](size_t chunksDone) {
        if (progressHandler) {
            progressHandler(std::min(static_cast<double>(chunksDone) / static_cast<double>(chunkCount), 1.0));
        }
    };
    auto warmupOf = [](const ChunkStartDecision& decision) {
        // Capping at the chunk's start keeps the read from beginning before sample 0: a start of
        // 5120 gets 5120 samples, a start of 200000 gets 8960.
        return decision.useWarmupPrefix ? std::min(decision.start, maxWarmupSamples) : int64_t{0};
    };

    // Every plan starts at sample 0 without a warm-up, so the first chunk
    // serves all three.
    std::vector<std::vector<FrameToken>> results{decode(planA.front().start, 0, 0)};
    report(1);

    // A one-chunk recording gives 0 here, so the probe stays empty and the verdict is A.
    const size_t lastProbe = std::min(chunkCount - 1, maxProbePositions);
    DualDecodeProbe probe;
    for (size_t i = 1; i <= lastProbe; ++i) {
        cancellation.throwIfCancelled();
        // Plan A must be decoded first in each round, because B and C may copy its newest entry.
        probe.planA.push_back(decode(planA[i].start, 0, i));
        // A plan whose window equals plan A's reuses A's tokens.
        if (planB[i].useWarmupPrefix) {
            // A warm-up changes the audio the model sees, so B is decoded here even when its start
            // equals A's.
            probe.planB.push_back(decode(planB[i].start, warmupOf(planB[i]), i));
        } else {
            probe.planB.push_back(planB[i].start == planA[i].start ? probe.planA.back() : decode(planB[i].start, 0, i));
        }
        probe.planC.push_back(planC[i].start != planA[i].start ? decode(planC[i].start, 0, i) : probe.planA.back());
    }

    const DualDecodeVerdict verdict = arbitrateDualDecode(probe);
    logger.debug(verdict.logLine);
    const std::vector<ChunkStartDecision>& chosen = verdict.plan == 'B' ? planB : verdict.plan == 'C' ? planC : planA;
    auto& chosenProbe = verdict.plan == 'B' ? probe.planB : verdict.plan == 'C' ? probe.planC : probe.planA;
    // Appending in probe order keeps each list at its chunk's index, which the merge below relies
    // on. The verdict no longer needs the lists, so they can be moved out.
    for (auto& list : chosenProbe) results.push_back(std::move(list));
    if (lastProbe >= 1) report(lastProbe + 1);

    for (size_t i = lastProbe + 1; i < chunkCount; ++i) {
        cancellation.throwIfCancelled();
        results.push_back(decode(chosen[i].start, verdict.plan == 'B' ? warmupOf(chosen[i]) : 0, i));
        report(i + 1);
    }

    std::vector<FrameToken> tokens;
    if (results.size() == 1) {
        tokens = std::move(results.front());
        sortByTimestamp(tokens);
    } else {
        const Vocabulary vocabulary = manager.vocabulary();
        const SpliceSafeTokenIds safeIds = spliceSafeTokenIds(vocabulary);
        const CaseVariantIds caseVariants = caseVariantCanonicalIds(vocabulary);
        tokens = std::move(results.front());
        // The merged result so far is always the left side, so chunks must be joined in recording
        // order.
        for (size_t chunk = 1; chunk < results.size(); ++chunk) tokens = mergeChunks(tokens, results[chunk], safeIds, caseVariants);
        // Splicing can leave timestamps out of order at a seam. Sorting moves the tokens and keeps
        // their times, whereas joinChunkTokens raises late timestamps and keeps the token order.
        sortByTimestamp(tokens);
        tokens = collapseSeamWordDuplicates(tokens, vocabulary);
    }
    return makeResult(tokens, manager, startTime);
}

// Decodes one window from a fresh decoder state, so no decode depends on an earlier one. The
// warm-up must not exceed chunkStart, and the result is empty when there is nothing to read.
std::vector<FrameToken> ChunkProcessor::decodeOneChunk(int64_t chunkStart, int64_t /*chunkIndex*/,
                                                       int64_t chunkSamples, int64_t warmupSamples,
                                                       int64_t speechEndSamples, ChunkRecognizer& recognizer,
                                                       int64_t decoderLayers, int64_t maxModelSamples,
                                                       std::optional<Language> language) const {
    int64_t prefix = warmupSamples;
    const int64_t speechEnd = std::min(totalSamples_, speechEndSamples);
    const int64_t speechInWindow = speechEnd - chunkStart;
    // Decided before the extension below moves the window back: this window
    // holds the end of the speech and must flush the decoder.
    const bool reachesEnd = chunkStart + std::max(chunkSamples - prefix, dualDecodeSamplesPerFrame) >= totalSamples_;
    if (reachesEnd && chunkStart >= 1 && speechInWindow >= 1) {
        // Room left in the final window is filled with earlier audio. With chunkStart 215040 and
        // speech ending at 315040, 139360 samples are free, so the prefix becomes 108 frames, or
        // 138240 samples. Rounding down keeps the end of the speech inside the window.
        const int64_t spareFrames = (chunkSamples - speechInWindow) / dualDecodeSamplesPerFrame;
        if (spareFrames >= 1) {
            prefix = std::max(prefix, std::min(spareFrames * dualDecodeSamplesPerFrame, chunkStart / dualDecodeSamplesPerFrame * dualDecodeSamplesPerFrame));
        }
    }
    // The prefix takes its share of the fixed window, so a longer one brings the end closer. This
    // is computed again because the prefix may have grown.
    const int64_t nominalEnd = chunkStart + std::max(chunkSamples - prefix, dualDecodeSamplesPerFrame);
    if (chunkStart >= std::min(nominalEnd, totalSamples_)) return {};
    // A window that reaches the end of the recording stops at the end of the speech, so a chunk
    // starting in the trailing silence returns empty below.
    const int64_t readEnd = nominalEnd < totalSamples_ ? nominalEnd : speechEnd;
    if (chunkStart >= readEnd) return {};
    const int64_t readStart = chunkStart - prefix;
    const int64_t count = readEnd - readStart;

    ChunkRecognizer::InferenceRequest request;
    request.samples = readSamples(readStart, count, maxModelSamples);
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    // Padding comes after count is fixed, so originalLength and the frame count describe real
    // audio only.
    if (count < maxModelSamples) request.samples.resize(static_cast<size_t>(maxModelSamples), 0.0f);
    request.originalLength = count;
    request.actualAudioFrames =
        static_cast<int64_t>(std::ceil(static_cast<double>(count) / static_cast<double>(dualDecodeSamplesPerFrame)));
    request.isLastChunk = reachesEnd;
    // Frame numbering starts where the read starts. In the example above that is sample 76800, or
    // frame 60, while the chunk itself begins at frame 168, the emission limit set below.
    request.globalFrameOffset = (prefix >= 1 ? readStart : chunkStart) / dualDecodeSamplesPerFrame;
    request.language = language;
    if (prefix >= 1) {
        request.emitTokensAfterGlobalFrame = chunkStart / dualDecodeSamplesPerFrame;
        request.initialTimeIndexOverride = 0;
    }
    return chunkTokens(recognizer.executeMLInferenceWithTimings(request, state));
}

}  // namespace velora
