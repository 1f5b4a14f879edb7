/*
 * Makes one forward pass over the window probabilities and collects bare sample ranges; margins go
 * on at the very end, so minimum lengths and cuts are judged without them. The entry that takes
 * detector results copies out the probabilities, picks the speech threshold and hands both to a
 * fresh detector object, then turns the ranges into seconds. That object's open region, running
 * pause and list of split points depend on each other, so windows must arrive in time order.
 */
#include "velora/vad/VadSegmentation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace velora {

namespace {

using Range = VadSegmentation::Range;
// Both the saturated result of samplesOf and the mark for no limit on region length.
constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();

// A pause inside the open region that may serve as a split point.
struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    float minProbability = 0;
};

// A pause still running. It survives a window that lies between the two thresholds; one that
// reaches the speech threshold ends it.
struct PendingSilence {
    std::int64_t start = 0;
    float minProbability = 0;
};

// The pause to cut at: the longest quiet enough one, else the longest (or
// the latest) of all; the earliest of equally long ones.
const CandidateSilence& chosenCut(const std::vector<CandidateSilence>& candidates, const VadSegmentationConfig& config) {
    const CandidateSilence* longestQuiet = nullptr;
    const CandidateSilence* longest = nullptr;
    for (const auto& candidate : candidates) {
        // With a split threshold of 0.3, a pause of 4096 samples with minimum 0.1 wins over one of
        // 8192 with minimum 0.4.
        if (candidate.minProbability <= config.silenceThresholdForSplit &&
            (!longestQuiet || candidate.duration > longestQuiet->duration))
            longestQuiet = &candidate;
        if (!longest || candidate.duration > longest->duration) longest = &candidate;
    }
    if (longestQuiet) return *longestQuiet;
    // Needs at least one candidate; forcedSplit checks that before it calls.
    return config.useMaxPossibleSilenceAtMaxSpeech ? *longest : candidates.back();
}

class RangeDetector {
public:
    // The length limit leaves room for one window and both margins: 10 s with 0.5 s padding gives
    // 160000 - 4096 - 16000 = 139904 samples. pad_ must stay declared before maxSpeech_, because
    // members are initialised in declaration order.
    RangeDetector(std::int64_t length, float speech, const VadSegmentationConfig& config)
        : config_(config),
          length_(length),
          speech_(speech),
          silence_(config.effectiveNegativeThreshold(speech)),
          minSpeech_(VadSegmentation::samplesOf(config.minSpeechDuration)),
          pad_(VadSegmentation::samplesOf(config.speechPadding)),
          maxSpeech_(std::isinf(config.maxSpeechDuration)
                         ? unlimited
                         : std::max<std::int64_t>(0, VadSegmentation::samplesOf(config.maxSpeechDuration) - VadSegmentation::windowSamples - 2 * pad_)),
          minSilence_(VadSegmentation::samplesOf(config.minSilenceDuration)),
          minSilenceAtMax_(VadSegmentation::samplesOf(config.minSilenceAtMaxSpeech)) {}

    // Good for one call: the collected ranges are moved out and the state is not reset.
    std::vector<Range> run(std::span<const float> probabilities) {
        for (std::size_t i = 0; i < probabilities.size(); ++i)
            window(static_cast<std::int64_t>(i) * VadSegmentation::windowSamples, probabilities[i]);
        // Speech still open here runs to the end of the audio, including a last pause too short to
        // close it.
        if (triggered_ && start_ < length_ && length_ - start_ >= minSpeech_) ranges_.push_back({start_, length_});
        return VadSegmentation::withMargins(std::move(ranges_), pad_, length_);
    }

private:
    void window(std::int64_t cur, float p) {
        if (p >= speech_) {
            // Recorded before the length check, so a pause that ends at this very window can still
            // serve as the cut. Quiet from 8192 up to speech at 16384 gives a duration of 8192.
            if (pending_ && cur - pending_->start > minSilenceAtMax_)
                candidates_.push_back({pending_->start, cur - pending_->start, pending_->minProbability});
            pending_.reset();
            if (!triggered_) {
                triggered_ = true;
                start_ = cur;
                return;
            }
        } else if (!triggered_) {
            return;
        }
        // With a limit of 139904 and a start at 0, the window at 143360 is the first one past it.
        if (maxSpeech_ != unlimited && cur - start_ > maxSpeech_) {
            forcedSplit(cur, p);
            return;
        }
        trackSilence(cur, p);
    }

    void trackSilence(std::int64_t cur, float p) {
        if (p >= silence_) return;
        if (!pending_) pending_ = PendingSilence{cur, p};
        else pending_->minProbability = std::min(pending_->minProbability, p);
        // The region ends where the pause began, not where it was confirmed. With a minimum of
        // 12000 samples and quiet windows from 40960 on, the window at 53248 confirms it (12288)
        // and the region ends at 40960.
        if (cur - pending_->start >= minSilence_) close(pending_->start);
    }

    void append(std::int64_t end) {
        if (start_ < end && end - start_ >= minSpeech_) ranges_.push_back({start_, std::min(end, length_)});
    }

    void close(std::int64_t at) {
        append(at);
        triggered_ = false;
        pending_.reset();
        candidates_.clear();
    }

    void forcedSplit(std::int64_t cur, float p) {
        const bool hardCut = candidates_.empty();
        std::int64_t cut = cur, pause = 0;
        if (!hardCut) {
            // Refers into candidates_, so start and duration are copied out before the list is
            // cleared.
            const auto& chosen = chosenCut(candidates_, config_);
            cut = chosen.start;
            pause = chosen.duration;
        }
        append(cut);
        if (hardCut || cut + pause >= cur) {
            // The current window is not looked at again.
            triggered_ = false;
            pending_.reset();
            candidates_.clear();
            return;
        }
        // The rest goes on as a new region behind the pause: a cut at 40960 with a pause of 8192
        // restarts at 49152.
        start_ = cut + pause;
        candidates_.clear();
        pending_.reset();
        if (p < silence_) {
            pending_ = PendingSilence{cur, p};
            // trackSilence does not run for this window, so a minimum silence of zero has to close
            // the region here.
            if (minSilence_ <= 0) close(cur);
        }
    }

    // Held by reference, so the configuration must outlive the detector.
    const VadSegmentationConfig& config_;
    const std::int64_t length_;
    const float speech_;
    const float silence_;
    const std::int64_t minSpeech_, pad_, maxSpeech_, minSilence_, minSilenceAtMax_;

    bool triggered_ = false;
    std::int64_t start_ = 0;
    std::optional<PendingSilence> pending_;
    std::vector<CandidateSilence> candidates_;
    std::vector<Range> ranges_;
};

}  // namespace

std::int64_t VadSegmentation::samplesOf(double seconds) {
    const double samples = seconds * sampleRate;
    // The negated comparison also catches NaN. Converting a double outside the 64-bit range is
    // undefined, and 9.2e18 lies just below that limit.
    if (!(samples < 9.2e18)) return std::isnan(samples) ? 0 : unlimited;
    if (samples <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(samples);
}

std::vector<Range> VadSegmentation::withMargins(std::vector<Range> ranges, std::int64_t pad, std::int64_t length) {
    if (!ranges.empty()) ranges.front().start = std::max<std::int64_t>(0, ranges.front().start - pad);
    for (std::size_t k = 0; k + 1 < ranges.size(); ++k) {
        Range& current = ranges[k];
        Range& next = ranges[k + 1];
        const std::int64_t gap = next.start - current.end;
        // With a pad of 1600, a gap of 4096 shrinks by 1600 on both sides, while a gap of 2000 is
        // shared as 1000 and 1000, so the ranges meet without overlapping.
        const std::int64_t shift = gap < 2 * pad ? gap / 2 : pad;
        current.end = std::min(current.end + shift, length);
        next.start = std::max<std::int64_t>(0, next.start - shift);
    }
    if (!ranges.empty()) ranges.back().end = std::min(ranges.back().end + pad, length);
    std::vector<Range> kept;
    for (const Range& range : ranges) {
        const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, length);
        const std::int64_t end = std::max(std::min(range.end, length), start);
        if (start < end) kept.push_back({start, end});
    }
    return kept;
}

std::vector<Range> VadSegmentation::detectSpeechSampleRanges(std::span<const float> probabilities,
                                                             std::int64_t audioLength, float threshold,
                                                             const VadSegmentationConfig& config) {
    if (probabilities.empty()) return {};
    return RangeDetector(audioLength, threshold, config).run(probabilities);
}

std::vector<VadSegment> VadSegmentation::segments(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config, float defaultThreshold) {
    if (results.empty() || totalSamples < 1) return {};
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results) probabilities.push_back(result.probability);
    const float speech = config.thresholds(defaultThreshold).first;
    std::vector<VadSegment> segments;
    for (const Range& range : detectSpeechSampleRanges(probabilities, totalSamples, speech, config)) {
        const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        const std::int64_t end = std::clamp<std::int64_t>(range.end, start, totalSamples);
        segments.push_back({double(start) / sampleRate, double(end) / sampleRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadSegmentation::audioOf(std::span<const float> samples,
                                                         const std::vector<VadSegment>& segments) {
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> audio;
    audio.reserve(segments.size());
    for (const auto& segment : segments) {
        const std::int64_t start = std::clamp<std::int64_t>(samplesOf(segment.startTime), 0, count);
        // The lower bound is the start, so a segment past the samples gives an empty vector and
        // the output keeps one entry per segment.
        const std::int64_t end = std::clamp<std::int64_t>(samplesOf(segment.endTime), start, count);
        audio.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return audio;
}

}  // namespace velora
