// Compiled with -mavx2 -mfma; run only where the machine has both.
#if defined(__x86_64__)
#include "platform/coreml/mil/ops/GemmKernel.h"
#include "platform/coreml/mil/ops/GemmTile.h"

#include <immintrin.h>

namespace coreml::mil::tiles {
namespace {

// Supplies the 256-bit float operations that tileLoop is instantiated with, giving two tile
// functions that differ only in row count. Both forward their arguments unchanged, so the depth
// loop, the epilogue and the stores happen in the shared template.
struct Avx2 {
    using Vector = __m256;
    static constexpr int lanes = 8;
    static Vector zero() { return _mm256_setzero_ps(); }
    // Unaligned form, because tileLoop addresses rows as c + r * ldc, which need not fall on a
    // 32-byte boundary.
    static Vector load(const float* p) { return _mm256_loadu_ps(p); }
    static Vector broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static Vector fma(Vector a, Vector b, Vector c) { return _mm256_fmadd_ps(a, b, c); }
    static Vector add(Vector a, Vector b) { return _mm256_add_ps(a, b); }
    static void store(float* p, Vector v) { _mm256_storeu_ps(p, v); }
};
// Each row of the tile spans two vectors, 2 * 8 = 16 floats of b and c.
static_assert(kAvx2Cols == 2 * Avx2::lanes);

}  // namespace

// 12 accumulators, two right-hand vectors and a broadcast within 16 registers.
void avx2(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
          int64_t ldc, const TileEpilogue& epilogue, const float* ahead) {
    tileLoop<Avx2, kAvx2Rows>(depth, a, rowStride, depthStride, b, c, ldc, epilogue, ahead);
}

void avx2Short(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
               int64_t ldc, const TileEpilogue& epilogue, const float* ahead) {
    tileLoop<Avx2, kAvx2ShortRows>(depth, a, rowStride, depthStride, b, c, ldc, epilogue, ahead);
}

}  // namespace coreml::mil::tiles
#endif
