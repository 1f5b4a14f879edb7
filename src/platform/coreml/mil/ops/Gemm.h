// Row-major fp32 matrix products for the op kernels, through OpenBLAS kept
// single-threaded; large products are split into panels run on the shared
// thread pool within the calling prediction's thread budget.
#pragma once

#include "platform/coreml/mil/OpKernel.h"

#include <cstdint>

namespace coreml::mil {

// C[m×n] = op(A)·op(B) + beta·C, where op(A) is m×k (A stored k×m when transA)
// and op(B) is k×n (B stored n×k when transB); ld* are row strides in elements.
// `activation` is applied to each piece of C right after that piece's product,
// by the thread that computed it, while the piece is still in its cache.
void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
          int64_t ldb, float* c, int64_t ldc, float beta = 0.0f, FusedActivation activation = FusedActivation::none);

// A bias added to every row (one value per column of C) or to every column
// (one value per row of C).
struct GemmBias {
    enum class Along { columns, rows };
    const float* values = nullptr;
    Along along = Along::columns;
};

// C[m×n] = activation(op(A)·op(B) + bias); C's old contents are not read. Each
// piece writes its bias block just before its product, on the same thread.
void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
          int64_t ldb, float* c, int64_t ldc, GemmBias bias, FusedActivation activation = FusedActivation::none);

}  // namespace coreml::mil
