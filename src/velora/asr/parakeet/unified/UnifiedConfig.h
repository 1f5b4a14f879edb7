// The geometry of the Parakeet Unified model family: the streaming window
// (left context, new chunk and look-ahead, in encoder frames of 1280 samples),
// the front end's band count and the decoder's shape and limits.
//
//   const velora::UnifiedConfig config = velora::UnifiedConfig::latency640ms();
//   config.contextSuffix();   // "70_7_1", the streaming encoder's file name part
//   config.windowSamples();   // 99840 samples the encoder sees per window
//   config.latencyMs();       // 640
#pragma once

#include <cstdint>
#include <string>

namespace velora {

struct UnifiedConfig {
    std::int64_t leftFrames;          // encoder frames of context before a window's chunk
    std::int64_t chunkFrames;         // encoder frames of new audio a window adds
    std::int64_t rightFrames;         // encoder frames of look-ahead after the chunk
    std::int64_t sampleRate;          // audio samples per second
    std::int64_t frameSamples;        // audio samples per encoder frame
    std::int64_t melFeatures;         // mel bands of the front end
    std::int64_t decoderLayers;       // layers of the decoder's recurrent state
    std::int64_t decoderHidden;       // width of the decoder's recurrent state
    std::int64_t blankIdx;            // token id of the blank symbol
    std::int64_t maxSymbolsPerFrame;  // most joint-network calls per encoder frame

    // "<left>_<chunk>_<right>" in decimal, e.g. "70_13_13".
    std::string contextSuffix() const;
    // (left + chunk + right) × frameSamples.
    constexpr std::int64_t windowSamples() const noexcept {
        return (leftFrames + chunkFrames + rightFrames) * frameSamples;
    }
    constexpr std::int64_t chunkSamples() const noexcept { return chunkFrames * frameSamples; }
    constexpr std::int64_t rightSamples() const noexcept { return rightFrames * frameSamples; }
    // (chunk + right) × frameSamples × 1000 ÷ sampleRate, integer division; 0
    // for a sample rate of 0 rather than a division by zero.
    constexpr std::int64_t latencyMs() const noexcept {
        return sampleRate == 0 ? 0 : (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate;
    }

    // The published presets: 16 kHz, 1280-sample frames, 128 bands, a 2 × 640
    // decoder state, blank 1024 and at most 10 symbols a frame, over a window of
    // 70 frames of context and the given chunk and look-ahead.
    static constexpr UnifiedConfig preset(std::int64_t chunkFrames, std::int64_t rightFrames) noexcept {
        return {.leftFrames = 70,
                .chunkFrames = chunkFrames,
                .rightFrames = rightFrames,
                .sampleRate = 16000,
                .frameSamples = 1280,
                .melFeatures = 128,
                .decoderLayers = 2,
                .decoderHidden = 640,
                .blankIdx = 1024,
                .maxSymbolsPerFrame = 10};
    }
    static constexpr UnifiedConfig latency2080ms() noexcept { return preset(13, 13); }
    static constexpr UnifiedConfig latency1120ms() noexcept { return preset(7, 7); }
    static constexpr UnifiedConfig latency320ms() noexcept { return preset(2, 2); }
    static constexpr UnifiedConfig latency640ms() noexcept { return preset(7, 1); }
    // What a recogniser built without a preset uses: 70/13/13.
    static constexpr UnifiedConfig defaultConfig() noexcept { return latency2080ms(); }

    friend bool operator==(const UnifiedConfig&, const UnifiedConfig&) = default;
};

}  // namespace velora
