// The kernels that split their work over threads give the serial results: each
// op runs once with a budget of one thread and once with four, on shapes that
// cut into uneven pieces.
#include "OpTestContext.h"

#include "platform/coreml/mil/ThreadPool.h"

#include <functional>

namespace coreml::mil::testing {
namespace {

Tensor randomFloats(Shape shape, uint32_t seed) {
    // The count is taken before the shape is moved into the tensor.
    const int64_t count = elementCount(shape);
    return floats(std::move(shape), sampleValues(count, seed));
}

// A case holds a function rather than a finished context, so its inputs are built when its turn
// comes and freed before the next case.
struct ParallelCase {
    const char* name;
    std::function<OpTestContext()> make;
};

TEST(ParallelKernels, FourThreadsGiveTheSerialResults) {
    const std::vector<ParallelCase> cases = {
        {"linear, wide", [] {
             OpTestContext op("linear");
             // 256 features map to 600, so the output of [1, 37, 600] is wider than its input. The
             // next case goes the other way, with 700 rows, 24 outputs and no bias.
             op.arg("x", randomFloats({1, 37, 256}, 1)).arg("weight", randomFloats({600, 256}, 2)).arg("bias", randomFloats({600}, 3));
             return op;
         }},
        {"linear, tall", [] {
             OpTestContext op("linear");
             op.arg("x", randomFloats({700, 128}, 4)).arg("weight", randomFloats({24, 128}, 5));
             return op;
         }},
        {"matmul over 5 heads", [] {
             OpTestContext op("matmul");
             // Five products cannot be shared evenly among four threads. With y transposed, each
             // is 19x32 times 32x23.
             op.arg("x", randomFloats({1, 5, 19, 32}, 6)).arg("y", randomFloats({1, 5, 23, 32}, 7)).arg("transpose_y", flag(true));
             return op;
         }},
        {"matmul, one large product", [] {
             OpTestContext op("matmul");
             // There is no batch dimension to divide here, just one 130x250 result.
             op.arg("x", randomFloats({130, 300}, 8)).arg("y", randomFloats({300, 250}, 9));
             return op;
         }},
        {"pointwise conv", [] {
             OpTestContext op("conv");
             // A kernel of length 1 mixes the 96 channels at each of the 150 positions into 200
             // outputs.
             op.arg("x", randomFloats({1, 96, 150}, 10)).arg("weight", randomFloats({200, 96, 1}, 11)).arg("bias", randomFloats({200}, 12));
             return op;
         }},
        {"depthwise conv", [] {
             OpTestContext op("conv");
             // Each of the 33 channels has its own filter of 9. Padding 4 on both sides keeps the
             // length at 2000 + 8 - 9 + 1 = 2000.
             op.arg("x", randomFloats({2, 33, 2000}, 13)).arg("weight", randomFloats({33, 1, 9}, 14))
                 .arg("groups", scalarInt(33)).arg("pad_type", text("custom")).arg("pad", intVector({4, 4}));
             return op;
         }},
        {"softmax over rows", [] {
             OpTestContext op("softmax");
             // Normalizing the last axis gives 3 * 7 * 1001 = 21021 rows of 13, one more than a
             // multiple of four.
             op.arg("x", randomFloats({3, 7, 1001, 13}, 15)).arg("axis", scalarInt(-1));
             return op;
         }},
        {"transpose", [] {
             OpTestContext op("transpose");
             // The channel axis moves last, giving [2, 9, 70, 37], so elements that were
             // neighbours in the input end up 37 apart.
             op.arg("x", randomFloats({2, 37, 9, 70}, 20)).arg("perm", intVector({0, 2, 3, 1}));
             return op;
         }},
        {"layer norm over rows", [] {
             OpTestContext op("layer_norm");
             op.arg("x", randomFloats({301, 96}, 21)).arg("axes", intVector({-1})).arg("gamma", randomFloats({96}, 22));
             return op;
         }},
        {"batch norm over planes", [] {
             OpTestContext op("batch_norm");
             // The variance is a fixed positive value because sampleValues also yields negative
             // numbers, which have no real square root.
             op.arg("x", randomFloats({3, 41, 700}, 23)).arg("mean", randomFloats({41}, 24))
                 .arg("variance", floats({41}, std::vector<float>(41, 0.7f))).arg("gamma", randomFloats({41}, 25))
                 .arg("beta", randomFloats({41}, 26));
             return op;
         }},
        {"instance norm over planes", [] {
             OpTestContext op("instance_norm");
             op.arg("x", randomFloats({2, 37, 900}, 27)).arg("gamma", randomFloats({37}, 28));
             return op;
         }},
        {"split inside the batch (copied)", [] {
             OpTestContext op("split");
             // Cutting 40 channels in half gives two [3, 20, 700] outputs. The axis lies inside
             // the batch, so neither output is one contiguous run of the input.
             op.arg("x", randomFloats({3, 40, 700}, 29)).arg("axis", scalarInt(1)).arg("num_splits", scalarInt(2));
             return op;
         }},
        {"silu", [] {
             OpTestContext op("silu");
             // 50001 elements leave a remainder of one when divided by four.
             op.arg("x", randomFloats({50001}, 16));
             return op;
         }},
        {"add with a single value", [] {
             OpTestContext op("add");
             // The rank 0 operand is broadcast, so it must be reused for every piece of x rather
             // than advanced along with it.
             op.arg("x", randomFloats({40001}, 17)).arg("y", scalar(0.25f));
             return op;
         }},
        {"mul of one shape", [] {
             OpTestContext op("mul");
             op.arg("x", randomFloats({201, 200}, 18)).arg("y", randomFloats({201, 200}, 19));
             return op;
         }},
    };
    for (const ParallelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OpTestContext op = c.make();
        // No budget is set for this run, so it uses the default. The comparison depends on that
        // default being one thread.
        const std::vector<Tensor> serial = op.run();
        const std::vector<Tensor> parallel = [&] {
            // The lambda limits the life of this budget to the single run, so the next case's
            // serial run is not affected.
            ScopedThreadBudget four(4);
            return op.run();
        }();
        // This has to be fatal, because the loop below indexes the parallel results by the serial
        // count.
        ASSERT_EQ(parallel.size(), serial.size());
        // BLAS may order a panel's sums differently at its edges: equal to rounding, not to the bit.
        for (size_t k = 0; k < serial.size(); ++k)
            EXPECT_TRUE(tensorNear(parallel[k], serial[k].shape(), valuesOf(serial[k]), 1e-5f)) << "output " << k;
    }
}

}  // namespace
}  // namespace coreml::mil::testing
