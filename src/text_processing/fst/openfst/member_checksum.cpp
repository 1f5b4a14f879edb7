// zlib's crc32 goes through its tables at about 3 GB/s here: the checksum
// of a language's grammars was a tenth of loading them. Where the
// processor multiplies without carries (PCLMULQDQ), the bytes are folded 64
// at a time instead, at about 10 GB/s, by the method of Intel's "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction", with
// its constants for gzip's polynomial. zlib still takes the ends shorter than
// 16 bytes, and all of it on other processors.
#include "text_processing/fst/openfst/member_checksum.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace text_processing::fst {
namespace {

std::uint32_t zlib_checksum(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(crc, bytes, static_cast<z_size_t>(size)));
}

#if defined(__x86_64__)

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold_into(__m128i constants, __m128i folded, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(folded, constants, 0x00),
                                       _mm_clmulepi64_si128(folded, constants, 0x11)),
                         next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const unsigned char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The CRC register (not inverted) continued over `size` bytes, a multiple of
// 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t folded_register(std::uint32_t crc, const unsigned char* bytes,
                                                                        std::size_t size) {
    // Folding across 64 bytes, across 16, the last 32 bits, and Barrett's
    // reduction (the quotient's constant and the polynomial itself).
    const __m128i by_64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i by_16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i by_4 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i low_32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i a = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i b = load(bytes + 16);
    __m128i c = load(bytes + 32);
    __m128i d = load(bytes + 48);
    bytes += 64;
    size -= 64;
    for (; size >= 64; bytes += 64, size -= 64) {
        a = fold_into(by_64, a, load(bytes));
        b = fold_into(by_64, b, load(bytes + 16));
        c = fold_into(by_64, c, load(bytes + 32));
        d = fold_into(by_64, d, load(bytes + 48));
    }
    a = fold_into(by_16, a, b);
    a = fold_into(by_16, a, c);
    a = fold_into(by_16, a, d);
    for (; size >= 16; bytes += 16, size -= 16) a = fold_into(by_16, a, load(bytes));
    // 128 bits to 64, then to 32 bits and Barrett's reduction to the remainder.
    a = _mm_xor_si128(_mm_clmulepi64_si128(by_16, a, 0x01), _mm_srli_si128(a, 8));
    a = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(a, low_32), by_4, 0x00), _mm_srli_si128(a, 4));
    __m128i quotient = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(a, low_32), barrett, 0x10), low_32);
    a = _mm_xor_si128(_mm_clmulepi64_si128(quotient, barrett, 0x00), a);
    return static_cast<std::uint32_t>(_mm_extract_epi32(a, 1));
}

bool folds() {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

}  // namespace

std::uint32_t member_checksum(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
#if defined(__x86_64__)
    if (size >= 64 && folds()) {
        const std::size_t folded = size & ~std::size_t{15};
        crc = ~folded_register(~crc, bytes, folded);
        return zlib_checksum(crc, bytes + folded, size - folded);
    }
#endif
    return zlib_checksum(crc, bytes, size);
}

}  // namespace text_processing::fst
