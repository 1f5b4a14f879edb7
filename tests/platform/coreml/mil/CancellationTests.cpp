// Cancelling a prediction through the thread's CancellationScope: before the
// first op, or from another thread in the middle of a chain of products. A
// cancelled call returns nothing and leaves states and bound outputs as they were.
#include "platform/coreml/MLModel.h"
#include "platform/coreml/mil/StepObserver.h"
#include "platform/dispatch/CancellationToken.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace coreml {
namespace {

namespace fs = std::filesystem;
using platform::dispatch::CancellationScope;
using platform::dispatch::CancellationToken;
using testing::BundleSpec;
using testing::TemporaryFolder;
using testing::WeightArray;

// Builds small Core ML programs, runs predictions on them under a CancellationScope and compares
// states and bound outputs before and after. The 16 by 16 chain is made long so that a second
// thread, held in step with the run by two promises, can cancel at a chosen op. Two of the tests
// then repeat the call outside the scope, which shows that the buffers stayed untouched because of
// the cancellation and not because the call never writes them.
constexpr int kSize = 16;

// x · w, then that · w again, `products` times; with a state, the chain starts
// from x + state and the last product is written back to the state.
BundleSpec chainSpec(int products, bool stateful) {
    const std::string type = "tensor<fp32, [16, 16]>";
    std::string program = "program(1.3)\n{\n    func main<ios18>(" + type + " x" +
                          (stateful ? ", state<tensor<fp16, [16, 16]>> s" : "") + ") {\n";
    program += "            " + type + " w = const()[name = string(\"w\"), val = @w(w)];\n";
    // Name of the value the next op reads. Each product moves it on, so after the loop it names
    // the last one, or the chain's start when products is 0.
    std::string previous = "x";
    if (stateful) {
        program += "            tensor<fp16, [16, 16]> s0 = read_state(input = s)[name = string(\"read\")];\n";
        program += "            " + type + " start = add(x = x, y = s0)[name = string(\"start\")];\n";
        previous = "start";
    }
    for (int k = 0; k < products; ++k) {
        const std::string name = "m" + std::to_string(k);
        program += "            " + type + " " + name + " = matmul(transpose_x = bool(false), transpose_y = bool(false), x = " +
                   previous + ", y = w)[name = string(\"" + name + "\")];\n";
        previous = name;
    }
    if (stateful) program += "            write_state(data = " + previous + ", input = s)[name = string(\"write\")];\n";
    // The output takes the last product's name: 400 products run from m0 to m399, so a backing
    // must be bound under "m399".
    program += "        } -> (" + previous + ");\n}\n";
    BundleSpec spec;
    spec.program = program;
    std::vector<float> w(kSize * kSize, 0.0f);
    for (int i = 0; i < kSize; ++i) w[i * kSize + i] = 1.0f;   // the identity keeps values as they are
    spec.weights = {{"w", WeightArray::fp32({kSize, kSize}, w)}};
    return spec;
}

MLDictionaryFeatureProvider chainInputs() {
    auto x = MLMultiArray::make({kSize, kSize}, MLMultiArrayDataType::float32);
    // Values run from 0 to 6 and repeat. Whole numbers this small, also with 0.5 added, are exact
    // in fp16, so tests can compare results for equality.
    for (int64_t i = 0; i < x->count(); ++i) x->setValue(i, static_cast<double>(i % 7));
    return MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}});
}

// Copies the raw bytes, so a snapshot keeps the old contents when the array is written later.
std::vector<unsigned char> bytesOf(const MLMultiArray& array) {
    const auto* begin = static_cast<const unsigned char*>(array.dataPointer());
    return std::vector<unsigned char>(begin, begin + array.byteExtent());
}

// Cancels `token` from another thread when the run reaches `atStep`, and lets
// the run go on only once that thread has done it. Keeps the steps seen.
class CancelFromAnotherThreadAt {
public:
    CancelFromAnotherThreadAt(CancellationToken token, size_t atStep)
        : observer_([this, atStep](size_t step, const std::string&) {
              // Recorded before the step is compared, so a run that went on past atStep would show
              // a higher number.
              lastStep_ = step;
              if (step != atStep) return;
              // A promise can be set only once, so an object serves a single run that reaches
              // atStep at most once.
              reached_.set_value();
              cancelled_.get_future().wait();
          }),
          canceller_([this, token] {
              reached_.get_future().wait();
              token.cancel();
              cancelled_.set_value();
          }) {}
    ~CancelFromAnotherThreadAt() {
        if (canceller_.joinable()) {
            try {
                // If the step was reached, the promise is already set and this throws
                // future_error, which is swallowed. Without this call, join would wait forever
                // after a run that ended early.
                reached_.set_value();   // the run never got there: let the thread end
            } catch (const std::future_error&) {
            }
            canceller_.join();
        }
    }
    size_t lastStep() const { return lastStep_; }

private:
    // Members are initialised in this order. Both promises must exist before the observer and the
    // thread that use them, and the thread comes last because it starts running at once.
    std::promise<void> reached_;
    std::promise<void> cancelled_;
    size_t lastStep_ = 0;
    mil::StepObserver observer_;
    std::thread canceller_;
};

TEST(Cancellation, AnAlreadyCancelledScopeStopsThePredictionBeforeItsFirstOp) {
    TemporaryFolder dir;
    auto model = MLModel::load(testing::writeBundle(dir.path() / "Tiny.mlmodelc", testing::scalingBundle(3.0f)), {});
    auto x = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
    auto backing = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < 4; ++i) {
        x->setValue(i, 1.0);
        // A value the model can't produce here, since 1.0 scaled by 3 gives 3.0; any write would
        // show.
        backing->setValue(i, -1.0);
    }
    MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue(x)}});
    MLPredictionOptions options;
    options.outputBackings["y"] = backing;

    CancellationToken token;
    token.cancel();
    size_t stepsRun = 0;
    {
        CancellationScope scope(token);
        mil::StepObserver observer([&](size_t, const std::string&) { ++stepsRun; });
        std::shared_ptr<MLFeatureProvider> outputs;
        // When the call throws, the assignment never happens and outputs stays null.
        EXPECT_THROW(outputs = model->prediction(inputs, options), platform::CancellationError);
        EXPECT_EQ(outputs, nullptr);
    }
    // One report is allowed, so the test doesn't depend on whether the observer or the
    // cancellation check comes first.
    EXPECT_LE(stepsRun, 1u) << "no op ran after the first check";
    for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(backing->value(i), -1.0) << "the bound output was written";

    // The same call outside the scope runs.
    model->prediction(inputs, options);
    EXPECT_EQ(backing->value(0), 3.0);
}

TEST(Cancellation, AnotherThreadStopsAChainBetweenItsOps) {
    TemporaryFolder dir;
    auto model = MLModel::load(testing::writeBundle(dir.path() / "Chain.mlmodelc", chainSpec(400, false)), {});
    const auto inputs = chainInputs();
    CancellationToken token;
    CancellationScope scope(token);
    CancelFromAnotherThreadAt cancel(token, 100);
    EXPECT_THROW(model->prediction(inputs), platform::CancellationError);
    // The observer holds the run at step 100 until the token is cancelled, so a report of step 101
    // would mean the cancellation was missed.
    EXPECT_EQ(cancel.lastStep(), 100u) << "the run went on after it was cancelled";
}

TEST(Cancellation, ACancelledStatefulPredictionLeavesItsStateAndBackingsAlone) {
    TemporaryFolder dir;
    auto model = MLModel::load(testing::writeBundle(dir.path() / "StatefulChain.mlmodelc", chainSpec(400, true)), {});
    const auto inputs = chainInputs();
    auto state = model->makeState();
    state->withMultiArray("s", [](MLMultiArray& s) {
        for (int64_t i = 0; i < s.count(); ++i) s.setValue(i, 0.5);
    });
    const auto stateBefore = bytesOf(*state->buffer("s"));
    auto backing = MLMultiArray::make({kSize, kSize}, MLMultiArrayDataType::float16);
    for (int64_t i = 0; i < backing->count(); ++i) backing->setValue(i, -2.0);
    const auto backingBefore = bytesOf(*backing);
    MLPredictionOptions options;
    options.outputBackings["m399"] = backing;

    CancellationToken token;
    {
        CancellationScope scope(token);
        // Step 200 falls inside the chain, well before the last product and the write_state that
        // follows it. The inner block ends the scope and the observer before the second run.
        CancelFromAnotherThreadAt cancel(token, 200);
        EXPECT_THROW(model->prediction(inputs, *state, options), platform::CancellationError);
    }
    EXPECT_EQ(bytesOf(*state->buffer("s")), stateBefore);
    EXPECT_EQ(bytesOf(*backing), backingBefore);

    // Uncancelled, the same call does update both.
    model->prediction(inputs, *state, options);
    EXPECT_NE(bytesOf(*state->buffer("s")), stateBefore);
    // Element 1 is 1 + 0.5 = 1.5. Element 0 would prove nothing, as 0 + 0.5 equals the old state.
    // Had the cancelled run written the state, this one would give 2.5.
    EXPECT_EQ(state->buffer("s")->value(1), 1.5);
    EXPECT_EQ(backing->value(1), 1.5);
}

}  // namespace
}  // namespace coreml
