// Conversion between single and half precision over whole spans, for moving
// model tensors at memory speed. Both directions round to nearest even, keep
// −0 and subnormals, turn overflow into ±inf and keep NaNs NaN (quiet, with
// the payload's top bits). On x86-64 machines with F16C the hardware
// instructions do the work; elsewhere a portable loop gives the same bits.
//
//   std::vector<std::uint16_t> half(samples.size());
//   platform::dsp::convertFloat32ToFloat16(samples, half);
#pragma once

#include <cstdint>
#include <span>

namespace platform::dsp {

enum class HalfConversionPath {
    automatic,  // F16C when the processor has it, else portable
    portable,
    f16c,       // only where f16cAvailable() is true
};

// Whether this processor (and its operating system) runs F16C instructions.
bool f16cAvailable() noexcept;

// `to` receives one half (as its bit pattern) per float of `from`. Throws
// std::invalid_argument "half conversion needs equal lengths (<from> and <to>)"
// when the spans' lengths differ, and for the f16c path on a machine without it.
void convertFloat32ToFloat16(std::span<const float> from, std::span<std::uint16_t> to,
                             HalfConversionPath path = HalfConversionPath::automatic);
void convertFloat16ToFloat32(std::span<const std::uint16_t> from, std::span<float> to,
                             HalfConversionPath path = HalfConversionPath::automatic);

// One value, the portable way (the reference the span paths agree with).
std::uint16_t float32ToFloat16Bits(float value) noexcept;
float float16BitsToFloat32(std::uint16_t bits) noexcept;

}  // namespace platform::dsp
