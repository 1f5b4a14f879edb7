// Compiled with -mavx512f -mfma; run only where the machine has AVX-512.
#if defined(__x86_64__)
#include "platform/coreml/mil/ops/GemmKernel.h"
#include "platform/coreml/mil/ops/GemmTile.h"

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

// 28 accumulators, two right-hand vectors and a broadcast fill the 32 registers.
void avx512(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c, int64_t ldc,
            bool accumulate) {
    tileLoop<Avx512, kAvx512Rows>(depth, a, rowStride, depthStride, b, c, ldc, accumulate);
}

}  // namespace coreml::mil::tiles
#endif
