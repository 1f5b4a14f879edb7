// The innermost step of the interpreter's matrix products: one tile of C from
// packed panels, compiled for each vector unit and picked once for the machine.
//
// The right operand is packed into panels of `cols` columns laid out k-major
// (PackedMatrix), so the tile reads it sequentially; the left one is read
// with strides, either packed the same way or in place.
#pragma once

#include <cstdint>

namespace coreml::mil {

// What a tile adds to its sums before it stores them, in this order, each
// when present: C's old values, a bias per column (`cols` values) or per row
// (`rows` values), and an addend laid out as C at stride addendLd. Adding
// them here, while the tile is in registers, spares C a pass before the
// product (and the cache lines that pass would fetch). An aggregate, so that
// no code is generated for it in the kernels' own files.
struct TileEpilogue {
    bool accumulate;
    const float* columnBias;
    const float* rowBias;
    const float* addend;
    int64_t addendLd;
};

struct GemmKernel {
    // c[rows×cols] (row stride ldc) = Σ_p a[i·rowStride + p·depthStride] · b[p·cols + j]
    // over p < depth, plus what `epilogue` adds: `b` is a right panel at the
    // same p as `a`. Rows of `a` a multiple of 4 KiB apart share cache sets
    // and slow the tile down. `ahead` (may be null): memory later tiles read,
    // of which the tile fetches the first aheadFloats(depth) into cache as it
    // goes, a cache line every kAheadSteps depth steps.
    using Tile = void (*)(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
                          int64_t ldc, const TileEpilogue& epilogue, const float* ahead);
    static constexpr int64_t kAheadSteps = 8;
    static constexpr int64_t kLineFloats = 16;
    static constexpr int64_t aheadFloats(int64_t depth) { return (depth + kAheadSteps - 1) / kAheadSteps * kLineFloats; }

    const char* name;
    int64_t rows;
    int64_t cols;
    Tile tile;
    // The same with fewer rows, for a last panel that fills no more of them
    // (a window of 188 frames leaves 8 rows of the last 12).
    int64_t shortRows;
    Tile shortTile;
};

// The fastest kernel this machine runs (unless a ScopedGemmKernel is in force).
const GemmKernel& gemmKernel();
// Whether this machine can run `kernel`.
bool machineRuns(const GemmKernel& kernel);

// Makes `kernel` the one gemmKernel() answers, process-wide, for the scope's
// lifetime: for tests of the kernels the machine would not pick.
class ScopedGemmKernel {
public:
    explicit ScopedGemmKernel(const GemmKernel& kernel);
    ~ScopedGemmKernel();
    ScopedGemmKernel(const ScopedGemmKernel&) = delete;
    ScopedGemmKernel& operator=(const ScopedGemmKernel&) = delete;

private:
    const GemmKernel* previous_;
};

// Transposes a 16×16 block of floats times `scale`: dst[d·dstStride + e] =
// src[e·ld + d]·scale. Packing weights is mostly this; null where the machine
// has no vector unit for it (packing then moves one value at a time).
using BlockTranspose = void (*)(const float* src, int64_t ld, float* dst, int64_t dstStride, float scale);
BlockTranspose blockTranspose16();

const GemmKernel& portableGemmKernel();
const GemmKernel& avx2GemmKernel();
const GemmKernel& avx512GemmKernel();

// The tiles, each from its own file compiled for its instruction set (x86-64
// only for the wide ones). Only the tile functions live there, so nothing
// compiled for a wider instruction set runs before the machine is checked;
// this header includes no library code, so those files compile none.
namespace tiles {
inline constexpr int64_t kPortableRows = 6, kPortableCols = 8, kPortableShortRows = 4;
inline constexpr int64_t kAvx2Rows = 6, kAvx2Cols = 16, kAvx2ShortRows = 4;
inline constexpr int64_t kAvx512Rows = 12, kAvx512Cols = 32, kAvx512ShortRows = 8;
void portable(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
              int64_t ldc, const TileEpilogue& epilogue, const float* ahead);
void portableShort(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
                   int64_t ldc, const TileEpilogue& epilogue, const float* ahead);
void avx2(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
          int64_t ldc, const TileEpilogue& epilogue, const float* ahead);
void avx2Short(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
               int64_t ldc, const TileEpilogue& epilogue, const float* ahead);
void avx512(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
            int64_t ldc, const TileEpilogue& epilogue, const float* ahead);
void avx512Short(int64_t depth, const float* a, int64_t rowStride, int64_t depthStride, const float* b, float* c,
                 int64_t ldc, const TileEpilogue& epilogue, const float* ahead);
void avx512Transpose16(const float* src, int64_t ld, float* dst, int64_t dstStride, float scale);
}  // namespace tiles

}  // namespace coreml::mil
