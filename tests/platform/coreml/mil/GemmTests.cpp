// Matrix products against a double reference: every kernel the machine runs,
// operands stored either way round or packed beforehand, sizes that leave
// partial tiles at every edge, beta, bias and activation, on one and several
// threads. Products with a bias: each piece writes its own block of the bias
// before its product, so wide products (cut by columns) and tall ones (cut by
// rows) must both come out as bias + A·B on any number of threads.
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/Gemm.h"
#include "platform/coreml/mil/ops/GemmKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace coreml::mil {
namespace {

std::vector<float> randomValues(int64_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> values(static_cast<size_t>(count));
    for (float& v : values) v = value(generator);
    return values;
}

struct BiasCase {
    const char* name;
    int64_t m, n, k;
    GemmBias::Along along;
    FusedActivation activation;
};

// bias + A[m×k]·B[k×n], in double, then the activation.
std::vector<double> reference(const BiasCase& c, const std::vector<float>& a, const std::vector<float>& b,
                              const std::vector<float>& bias) {
    std::vector<double> out(static_cast<size_t>(c.m * c.n));
    for (int64_t i = 0; i < c.m; ++i)
        for (int64_t j = 0; j < c.n; ++j) {
            double sum = c.along == GemmBias::Along::columns ? bias[j] : bias[i];
            for (int64_t p = 0; p < c.k; ++p) sum += double(a[i * c.k + p]) * b[p * c.n + j];
            if (c.activation == FusedActivation::relu) sum = std::max(sum, 0.0);
            out[i * c.n + j] = sum;
        }
    return out;
}

std::vector<const GemmKernel*> machineKernels();
double activated(FusedActivation activation, double v);

// Every kernel the machine runs on one thread, and the machine's own on four.
std::vector<std::pair<const GemmKernel*, int>> kernelsAndThreadCounts() {
    std::vector<std::pair<const GemmKernel*, int>> runs;
    for (const GemmKernel* kernel : machineKernels()) runs.emplace_back(kernel, 1);
    runs.emplace_back(&gemmKernel(), 4);
    return runs;
}

TEST(Gemm, ABiasIsAddedOnceToEveryPieceOnAnyNumberOfThreads) {
    const std::vector<BiasCase> cases = {
        // Large enough to be cut into many pieces, with a ragged last one.
        {"wide, bias per column", 37, 2040, 256, GemmBias::Along::columns, FusedActivation::none},
        {"wide, bias per row, relu", 37, 2040, 256, GemmBias::Along::rows, FusedActivation::relu},
        {"tall, bias per column", 2001, 60, 256, GemmBias::Along::columns, FusedActivation::none},
        {"tall, bias per row, relu", 2001, 60, 256, GemmBias::Along::rows, FusedActivation::relu},
        {"empty inner dimension", 5, 9, 0, GemmBias::Along::rows, FusedActivation::none},
        // The bias goes in before the first pass over the depth only, the
        // activation after the last one only.
        {"deeper than one pass, bias per column, relu", 37, 70, 2100, GemmBias::Along::columns, FusedActivation::relu},
        {"deeper than one pass, bias per row, relu", 29, 45, 1100, GemmBias::Along::rows, FusedActivation::relu},
    };
    for (const BiasCase& c : cases) {
        const std::vector<float> a = randomValues(c.m * c.k, 1), b = randomValues(c.k * c.n, 2);
        const std::vector<float> bias = randomValues(c.along == GemmBias::Along::columns ? c.n : c.m, 3);
        const std::vector<double> expected = reference(c, a, b, bias);
        for (const auto& [kernel, threads] : kernelsAndThreadCounts()) {
            SCOPED_TRACE(std::string(c.name) + ", " + kernel->name + " kernel on " + std::to_string(threads) + " threads");
            const ScopedGemmKernel chosen(*kernel);
            ScopedThreadBudget budget(threads);
            // Stale contents must not leak into the result.
            std::vector<float> out(static_cast<size_t>(c.m * c.n), 1e6f);
            gemm(false, false, c.m, c.n, c.k, a.data(), c.k, b.data(), c.n, out.data(), c.n,
                 GemmBias{bias.data(), c.along}, c.activation);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-4 * std::max(1.0, std::abs(expected[i]))) << "element " << i;
        }
    }
}

// Weights packed beforehand on either side, as a layer's linear (weights on
// the right, the window's frames on the left) and a pointwise convolution
// (weights on the left) use them: the block is then walked with the weights'
// panels outermost; C gets its bias and addend once, as each tile is stored
// in the last pass over the depth, and the activation after it.
TEST(Gemm, BiasAndAddendGoInOnceAndTheActivationAfterTheLastPassWithWeightsOnEitherSide) {
    struct FusedCase {
        const char* name;
        int64_t m, n, k;
        bool weightsLeft;
    };
    const std::vector<FusedCase> cases = {
        {"weights right, frames left", 40, 300, 2100, false},
        {"weights left, frames right", 300, 40, 2100, true},
        {"weights left, one pass, ragged", 101, 35, 90, true},
    };
    for (const FusedCase& c : cases) {
        const std::vector<float> a = randomValues(c.m * c.k, 51), b = randomValues(c.k * c.n, 52);
        const std::vector<float> bias = randomValues(c.weightsLeft ? c.m : c.n, 53);
        const std::vector<float> addend = randomValues(c.m * c.n, 54);
        std::vector<double> expected(static_cast<size_t>(c.m * c.n));
        for (int64_t i = 0; i < c.m; ++i)
            for (int64_t j = 0; j < c.n; ++j) {
                double sum = double(c.weightsLeft ? bias[i] : bias[j]) + addend[i * c.n + j];
                for (int64_t p = 0; p < c.k; ++p) sum += double(a[i * c.k + p]) * b[p * c.n + j];
                expected[i * c.n + j] = activated(FusedActivation::silu, sum);
            }
        for (const auto& [kernel, threads] : kernelsAndThreadCounts()) {
            SCOPED_TRACE(std::string(c.name) + ", " + kernel->name + " kernel on " + std::to_string(threads) + " threads");
            const ScopedGemmKernel chosen(*kernel);
            const ScopedThreadBudget budget(threads);
            const auto packed = c.weightsLeft
                                    ? PackedMatrix::pack(*kernel, PackedMatrix::Side::left, {a.data(), c.k, true}, c.m, c.k)
                                    : PackedMatrix::pack(*kernel, PackedMatrix::Side::right, {b.data(), c.n, false}, c.n, c.k);
            const GemmOperand weights{nullptr, 0, false, packed.get()};
            const GemmBias gemmBias{bias.data(), c.weightsLeft ? GemmBias::Along::rows : GemmBias::Along::columns};
            std::vector<float> out(static_cast<size_t>(c.m * c.n), 1e6f);
            gemm(c.m, c.n, c.k, c.weightsLeft ? weights : GemmOperand{a.data(), c.k},
                 c.weightsLeft ? GemmOperand{b.data(), c.n} : weights,
                 GemmOutput{out.data(), c.n, 0.0f, &gemmBias, FusedActivation::silu, addend.data()});
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-4 * std::max(1.0, std::abs(expected[i]))) << "element " << i;
        }
    }
}

// Products that share their left operand, computed as one: each column block
// holds its own columns of bias + A·B, rows as wide as the block.
TEST(Gemm, ColumnBlocksHoldTheirColumnsOfTheProduct) {
    // Deep enough to be cut into blocks for several threads.
    const int64_t m = 37, k = 1100;
    const std::vector<int64_t> widths = {32, 64, 32};
    const int64_t n = 128;
    const std::vector<float> a = randomValues(m * k, 61), b = randomValues(k * n, 62), bias = randomValues(n, 63);
    const BiasCase whole{"whole", m, n, k, GemmBias::Along::columns, FusedActivation::none};
    const std::vector<double> expected = reference(whole, a, b, bias);
    for (const auto& [kernel, threads] : kernelsAndThreadCounts()) {
        SCOPED_TRACE(std::string(kernel->name) + " kernel on " + std::to_string(threads) + " threads");
        const ScopedGemmKernel chosen(*kernel);
        const ScopedThreadBudget budget(threads);
        const auto packed = PackedMatrix::pack(*kernel, PackedMatrix::Side::right, {b.data(), n, false}, n, k);
        std::vector<std::vector<float>> outputs;
        std::vector<GemmColumnBlock> blocks;
        for (int64_t width : widths) outputs.emplace_back(static_cast<size_t>(m * width), 1e6f);
        for (size_t i = 0; i < widths.size(); ++i) blocks.push_back({outputs[i].data(), widths[i]});
        const GemmBias gemmBias{bias.data(), GemmBias::Along::columns};
        gemm(m, n, k, GemmOperand{a.data(), k}, GemmOperand{nullptr, 0, false, packed.get()},
             GemmOutput{nullptr, 0, 0.0f, &gemmBias, FusedActivation::none, nullptr, blocks});
        int64_t first = 0;
        for (size_t block = 0; block < widths.size(); first += widths[block], ++block)
            for (int64_t i = 0; i < m; ++i)
                for (int64_t j = 0; j < widths[block]; ++j) {
                    const double want = expected[static_cast<size_t>(i * n + first + j)];
                    const float got = outputs[block][static_cast<size_t>(i * widths[block] + j)];
                    ASSERT_NEAR(got, want, 1e-4 * std::max(1.0, std::abs(want)))
                        << "block " << block << ", row " << i << ", column " << j;
                }
    }
}

TEST(Gemm, ColumnBlocksThatDoNotFitTheProductAreRefused) {
    const std::vector<float> a(4 * 8, 1.0f), b(8 * 64, 1.0f);
    std::vector<float> c(4 * 64);
    const GemmBias bias{b.data(), GemmBias::Along::columns};
    struct RefusedCase {
        const char* name;
        std::vector<GemmColumnBlock> blocks;
        FusedActivation activation;
    };
    const std::vector<RefusedCase> cases = {
        {"a block narrower than a tile", {{c.data(), 4}, {c.data(), 60}}, FusedActivation::none},
        {"blocks narrower than C", {{c.data(), 32}}, FusedActivation::none},
        {"an activation over the blocks", {{c.data(), 32}, {c.data(), 32}}, FusedActivation::relu},
    };
    for (const RefusedCase& refused : cases)
        EXPECT_THROW(gemm(4, 64, 8, GemmOperand{a.data(), 8}, GemmOperand{b.data(), 64},
                          GemmOutput{nullptr, 0, 0.0f, &bias, refused.activation, nullptr, refused.blocks}),
                     std::invalid_argument)
            << refused.name;
}

std::vector<const GemmKernel*> machineKernels() {
    std::vector<const GemmKernel*> kernels;
    for (const GemmKernel* kernel : {&portableGemmKernel(), &avx2GemmKernel(), &avx512GemmKernel()})
        if (machineRuns(*kernel)) kernels.push_back(kernel);
    return kernels;
}

struct ProductCase {
    const char* name;
    int64_t m, n, k;
    bool transA, transB;
    bool packA, packB;
    float beta;
    FusedActivation activation;
};

// op(A)[i][p] and op(B)[p][j] from operands stored as the case says.
double leftAt(const ProductCase& c, const std::vector<float>& a, int64_t i, int64_t p) {
    return c.transA ? a[p * c.m + i] : a[i * c.k + p];
}
double rightAt(const ProductCase& c, const std::vector<float>& b, int64_t p, int64_t j) {
    return c.transB ? b[j * c.k + p] : b[p * c.n + j];
}

double activated(FusedActivation activation, double v) {
    switch (activation) {
        case FusedActivation::none: return v;
        case FusedActivation::relu: return std::max(v, 0.0);
        case FusedActivation::sigmoid: return 1.0 / (1.0 + std::exp(-v));
        case FusedActivation::silu: return v / (1.0 + std::exp(-v));
    }
    return v;
}

TEST(Gemm, EveryKernelGivesTheProductForAnyLayoutSizeAndPacking) {
    const std::vector<ProductCase> cases = {
        {"one element", 1, 1, 1, false, false, false, false, 0.0f, FusedActivation::none},
        {"smaller than any tile", 3, 5, 7, false, false, false, false, 0.0f, FusedActivation::none},
        {"ragged edges, both transposed", 29, 45, 19, true, true, false, false, 0.0f, FusedActivation::none},
        {"deeper than one pass, A transposed", 31, 70, 1100, true, false, false, false, 0.0f, FusedActivation::silu},
        {"deeper than one pass, B transposed, packed", 45, 97, 1050, false, true, false, true, 0.0f, FusedActivation::none},
        {"A packed, accumulating into C", 50, 33, 70, false, false, true, false, 1.0f, FusedActivation::none},
        {"both packed, C scaled", 17, 66, 40, false, false, true, true, 0.5f, FusedActivation::sigmoid},
        {"tall, cut by rows", 700, 20, 64, false, true, false, false, 0.0f, FusedActivation::relu},
        // Rows 1 KiB apart are copied to another stride first; the last rows
        // fill a panel of their own.
        {"rows a power of two apart", 47, 40, 512, false, false, false, false, 0.0f, FusedActivation::none},
        {"rows a power of two apart, A transposed", 47, 40, 512, true, false, false, false, 1.0f, FusedActivation::none},
        {"wide, cut by columns", 20, 900, 64, false, false, false, true, 0.0f, FusedActivation::none},
        // A window of frames: the last panel fills only the rows of the
        // shorter tile (or fewer), added onto C's old values.
        {"a window of frames", 188, 70, 64, false, false, false, true, 1.0f, FusedActivation::none},
        {"a window of frames, A packed", 188, 40, 30, false, false, true, false, 0.5f, FusedActivation::relu},
        // Its rows copied to another stride by every thread of the product.
        {"a window of frames, rows a power of two apart", 188, 128, 512, false, false, false, true, 0.0f,
         FusedActivation::silu},
    };
    for (const GemmKernel* kernel : machineKernels()) {
        const ScopedGemmKernel chosen(*kernel);
        for (const ProductCase& c : cases) {
            const std::vector<float> a = randomValues(c.m * c.k, 11), b = randomValues(c.k * c.n, 12);
            const std::vector<float> old = randomValues(c.m * c.n, 13);
            std::vector<double> expected(static_cast<size_t>(c.m * c.n));
            for (int64_t i = 0; i < c.m; ++i)
                for (int64_t j = 0; j < c.n; ++j) {
                    double sum = c.beta * double(old[i * c.n + j]);
                    for (int64_t p = 0; p < c.k; ++p) sum += leftAt(c, a, i, p) * rightAt(c, b, p, j);
                    expected[i * c.n + j] = activated(c.activation, sum);
                }
            const GemmOperand plainA{a.data(), c.transA ? c.m : c.k, c.transA};
            const GemmOperand plainB{b.data(), c.transB ? c.k : c.n, c.transB};
            const auto packedA = PackedMatrix::pack(gemmKernel(), PackedMatrix::Side::left,
                                                    {plainA.data, plainA.ld, !c.transA}, c.m, c.k);
            const auto packedB = PackedMatrix::pack(gemmKernel(), PackedMatrix::Side::right,
                                                    {plainB.data, plainB.ld, c.transB}, c.n, c.k);
            for (int threads : {1, 4}) {
                SCOPED_TRACE(std::string(kernel->name) + ", " + c.name + ", " + std::to_string(threads) + " threads");
                const ScopedThreadBudget budget(threads);
                std::vector<float> out = old;
                const GemmOperand left = c.packA ? GemmOperand{nullptr, 0, false, packedA.get()} : plainA;
                const GemmOperand right = c.packB ? GemmOperand{nullptr, 0, false, packedB.get()} : plainB;
                gemm(c.m, c.n, c.k, left, right, GemmOutput{out.data(), c.n, c.beta, nullptr, c.activation});
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_NEAR(out[i], expected[i], 1e-4 * std::max(1.0, std::abs(expected[i]))) << "element " << i;
            }
        }
    }
}

// Weights are packed straight from the weight file, scaled on the way when a
// scale after the product folds into them: every panel holds the source's
// values times the scale along the whole depth, padding lanes zero.
TEST(PackedMatrix, HoldsEveryValueTimesTheScaleWithZeroPadding) {
    struct PackCase {
        const char* name;
        int64_t extent, depth;
        bool extentMajor;
        float scale;
    };
    const std::vector<PackCase> cases = {
        {"one line, one depth", 1, 1, true, 0.5f},
        {"ragged last panel, depth past a slice", 45, 300, true, 0.5f},
        {"depth-major source", 37, 70, false, -3.0f},
        {"several whole slices, unscaled", 64, 512, true, 1.0f},
    };
    for (const GemmKernel* kernel : machineKernels()) {
        for (const PackCase& c : cases) {
            for (const auto side : {PackedMatrix::Side::left, PackedMatrix::Side::right}) {
                SCOPED_TRACE(std::string(kernel->name) + ", " + c.name +
                             (side == PackedMatrix::Side::left ? ", left" : ", right"));
                const std::vector<float> source = randomValues(c.extent * c.depth, 41);
                const int64_t ld = c.extentMajor ? c.depth : c.extent;
                const ScopedThreadBudget budget(4);
                const auto packed = PackedMatrix::pack(*kernel, side, {source.data(), ld, c.extentMajor}, c.extent,
                                                       c.depth, c.scale);
                const int64_t width = packed->width();
                for (int64_t panel = 0; panel < PackedMatrix::panelCount(c.extent, width); ++panel)
                    for (int64_t d = 0; d < c.depth; ++d)
                        for (int64_t lane = 0; lane < width; ++lane) {
                            const int64_t e = panel * width + lane;
                            const float expected =
                                e >= c.extent ? 0.0f : source[c.extentMajor ? e * ld + d : d * ld + e] * c.scale;
                            ASSERT_EQ(packed->panel(panel)[d * width + lane], expected)
                                << "panel " << panel << ", depth " << d << ", lane " << lane;
                        }
            }
        }
    }
}

// A joined matrix reads each part's panels where the part keeps them; a part
// ending in a partial panel can only come last.
TEST(PackedMatrix, AJoinedMatrixHasEachPartsPanelsInTurn) {
    const GemmKernel& kernel = gemmKernel();
    const int64_t depth = 5, whole = 2 * kernel.cols, ragged = kernel.cols - 1;
    const std::vector<float> first = randomValues(whole * depth, 71), last = randomValues(ragged * depth, 72);
    const auto pack = [&](const std::vector<float>& values, int64_t extent, int64_t deep) {
        return PackedMatrix::pack(kernel, PackedMatrix::Side::right, {values.data(), deep, true}, extent, deep);
    };
    const auto a = pack(first, whole, depth), b = pack(last, ragged, depth);
    const auto joined = PackedMatrix::join({a, b});
    EXPECT_EQ(joined->extent(), whole + ragged);
    EXPECT_EQ(joined->bytes(), a->bytes() + b->bytes());
    EXPECT_EQ(joined->panel(0), a->panel(0));
    EXPECT_EQ(joined->panel(1), a->panel(1));
    EXPECT_EQ(joined->panel(2), b->panel(0));
    EXPECT_THROW(PackedMatrix::join({b, a}), std::invalid_argument);
    const std::vector<float> shallower = randomValues(whole * (depth - 1), 73);
    EXPECT_THROW(PackedMatrix::join({a, pack(shallower, whole, depth - 1)}), std::invalid_argument) << "depths differ";
}

TEST(Gemm, StaleValuesInCAreNotReadWithoutBetaEvenWhenNotFinite) {
    std::vector<float> a = randomValues(9 * 4, 21), b = randomValues(4 * 40, 22);
    std::vector<float> out(9 * 40, std::nanf(""));
    gemm(false, false, 9, 40, 4, a.data(), 4, b.data(), 40, out.data(), 40);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(Gemm, APackedOperandThatDoesNotFitTheProductIsRefused) {
    const std::vector<float> w = randomValues(8 * 6, 31), x = randomValues(5 * 6, 32);
    std::vector<float> out(5 * 8);
    const auto right = PackedMatrix::pack(gemmKernel(), PackedMatrix::Side::right, {w.data(), 6, true}, 8, 6);
    const GemmOutput output{out.data(), 8};
    const GemmOperand packed{nullptr, 0, false, right.get()};
    EXPECT_NO_THROW(gemm(5, 8, 6, GemmOperand{x.data(), 6}, packed, output));
    EXPECT_THROW(gemm(5, 8, 5, GemmOperand{x.data(), 6}, packed, output), std::invalid_argument);   // depth
    EXPECT_THROW(gemm(5, 7, 6, GemmOperand{x.data(), 6}, packed, output), std::invalid_argument);   // extent
    EXPECT_THROW(gemm(8, 5, 6, packed, GemmOperand{x.data(), 6, true}, output), std::invalid_argument);   // side
}

TEST(Gemm, ABiasWithoutValuesIsRefused) {
    std::vector<float> a(4, 1.0f), b(4, 1.0f), out(4);
    EXPECT_THROW(gemm(false, false, 2, 2, 2, a.data(), 2, b.data(), 2, out.data(), 2, GemmBias{}),
                 std::invalid_argument);
    // An empty product (no output features) has no bias values to read and nothing to write.
    EXPECT_NO_THROW(gemm(false, false, 2, 0, 2, a.data(), 2, b.data(), 0, out.data(), 0, GemmBias{}));
}

}  // namespace
}  // namespace coreml::mil
