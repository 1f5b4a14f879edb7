// The F16C loops of HalfPrecision, in their own file because it is compiled
// for processors with AVX and F16C; call them only when f16cAvailable().
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dsp::f16c {

void float32ToFloat16(const float* from, std::uint16_t* to, std::size_t count) noexcept;
void float16ToFloat32(const std::uint16_t* from, float* to, std::size_t count) noexcept;

}  // namespace platform::dsp::f16c
