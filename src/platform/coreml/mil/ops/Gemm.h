// Row-major fp32 matrix products for the op kernels. Operands are packed into
// kernel panels (constant weights once, at load; others per product), and the
// product is cut into blocks of C run on the shared thread pool within the
// calling prediction's thread budget.
#pragma once

#include "platform/coreml/mil/OpKernel.h"
#include "platform/coreml/mil/ops/PackedMatrix.h"

#include <cstdint>
#include <span>

namespace coreml::mil {

// A bias added to every row (one value per column of C) or to every column
// (one value per row of C).
struct GemmBias {
    enum class Along { columns, rows };
    const float* values = nullptr;
    Along along = Along::columns;
};

// One operand: a row-major matrix (stored transposed when `transposed`), or
// the same matrix packed beforehand, which is then used instead. A left
// operand stored as it is may come with a layer normalisation of its rows
// (gamma and beta k long), applied as the product copies them.
struct GemmOperand {
    const float* data = nullptr;
    int64_t ld = 0;
    bool transposed = false;
    const PackedMatrix* packed = nullptr;
    const RowNormalization* normalization = nullptr;
};

// Consecutive columns of C kept as a matrix of their own, row-major with
// `width` floats per row.
struct GemmColumnBlock {
    float* c = nullptr;
    int64_t width = 0;
};

// What happens to C besides the product: C = activation(product + bias +
// addend) with a bias or an addend (either may be absent; the addend is a
// matrix laid out as C, such as a residual), else activation(product +
// beta·C) (C's old contents are not read when beta is 0). The activation runs
// on each block of C right after its product, by the thread that computed it,
// while the block is in its cache.
//
// C may instead be stored as column blocks side by side (products that share
// their left operand, computed as one): `c` and `ldc` are then unused, each
// block's width is a multiple of the kernel's tile width, and only a bias
// may come with them.
struct GemmOutput {
    float* c = nullptr;
    int64_t ldc = 0;
    float beta = 0.0f;
    const GemmBias* bias = nullptr;
    FusedActivation activation = FusedActivation::none;
    const float* addend = nullptr;
    std::span<const GemmColumnBlock> columnBlocks = {};
};

// C[m×n] from the m×k left operand and the k×n right one. A packed operand
// must have the matching side and sizes; two packed operands the same kernel.
void gemm(int64_t m, int64_t n, int64_t k, const GemmOperand& a, const GemmOperand& b, const GemmOutput& out);

// C[m×n] = op(A)·op(B) + beta·C, where op(A) is m×k (A stored k×m when transA)
// and op(B) is k×n (B stored n×k when transB); ld* are row strides in elements.
void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
          int64_t ldb, float* c, int64_t ldc, float beta = 0.0f, FusedActivation activation = FusedActivation::none);

// C[m×n] = activation(op(A)·op(B) + bias); C's old contents are not read.
void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
          int64_t ldb, float* c, int64_t ldc, GemmBias bias, FusedActivation activation = FusedActivation::none);

}  // namespace coreml::mil
