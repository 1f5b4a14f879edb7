/*
 * Turns a long request into token spans and later judges and joins the audio made from them.
 * maxSpanTokens derives a span size from the prompt, and chunks cuts the ids to it. The pause
 * functions estimate from tokens and text how many pauses a span should hold, while speechRuns and
 * innerPauseCount measure how many its audio has. The two sides can then be compared before
 * appendWithCrossfade adds the audio to the output. No function keeps state between calls, so
 * results depend on the arguments alone.
 */
#include "velora/tts/luxtts/LuxTtsContinuation.h"

#include "platform/text/Unicode.h"
#include "velora/tts/luxtts/LuxTtsConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

namespace velora::LuxTtsContinuation {

namespace {

// Expects a numerator of at least 0 and a positive denominator: 205 over 102 gives 306 / 102 = 3.
std::int64_t ceilDivision(std::int64_t numerator, std::int64_t denominator) {
    return (numerator + denominator - 1) / denominator;
}

// The cut of one span: the position right after a boundary token nearest to
// the target within [lo, hi] (the lower on a tie), else the clamped target.
std::int64_t cutPosition(const TokenIds& tokenIds, std::int64_t target, std::int64_t lower, std::int64_t upper,
                         std::int64_t radius, const TokenSet& boundaryTokenIds) {
    // chunks passes a lower bound of at least 1 and an upper bound below the token count, so the
    // index j - 1 stays inside the sequence.
    const std::int64_t lo = std::max(target - radius, lower);
    const std::int64_t hi = std::min(target + radius, upper);
    std::int64_t best = -1;
    for (std::int64_t j = lo; j <= hi; ++j) {
        if (!boundaryTokenIds.contains(tokenIds[static_cast<std::size_t>(j - 1)])) continue;
        if (best < 0 || std::abs(j - target) < std::abs(best - target)) best = j;
    }
    return best >= 0 ? best : std::min(upper, std::max(lower, target));
}

}  // namespace

std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) {
    // One slot is kept for padding: a prompt of 200 tokens leaves 55, while one of 100 leaves 155
    // and is held to 102.
    std::int64_t cap = std::min<std::int64_t>(LuxTtsConstants::maxTokens - 1 - promptTokenCount,
                                              LuxTtsConstants::continuationSpanTokens);
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
        const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
        // A prompt of 300 frames over 50 tokens runs at 6 frames per token, so at speed 1 the
        // budget allows 468 / 6 = 78 tokens. A higher speed allows more.
        const double byBudget = std::floor(speed * LuxTtsConstants::continuationSpanFrameBudget / framesPerToken);
        // 2^63 and beyond (or not a number) does not fit: no limit from the budget.
        if (byBudget < 9223372036854775808.0) cap = std::min(cap, static_cast<std::int64_t>(byBudget));
    }
    // A prompt that fills the slots brings the cap to 0 or below, a size chunks would reject with
    // an exception.
    return std::max<std::int64_t>(cap, 1);
}

std::vector<TokenIds> chunks(const TokenIds& tokenIds, std::int64_t maxTokens, const TokenSet& boundaryTokenIds) {
    if (maxTokens < 1) {
        throw std::invalid_argument("LuxTTS span cutting needs a span size of at least 1 token, got " +
                                    std::to_string(maxTokens));
    }
    const auto n = static_cast<std::int64_t>(tokenIds.size());
    if (n <= maxTokens) return n == 0 ? std::vector<TokenIds>{} : std::vector<TokenIds>{tokenIds};
    const std::int64_t spanCount = ceilDivision(n, maxTokens);
    const std::int64_t radius = maxTokens >= 4 ? maxTokens / 4 : 1;
    std::vector<TokenIds> spans;
    spans.reserve(static_cast<std::size_t>(spanCount));
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < spanCount - 1; ++i) {
        const std::int64_t left = spanCount - i;
        // The target is taken afresh from what remains, so a cut moved to a boundary is evened out
        // over the later spans. For 250 tokens and a maximum of 100, the first of 3 targets is 83;
        // if the cut lands on 90, the next is 90 + 160 / 2 = 170.
        const std::int64_t target =
            start + static_cast<std::int64_t>(std::round(static_cast<double>(n - start) / static_cast<double>(left)));
        // Cutting earlier would leave more than the later spans can hold: with 250 tokens, a
        // maximum of 100 and two spans to follow, the first cut can't come before 50.
        const std::int64_t lower = std::max(start + 1, n - (left - 1) * maxTokens);
        // Keeps this span within the maximum and leaves at least one token for each span after it.
        const std::int64_t upper = std::min(start + maxTokens, n - (left - 1));
        const std::int64_t cut = cutPosition(tokenIds, target, lower, upper, radius, boundaryTokenIds);
        spans.emplace_back(tokenIds.begin() + start, tokenIds.begin() + cut);
        start = cut;
    }
    spans.emplace_back(tokenIds.begin() + start, tokenIds.end());
    return spans;
}

std::int64_t expectedPauseCount(const TokenIds& span, const TokenSet& pauseTokenIds, const TokenSet& boundaryTokenIds) {
    // Marks in the trailing run fall at the span's end, where innerPauseCount, which counts gaps
    // between runs, would not see them.
    auto end = span.end();
    while (end != span.begin() && boundaryTokenIds.contains(*(end - 1))) --end;
    return std::count_if(span.begin(), end, [&](std::int64_t id) { return pauseTokenIds.contains(id); });
}

std::vector<double> textPausePositions(std::string_view text) {
    static const std::set<std::string> marks{"\u2026", "\"", "(", ")", "[", "]", "\u00AB", "\u00BB"};
    const std::vector<std::string> characters = platform::text::graphemeClusters(text);
    const auto count = static_cast<double>(characters.size());
    std::vector<double> positions;
    std::size_t k = 0;
    while (k < characters.size()) {
        // Three dots are taken together and skipped, so they give one position, that of the first
        // dot: "a...b" has 5 clusters and yields 0.2. A single dot gives none.
        if (k + 2 < characters.size() && characters[k] == "." && characters[k + 1] == "." &&
            characters[k + 2] == ".") {
            positions.push_back(static_cast<double>(k) / count);
            k += 3;
            continue;
        }
        if (marks.contains(characters[k])) positions.push_back(static_cast<double>(k) / count);
        ++k;
    }
    return positions;
}

std::vector<std::int64_t> spanPauseAllowances(const std::vector<std::int64_t>& spanLengths,
                                              const std::vector<double>& positions) {
    std::vector<std::int64_t> allowances(spanLengths.size(), 0);
    if (spanLengths.empty()) return allowances;
    std::int64_t total = 0;
    for (const auto length : spanLengths) total += length;
    if (total <= 0) return allowances;
    for (const double position : positions) {
        // Kept in double: a position far outside [0, 1) must not overflow an integer.
        const double t = std::trunc(position * static_cast<double>(total));
        // The last span is the default, so a position of 1 or more still lands somewhere.
        std::size_t span = spanLengths.size() - 1;
        std::int64_t running = 0;
        for (std::size_t s = 0; s < spanLengths.size(); ++s) {
            // Ends are exclusive: with lengths 50 and 50, position 0.5 gives t = 50, which belongs
            // to the second span.
            if (static_cast<double>(running + spanLengths[s]) > t) {
                span = s;
                break;
            }
            running += spanLengths[s];
        }
        ++allowances[span];
    }
    return allowances;
}

void fitPromptLength(std::vector<float>& samples, std::int64_t frames) {
    // Resizing keeps the start of the prompt and drops its tail; a negative frame count empties
    // it.
    samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0) * LuxTtsConstants::hopLength), 0.0F);
}

bool endsWithPausePunctuation(const TokenIds& span, const TokenSet& pauseTokenIds, const TokenSet& boundaryTokenIds) {
    for (auto it = span.rbegin(); it != span.rend(); ++it) {
        // Punctuation may be in both sets, so a space is recognised as a boundary token that is
        // not a pause token.
        const bool isSpace = boundaryTokenIds.contains(*it) && !pauseTokenIds.contains(*it);
        if (!isSpace) return pauseTokenIds.contains(*it);
    }
    return false;
}

SpeechRuns speechRuns(std::span<const float> samples, std::int64_t sampleRate) {
    if (sampleRate <= 0 || samples.empty()) return {{}, 1};
    // 10 ms is 480 samples at 48 kHz. Below 100 Hz the division would give 0, which later
    // divisions can't take.
    const std::int64_t windowSize = sampleRate < 100 ? 1 : sampleRate / 100;
    SpeechRuns result{{}, windowSize};
    if (static_cast<std::int64_t>(samples.size()) < windowSize) return result;
    float peak = 0.0F;
    for (const float sample : samples) peak = std::max(peak, std::abs(sample));
    if (!(peak > 0.0F)) return result;
    // 50 ms in whole windows, rounded up, in integers so no rate rounds wrongly.
    const std::int64_t minRun = std::max<std::int64_t>(1, ceilDivision(sampleRate * 5, 100 * windowSize));
    // Samples after the last whole window count towards the peak but are not tested for speech.
    const auto windows = static_cast<std::int64_t>(samples.size()) / windowSize;
    // The factor is -45 dB as a power ratio, because it is compared with a mean of squares; no
    // square root is needed.
    const double threshold = static_cast<double>(peak) * static_cast<double>(peak) * 3.1622778e-5;
    std::int64_t runStart = -1;
    // The extra pass at w == windows is never speech, which closes a run still open at the end of
    // the audio.
    for (std::int64_t w = 0; w <= windows; ++w) {
        bool speech = false;
        if (w < windows) {
            double energy = 0.0;
            const float* window = samples.data() + w * windowSize;
            for (std::int64_t i = 0; i < windowSize; ++i) energy += static_cast<double>(window[i]) * window[i];
            speech = energy / static_cast<double>(windowSize) > threshold;
        }
        if (speech && runStart < 0) runStart = w;
        if (!speech && runStart >= 0) {
            // A run that is too short is dropped, so a brief click inside a pause does not split
            // the pause in two.
            if (w - runStart >= minRun) result.runs.push_back({runStart, w});
            runStart = -1;
        }
    }
    return result;
}

std::int64_t innerPauseCount(const SpeechRuns& runs, std::int64_t sampleRate) {
    if (runs.runs.size() < 2) return 0;
    const std::int64_t windowSize = std::max<std::int64_t>(runs.windowSize, 1);
    // The rate must be the one given to speechRuns, since it converts 80 ms to windows: 8 at 48
    // kHz with 480 samples each. Runs ending at 20 and starting at 28 are then a pause apart;
    // starting at 27, they are not.
    const std::int64_t minGap = std::max<std::int64_t>(1, ceilDivision(std::max<std::int64_t>(sampleRate, 0) * 8,
                                                                       100 * windowSize));
    std::int64_t pauses = 0;
    for (std::size_t i = 1; i < runs.runs.size(); ++i) {
        if (runs.runs[i].lower - runs.runs[i - 1].upper >= minGap) ++pauses;
    }
    return pauses;
}

// The slice must not view the output's own memory, which may move as the vector grows. The output
// gains the slice's length less the overlap: 48000 samples joined to 48000 with 1440 blended make
// 94560.
void appendWithCrossfade(std::span<const float> slice, std::vector<float>& output, std::int64_t crossfadeSamples) {
    if (output.empty()) {
        output.assign(slice.begin(), slice.end());
        return;
    }
    if (slice.empty()) return;
    const std::int64_t overlap = std::min({static_cast<std::int64_t>(slice.size()),
                                           static_cast<std::int64_t>(output.size()), crossfadeSamples});
    if (overlap < 1) {
        output.insert(output.end(), slice.begin(), slice.end());
        return;
    }
    const std::size_t length = static_cast<std::size_t>(overlap);
    const std::size_t base = output.size() - length;
    // A single sample would make length - 1 zero in the weight below, so the two are averaged
    // instead.
    if (length == 1) {
        output[base] = (output[base] + slice[0]) * 0.5F;
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            // The weights run from 0 to 1 inclusive: over 5 samples they are 0, 0.25, 0.5, 0.75
            // and 1, so the blend starts on the old audio and ends on the new.
            const float w = static_cast<float>(i) / static_cast<float>(length - 1);
            output[base + i] = (1.0F - w) * output[base + i] + w * slice[i];
        }
    }
    output.insert(output.end(), slice.begin() + static_cast<std::ptrdiff_t>(length), slice.end());
}

}  // namespace velora::LuxTtsContinuation
