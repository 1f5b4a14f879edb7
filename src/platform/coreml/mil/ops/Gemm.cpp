#include "platform/coreml/mil/ops/Gemm.h"

#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/VectorMath.h"

#include <cblas.h>

#include <algorithm>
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

// Products are cut into panels of this many rows or columns, each at least
// kPanelWork multiply-adds, so a piece amortises its hand-off to a worker.
constexpr int64_t kPanel = 16;
constexpr int64_t kPanelWork = int64_t{1} << 20;
// Several pieces per thread, handed out as threads come free: with one piece
// each, the product waits for its slowest or latest-starting thread.
constexpr int64_t kPiecesPerThread = 4;

void serialGemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda,
                const float* b, int64_t ldb, float* c, int64_t ldc, float beta) {
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, blasSize(m),
                blasSize(n), blasSize(k), 1.0f, a, blasSize(lda), b, blasSize(ldb), beta, c, blasSize(ldc));
}

// The activation over rows × cols of C.
void activateBlock(FusedActivation activation, float* c, int64_t rows, int64_t cols, int64_t ldc) {
    if (activation == FusedActivation::none) return;
    for (int64_t i = 0; i < rows; ++i) applyActivation(activation, c + i * ldc, cols);
}

// Rows [r0, r1) × columns [c0, c1) of C set to the bias.
void fillBias(const GemmBias& bias, float* c, int64_t ldc, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    for (int64_t i = r0; i < r1; ++i) {
        float* row = c + i * ldc;
        if (bias.along == GemmBias::Along::columns)
            std::copy(bias.values + c0, bias.values + c1, row + c0);
        else
            std::fill(row + c0, row + c1, bias.values[i]);
    }
}

void runGemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
             int64_t ldb, float* c, int64_t ldc, float beta, const GemmBias* bias, FusedActivation activation) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        // BLAS may skip C entirely when k is 0; the product is the zero matrix.
        if (bias) {
            fillBias(*bias, c, ldc, 0, m, 0, n);
        } else {
            for (int64_t i = 0; i < m; ++i)
                for (int64_t j = 0; j < n; ++j) c[i * ldc + j] = beta == 0.0f ? 0.0f : beta * c[i * ldc + j];
        }
        activateBlock(activation, c, m, n, ldc);
        return;
    }
    if (bias) beta = 1.0f;   // each piece adds its product onto its bias block
    useOneBlasThread();
    // Each piece is an independent single-threaded product over a panel of C's
    // columns (or rows, for tall products), so results match the serial ones.
    const bool byColumns = n >= m;
    const int64_t span = byColumns ? n : m;
    const int64_t panels = (span + kPanel - 1) / kPanel;
    const int64_t panelWork = kPanel * (byColumns ? m : n) * k;
    const int64_t grain = std::max<int64_t>(1, (kPanelWork + panelWork - 1) / panelWork);
    parallelFor(panels, grain, [&](int64_t first, int64_t last) {
        const int64_t begin = first * kPanel;
        const int64_t end = std::min(span, last * kPanel);
        if (byColumns) {
            if (bias) fillBias(*bias, c, ldc, 0, m, begin, end);
            serialGemm(transA, transB, m, end - begin, k, a, lda, transB ? b + begin * ldb : b + begin, ldb, c + begin,
                       ldc, beta);
            activateBlock(activation, c + begin, m, end - begin, ldc);
        } else {
            if (bias) fillBias(*bias, c, ldc, begin, end, 0, n);
            serialGemm(transA, transB, end - begin, n, k, transA ? a + begin : a + begin * lda, lda, b, ldb,
                       c + begin * ldc, ldc, beta);
            activateBlock(activation, c + begin * ldc, end - begin, n, ldc);
        }
    }, kPiecesPerThread);
}

}  // namespace

void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
          int64_t ldb, float* c, int64_t ldc, float beta, FusedActivation activation) {
    runGemm(transA, transB, m, n, k, a, lda, b, ldb, c, ldc, beta, nullptr, activation);
}

void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
          int64_t ldb, float* c, int64_t ldc, GemmBias bias, FusedActivation activation) {
    // An empty product has no bias to read (an empty vector has no data).
    if (!bias.values && m > 0 && n > 0) throw std::invalid_argument("gemm bias without values");
    runGemm(transA, transB, m, n, k, a, lda, b, ldb, c, ldc, 0.0f, &bias, activation);
}

}  // namespace coreml::mil
