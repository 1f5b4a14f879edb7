#include "platform/coreml/mil/ops/Gemm.h"

#include <cblas.h>

#include <limits>
#include <mutex>
#include <stdexcept>

namespace coreml::mil {
namespace {

void useOneBlasThread() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

blasint blasSize(int64_t value) {
    if (value < 0 || value > std::numeric_limits<blasint>::max())
        throw std::length_error("matrix dimension exceeds the BLAS index range");
    return static_cast<blasint>(value);
}

}  // namespace

void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
          int64_t ldb, float* c, int64_t ldc, float beta) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        // BLAS may skip C entirely when k is 0; the product is the zero matrix.
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < n; ++j) c[i * ldc + j] = beta == 0.0f ? 0.0f : beta * c[i * ldc + j];
        return;
    }
    useOneBlasThread();
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, blasSize(m),
                blasSize(n), blasSize(k), 1.0f, a, blasSize(lda), b, blasSize(ldb), beta, c, blasSize(ldc));
}

}  // namespace coreml::mil
