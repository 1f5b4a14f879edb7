#include "platform/dsp/HalfPrecision.h"

#include "platform/dsp/HalfPrecisionF16c.h"

#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform::dsp {

namespace {

#if defined(__x86_64__)
// F16C instructions are VEX-encoded: they need the processor's F16C and AVX
// bits and an operating system that saves the AVX registers (OSXSAVE, XCR0).
bool detectF16c() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned osxsave = 1u << 27, avx = 1u << 28, f16c = 1u << 29;
    if ((ecx & (osxsave | avx | f16c)) != (osxsave | avx | f16c)) return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    return (xcr0Low & 0x6u) == 0x6u;   // SSE and AVX state enabled
}
#else
bool detectF16c() noexcept { return false; }
#endif

bool useF16c(HalfConversionPath path) {
    switch (path) {
        case HalfConversionPath::portable: return false;
        case HalfConversionPath::automatic: return f16cAvailable();
        case HalfConversionPath::f16c:
            if (!f16cAvailable()) throw std::invalid_argument("half conversion: this processor has no F16C instructions");
            return true;
    }
    return false;
}

void requireEqualLengths(std::size_t from, std::size_t to) {
    if (from != to) {
        throw std::invalid_argument("half conversion needs equal lengths (" + std::to_string(from) + " and " +
                                    std::to_string(to) + ")");
    }
}

}  // namespace

bool f16cAvailable() noexcept {
    static const bool available = detectF16c();
    return available;
}

std::uint16_t float32ToFloat16Bits(float value) noexcept {
    std::uint32_t x;
    std::memcpy(&x, &value, sizeof x);
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    x &= 0x7FFFFFFFu;
    if (x >= 0x7F800000u) {
        // Infinity stays infinity; a NaN keeps its payload's top bits and becomes quiet.
        const std::uint32_t nan = x > 0x7F800000u ? 0x0200u | ((x >> 13) & 0x03FFu) : 0u;
        return static_cast<std::uint16_t>(sign | 0x7C00u | nan);
    }
    if (x >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u);   // 65520 and up round to infinity
    if (x < 0x38800000u) {
        // Below the smallest normal half: a multiple of 2^-24, rounded to nearest even.
        if (x <= 0x33000000u) return sign;   // at most half of 2^-24: rounds to zero
        const std::uint32_t exponent = x >> 23;
        const std::uint32_t mantissa = (x & 0x007FFFFFu) | 0x00800000u;
        const std::uint32_t shift = 126u - exponent;   // 14 ... 24
        std::uint32_t units = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1u);
        if (rest > halfway || (rest == halfway && (units & 1u))) ++units;
        return static_cast<std::uint16_t>(sign | units);
    }
    // Normal: rebias the exponent and round away the low 13 mantissa bits to
    // nearest even; a carry into the exponent is the right result (up to infinity).
    const std::uint32_t odd = (x >> 13) & 1u;
    x += 0xC8000000u + 0x0FFFu + odd;   // (15 - 127) << 23, plus the rounding
    return static_cast<std::uint16_t>(sign | (x >> 13));
}

float float16BitsToFloat32(std::uint16_t bits) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    std::uint32_t mantissa = bits & 0x03FFu;
    std::uint32_t x;
    if (exponent == 0x1Fu) {
        x = sign | 0x7F800000u | (mantissa << 13) | (mantissa ? 0x00400000u : 0u);
    } else if (exponent != 0) {
        x = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        x = sign;
    } else {
        // Subnormal half: normalise into a float exponent.
        exponent = 113;
        while (!(mantissa & 0x0400u)) {
            mantissa <<= 1;
            --exponent;
        }
        x = sign | (exponent << 23) | ((mantissa & 0x03FFu) << 13);
    }
    float value;
    std::memcpy(&value, &x, sizeof value);
    return value;
}

void convertFloat32ToFloat16(std::span<const float> from, std::span<std::uint16_t> to, HalfConversionPath path) {
    requireEqualLengths(from.size(), to.size());
    if (useF16c(path)) {
        f16c::float32ToFloat16(from.data(), to.data(), from.size());
        return;
    }
    for (std::size_t i = 0; i < from.size(); ++i) to[i] = float32ToFloat16Bits(from[i]);
}

void convertFloat16ToFloat32(std::span<const std::uint16_t> from, std::span<float> to, HalfConversionPath path) {
    requireEqualLengths(from.size(), to.size());
    if (useF16c(path)) {
        f16c::float16ToFloat32(from.data(), to.data(), from.size());
        return;
    }
    for (std::size_t i = 0; i < from.size(); ++i) to[i] = float16BitsToFloat32(from[i]);
}

}  // namespace platform::dsp
