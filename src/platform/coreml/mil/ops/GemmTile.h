// The tile loop shared by the per-instruction-set kernel files. Each includes
// it after defining its vector type, so everything here has internal linkage:
// code compiled for one instruction set never stands in for another's.
#pragma once

#include "platform/coreml/mil/ops/GemmKernel.h"

#include <cstdint>

namespace {

// Isa: a vector type with `lanes` floats and zero/load/broadcast/fma/add/store.
// The tile is rows × (2 · lanes): two vectors per row keep enough independent
// multiply-adds in flight to hide their latency. Row r of the left operand at
// depth p is a[r·rowStride + p·depthStride]. `ahead` as GemmKernel::Tile says.
template <class Isa, int kRows>
[[gnu::always_inline]] inline void tileLoop(int64_t depth, const float* __restrict a, int64_t rowStride,
                                            int64_t depthStride, const float* __restrict b, float* __restrict c,
                                            int64_t ldc, const coreml::mil::TileEpilogue& epilogue,
                                            const float* ahead) {
    using V = typename Isa::Vector;
    constexpr int64_t kAheadSteps = coreml::mil::GemmKernel::kAheadSteps;
    constexpr int64_t kLineFloats = coreml::mil::GemmKernel::kLineFloats;
    constexpr int kLanes = Isa::lanes;
    V left[kRows], right[kRows];
#pragma GCC unroll 16
    for (int r = 0; r < kRows; ++r) left[r] = right[r] = Isa::zero();
    for (int64_t p = 0; p < depth; ++p) {
        if (ahead && p % kAheadSteps == 0) __builtin_prefetch(ahead + p / kAheadSteps * kLineFloats, 0, 3);
        const V b0 = Isa::load(b), b1 = Isa::load(b + kLanes);
#pragma GCC unroll 16
        for (int r = 0; r < kRows; ++r) {
            const V ar = Isa::broadcast(a + r * rowStride);
            left[r] = Isa::fma(ar, b0, left[r]);
            right[r] = Isa::fma(ar, b1, right[r]);
        }
        a += depthStride;
        b += 2 * kLanes;
    }
    V leftBias = Isa::zero(), rightBias = Isa::zero();
    if (epilogue.columnBias) {
        leftBias = Isa::load(epilogue.columnBias);
        rightBias = Isa::load(epilogue.columnBias + kLanes);
    }
#pragma GCC unroll 16
    for (int r = 0; r < kRows; ++r) {
        float* row = c + r * ldc;
        if (epilogue.accumulate) {
            left[r] = Isa::add(left[r], Isa::load(row));
            right[r] = Isa::add(right[r], Isa::load(row + kLanes));
        }
        if (epilogue.rowBias) {
            const V bias = Isa::broadcast(epilogue.rowBias + r);
            left[r] = Isa::add(left[r], bias);
            right[r] = Isa::add(right[r], bias);
        } else if (epilogue.columnBias) {
            left[r] = Isa::add(left[r], leftBias);
            right[r] = Isa::add(right[r], rightBias);
        }
        if (epilogue.addend) {
            const float* addend = epilogue.addend + r * epilogue.addendLd;
            left[r] = Isa::add(left[r], Isa::load(addend));
            right[r] = Isa::add(right[r], Isa::load(addend + kLanes));
        }
        Isa::store(row, left[r]);
        Isa::store(row + kLanes, right[r]);
    }
}

}  // namespace
