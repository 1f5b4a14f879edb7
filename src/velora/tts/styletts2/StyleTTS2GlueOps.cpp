/*
 * Does the array arithmetic that turns duration logits into frame counts, spreads per-token
 * features over frames, and transposes, shifts and blends plain float data. Matrices are flat and
 * row-major. The durations from roundDurations fit the alignment builder, whose matrix is the
 * right-hand operand of matmulAligned. Variants that write into a caller's buffer do the work, and
 * the allocating ones size a vector and call them. Mismatched sizes throw std::invalid_argument,
 * while unusable logits throw StyleTTS2Error.
 */
#include "velora/tts/styletts2/StyleTTS2GlueOps.h"

#include "velora/tts/styletts2/StyleTTS2Constants.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2MultiArray.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace velora::StyleTTS2GlueOps {

namespace {

void require(bool condition, const char* function, const std::string& what) {
    if (!condition) throw std::invalid_argument(std::string("StyleTTS2GlueOps::") + function + ": " + what);
}

// a x b as a count, or failure when a dimension is negative or the product overflows.
std::size_t elementCount(std::int64_t a, std::int64_t b, const char* function) {
    // Negatives are ruled out first because the overflow test below holds only for non-negative
    // sizes. That test divides the limit instead of multiplying, so it cannot overflow itself, and
    // skips a zero divisor.
    require(a >= 0 && b >= 0, function, "negative size " + std::to_string(a) + " x " + std::to_string(b));
    require(a == 0 || b <= std::numeric_limits<std::int64_t>::max() / a, function, "size overflows");
    return static_cast<std::size_t>(a * b);
}

// The size must match exactly; a larger buffer is refused too.
void requireSize(std::span<const float> x, std::size_t expected, const char* function, const char* name) {
    require(x.size() == expected, function,
            std::string(name) + " holds " + std::to_string(x.size()) + " values, expected " + std::to_string(expected));
}

// The product's operands match their sizes, and the sizes fit BLAS's integers.
void requireProductInputs(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                          std::span<const float> alignment, std::int64_t totalFrames) {
    constexpr std::int64_t intMax = std::numeric_limits<int>::max();
    // Only the upper bound is tested here; negative sizes are refused by elementCount below.
    require(channels <= intMax && realN <= intMax && totalFrames <= intMax, "matmulAligned",
            "a size does not fit a 32-bit integer");
    requireSize(features, elementCount(channels, realN, "matmulAligned"), "matmulAligned", "features");
    requireSize(alignment, elementCount(realN, totalFrames, "matmulAligned"), "matmulAligned", "alignment");
}

}  // namespace

// A token's duration is the sum of the sigmoids of its C logits, rounded, and at least 1. Three
// logits of 0 sum to 1.5 and give 2 frames; strongly negative logits sum to about 0 and give 1.
std::vector<std::int64_t> roundDurations(const coreml::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    // A first dimension of 0 passes only when there is no element to read. index[0] stays 0 below,
    // so just the first batch entry is used.
    if (shape.size() != 3 || (shape[0] < 1 && shape[1] * shape[2] > 0)) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", StyleTTS2MultiArray::describe(shape));
    }
    const std::int64_t tokens = shape[1];
    const std::int64_t values = shape[2];
    std::vector<std::int64_t> durations(static_cast<std::size_t>(tokens));
    std::vector<std::int64_t> index = {0, 0, 0};
    for (std::int64_t i = 0; i < tokens; ++i) {
        index[1] = i;
        float sum = 0.0f;
        for (std::int64_t j = 0; j < values; ++j) {
            index[2] = j;
            const float x = static_cast<float>(logits.value(index));
            sum += 1.0f / (std::exp(-x) + 1.0f);
        }
        // Infinite logits give sigmoids of 0 or 1, so it is NaN that ends up here. The test must
        // precede the cast, since converting NaN to an integer is undefined.
        if (!std::isfinite(sum)) throw StyleTTS2Error::inferenceFailed("duration_predictor", "non-finite duration logits");
        durations[static_cast<std::size_t>(i)] = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(sum)), 1);
    }
    return durations;
}

// Each duration is compared with the room left below the 32-bit limit before it is added, so the
// sum cannot overflow. The negative check comes first to keep the total from shrinking.
std::int64_t alignmentFrames(const std::vector<std::int64_t>& durations) {
    std::int64_t total = 0;
    for (auto d : durations) {
        require(d >= 0, "buildAlignmentMatrix", "negative duration " + std::to_string(d));
        require(d <= std::numeric_limits<std::int32_t>::max() - total, "buildAlignmentMatrix", "too many frames");
        total += d;
    }
    return total;
}

// Row i is a token, and its ones cover the frames that token lasts, starting where the previous
// token ended. Durations {2, 1, 3} give the rows 110000, 001000 and 000111. Each column thus holds
// a single one, and a duration of 0 leaves its row all zeros.
void writeAlignmentMatrix(const std::vector<std::int64_t>& durations, std::int64_t totalFrames, std::span<float> matrix) {
    // This equality keeps every run of ones inside its own row and inside the buffer.
    require(alignmentFrames(durations) == totalFrames, "writeAlignmentMatrix",
            "durations do not add up to " + std::to_string(totalFrames) + " frames");
    const auto n = static_cast<std::int64_t>(durations.size());
    requireSize(matrix, elementCount(n, totalFrames, "writeAlignmentMatrix"), "writeAlignmentMatrix", "matrix");
    // The caller's buffer may hold old values, and the loop writes only the ones.
    std::fill(matrix.begin(), matrix.end(), 0.0f);
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t d = durations[static_cast<std::size_t>(i)];
        std::fill_n(matrix.begin() + i * totalFrames + start, d, 1.0f);
        start += d;
    }
}

Alignment buildAlignmentMatrix(const std::vector<std::int64_t>& durations) {
    const std::int64_t total = alignmentFrames(durations);
    const auto n = static_cast<std::int64_t>(durations.size());
    Alignment result{std::vector<float>(elementCount(n, total, "buildAlignmentMatrix")), total};
    writeAlignmentMatrix(durations, total, result.matrix);
    return result;
}

// Each output value sums one channel's features over the tokens, weighted by the alignment. With a
// matrix from buildAlignmentMatrix this repeats features: a channel {5, 7} with durations {2, 1}
// becomes {5, 5, 7}. The output must not overlap either input.
void matmulAlignedInto(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                       std::span<const float> alignment, std::int64_t totalFrames, std::span<float> out) {
    requireProductInputs(features, channels, realN, alignment, totalFrames);
    requireSize(out, elementCount(channels, totalFrames, "matmulAligned"), "matmulAligned", "out");
    if (out.empty()) return;
    // A sum over no tokens is zero. BLAS cannot be asked for it, because it requires leading
    // dimensions of at least 1 and n is one of them.
    if (realN == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    const int c = static_cast<int>(channels);
    const int n = static_cast<int>(realN);
    const int f = static_cast<int>(totalFrames);
    // A zero beta sets every value of the product without reading what was there.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, c, f, n, 1.0f, features.data(), n, alignment.data(), f,
                0.0f, out.data(), f);
}

std::vector<float> matmulAligned(const std::vector<float>& features, std::int64_t channels, std::int64_t realN,
                                 const std::vector<float>& alignment, std::int64_t totalFrames) {
    // Checked before allocating, so bad operands are reported before memory is taken for the
    // result.
    requireProductInputs(features, channels, realN, alignment, totalFrames);
    std::vector<float> out(elementCount(channels, totalFrames, "matmulAligned"));
    matmulAlignedInto(features, channels, realN, alignment, totalFrames, out);
    return out;
}

// The 2 x 3 input {1, 2, 3, 4, 5, 6} becomes {1, 4, 2, 5, 3, 6}. x and out must be separate
// storage, or values would be overwritten before they are read.
void transposeLast2DInto(std::span<const float> x, std::int64_t rows, std::int64_t cols, std::span<float> out) {
    requireSize(x, elementCount(rows, cols, "transposeLast2D"), "transposeLast2D", "x");
    requireSize(out, x.size(), "transposeLast2D", "out");
    for (std::int64_t i = 0; i < rows; ++i) {
        for (std::int64_t j = 0; j < cols; ++j) {
            out[static_cast<std::size_t>(j * rows + i)] = x[static_cast<std::size_t>(i * cols + j)];
        }
    }
}

std::vector<float> transposeLast2D(const std::vector<float>& x, std::int64_t rows, std::int64_t cols) {
    requireSize(x, elementCount(rows, cols, "transposeLast2D"), "transposeLast2D", "x");
    std::vector<float> out(x.size());
    transposeLast2DInto(x, rows, cols, out);
    return out;
}

// Moves each channel one frame later, keeping the first value and dropping the last: {1, 2, 3, 4}
// becomes {1, 1, 2, 3}.
void hifiganShiftInPlace(std::span<float> x, std::int64_t channels, std::int64_t frames) {
    requireSize(x, elementCount(channels, frames, "hifiganShift"), "hifiganShift", "x");
    // With no frames, frames - 1 would turn into a huge byte count in the move below.
    require(channels == 0 || frames >= 1, "hifiganShift", "no frames");
    for (std::int64_t c = 0; c < channels; ++c) {
        float* row = x.data() + c * frames;
        // Source and destination overlap, which memmove allows and memcpy does not. A single frame
        // moves nothing.
        std::memmove(row + 1, row, static_cast<std::size_t>(frames - 1) * sizeof(float));
    }
}

std::vector<float> hifiganShift(const std::vector<float>& x, std::int64_t channels, std::int64_t frames) {
    std::vector<float> out = x;
    hifiganShiftInPlace(out, channels, frames);
    return out;
}

// alpha weighs the prediction in the first 128 values and beta in the rest; the reference gets the
// remainder. With alpha 0.3, a predicted 2 and a reference 1 give 0.6 + 0.7 = 1.3. Weights are not
// clamped to 0..1.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha,
                        float beta) {
    constexpr auto dim = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
    constexpr auto split = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
    requireSize(sPred256, dim, "blendStyle", "sPred256");
    requireSize(refS256, dim, "blendStyle", "refS256");
    BlendedStyle style{std::vector<float>(split), std::vector<float>(dim - split)};
    for (std::size_t i = 0; i < split; ++i) {
        const float predicted = sPred256[i] * alpha;
        const float reference = (1.0f - alpha) * refS256[i];
        style.ref128[i] = predicted + reference;
    }
    for (std::size_t i = 0; i < dim - split; ++i) {
        const float predicted = sPred256[split + i] * beta;
        const float reference = (1.0f - beta) * refS256[split + i];
        style.s128[i] = predicted + reference;
    }
    return style;
}

}  // namespace velora::StyleTTS2GlueOps
