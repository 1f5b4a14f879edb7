// The three chunk settings of the end-of-utterance recogniser and every
// constant that follows from them. A chunk's mel frames are its samples ÷ 160
// (the mel hop) + 1; its duration is its samples ÷ 16 (630 ms for ms320, the
// real length of 10080 samples); consecutive chunks overlap by chunkSamples −
// shiftSamples; one decoded output frame stands for shiftSamples ÷
// validOutputLen samples (40 ms for ms160, 80 ms for the others).
//
//   velora::StreamingChunkSize size = velora::StreamingChunkSize::ms320;
//   size.chunkSamples();        // 10080
//   size.modelSubdirectory();   // "320ms"
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace velora {

class StreamingChunkSize {
public:
    enum Value : int { ms160, ms320, ms1280 };

    constexpr StreamingChunkSize(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // 16 kHz samples given to the encoder per chunk: 2560, 10080, 20480.
    constexpr std::int64_t chunkSamples() const noexcept { return pick(2560, 10080, 20480); }
    // Samples by which consecutive chunks advance: 1280, 5120, 20480.
    constexpr std::int64_t shiftSamples() const noexcept { return pick(1280, 5120, 20480); }
    // Mel frames of one chunk: 17, 64, 129.
    constexpr std::int64_t melFrames() const noexcept { return pick(17, 64, 129); }
    // Length of one chunk's samples in milliseconds: 160, 630, 1280.
    constexpr std::int64_t durationMs() const noexcept { return pick(160, 630, 1280); }
    // Encoder output frames decoded per chunk: 2, 4, 16.
    constexpr std::int64_t validOutputLen() const noexcept { return pick(2, 4, 16); }
    // Mel frames of the encoder's pre-encode cache: 16, 9, 16.
    constexpr std::int64_t preCacheSize() const noexcept { return pick(16, 9, 16); }
    // The chunk setting's model sub-folder: "160ms", "320ms", "1280ms".
    constexpr std::string_view modelSubdirectory() const noexcept {
        return value_ == ms160 ? "160ms" : value_ == ms320 ? "320ms" : "1280ms";
    }

private:
    constexpr std::int64_t pick(std::int64_t a160, std::int64_t a320, std::int64_t a1280) const noexcept {
        return value_ == ms160 ? a160 : value_ == ms320 ? a320 : a1280;
    }

    Value value_;
};

}  // namespace velora

template <>
struct std::hash<velora::StreamingChunkSize> {
    std::size_t operator()(velora::StreamingChunkSize size) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::StreamingChunkSize::Value>(size)));
    }
};
