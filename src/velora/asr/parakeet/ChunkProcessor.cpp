#include "velora/asr/parakeet/ChunkProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/DoubleDescription.h"

namespace velora {

namespace {

constexpr int64_t chunkProcessorSamplesPerFrame = 1280;
constexpr int64_t sampleRate = 16000;
constexpr int64_t chunkProcessorMaxModelSamples = 240000;
constexpr int64_t chunkProcessorMelHopSize = 160;
// A moved start keeps at least this much audio shared with the chunk before.
constexpr int64_t minimumSharedSamples = 7680;
constexpr int64_t wideSearchFrames = 50;
constexpr int64_t narrowSearchFrames = 6;
constexpr float wideSearchRatio = 0.05f;
constexpr float narrowSearchRatio = 0.35f;
constexpr float warmupBoundaryRatio = 0.8f;
constexpr int64_t warmupStepSamples = 320;
constexpr int64_t warmupQuietSamples = 3200;
constexpr float warmupSpeechRms = 0.003f;
constexpr float speechEndRms = 0.0005f;

int64_t wholeFrames(int64_t samples) { return samples / chunkProcessorSamplesPerFrame * chunkProcessorSamplesPerFrame; }

// Squares are summed in eight single-precision running sums, sample i into
// sum i mod 8, so the compiler can vectorise the energy searches, which read
// about as much audio as the whole recording before and while chunks decode.
using SquareLanes = std::array<float, 8>;

// Adds `count` samples that continue a range at a multiple of 8.
void addSquares(SquareLanes& lanes, const float* samples, int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (size_t lane = 0; lane < lanes.size(); ++lane) lanes[lane] += samples[i + lane] * samples[i + lane];
    }
    for (size_t lane = 0; i < count; ++i, ++lane) lanes[lane] += samples[i] * samples[i];
}

float laneTotal(const SquareLanes& lanes) {
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// The lowest energy among the frame boundaries of a search range, and the
// median of all the energies looked at.
struct QuietestFrame {
    int64_t position = 0;
    float energy = 0.0f;
    float median = 0.0f;
};

}  // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, int64_t totalSamples,
                               AppLogger logger, double overlapSeconds, int64_t melContextSamples,
                               int64_t noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)),
      totalSamples_(totalSamples),
      logger_(std::move(logger)),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {
    if (!sampleSource_) throw ASRError::processingFailed("Chunk processor needs a sample source");
    // The overlap is counted in samples and frames, so it must be a number of
    // seconds that fits in those counts.
    const double overlapInSamples = overlapSeconds * static_cast<double>(sampleRate);
    if (!std::isfinite(overlapSeconds) || overlapSeconds < 0.0 ||
        overlapInSamples >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
        throw ASRError::processingFailed("Invalid chunk overlap: " + doubleDescription(overlapSeconds) + " s");
    }
}

std::vector<float> ChunkProcessor::readSamples(int64_t offset, int64_t count, int64_t capacity) const {
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(std::max(count, capacity)));
    readSamples(samples, offset, count);
    return samples;
}

void ChunkProcessor::readSamples(std::vector<float>& buffer, int64_t offset, int64_t count) const {
    readInto(*sampleSource_, buffer, offset, count);
}

void ChunkProcessor::readInto(const AudioSampleSource& source, std::vector<float>& buffer, int64_t offset,
                              int64_t count) {
    count = std::max<int64_t>(count, 0);
    buffer.resize(static_cast<size_t>(count));
    if (count == 0) return;
    // The source copies min(sampleCount - offset, count) samples (a negative
    // offset reads from 0) and leaves the rest alone, so only the rest is
    // zeroed: windows are large and filling them twice costs as much as the copy.
    const int64_t from = std::max<int64_t>(offset, 0);
    const int64_t copied = std::clamp<int64_t>(source.sampleCount() - from, 0, count);
    source.copySamples(buffer.data(), offset, count);
    std::fill(buffer.begin() + copied, buffer.end(), 0.0f);
}

float ChunkProcessor::meanSquare(int64_t from, int64_t to) const {
    if (to <= from) return 0.0f;
    SquareLanes lanes{};
    if (from < 0) {
        // A negative offset reads from 0 without shortening the count.
        const std::vector<float> samples = readSamples(from, to - from);
        addSquares(lanes, samples.data(), to - from);
        return laneTotal(lanes) / static_cast<float>(to - from);
    }
    // Read a block at a time into the stack: the energy searches take many
    // small ranges, and a fresh zeroed vector for each cost more than the sum.
    std::array<float, 4096> block;
    for (int64_t at = from; at < to;) {
        const int64_t count = std::min<int64_t>(to - at, static_cast<int64_t>(block.size()));
        const int64_t copied = std::clamp<int64_t>(sampleSource_->sampleCount() - at, 0, count);
        sampleSource_->copySamples(block.data(), at, count);
        std::fill(block.begin() + copied, block.begin() + count, 0.0f);
        addSquares(lanes, block.data(), count);
        at += count;
    }
    return laneTotal(lanes) / static_cast<float>(to - from);
}

// 2560 samples centred on the boundary that opens frame `frame`.
float ChunkProcessor::frameBoundaryEnergy(int64_t frame) const {
    return meanSquare(std::max<int64_t>(frame * chunkProcessorSamplesPerFrame - chunkProcessorSamplesPerFrame, 0),
                      std::min(frame * chunkProcessorSamplesPerFrame + chunkProcessorSamplesPerFrame, totalSamples_));
}

ChunkProcessor::Layout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                   std::optional<AsrModelVersion> modelVersion) const {
    Layout layout;
    layout.melContextSamples = melChunkContext ? melContextSamples_ : 0;
    layout.chunkSamples =
        wholeFrames(std::max<int64_t>(chunkProcessorMaxModelSamples - layout.melContextSamples - chunkProcessorMelHopSize, chunkProcessorSamplesPerFrame));
    const bool warmsUp = !melChunkContext && modelVersion && modelVersion->isV3Family();
    layout.warmupPrefixSamples = warmsUp ? noMelWarmupPrefixFrames_ * chunkProcessorSamplesPerFrame : 0;
    const int64_t overlap = overlapSamples(layout.chunkSamples);
    layout.strideSamples = wholeFrames(std::max(layout.chunkSamples - overlap, chunkProcessorSamplesPerFrame));
    return layout;
}

int64_t ChunkProcessor::overlapSamples(int64_t chunkSamples) const {
    const auto requested = static_cast<int64_t>(overlapSeconds_ * static_cast<double>(sampleRate));
    return wholeFrames(std::min(chunkSamples / 2, requested));
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(int64_t strideSamples) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (strideSamples < 1) return starts;
    for (int64_t start = strideSamples; start < totalSamples_; start += strideSamples) starts.push_back({start, false});
    return starts;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(
    int64_t chunkSamples, int64_t strideSamples, bool canUseWarmupPrefix) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (strideSamples < 1 || totalSamples_ < 1) return starts;
    for (int64_t nominal = strideSamples; nominal < totalSamples_; nominal += strideSamples) {
        starts.push_back(silenceAlignedStartNear(starts.back().start, nominal, chunkSamples, strideSamples, canUseWarmupPrefix));
    }
    return starts;
}

std::optional<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedStart(
    int64_t index, int64_t previous, int64_t chunkSamples, int64_t strideSamples, bool canUseWarmupPrefix) const {
    if (index == 0) return ChunkStartDecision{0, false};
    if (strideSamples < 1 || totalSamples_ < 1 || index < 0) return std::nullopt;
    // The grid point of start `index`, when it lies inside the recording.
    if (index > (totalSamples_ - 1) / strideSamples) return std::nullopt;
    return silenceAlignedStartNear(previous, index * strideSamples, chunkSamples, strideSamples, canUseWarmupPrefix);
}

ChunkProcessor::ChunkStartDecision ChunkProcessor::silenceAlignedStartNear(int64_t previous, int64_t nominal,
                                                                           int64_t chunkSamples, int64_t strideSamples,
                                                                           bool canUseWarmupPrefix) const {
    const int64_t lastFrame = (totalSamples_ - 1) / chunkProcessorSamplesPerFrame;
    const int64_t maxStart = previous + chunkSamples - minimumSharedSamples;
    const int64_t minStart = previous + chunkProcessorSamplesPerFrame;
    const int64_t gridFrame = nominal / chunkProcessorSamplesPerFrame;
    const int64_t fallback = std::min(maxStart, std::max(minStart, gridFrame * chunkProcessorSamplesPerFrame));

    // The narrow search looks again at frames the wide one measured.
    const int64_t firstSearched = std::max<int64_t>(gridFrame - wideSearchFrames, 1);
    std::vector<std::optional<float>> measured(static_cast<size_t>(2 * wideSearchFrames + 1));
    auto energyAt = [&](int64_t frame) {
        std::optional<float>& energy = measured[static_cast<size_t>(frame - firstSearched)];
        if (!energy) energy = frameBoundaryEnergy(frame);
        return *energy;
    };

    auto quietest = [&](int64_t reach) -> std::optional<QuietestFrame> {
        std::optional<QuietestFrame> best;
        std::vector<float> energies;
        for (int64_t frame = std::max<int64_t>(gridFrame - reach, 1);
             frame <= std::min(gridFrame + reach, lastFrame); ++frame) {
            const int64_t position = frame * chunkProcessorSamplesPerFrame;
            if (position <= previous || position > maxStart) continue;
            const float energy = energyAt(frame);
            energies.push_back(energy);
            if (!best || energy < best->energy) best = QuietestFrame{position, energy, 0.0f};
        }
        if (!best) return std::nullopt;
        std::sort(energies.begin(), energies.end());
        best->median = energies[energies.size() / 2];
        return best;
    };
    auto clearlyQuiet = [](const QuietestFrame& frame, float ratio) {
        return frame.median > 0.0f ? frame.energy <= ratio * frame.median : frame.energy <= 0.0f;
    };

    ChunkStartDecision decision{fallback, false};
    const auto wide = quietest(wideSearchFrames);
    if (wide && clearlyQuiet(*wide, wideSearchRatio)) {
        decision = {wide->position, canUseWarmupPrefix && shouldUseWarmupPrefix(wide->position)};
        const int64_t wideEnd = wide->position + chunkSamples - minimumSharedSamples;
        if (decision.useWarmupPrefix && wide->median > 0.0f && wide->position < fallback && wideEnd < totalSamples_) {
            // Speech right after the quiet start and at both possible
            // ends: the grid point serves better than a warm-up.
            const float limit = warmupBoundaryRatio * wide->median;
            const float gridScore = boundaryEnergyScore(fallback, chunkProcessorSamplesPerFrame);
            const float endScore = boundaryEnergyScore(wideEnd, chunkProcessorSamplesPerFrame);
            if (gridScore > limit && endScore > limit) decision = {fallback, false};
        }
    } else if (const auto narrow = quietest(narrowSearchFrames); narrow && clearlyQuiet(*narrow, narrowSearchRatio)) {
        decision = {narrow->position, false};
    }
    if (decision.start <= previous) decision.start = std::min(totalSamples_, previous + strideSamples);
    return decision;
}

bool ChunkProcessor::shouldUseWarmupPrefix(int64_t start) const {
    int64_t position = std::max<int64_t>(start, 0);
    int64_t quiet = 0;
    for (;;) {
        if (position >= totalSamples_) return true;
        const int64_t length = std::min(warmupStepSamples, totalSamples_ - position);
        if (std::sqrt(meanSquare(position, position + length)) >= warmupSpeechRms) return true;
        position += length;
        quiet += length;
        if (quiet >= warmupQuietSamples) return false;
    }
}

float ChunkProcessor::boundaryEnergyScore(int64_t center, int64_t halfWindowSamples) const {
    return meanSquare(std::max<int64_t>(center - halfWindowSamples, 0),
                      std::min(center + halfWindowSamples, totalSamples_));
}

int64_t ChunkProcessor::speechEndSamples() const {
    for (int64_t end = totalSamples_; end > 0;) {
        const int64_t from = std::max<int64_t>(end - chunkProcessorSamplesPerFrame, 0);
        if (std::sqrt(meanSquare(from, end)) >= speechEndRms) return end;
        end = from;
    }
    return totalSamples_;
}

std::optional<ChunkProcessor::ChunkWindow> ChunkProcessor::chunkWindow(int64_t index,
                                                                       const ChunkStartDecision& decision,
                                                                       const Layout& layout, int64_t speechEnd,
                                                                       bool trimSpeechEnd) const {
    const int64_t start = decision.start;
    ChunkWindow window;
    window.prefixSamples =
        index >= 1 && decision.useWarmupPrefix ? std::min(start, layout.warmupPrefixSamples) : 0;
    // Decided before the back-fill below shortens the window: the window that
    // reaches the end holds the last speech and must flush the decoder, even
    // when trimming leaves its nominal end short of the recording's end.
    const bool reachesEnd = start + std::max(layout.chunkSamples - window.prefixSamples, chunkProcessorSamplesPerFrame) >= totalSamples_;

    if (trimSpeechEnd) {
        const int64_t remaining = std::min(totalSamples_, speechEnd) - start;
        if (reachesEnd && start >= 1 && remaining >= 1) {
            // Fill the window with audio the previous chunk covered, so the
            // model still sees a full window.
            const int64_t room = wholeFrames(layout.chunkSamples - remaining);
            if (room >= 1) window.prefixSamples = std::max(window.prefixSamples, std::min(room, wholeFrames(start)));
        }
    }

    window.nominalEnd = start + std::max(layout.chunkSamples - window.prefixSamples, chunkProcessorSamplesPerFrame);
    window.boundedEnd = std::min(window.nominalEnd, totalSamples_);
    if (start >= window.boundedEnd) return std::nullopt;
    window.isLastChunk = reachesEnd;
    window.readEnd = trimSpeechEnd && window.isLastChunk ? std::min(window.boundedEnd, speechEnd) : window.boundedEnd;
    if (start >= window.readEnd) return std::nullopt;

    window.contextSamples = window.prefixSamples == 0 && index >= 1 ? layout.melContextSamples : 0;
    window.readStart = start - std::max(window.prefixSamples, window.contextSamples);
    window.timestampStart = window.prefixSamples >= 1 ? window.readStart : start;
    if (window.prefixSamples >= 1) window.emitAfterFrame = start / chunkProcessorSamplesPerFrame;
    return window;
}

}  // namespace velora
