// The arithmetic of long LuxTTS requests: cutting token sequences into
// balanced spans that fit the models, how many pauses a span may contain,
// finding speech runs and pauses in generated audio, and joining span audio.
// Pure functions; every one is deterministic.
//
//   auto budget = LuxTtsContinuation::maxSpanTokens(promptFrames, promptTokens, 1.0);
//   for (const auto& span : LuxTtsContinuation::chunks(ids, budget, boundaryIds)) { ... }
//   auto runs = LuxTtsContinuation::speechRuns(spanAudio, 48000);
//   if (LuxTtsContinuation::innerPauseCount(runs, 48000) > allowed) { /* draw again */ }
//   LuxTtsContinuation::appendWithCrossfade(spanAudio, output, 1440);
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace velora::LuxTtsContinuation {

// Half-open window range [lower, upper).
struct SpeechRun {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    bool operator==(const SpeechRun&) const = default;
};

struct SpeechRuns {
    std::vector<SpeechRun> runs;  // ascending, non-overlapping, in analysis windows
    std::int64_t windowSize = 1;  // samples per window

    bool operator==(const SpeechRuns&) const = default;
};

using TokenIds = std::vector<std::int64_t>;
using TokenSet = std::set<std::int64_t>;

// The token budget of one span, at least 1: the slots the prompt leaves (at
// most 102), and no more than the 468-frame budget allows at the prompt's pace.
// A budget too large for 64 bits counts as no limit.
std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed);

// ceil(n / maxTokens) spans of at most maxTokens, each cut near the even split,
// right after a boundary token when one lies within maxTokens / 4 of it.
// Throws std::invalid_argument for maxTokens below 1.
std::vector<TokenIds> chunks(const TokenIds& tokenIds, std::int64_t maxTokens, const TokenSet& boundaryTokenIds);

// Pause tokens of the span without its trailing run of boundary tokens.
std::int64_t expectedPauseCount(const TokenIds& span, const TokenSet& pauseTokenIds, const TokenSet& boundaryTokenIds);

// Positions (index / character count, by grapheme cluster) of "...", the
// ellipsis, quotation marks, round and square brackets and guillemets.
std::vector<double> textPausePositions(std::string_view text);

// For each span, how many of the positions (fractions of the whole) fall in it.
std::vector<std::int64_t> spanPauseAllowances(const std::vector<std::int64_t>& spanLengths,
                                              const std::vector<double>& positions);

// Cuts or zero-pads the prompt to frames x 256 samples.
void fitPromptLength(std::vector<float>& samples, std::int64_t frames);

// Whether the last token other than a space is a pause token.
bool endsWithPausePunctuation(const TokenIds& span, const TokenSet& pauseTokenIds, const TokenSet& boundaryTokenIds);

// Runs of at least 50 ms of 10 ms windows louder than -45 dB below the peak.
SpeechRuns speechRuns(std::span<const float> samples, std::int64_t sampleRate);

// Gaps of at least 80 ms between consecutive runs.
std::int64_t innerPauseCount(const SpeechRuns& runs, std::int64_t sampleRate);

// Appends `slice` to `output`, blending the overlap of up to crossfadeSamples
// with linear weights i / (L - 1).
void appendWithCrossfade(std::span<const float> slice, std::vector<float>& output, std::int64_t crossfadeSamples);

}  // namespace velora::LuxTtsContinuation
