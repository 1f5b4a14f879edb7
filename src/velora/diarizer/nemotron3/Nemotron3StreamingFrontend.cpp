/*
 * Turns a growing run of samples into mel frames and cuts those into overlapping chunks.
 * appendAudio only stores samples; nextChunk first lets computeMel extend the mel cache as far as
 * the audio allows, then copies out a window around the next core. Both buffers slide: audio_
 * begins at stream sample audioStart_ and melCache_ at stream frame melCacheStart_, so stream
 * positions are rebased before indexing. One call yields at most one chunk, so draining takes
 * repeated calls.
 */
#include "velora/diarizer/nemotron3/Nemotron3StreamingFrontend.h"

#include <algorithm>
#include <cstddef>

namespace velora {

namespace {

constexpr std::int64_t hop = 160;
constexpr std::int64_t halfFFT = 256;
constexpr std::int64_t nFFT = 512;
constexpr std::int64_t window = 400;

std::size_t frontendSize(std::int64_t value) { return static_cast<std::size_t>(value); }

}  // namespace

AudioMelSpectrogram makeNemotron3Mel(float preemph) { return AudioMelSpectrogram::makeDefault(preemph); }

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& config)
    : config_(config), mel_(makeNemotron3Mel(0.0f)) {}

void Nemotron3StreamingFrontend::appendAudio(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = 0;
    samplesReceived_ = 0;
    melCacheStart_ = 0;
    melFramesComputed_ = 0;
    nextCoreMel_ = 0;
}

std::size_t Nemotron3StreamingFrontend::heldMelFrames() const noexcept {
    return melCache_.size() / frontendSize(std::max(config_.melFeatures, 1));
}

// Mel frame f is centred on sample 160f and spans 256 samples to each side. With 1000 samples a
// non-final call reaches 5 frames, since frame 4 ends at sample 896 and frame 5 would need 1056; a
// final call reaches 7, with the missing samples read as zero.
void Nemotron3StreamingFrontend::computeMel(bool final) {
    std::int64_t target = 0;
    if (final && samplesReceived_ >= 1) {
        target = (samplesReceived_ + nFFT - window) / hop + 1;
    } else if (!final && samplesReceived_ >= halfFFT) {
        target = (samplesReceived_ - halfFFT) / hop + 1;
    }
    if (melFramesComputed_ >= target) return;

    const std::int64_t newFrames = target - melFramesComputed_;
    // The segment spans the first new frame's start to the last one's end, 160(n − 1) + 512
    // samples for n new frames; parts outside the stream stay zero.
    const std::int64_t q = hop * melFramesComputed_ - halfFFT;
    const std::int64_t h = hop * (target - 1) + halfFFT;
    std::vector<float> segment(frontendSize(h - q), 0.0f);
    const std::int64_t from = std::max<std::int64_t>(q, 0);
    const std::int64_t to = std::min(h, samplesReceived_);
    for (std::int64_t i = from; i < to; ++i) {
        const float x = audio_[frontendSize(i - audioStart_)];
        // Only the stream's first sample lacks its predecessor.
        const bool hasPrevious = i - 1 >= audioStart_;
        segment[frontendSize(i - q)] = hasPrevious ? x - preemph_ * audio_[frontendSize(i - 1 - audioStart_)] : x;
    }
    auto frames = mel_.computeFlatTransposed(segment, 0, AudioMelSpectrogram::PaddingMode::prePadded, newFrames);
    const std::int64_t values = newFrames * config_.melFeatures;
    melCache_.insert(melCache_.end(), frames.mel.begin(),
                     frames.mel.begin() + std::min<std::int64_t>(values, static_cast<std::int64_t>(frames.mel.size())));
    if (static_cast<std::int64_t>(frames.mel.size()) < values) melCache_.resize(melCache_.size() + frontendSize(values) - frames.mel.size(), 0.0f);
    melFramesComputed_ = target;
    // The next segment starts at sample 160·target − 256, and pre-emphasis reads one sample before
    // that. After a final call this point can lie past the audio (1023 with 1008 samples), so it
    // is capped to keep the erase in range.
    dropUnneededSamples(std::min(samplesReceived_, std::max<std::int64_t>(0, hop * target - halfFFT - 1)));
}

void Nemotron3StreamingFrontend::dropUnneededSamples(std::int64_t keepFrom) {
    if (keepFrom <= audioStart_) return;
    audio_.erase(audio_.begin(), audio_.begin() + (keepFrom - audioStart_));
    audioStart_ = keepFrom;
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    computeMel(final);
    const std::int64_t lcMel = std::int64_t{config_.chunkLeftContext} * config_.subsamplingFactor;
    const std::int64_t rcMel = std::int64_t{config_.chunkRightContext} * config_.subsamplingFactor;
    const std::int64_t coreMel = std::int64_t{config_.chunkLen} * config_.subsamplingFactor;
    const std::int64_t D = config_.melFeatures;
    // An empty core would never advance nextCoreMel_, and final calls could return chunks without
    // end.
    if (coreMel <= 0) return std::nullopt;

    std::int64_t coreEnd = nextCoreMel_ + coreMel;
    if (!final && melFramesComputed_ < coreEnd + rcMel) return std::nullopt;
    if (final && nextCoreMel_ >= melFramesComputed_) return std::nullopt;

    coreEnd = std::min(coreEnd, melFramesComputed_);
    const std::int64_t rightOffset = std::min(melFramesComputed_ - coreEnd, rcMel);
    const std::int64_t leftOffset = std::min(nextCoreMel_, lcMel);
    const std::int64_t windowStart = nextCoreMel_ - leftOffset;
    const std::int64_t length = coreEnd + rightOffset - windowStart;

    Nemotron3Chunk chunk;
    chunk.features.assign(frontendSize(config_.chunkMelFrames() * D), 0.0f);
    const std::int64_t frames = std::min(length, config_.chunkMelFrames());
    std::copy_n(melCache_.begin() + (windowStart - melCacheStart_) * D, frames * D, chunk.features.begin());
    chunk.length = static_cast<int>(length);
    chunk.leftOffset = static_cast<int>(leftOffset);
    chunk.rightOffset = static_cast<int>(rightOffset);

    nextCoreMel_ = coreEnd;
    // The next chunk's left context starts lcMel frames before its core, so only older frames go.
    // Early in the stream this can be negative, and nothing is dropped.
    const std::int64_t stillNeeded = coreEnd - lcMel;
    if (stillNeeded > melCacheStart_) {
        melCache_.erase(melCache_.begin(), melCache_.begin() + (stillNeeded - melCacheStart_) * D);
        melCacheStart_ = stillNeeded;
    }
    return chunk;
}

}  // namespace velora
