// The incremental mel front end of the Nemotron 3 stream: takes samples as
// they arrive, computes the mel frames whose centred window is complete
// (pre-emphasis applied here, so the mel itself runs without it), and hands
// out a chunk as soon as its core and full right context exist. Keeps only the
// samples and mel frames that later chunks still need.
#pragma once

#include "velora/diarizer/nemotron3/Nemotron3Config.h"
#include "velora/diarizer/nemotron3/Nemotron3FeatureLoader.h"
#include "velora/shared/AudioMelSpectrogram.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velora {

class Nemotron3StreamingFrontend {
public:
    explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);

    void appendAudio(std::span<const float> samples);
    // Empty arrays, all counters 0.
    void reset();

    // The next chunk: with `final` false only one whose core and right
    // context are complete; with `final` true whatever is left.
    std::optional<Nemotron3Chunk> nextChunk(bool final);

    std::int64_t samplesReceived() const noexcept { return samplesReceived_; }
    std::int64_t melFramesComputed() const noexcept { return melFramesComputed_; }
    std::int64_t nextCoreMel() const noexcept { return nextCoreMel_; }
    // What is still held, for checking that old data is dropped.
    std::int64_t audioStart() const noexcept { return audioStart_; }
    std::size_t heldSamples() const noexcept { return audio_.size(); }
    std::int64_t melCacheStart() const noexcept { return melCacheStart_; }
    std::size_t heldMelFrames() const noexcept;

private:
    void computeMel(bool final);
    void dropUnneededSamples(std::int64_t keepFrom);

    Nemotron3Config config_;
    AudioMelSpectrogram mel_;
    float preemph_ = 0.97f;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::int64_t melCacheStart_ = 0;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
};

// The mel front end both ways share: 16 kHz, 512-point FFT, hop 160, window
// 400 (symmetric Hann), 128 bands, log(x + 2^-24).
AudioMelSpectrogram makeNemotron3Mel(float preemph);

}  // namespace velora
