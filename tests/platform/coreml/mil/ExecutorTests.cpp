/*
 * Runs small Core ML programs end to end and checks what they predict, from flexible shapes and
 * strided arrays to threads, states and compressed weights. A test describes a program as text
 * plus weights, has it written as a bundle into a temporary folder and loaded as a model, then
 * feeds named inputs and compares the flattened outputs with values computed in plain C++ or by
 * hand. Program text, weights and reference function describe the same formula separately, so they
 * have to change together. Small exact arithmetic and repeated runs of one model must be equal,
 * while long sums and tanh results get a tolerance. Failure cases look at the error text, which is
 * therefore part of what is fixed here.
 */
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/CompiledModel.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

namespace coreml {
namespace {

namespace fs = std::filesystem;
using testing::BundleSpec;
using testing::TemporaryFolder;
using testing::WeightArray;

// Builds an array of the given shape and fills it by flat element index, converting to the
// requested type. The list may be shorter than the array: the shape error tests pass an empty one,
// because the prediction is refused before element values matter. It must not be longer than the
// element count.
std::shared_ptr<MLMultiArray> floats(std::vector<int64_t> shape, const std::vector<float>& values,
                                     MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto a = MLMultiArray::make(std::move(shape), type);
    for (size_t i = 0; i < values.size(); ++i) a->setValue(static_cast<int64_t>(i), values[i]);
    return a;
}

// Reads by logical index instead of through raw memory, so a padded or transposed array flattens
// to the same list as a dense one. That lets strided inputs and backings be compared directly with
// the references.
std::vector<float> valuesOf(const MLMultiArray& a) {
    std::vector<float> v;
    for (int64_t i = 0; i < a.count(); ++i) v.push_back(static_cast<float>(a.value(i)));
    return v;
}

std::shared_ptr<MLMultiArray> output(const MLFeatureProvider& p, const std::string& name) {
    auto v = p.featureValue(name);
    // Throwing keeps a misnamed output from turning into a null dereference; gtest reports the
    // exception as a failure of the running test.
    if (!v) throw std::runtime_error("no output " + name);
    return v->multiArrayValue();
}

// Writes the bundle and loads it in one step. Calling it again with the same folder and name
// writes to the same path, which the reload test depends on. Without a function name, the choice
// of function is left to the loader.
std::shared_ptr<MLModel> loadSpec(const TemporaryFolder& dir, const BundleSpec& spec, const char* name = "M.mlmodelc",
                                  const std::optional<std::string>& function = std::nullopt) {
    return MLModel::load(testing::writeBundle(dir.path() / name, spec), MLModelConfiguration{}, function);
}

// Turns a refused prediction into its message so that tests can search the text. Only MLModelError
// is caught; another exception type escapes and fails the test.
std::string predictionError(const MLModel& model, const MLFeatureProvider& inputs, const MLPredictionOptions& options = {}) {
    try {
        model.prediction(inputs, options);
    } catch (const MLModelError& error) {
        return error.what();
    }
    // A marker that matches none of the expected messages, so an unexpected success fails the
    // comparison and shows up in its output.
    return "<succeeded>";
}

// y = relu(x · Wᵀ + b) · 2 with a flexible number of rows.
BundleSpec linearSpec() {
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [?, 3]> x) {
            tensor<fp32, [2, 3]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [2]> b = const()[name = string("b"), val = tensor<fp32, [2]>([0.5, -100])];
            tensor<fp32, [?, 2]> l = linear(x = x, weight = w, bias = b)[name = string("lin")];
            tensor<fp32, [?, 2]> r = relu(x = l)[name = string("relu")];
            fp32 two = const()[name = string("two"), val = fp32(2)];
            tensor<fp32, [?, 2]> y = mul(x = r, y = two)[name = string("double")];
        } -> (y);
}
)";
    spec.weights = {{"w", WeightArray::fp32({2, 3}, {1, 2, 3, 4, 5, 6})}};
    // Default shape first, then an inclusive range per dimension: 1 to 8 rows and exactly 3
    // columns. The error text "1...8 × 3" checked below comes from these ranges.
    spec.inputShapes["x"] = {{1, 3}, {{1, 8}, {3, 3}}, {}};
    return spec;
}

// Repeats linearSpec() with its weights and biases written out, so a change there must be made
// here too. For the row {1, 2, 3} the first output is 2 · (1 + 4 + 9 + 0.5) = 29, and the second
// is 0 because 4 + 10 + 18 - 100 is negative. The -100 bias is what exercises the relu cut-off.
std::vector<float> linearReference(const std::vector<float>& x) {
    std::vector<float> y;
    // Integer division: values left over after the last full row of three are ignored.
    for (size_t r = 0; r < x.size() / 3; ++r) {
        const float* row = &x[r * 3];
        y.push_back(2 * std::max(0.0f, row[0] * 1 + row[1] * 2 + row[2] * 3 + 0.5f));
        y.push_back(2 * std::max(0.0f, row[0] * 4 + row[1] * 5 + row[2] * 6 - 100.0f));
    }
    return y;
}

// Uses the smallest, a middle and the largest permitted row count on one loaded model, then goes
// one row past the limit, drops a dimension and leaves the input out.
TEST(Executor, RunsAProgramOverFlexibleRowCounts) {
    TemporaryFolder dir;
    auto model = loadSpec(dir, linearSpec());
    for (int rows : {1, 3, 8}) {
        std::vector<float> x;
        // Gives multiples of 0.5, which with the integer weights keep the sums exact in fp32, so
        // plain equality is enough. The first row is {9, 10, 8}, giving 107 and 2 · (134 - 100) =
        // 68, so both outputs lie above the relu cut-off there.
        for (int i = 0; i < rows * 3; ++i) x.push_back(static_cast<float>(i % 7) * (i % 2 ? 1.0f : -0.5f) + 9.0f);
        auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({rows, 3}, x))}}));
        auto y = output(*out, "y");
        EXPECT_EQ(y->shape(), (std::vector<int64_t>{rows, 2}));
        EXPECT_EQ(y->dataType(), MLMultiArrayDataType::float32);
        EXPECT_EQ(valuesOf(*y), linearReference(x)) << rows << " rows";
    }
    const std::string tooMany = predictionError(*model, MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({9, 3}, {}))}}));
    EXPECT_NE(tooMany.find("Input 'x' has shape 9 × 3, the model accepts 1...8 × 3"), std::string::npos) << tooMany;
    const std::string wrongRank = predictionError(*model, MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({3}, {}))}}));
    EXPECT_NE(wrongRank.find("Input 'x' has shape 3"), std::string::npos) << wrongRank;
    const std::string missing = predictionError(*model, MLDictionaryFeatureProvider({}));
    EXPECT_EQ(missing, "Feature x is required but not specified.");
}

// Feeds the same numbers in several memory layouts and element types and expects the result of the
// dense fp32 case.
TEST(Executor, ReadsInputsThroughStridesAndAnyElementType) {
    TemporaryFolder dir;
    auto model = loadSpec(dir, linearSpec());
    const std::vector<float> x = {1, -2, 3, 0.5f, 4, -1};
    const std::vector<float> expected = linearReference(x);

    // A [2, 3] view over a column-major buffer with a padded leading dimension.
    std::vector<double> storage(4 * 3, 1e9);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) storage[c * 4 + r] = x[r * 3 + c];
    }
    // Strides count elements: (r, c) sits at r · 1 + c · 4. Element (1, 2), which is -1, is
    // therefore at storage[9], while a dense row-major read would look for it at index 5.
    auto view = MLMultiArray::make(storage.data(), {2, 3}, MLMultiArrayDataType::float64, {1, 4});
    EXPECT_EQ(valuesOf(*output(*model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(view)}})), "y")), expected);

    // These values are all exactly representable in fp16, so the narrower type must not change the
    // result.
    auto halves = floats({2, 3}, x, MLMultiArrayDataType::float16);
    EXPECT_EQ(valuesOf(*output(*model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(halves)}})), "y")), expected);

    // An int32 array cannot hold 0.5, so that element becomes 0 and the reference is recomputed
    // from the same integers. The second row then gives 2 · (8 - 3 + 0.5) = 11 instead of 12.
    auto ints = floats({2, 3}, {1, -2, 3, 0, 4, -1}, MLMultiArrayDataType::int32);
    EXPECT_EQ(valuesOf(*output(*model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(ints)}})), "y")),
              linearReference({1, -2, 3, 0, 4, -1}));
}

// Binds a caller's array as the output and checks that results land in it, converted to fp16 and
// placed by its strides.
TEST(Executor, WritesBoundOutputsInTheirOwnTypeAndStrides) {
    TemporaryFolder dir;
    auto model = loadSpec(dir, linearSpec());
    const std::vector<float> x = {1, 2, 3, 4, 5, 6};
    // The filler -7 cannot be mistaken for a result, because the relu makes outputs zero or
    // positive.
    std::vector<_Float16> storage(2 * 5, static_cast<_Float16>(-7.0f));
    // Transposed layout: element (r, c) at c * 5 + r, with untouched padding in between.
    auto backing = MLMultiArray::make(storage.data(), {2, 2}, MLMultiArrayDataType::float16, {1, 5});
    MLPredictionOptions options;
    options.outputBackings["y"] = backing;
    auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({2, 3}, x))}}), options);
    // Compares the shared pointers, so a different array with equal contents would fail.
    EXPECT_EQ(output(*out, "y"), backing) << "the bound array itself comes back";
    const std::vector<float> expected = linearReference(x);
    EXPECT_EQ(valuesOf(*backing), expected);
    // The four elements occupy indices 0, 1, 5 and 6, so index 2 is the first gap. Writing the
    // result as one dense block of four would overwrite it.
    EXPECT_EQ(static_cast<float>(storage[2]), -7.0f) << "padding between strided elements is left alone";

    // Replaces the earlier binding under the same name. Two input rows produce a 2 × 2 output, so
    // a backing with three rows has to be refused.
    options.outputBackings["y"] = floats({3, 2}, std::vector<float>(6, 0));
    const std::string wrongShape = predictionError(*model, MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({2, 3}, x))}}), options);
    EXPECT_NE(wrongShape.find("Output backing for 'y' has shape 3 × 2, the output has shape 2 × 2"), std::string::npos) << wrongShape;
}

// Guards against weights being mixed up between bundles that look alike. "Same" is overwritten
// while its first model is alive, and "Twin" has the same contents under another path. Weights
// reused by path or layout alone would give one of the three models the wrong values.
TEST(Executor, ReloadingARewrittenBundleSeesTheNewWeights) {
    TemporaryFolder dir;
    BundleSpec spec = linearSpec();
    auto before = loadSpec(dir, spec, "Same.mlmodelc");
    auto twin = loadSpec(dir, spec, "Twin.mlmodelc");
    const MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue(floats({1, 3}, {1, 1, 1}))}});
    const std::vector<float> old = valuesOf(*output(*before->prediction(inputs), "y"));

    // Same path, same layout, different values, while the first model still holds its weights.
    spec.weights = {{"w", WeightArray::fp32({2, 3}, {-1, -2, -3, 40, 50, 60})}};
    auto after = loadSpec(dir, spec, "Same.mlmodelc");
    // With x = {1, 1, 1} the first row sums to -6 + 0.5, which relu turns into 0, and the second
    // to 150 - 100, which doubles to 100. The old weights give {13, 0}, so the two sets cannot be
    // confused.
    EXPECT_EQ(valuesOf(*output(*after->prediction(inputs), "y")), (std::vector<float>{0, 2 * (150 - 100.0f)}));
    EXPECT_EQ(valuesOf(*output(*before->prediction(inputs), "y")), old);
    EXPECT_EQ(valuesOf(*output(*twin->prediction(inputs), "y")), old);
}

// Keeps the first result alive across a second prediction. The inputs lead to {13, 0} and {61, 0},
// so if the second call wrote into the first call's output, the comparison would show it.
TEST(Executor, OutputsOfOneCallSurviveLaterCalls) {
    TemporaryFolder dir;
    auto model = loadSpec(dir, linearSpec());
    auto first = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({1, 3}, {1, 1, 1}))}}));
    const std::vector<float> before = valuesOf(*output(*first, "y"));
    model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({1, 3}, {5, 5, 5}))}}));
    EXPECT_EQ(valuesOf(*output(*first, "y")), before);
}

// Results are first computed one after another on the same model, then recomputed by four threads
// at once and compared exactly. Row counts cycle from 1 to 8, so calls with different shapes
// overlap too.
TEST(Executor, FourThreadsOnOneModelGetTheSingleThreadResults) {
    TemporaryFolder dir;
    auto model = loadSpec(dir, linearSpec());
    constexpr int kInputs = 24;
    std::vector<std::vector<float>> inputs(kInputs);
    std::vector<std::vector<float>> expected(kInputs);
    for (int k = 0; k < kInputs; ++k) {
        for (int i = 0; i < 3 * (1 + k % 8); ++i) inputs[k].push_back(std::sin(static_cast<float>(k * 31 + i)) * 10.0f);
        auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({1 + k % 8, 3}, inputs[k]))}}));
        expected[k] = valuesOf(*output(*out, "y"));
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // other captures are references, which hold because the threads are joined before the
        // function returns.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Stepping by 2 from t makes threads 0 and 2 share the even inputs and threads 1
                // and 3 the odd ones, so the same input can be in flight twice.
                for (int k = t; k < kInputs; k += 2) {
                    auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({1 + k % 8, 3}, inputs[k]))}}));
                    // A thread writes its own counter only, so no lock is needed. Reading the
                    // counters has to wait until after the joins.
                    if (valuesOf(*output(*out, "y")) != expected[k]) ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

// Activations large enough for the model's buffer arena (128 KiB each):
// y = relu(x · Wᵀ + b) · 2 + x over [128, 256].
constexpr int64_t kWideRows = 128, kWideWidth = 256;

// Adding x back at the end means the input is still needed after the layers in between, so its
// values must survive while their buffers are in use.
BundleSpec wideSpec() {
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [128, 256]> x) {
            tensor<fp32, [256, 256]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [256]> b = const()[name = string("b"), val = @w(b)];
            tensor<fp32, [128, 256]> l = linear(x = x, weight = w, bias = b)[name = string("lin")];
            tensor<fp32, [128, 256]> r = relu(x = l)[name = string("relu")];
            fp32 two = const()[name = string("two"), val = fp32(2)];
            tensor<fp32, [128, 256]> d = mul(x = r, y = two)[name = string("double")];
            tensor<fp32, [128, 256]> y = add(x = d, y = x)[name = string("residual")];
        } -> (y);
}
)";
    std::vector<float> w(kWideWidth * kWideWidth), b(kWideWidth);
    // Weights come from a formula over the flat index so that wideReference() can recompute them
    // without sharing the array. Both places must keep the same float expressions.
    for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(static_cast<float>(i) * 0.37f) * 0.1f;
    for (size_t i = 0; i < b.size(); ++i) b[i] = std::cos(static_cast<float>(i)) * 0.5f;
    spec.weights = {{"w", WeightArray::fp32({kWideWidth, kWideWidth}, w)}, {"b", WeightArray::fp32({kWideWidth}, b)}};
    return spec;
}

// Gives the same values whenever the seed repeats; another seed shifts the sine to a different
// window.
std::vector<float> wideInput(int seed) {
    std::vector<float> x(kWideRows * kWideWidth);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(seed * 7919 + static_cast<int>(i)) * 0.013f) * 3.0f;
    return x;
}

// Copies the result out and drops the returned provider before returning. The arena test needs
// that: an output still held by the caller could keep a buffer from being reused by the next call.
std::vector<float> predictWide(const MLModel& model, const std::vector<float>& x) {
    auto out = model.prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({kWideRows, kWideWidth}, x))}}));
    return valuesOf(*output(*out, "y"));
}

// Double-precision reference of wideSpec().
std::vector<float> wideReference(const std::vector<float>& x) {
    std::vector<float> y(x.size());
    for (int64_t r = 0; r < kWideRows; ++r) {
        for (int64_t o = 0; o < kWideWidth; ++o) {
            // Bias and weights are computed in float exactly as in wideSpec(), and the
            // accumulation alone is done in double. The difference to the model is then mostly the
            // rounding of its own sums, which the 1e-4 tolerance absorbs.
            double sum = std::cos(static_cast<float>(o)) * 0.5f;
            for (int64_t i = 0; i < kWideWidth; ++i) {
                sum += double(x[r * kWideWidth + i]) * double(std::sin(static_cast<float>(o * kWideWidth + i) * 0.37f) * 0.1f);
            }
            y[r * kWideWidth + o] = static_cast<float>(2.0 * std::max(0.0, sum) + x[r * kWideWidth + o]);
        }
    }
    return y;
}

TEST(Executor, PredictionsOfTheSameShapesReuseTheModelsBuffers) {
    TemporaryFolder dir;
    auto model = loadSpec(dir, wideSpec());
    // Casting to a reference throws std::bad_cast if the loaded model is of another class, so the
    // test cannot go on with a wrong object.
    const auto& arena = dynamic_cast<const mil::CompiledModel&>(*model).bufferArena();
    const std::vector<float> first = predictWide(*model, wideInput(1));
    const std::vector<float> reference = wideReference(wideInput(1));
    for (size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(first[i], reference[i], 1e-4) << "at " << i;
    // Taken after one complete prediction, when the buffers for these shapes exist. Later calls
    // with the same shapes must leave this count unchanged.
    const size_t fresh = arena.freshBuffers();
    EXPECT_GT(fresh, 0u) << "the window's activations come from the model's arena";
    EXPECT_GT(arena.cachedBytes(), 0u) << "and go back to it";

    // Another window, then the first input again: no new buffers, the same result
    // (a reused buffer carries nothing over).
    predictWide(*model, wideInput(2));
    // Exact equality is intended: the same model and input run again, now over buffers last filled
    // by seed 2. A leftover value from that run would change the result.
    EXPECT_EQ(predictWide(*model, wideInput(1)), first);
    EXPECT_EQ(arena.freshBuffers(), fresh);
}

// Repeats the thread test with activations large enough for the arena, where two running
// predictions that were handed the same buffer would overwrite each other. With eight inputs and a
// step of 2, thread 0 takes 0, 2, 4, 6 and thread 2 takes 2, 4, 6.
TEST(Executor, ConcurrentPredictionsOnOneModelKeepTheirBuffersApart) {
    TemporaryFolder dir;
    auto model = loadSpec(dir, wideSpec());
    constexpr int kThreads = 4, kInputs = 8;
    std::vector<std::vector<float>> inputs, expected;
    for (int k = 0; k < kInputs; ++k) {
        inputs.push_back(wideInput(k));
        expected.push_back(predictWide(*model, inputs.back()));
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                for (int k = t; k < kInputs; k += 2) {
                    if (predictWide(*model, inputs[k]) != expected[k]) ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// Sets (or, with nullptr, unsets) an environment variable for its lifetime.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // Copies the text, since the pointer from getenv may become invalid once setenv or
        // unsetenv is called. An empty optional records that the variable was not set, which
        // differs from being set to an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Kept as a plain pointer and used again in the destructor, so the name must outlive the
    // object. The string literals passed here do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Executor, PrintsTimePerOpFamilyOnlyWhenAsked) {
    TemporaryFolder dir;
    auto model = loadSpec(dir, linearSpec());
    const MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue(floats({2, 3}, {1, 2, 3, 4, 5, 6}))}});
    // Unset, "0" and "yes" must all stay silent. The cast gives the list one common element type,
    // since nullptr alone is not a const char*.
    for (const char* value : {static_cast<const char*>(nullptr), "0", "yes"}) {
        SCOPED_TRACE(value ? value : "unset");
        const ScopedVariable variable("VELORA_PROFILE_OPS", value);
        ::testing::internal::CaptureStderr();
        model->prediction(inputs);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }

    // The model was loaded before this point, so the setting has to take effect for a model that
    // already exists.
    const ScopedVariable on("VELORA_PROFILE_OPS", "1");
    ::testing::internal::CaptureStderr();
    const auto out = model->prediction(inputs);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(valuesOf(*output(*out, "y")), linearReference({1, 2, 3, 4, 5, 6})) << "profiling changes no result";
    std::istringstream lines(printed);
    std::string header;
    std::getline(lines, header);
    int total = -1;
    // The elapsed time is matched but not stored because of the asterisk, so sscanf counts one
    // conversion, the step total. The assertion stops the test if the header looks different, as
    // the checks below need that total.
    ASSERT_EQ(std::sscanf(header.c_str(), "op profile of 'main': %*f ms in %d steps", &total), 1) << printed;
    int counted = 0;
    bool linear = false;
    // Reads the remaining lines as a family name, a step count and the word "steps", ignoring what
    // follows. Adding up the counts shows that no step is dropped or listed under two families.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string family, stepsWord;
        int steps = 0;
        fields >> family >> steps >> stepsWord;
        EXPECT_EQ(stepsWord, "steps") << line;
        counted += steps;
        // Tests for a prefix: rfind with start position 0 can match only at the beginning.
        linear = linear || family.rfind("linear", 0) == 0;
    }
    EXPECT_EQ(counted, total) << "every step counted in one family:\n" << printed;
    EXPECT_GT(total, 0);
    EXPECT_TRUE(linear) << printed;
}

TEST(Executor, RoundsFp16ValuesAtInputsAndOutputs) {
    TemporaryFolder dir;
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp16, [3]> x) {
            tensor<fp16, [3]> w = const()[name = string("w"), val = tensor<fp16, [3]>([0.1, 3, 1])];
            tensor<fp16, [3]> y = mul(x = x, y = w)[name = string("m")];
        } -> (y);
}
)";
    // The program returns fp16 while the metadata describes Float32, so the output must be widened
    // after the fp16 rounding instead of skipping it.
    spec.metadataJson = R"([{"modelType": {"name": "MLModelType_mlProgram"},
        "outputSchema": [{"name": "y", "type": "MultiArray", "dataType": "Float32", "shape": "[3]"}]}])";
    auto model = loadSpec(dir, spec);
    // 2049 is not an fp16 value (it rounds to 2048 on entry); 0.1·1000 computes in fp32, then rounds.
    auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({3}, {1000, 2049, 70000}))}}));
    auto y = output(*out, "y");
    EXPECT_EQ(y->dataType(), MLMultiArrayDataType::float32) << "the described output type wins";
    const float w0 = static_cast<float>(static_cast<_Float16>(0.1f));
    // 0.1 is stored as 0.0999755859375 in fp16. Times 1000 that is 99.9755859375, and since fp16
    // values are 0.0625 apart in this range, the result rounds to 100.
    EXPECT_EQ(valuesOf(*y)[0], static_cast<float>(static_cast<_Float16>(1000.0f * w0)));
    // 2049 lies halfway between 2048 and 2050 and goes to the even neighbour, so the product is 3
    // · 2048 = 6144. Without rounding on entry, 6147 would round to 6148 instead.
    EXPECT_EQ(valuesOf(*y)[1], 6144.0f);
    EXPECT_TRUE(std::isinf(valuesOf(*y)[2])) << "70000 overflows fp16";
}

// The input width may vary from 1 to 10 while the relu declares a fixed width of 4. Loading
// succeeds, and the conflict appears only once a prediction brings a real width: 4 passes, 5 is
// refused.
TEST(Executor, ResultsThatContradictTheirDeclarationAreErrorsNamingTheOp) {
    TemporaryFolder dir;
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [2, ?]> x) {
            tensor<fp32, [2, 4]> y = relu(x = x)[name = string("fixed_width")];
        } -> (y);
}
)";
    spec.inputShapes["x"] = {{2, 4}, {{2, 2}, {1, 10}}, {}};
    const fs::path bundle = testing::writeBundle(dir.path() / "D.mlmodelc", spec);
    auto model = MLModel::load(bundle, {});
    EXPECT_NO_THROW(model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({2, 4}, std::vector<float>(8, 1)))}})));
    const std::string message = predictionError(*model, MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({2, 5}, std::vector<float>(10, 1)))}}));
    EXPECT_EQ(message, (bundle / "model.mil").string() +
                           ":4: relu 'fixed_width': output 0: produced shape [2, 5] where tensor<fp32, [2, 4]> is declared");
}

// A recurrent cell whose hidden state lives in a model state:
// h ← tanh(x·Wᵀ + h·Uᵀ), y = h. prefill takes three steps, generate one.
BundleSpec recurrentSpec(const char* stateType) {
    BundleSpec spec;
    std::string program = R"(program(1.3)
{
    func prefill<ios18>(tensor<fp32, [1, 2]> x0, tensor<fp32, [1, 2]> x1, tensor<fp32, [1, 2]> x2, state<tensor<ST, [1, 2]>> h) {
            tensor<fp32, [2, 2]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [2, 2]> u = const()[name = string("u"), val = @w(u)];
            tensor<ST, [1, 2]> h0 = read_state(input = h)[name = string("read")];
            tensor<fp32, [1, 2]> a0 = linear(x = x0, weight = w)[name = string("a0")];
            tensor<fp32, [1, 2]> b0 = linear(x = h0, weight = u)[name = string("b0")];
            tensor<fp32, [1, 2]> s0 = add(x = a0, y = b0)[name = string("s0")];
            tensor<fp32, [1, 2]> t0 = tanh(x = s0)[name = string("t0")];
            tensor<fp32, [1, 2]> a1 = linear(x = x1, weight = w)[name = string("a1")];
            tensor<fp32, [1, 2]> b1 = linear(x = t0, weight = u)[name = string("b1")];
            tensor<fp32, [1, 2]> s1 = add(x = a1, y = b1)[name = string("s1")];
            tensor<fp32, [1, 2]> t1 = tanh(x = s1)[name = string("t1")];
            tensor<fp32, [1, 2]> a2 = linear(x = x2, weight = w)[name = string("a2")];
            tensor<fp32, [1, 2]> b2 = linear(x = t1, weight = u)[name = string("b2")];
            tensor<fp32, [1, 2]> s2 = add(x = a2, y = b2)[name = string("s2")];
            tensor<ST, [1, 2]> t2 = tanh(x = s2)[name = string("t2")];
            write_state(data = t2, input = h)[name = string("write")];
            tensor<ST, [1, 2]> y = read_state(input = h)[name = string("reread")];
        } -> (y);
    func generate<ios18>(tensor<fp32, [1, 2]> x, state<tensor<ST, [1, 2]>> h) {
            tensor<fp32, [2, 2]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [2, 2]> u = const()[name = string("u"), val = @w(u)];
            tensor<ST, [1, 2]> h0 = read_state(input = h)[name = string("read")];
            tensor<fp32, [1, 2]> a = linear(x = x, weight = w)[name = string("a")];
            tensor<fp32, [1, 2]> b = linear(x = h0, weight = u)[name = string("b")];
            tensor<fp32, [1, 2]> s = add(x = a, y = b)[name = string("s")];
            tensor<ST, [1, 2]> t = tanh(x = s)[name = string("t")];
            tensor<ST, [1, 2]> y = coreml_update_state(state = h, value = t)[name = string("update")];
        } -> (y);
}
)";
    // Searches from the start until no ST is left, so stateType must not contain "ST" itself, or
    // the loop would not end. Other text in the program must not contain it in capitals either.
    for (size_t at; (at = program.find("ST")) != std::string::npos;) program.replace(at, 2, stateType);
    spec.program = program;
    spec.weights = {{"w", WeightArray::fp32({2, 2}, {0.5f, -0.25f, 0.75f, 0.1f})},
                    {"u", WeightArray::fp32({2, 2}, {0.3f, 0.6f, -0.4f, 0.2f})}};
    return spec;
}

// Computes one step and updates h in place, so calls must follow the order of the inputs. From a
// zero state, x = {1, 0} gives tanh(0.5) and tanh(0.75). The weights repeat those in
// recurrentSpec(). roundHalf applies the fp16 rounding that a value gets when it is stored in the
// state.
std::vector<float> stepReference(const std::vector<float>& x, std::vector<float>& h, bool roundHalf) {
    const float w[4] = {0.5f, -0.25f, 0.75f, 0.1f};
    const float u[4] = {0.3f, 0.6f, -0.4f, 0.2f};
    std::vector<float> next(2);
    for (int o = 0; o < 2; ++o) {
        // Both elements are computed from the old h, which is why the result goes into next and h
        // is replaced after the loop.
        float v = std::tanh(x[0] * w[o * 2] + x[1] * w[o * 2 + 1] + h[0] * u[o * 2] + h[1] * u[o * 2 + 1]);
        next[o] = roundHalf ? static_cast<float>(static_cast<_Float16>(v)) : v;
    }
    h = next;
    return next;
}

TEST(Executor, StatesPersistAcrossPredictionsAndFunctionsLoadedSeparately) {
    for (const char* stateType : {"fp32", "fp16"}) {
        SCOPED_TRACE(stateType);
        const bool half = std::string(stateType) == "fp16";
        TemporaryFolder dir;
        const fs::path bundle = testing::writeBundle(dir.path() / "Rnn.mlmodelc", recurrentSpec(stateType));
        auto prefill = MLModel::load(bundle, {}, "prefill");
        auto generate = MLModel::load(bundle, {}, "generate");
        ASSERT_EQ(prefill->modelDescription().stateDescriptionsByName.count("h"), 1u);
        EXPECT_EQ(prefill->modelDescription().stateDescriptionsByName.at("h").dataType,
                  half ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);

        const std::vector<std::vector<float>> xs = {{1, 0}, {0.5f, -1}, {-0.3f, 0.8f}, {2, 1}, {-1, -1}};
        // The prefill's inner steps stay in fp32; only what is written into the state is rounded.
        std::vector<float> h = {0, 0};
        std::vector<float> expected;
        // Steps 0 and 1 happen inside prefill and stay unrounded. Step 2 is what prefill writes to
        // the state, and steps 3 and 4 are the two generate calls, so rounding starts at k = 2.
        for (size_t k = 0; k < xs.size(); ++k) expected = stepReference(xs[k], h, half && k >= 2);

        // The state is made by the generate model and first filled by the prefill model.
        auto state = generate->makeState();
        prefill->prediction(MLDictionaryFeatureProvider({{"x0", MLFeatureValue(floats({1, 2}, xs[0]))},
                                                         {"x1", MLFeatureValue(floats({1, 2}, xs[1]))},
                                                         {"x2", MLFeatureValue(floats({1, 2}, xs[2]))}}),
                            *state);
        std::shared_ptr<MLFeatureProvider> last;
        for (size_t k = 3; k < xs.size(); ++k) {
            last = generate->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({1, 2}, xs[k]))}}), *state);
        }
        const std::vector<float> y = valuesOf(*output(*last, "y"));
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(y[i], expected[i], 1e-6f);
        // The last output and the stored state must be equal, because generate returns the value
        // it has just written.
        state->withMultiArray("h", [&](MLMultiArray& buffer) { EXPECT_EQ(valuesOf(buffer), y); });

        // A fresh state starts from zeros again.
        auto fresh = prefill->makeState();
        auto again = prefill->prediction(MLDictionaryFeatureProvider({{"x0", MLFeatureValue(floats({1, 2}, xs[0]))},
                                                                      {"x1", MLFeatureValue(floats({1, 2}, xs[1]))},
                                                                      {"x2", MLFeatureValue(floats({1, 2}, xs[2]))}}),
                                         *fresh);
        std::vector<float> h3 = {0, 0};
        std::vector<float> e3;
        for (int k = 0; k < 3; ++k) e3 = stepReference(xs[k], h3, half && k == 2);
        const std::vector<float> y3 = valuesOf(*output(*again, "y"));
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(y3[i], e3[i], 1e-6f);
    }
}

// Covers three ways to go wrong: no state passed, a state of the wrong shape, and a state whose
// buffer has another name.
TEST(Executor, StatefulModelsNeedAMatchingState) {
    TemporaryFolder dir;
    const fs::path bundle = testing::writeBundle(dir.path() / "Rnn.mlmodelc", recurrentSpec("fp16"));
    auto generate = MLModel::load(bundle, {}, "generate");
    const MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue(floats({1, 2}, {1, 1}))}});
    EXPECT_NE(predictionError(*generate, inputs).find("is stateful"), std::string::npos);

    MLState wrongShape({{"h", MLMultiArray::make({1, 3}, MLMultiArrayDataType::float16)}});
    try {
        generate->prediction(inputs, wrongShape);
        // Reached when the mismatch is accepted; without it a missing exception would pass
        // unnoticed.
        FAIL();
    } catch (const MLModelError& error) {
        EXPECT_STREQ(error.what(), "State 'h' has shape [1, 3], the model declares [1, 2]");
    }
    MLState otherName({{"cache", MLMultiArray::make({1, 2}, MLMultiArrayDataType::float16)}});
    EXPECT_THROW(generate->prediction(inputs, otherName), MLModelError);
}

TEST(Executor, DecompressesWeightsOnceAtLoad) {
    TemporaryFolder dir;
    BundleSpec spec;
    // Each constexpr form feeds one output; the references are worked out by hand.
    spec.program = R"(program(1.3)
{
    func main<ios16>(tensor<fp32, [1]> one) {
            tensor<fp32, [2, 3]> affine = constexpr_affine_dequantize()[axis = tensor<int32, []>(0), name = string("aff"), quantized_data = @w(q8), scale = tensor<fp32, [2]>([0.5, 2]), zero_point = tensor<int8, [2]>([1, -1])];
            tensor<fp16, [2, 3]> palette = constexpr_lut_to_dense()[indices = @w(idx), lut = tensor<fp16, [4]>([0, 0.5, -1, 8]), name = string("lut"), shape = tensor<uint32, [2]>([2, 3])];
            tensor<fp32, [5]> sparse = constexpr_sparse_to_dense()[mask = tensor<uint8, [1]>([0x15]), name = string("sp"), nonzero_data = tensor<fp32, [3]>([7, 8, 9]), shape = tensor<uint32, [1]>([5])];
            tensor<fp32, [2, 3]> a = mul(x = affine, y = one)[name = string("a")];
            tensor<fp16, [2, 3]> p = mul(x = palette, y = one)[name = string("p")];
            tensor<fp32, [5]> s = mul(x = sparse, y = one)[name = string("s")];
        } -> (a, p, s);
}
)";
    // Puts the mask into the text as decimal 21, the same value as 0x15. If the search text were
    // missing, replace would throw std::out_of_range.
    spec.program.replace(spec.program.find("0x15"), 4, "21");
    spec.weights = {{"q8", WeightArray::int8({2, 3}, {1, 3, -1, -1, 0, 4})},
                    // uint8 bytes holding 2-bit indices [1, 3, 2, 0, 1, 2] LSB first.
                    {"idx", WeightArray::uint8({2}, {1 | 3 << 2 | 2 << 4 | 0 << 6, 1 | 2 << 2})}};
    auto model = loadSpec(dir, spec);
    // Multiplying by 1 passes the decompressed weights through unchanged, and the single element
    // broadcasts over their shapes.
    auto out = model->prediction(MLDictionaryFeatureProvider({{"one", MLFeatureValue(floats({1}, {1}))}}));
    // Computed as (q - zero_point) · scale with one pair per row. In row 0, 3 becomes (3 - 1) ·
    // 0.5 = 1; in row 1, 4 becomes (4 + 1) · 2 = 10.
    EXPECT_EQ(valuesOf(*output(*out, "a")), (std::vector<float>{0, 1, -1, 0, 2, 10}));
    EXPECT_EQ(valuesOf(*output(*out, "p")), (std::vector<float>{0.5f, 8, -1, 0, 0.5f, -1}));
    // 21 is 10101 in binary. Read from the lowest bit, positions 0, 2 and 4 take 7, 8 and 9 in
    // order and the others become 0.
    EXPECT_EQ(valuesOf(*output(*out, "s")), (std::vector<float>{7, 0, 8, 0, 9}));
}

TEST(Executor, DecompressesGroupedPalettesAndBlockwiseSubByteWeights) {
    TemporaryFolder dir;
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1]> one) {
            tensor<fp32, [2, 4]> blocks = constexpr_blockwise_shift_scale(data = @w(q4), offset = tensor<fp32, [2, 2]>([0, 1, -1, 0]), scale = tensor<fp32, [2, 2]>([1, 0.5, 2, -1]))[name = string("bw")];
            tensor<fp32, [4, 2]> groups = constexpr_lut_to_dense(indices = @w(i1), lut = tensor<fp32, [2, 1, 2, 1]>([0, 1, 10, 20]))[name = string("glut")];
            tensor<fp32, [2, 4]> vec = constexpr_lut_to_dense(indices = @w(i2), lut = tensor<fp32, [1, 1, 4, 2]>([0, 1, 2, 3, 4, 5, 6, 7]), vector_axis = int32(1))[name = string("vlut")];
            tensor<fp32, [2, 4]> b = mul(x = blocks, y = one)[name = string("b")];
            tensor<fp32, [4, 2]> g = mul(x = groups, y = one)[name = string("g")];
            tensor<fp32, [2, 4]> v = mul(x = vec, y = one)[name = string("v")];
        } -> (b, g, v);
}
)";
    // The values include -8 and 7, the ends of the int4 range, so a lost sign or a cut-off bit
    // would show.
    spec.weights = {{"q4", WeightArray::subByte(mil::DType::int4, {2, 4}, {-8, 7, 3, -1, 0, 1, 2, -2})},
                    {"i1", WeightArray::subByte(mil::DType::uint1, {4, 2}, {0, 1, 1, 0, 1, 1, 0, 0})},
                    {"i2", WeightArray::subByte(mil::DType::uint2, {2, 2}, {3, 0, 1, 2})}};
    auto model = loadSpec(dir, spec);
    auto out = model->prediction(MLDictionaryFeatureProvider({{"one", MLFeatureValue(floats({1}, {1}))}}));
    // Blocks of [1, 2]: scale/offset column 0 covers data columns 0-1, column 1 covers 2-3.
    EXPECT_EQ(valuesOf(*output(*out, "b")), (std::vector<float>{-8, 7, 1, -1, 2, 4, -2, 2}));
    // Rows 0-1 use palette [0, 1], rows 2-3 palette [10, 20].
    EXPECT_EQ(valuesOf(*output(*out, "g")), (std::vector<float>{0, 1, 1, 0, 20, 20, 10, 10}));
    // Each index expands into two consecutive values along axis 1.
    EXPECT_EQ(valuesOf(*output(*out, "v")), (std::vector<float>{6, 7, 0, 1, 2, 3, 4, 5}));
}

// Three palettes cannot share four rows evenly, and the error has to come while loading, before a
// prediction is attempted. The expected text names the file, the op and both sizes.
TEST(Executor, RefusesBadCompressedWeightsAtLoad) {
    TemporaryFolder dir;
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1]> one) {
            tensor<fp32, [4, 2]> groups = constexpr_lut_to_dense(indices = @w(i1), lut = tensor<fp32, [3, 1, 2, 1]>([0, 1, 10, 20, 3, 4]))[name = string("glut")];
        } -> (groups);
}
)";
    spec.weights = {{"i1", WeightArray::subByte(mil::DType::uint1, {4, 2}, {0, 1, 1, 0, 1, 1, 0, 0})}};
    const fs::path bundle = testing::writeBundle(dir.path() / "C.mlmodelc", spec);
    try {
        MLModel::load(bundle, {});
        FAIL();
    } catch (const MLModelError& error) {
        EXPECT_EQ(std::string(error.what()),
                  (bundle / "model.mil").string() +
                      ":4: constexpr_lut_to_dense 'glut': dimension 0 of 'indices' (4) is not a multiple of the palette groups (3)");
    }
}

TEST(Executor, ClampsSixtyFourBitIndexConstantsIntoRange) {
    TemporaryFolder dir;
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<int32, [2]> x) {
            tensor<int64, [2]> big = const()[name = string("big"), val = tensor<int64, [2]>([9223372036854775807, -9223372036854775807])];
            tensor<int32, [2]> y = add(x = x, y = big)[name = string("y")];
        } -> (y);
}
)";
    auto model = loadSpec(dir, spec);
    auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({2}, {0, 0}, MLMultiArrayDataType::int32))}}));
    // Adding to zeros exposes the converted constant. Keeping just the low 32 bits would give -1
    // and 1 instead of the int32 limits. As a float, 2147483647 rounds to 2147483648, and this
    // happens on both sides of the comparison.
    EXPECT_EQ(valuesOf(*output(*out, "y")), (std::vector<float>{2147483647.0f, -2147483648.0f}));
}

}  // namespace
}  // namespace coreml
