// The tile for any machine: four-float vectors the compiler maps onto what
// the baseline instruction set has, multiply and add kept separate.
#include "platform/coreml/mil/ops/GemmKernel.h"
#include "platform/coreml/mil/ops/GemmTile.h"

#include <cstring>

namespace coreml::mil::tiles {
namespace {

// Runs the shared tileLoop on 16-byte compiler vectors, so it needs no intrinsics. The two
// functions below pass everything through and fix only the row count at compile time.
struct Portable {
    using Vector = float __attribute__((vector_size(16)));
    static constexpr int lanes = 4;
    static Vector zero() { return Vector{}; }
    static Vector load(const float* p) {
        Vector v;
        // Copies bytes because p may be aligned only for float, while dereferencing a Vector
        // pointer would require 16-byte alignment.
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    // Adding a scalar to a vector applies it to all four lanes.
    static Vector broadcast(const float* p) { return Vector{} + *p; }
    static Vector fma(Vector a, Vector b, Vector c) { return a * b + c; }
    static Vector add(Vector a, Vector b) { return a + b; }
    static void store(float* p, Vector v) { std::memcpy(p, &v, sizeof v); }
};
// One depth step consumes 2 * 4 = 8 floats of b, so depth 3 reads 24.
static_assert(kPortableCols == 2 * Portable::lanes);

}  // namespace

void portable(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
              int64_t ldc, const TileEpilogue& epilogue, const float* ahead) {
    tileLoop<Portable, kPortableRows>(depth, a, rowStride, depthStride, b, c, ldc, epilogue, ahead);
}

void portableShort(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
                   int64_t ldc, const TileEpilogue& epilogue, const float* ahead) {
    tileLoop<Portable, kPortableShortRows>(depth, a, rowStride, depthStride, b, c, ldc, epilogue, ahead);
}

}  // namespace coreml::mil::tiles
