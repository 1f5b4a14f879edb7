/*
 * Converts float arrays to half-precision bits and back with F16C instructions, eight values per
 * instruction. Both directions move one index through the same three stages: sixteen values per
 * pass, then at most one group of eight, then a padded tail of one to seven. Off x86-64 the same
 * two functions exist but abort.
 */
#include "platform/dsp/HalfPrecisionF16c.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

namespace platform::dsp::f16c {

// Eight values at a time; the last partial group goes through a small buffer
// so no load or store reaches past the spans.
void float32ToFloat16(const float* from, std::uint16_t* to, std::size_t count) noexcept {
    std::size_t i = 0;
    // With count = 29 this loop converts 0 to 15, the next one 16 to 23, and the tail block the
    // last 5.
    for (; i + 16 <= count; i += 16) {
        // The rounding mode is part of the instruction, so the thread's current floating-point
        // rounding mode does not change the result.
        const __m128i a = _mm256_cvtps_ph(_mm256_loadu_ps(from + i), _MM_FROUND_TO_NEAREST_INT);
        const __m128i b = _mm256_cvtps_ph(_mm256_loadu_ps(from + i + 8), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), b);
    }
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(from + i), _MM_FROUND_TO_NEAREST_INT));
    }
    if (i < count) {
        // Zeros give the unused lanes defined values; their results stay in out and are not
        // copied.
        float in[8] = {};
        std::uint16_t out[8];
        std::memcpy(in, from + i, (count - i) * sizeof(float));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvtps_ph(_mm256_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT));
        std::memcpy(to + i, out, (count - i) * sizeof(std::uint16_t));
    }
}

// Takes no rounding mode because widening is exact: a float can represent every half value.
void float16ToFloat32(const std::uint16_t* from, float* to, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256 a = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        const __m256 b = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8)));
        _mm256_storeu_ps(to + i, a);
        _mm256_storeu_ps(to + i + 8, b);
    }
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_ps(to + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i))));
    }
    if (i < count) {
        std::uint16_t in[8] = {};
        float out[8];
        std::memcpy(in, from + i, (count - i) * sizeof(std::uint16_t));
        _mm256_storeu_ps(out, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
        // With 5 values left this writes 20 bytes, although the store above filled all 32 of out.
        std::memcpy(to + i, out, (count - i) * sizeof(float));
    }
}

}  // namespace platform::dsp::f16c

#else

#include <cstdlib>

namespace platform::dsp::f16c {

// No such instructions here; f16cAvailable() is false, so these are never called.
void float32ToFloat16(const float*, std::uint16_t*, std::size_t) noexcept { std::abort(); }
void float16ToFloat32(const std::uint16_t*, float*, std::size_t) noexcept { std::abort(); }

}  // namespace platform::dsp::f16c

#endif
