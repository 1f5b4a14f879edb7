// Compiled with -mavx512f -mfma; run only where the machine has AVX-512.
#if defined(__x86_64__)
#include "platform/coreml/mil/ops/GemmKernel.h"
#include "platform/coreml/mil/ops/GemmTile.h"

// GCC 12 reports its own _mm512_undefined_ps() placeholder (used by the
// unpack intrinsics) as uninitialised once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace coreml::mil::tiles {
namespace {

struct Avx512 {
    using Vector = __m512;
    static constexpr int lanes = 16;
    static Vector zero() { return _mm512_setzero_ps(); }
    static Vector load(const float* p) { return _mm512_loadu_ps(p); }
    static Vector broadcast(const float* p) { return _mm512_set1_ps(*p); }
    static Vector fma(Vector a, Vector b, Vector c) { return _mm512_fmadd_ps(a, b, c); }
    static Vector add(Vector a, Vector b) { return _mm512_add_ps(a, b); }
    static void store(float* p, Vector v) { _mm512_storeu_ps(p, v); }
};
static_assert(kAvx512Cols == 2 * Avx512::lanes);

}  // namespace

// 24 accumulators, two right-hand vectors and a broadcast; the row addresses
// stay in general registers. Twelve rows rather than fourteen (which fill all
// 32 vector registers): fewer address spills, and a window of 188 frames
// computes 4 padding rows instead of 8 (measured 1.5-2 % faster on a whole
// encoder window).
void avx512(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
            int64_t ldc, const TileEpilogue& epilogue, const float* ahead) {
    tileLoop<Avx512, kAvx512Rows>(depth, a, rowStride, depthStride, b, c, ldc, epilogue, ahead);
}

void avx512Short(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
                 int64_t ldc, const TileEpilogue& epilogue, const float* ahead) {
    tileLoop<Avx512, kAvx512ShortRows>(depth, a, rowStride, depthStride, b, c, ldc, epilogue, ahead);
}

// Four rounds of shuffles: pairs of rows, then pairs of pairs within each
// 128-bit lane, then the lanes themselves in two steps.
void avx512Transpose16(const float* src, int64_t ld, float* dst, int64_t dstStride, float scale) {
    const __m512 factor = _mm512_set1_ps(scale);
    __m512 r[16], t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) r[i] = _mm512_mul_ps(_mm512_loadu_ps(src + i * ld), factor);
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        r[i] = _mm512_shuffle_ps(t[i], t[i + 2], 0x44);
        r[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], 0xEE);
        r[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        r[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
#pragma GCC unroll 2
    for (int i = 0; i < 16; i += 8) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            t[i + j] = _mm512_shuffle_f32x4(r[i + j], r[i + 4 + j], 0x88);
            t[i + 4 + j] = _mm512_shuffle_f32x4(r[i + j], r[i + 4 + j], 0xDD);
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        _mm512_storeu_ps(dst + j * dstStride, _mm512_shuffle_f32x4(t[j], t[8 + j], 0x88));
        _mm512_storeu_ps(dst + (8 + j) * dstStride, _mm512_shuffle_f32x4(t[j], t[8 + j], 0xDD));
    }
}

}  // namespace coreml::mil::tiles
#endif
