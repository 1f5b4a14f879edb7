// The in-process test model and the model-side types it is built from:
// feature providers, descriptions, states and output backings.
#include "support/coreml_models/ScriptedModel.h"

#include "platform/coreml/MLModelError.h"
#include "platform/dispatch/CancellationToken.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace coreml;
using coreml::test::arrayFeature;
using coreml::test::elements;
using coreml::test::makeArray;
using coreml::test::ScriptedModel;

namespace {

using Shape = std::vector<std::int64_t>;

// y = 2 * x, elementwise, as a new float32 array.
ScriptedModel doubler() {
    // Input and output are both fixed at [2, 3], so a test that needs a refused shape can pass any
    // other, such as [3, 2].
    MLModelDescription description;
    description.inputDescriptionsByName["x"] = arrayFeature("x", {2, 3});
    description.outputDescriptionsByName["y"] = arrayFeature("y", {2, 3});
    // The script dereferences featureValue("x") unchecked. It can, because prediction compares the
    // inputs with the description first, as InputsAreCheckedAgainstTheDescription shows. It
    // captures nothing and builds a new array on each call, which lets concurrent predictions
    // share one model.
    return ScriptedModel(description, [](const MLFeatureProvider& inputs, MLState*) {
        auto x = inputs.featureValue("x")->multiArrayValue();
        auto y = MLMultiArray::make(x->shape(), MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < x->count(); ++i) y->setValue(i, 2 * x->value(i));
        return ScriptedModel::Outputs{{"y", y}};
    });
}

// The pointer is taken by value and moved on. A caller that keeps its own copy still sees the very
// array the model was given, and the tests that bind the input as an output backing rely on that.
MLDictionaryFeatureProvider inputsWith(std::shared_ptr<MLMultiArray> x) {
    return MLDictionaryFeatureProvider({{"x", MLFeatureValue(std::move(x))}});
}

// Each layout is filled and read one element at a time through setValue and value, then compared
// with elements(), which has to give the same sequence for dense, transposed, padded and zero
// strides alike.
TEST(ScriptedModelElements, AreReadInCOrderWhateverTheLayout) {
    struct Case {
        const char* layout;
        Shape shape;
        MLMultiArrayDataType dataType;
        Shape strides;
    };
    const auto f32 = MLMultiArrayDataType::float32;
    // Strides count elements, not bytes. With {1, 2} element (r, c) lies at r + 2c, so 1 to 6 are
    // stored as 1, 4, 2, 5, 3, 6. With {4, 1} the second row starts at 4 and offset 3 stays
    // unused. The 99 never matters, since the index on a dimension of one can only be 0.
    const Case cases[] = {
        {"dense", {2, 3}, f32, {3, 1}},
        {"dense int32", {2, 3}, MLMultiArrayDataType::int32, {3, 1}},
        {"dense float16", {2, 3}, MLMultiArrayDataType::float16, {3, 1}},
        {"transposed", {2, 3}, f32, {1, 2}},
        {"padded rows", {2, 3}, f32, {4, 1}},
        {"any stride on a dimension of one", {1, 2, 3}, f32, {99, 3, 1}},
        {"broadcast", {2, 3}, f32, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const auto array = coreml::test::makeStridedArray(c.shape, c.dataType, c.strides);
        for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i + 1));
        std::vector<double> expected;
        // The expected values are read back rather than assumed to be 1 to 6. In the broadcast
        // case the row stride is 0, so both rows share storage: 4, 5, 6 overwrite 1, 2, 3 and the
        // array reads 4, 5, 6, 4, 5, 6.
        for (std::int64_t i = 0; i < array->count(); ++i) expected.push_back(array->value(i));
        EXPECT_EQ(elements(*array), expected);
    }
}

TEST(MLDictionaryFeatureProvider, NamesAreSortedAndUnknownNamesGiveNothing) {
    auto a = makeArray({1}, {1});
    // The names are given as b, a so that a provider keeping insertion order could not be mistaken
    // for a sorted one.
    MLDictionaryFeatureProvider provider({{"b", MLFeatureValue(a)}, {"a", MLFeatureValue(a)}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(provider.featureValue("a")->multiArrayValue(), a);
    EXPECT_FALSE(provider.featureValue("c").has_value());
    // A feature value refuses a null array at construction, so the failure shows where the value
    // is made and not later inside a prediction.
    EXPECT_THROW(MLFeatureValue(nullptr), MLModelError);
}

TEST(MLFeatureDescription, FlexibleShapes) {
    auto ranged = arrayFeature("audio", {1, 80, 100});
    ranged.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
    // One {lower, upper} pair per dimension, both ends included; nullopt as the upper end means no
    // limit. The last dimension therefore takes 1 and 99999 but not 0, and the first takes nothing
    // but 1.
    ranged.shapeConstraint.sizeRangeForDimension = {{1, 1}, {80, 80}, {1, std::nullopt}};
    auto enumerated = arrayFeature("audio", {1, 80, 3000});
    enumerated.shapeConstraint.type = MLMultiArrayShapeConstraintType::enumerated;
    // An enumerated constraint allows just the listed shapes and nothing between them: 1500 and
    // 3000 frames pass, 1000 does not.
    enumerated.shapeConstraint.enumeratedShapes = {{1, 80, 3000}, {1, 80, 1500}};
    auto fixed = arrayFeature("audio", {1, 80, 100});

    struct Case {
        const MLFeatureDescription* feature;
        Shape shape;
        bool allowed;
    };
    // The cases point at the three local descriptions, which must outlive the table. {1, 80} is
    // refused for its rank alone, as both of its sizes lie within their ranges.
    const Case cases[] = {
        {&ranged, {1, 80, 100}, true},  {&ranged, {1, 80, 1}, true},     {&ranged, {1, 80, 99999}, true},
        {&ranged, {1, 80, 0}, false},   {&ranged, {2, 80, 100}, false},  {&ranged, {1, 80}, false},
        {&enumerated, {1, 80, 1500}, true}, {&enumerated, {1, 80, 1000}, false},
        {&fixed, {1, 80, 100}, true},   {&fixed, {1, 80, 101}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.feature->isAllowedShape(c.shape), c.allowed) << ::testing::PrintToString(c.shape);
    }
    EXPECT_TRUE(ranged.hasShapeFlexibility());
    EXPECT_FALSE(fixed.hasShapeFlexibility());
}

TEST(ScriptedModel, ReturnsScriptedOutputs) {
    auto model = doubler();
    // The provider and the input array are temporaries. The outputs may outlive them because the
    // script wrote its result into an array of its own.
    auto outputs = model.prediction(inputsWith(makeArray({2, 3}, {1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(outputs->featureNames(), (std::set<std::string>{"y"}));
    EXPECT_EQ(elements(*outputs->featureValue("y")->multiArrayValue()), (std::vector<double>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(model.predictionCount(), 1);
    // The model was built without a configuration, so it must report the default one.
    EXPECT_EQ(model.configuration(), MLModelConfiguration{});
}

TEST(ScriptedModel, InputsAreCheckedAgainstTheDescription) {
    auto model = doubler();
    EXPECT_THROW(model.prediction(MLDictionaryFeatureProvider({})), MLModelError);
    // [3, 2] holds six elements just like the declared [2, 3], so the check has to compare shapes
    // and not element counts.
    EXPECT_THROW(model.prediction(inputsWith(makeArray({3, 2}, {}))), MLModelError);
}

TEST(ScriptedModel, ScriptErrorsReachTheCallerUnchanged) {
    // The return type is spelled out because the body only throws. Left to deduction the lambda
    // would return void and would not match a script that returns Outputs.
    ScriptedModel model(MLModelDescription{}, [](const MLFeatureProvider&, MLState*) -> ScriptedModel::Outputs {
        throw std::runtime_error("scripted failure");
    });
    // EXPECT_THROW looks at the type alone, so the inner handler checks the text and then rethrows
    // the same exception for the outer check. An error wrapped in another type would slip past the
    // handler and fail the outer check.
    EXPECT_THROW(
        {
            try {
                model.prediction(MLDictionaryFeatureProvider({}));
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "scripted failure");
                throw;
            }
        },
        std::runtime_error);
}

// A bound output is written in the caller's type and strides and returned as the very array bound.
TEST(ScriptedModel, OutputBackingReceivesTheOutputInItsOwnLayout) {
    auto model = doubler();
    // The storage starts as -1, a value that no doubled input produces here, so any write outside
    // the six elements can be recognised.
    std::vector<_Float16> storage(16, static_cast<_Float16>(-1));
    // With strides {8, 1} the rows occupy offsets 0 to 2 and 8 to 10, and 3 to 7 are padding. The
    // array lies over storage, which must therefore stay alive and must not be resized while
    // backing is in use.
    auto backing = MLMultiArray::make(storage.data(), {2, 3}, MLMultiArrayDataType::float16, {8, 1});
    MLPredictionOptions options;
    options.outputBackings["y"] = backing;

    auto outputs = model.prediction(inputsWith(makeArray({2, 3}, {1, 2, 3, 4, 5, 6})), options);
    // This compares shared pointers, not contents: the output has to be the bound array object
    // itself, while the next line checks that the values arrived converted to float16.
    EXPECT_EQ(outputs->featureValue("y")->multiArrayValue(), backing);
    EXPECT_EQ(elements(*backing), (std::vector<double>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(static_cast<float>(storage[3]), -1.0f);  // padding untouched
}

TEST(ScriptedModel, OutputBackingMayAliasTheInput) {
    auto model = doubler();
    auto x = makeArray({2, 3}, {1, 2, 3, 4, 5, 6});
    MLPredictionOptions options;
    // The same array is input and backing. That works because the script reads x completely and
    // fills a separate array before the result is written to the backing; writing into x during
    // the read would double values that are still needed.
    options.outputBackings["y"] = x;
    model.prediction(inputsWith(x), options);
    EXPECT_EQ(elements(*x), (std::vector<double>{2, 4, 6, 8, 10, 12}));
}

// A state carried in place through backings must not be left half advanced.
TEST(ScriptedModel, NoBackingIsWrittenWhenOneDoesNotFit) {
    MLModelDescription description;
    description.inputDescriptionsByName["x"] = arrayFeature("x", {2, 3});
    // One array is returned under two names, so the two outputs differ only in the backing bound
    // to each. The description names no outputs, and the script may still return them.
    ScriptedModel model(description, [](const MLFeatureProvider& inputs, MLState*) {
        auto x = inputs.featureValue("x")->multiArrayValue();
        auto next = MLMultiArray::make(x->shape(), MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < x->count(); ++i) next->setValue(i, x->value(i) + 1);
        return ScriptedModel::Outputs{{"a_next", next}, {"b_next", next}};
    });
    auto x = makeArray({2, 3}, {1, 2, 3, 4, 5, 6});
    MLPredictionOptions options;
    options.outputBackings["a_next"] = x;  // written first when all fit
    // [3, 2] cannot take the [2, 3] output. Every backing has to be checked before the first one
    // is written: otherwise x would already hold 2 to 7 when the error for b_next is raised.
    options.outputBackings["b_next"] = MLMultiArray::make({3, 2}, MLMultiArrayDataType::float32);
    EXPECT_THROW(model.prediction(inputsWith(x), options), MLModelError);
    EXPECT_EQ(elements(*x), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(ScriptedModel, OutputBackingOfAnotherShapeIsAnError) {
    auto model = doubler();
    MLPredictionOptions options;
    // Six elements in one dimension match the count of [2, 3] but not its shape, and no reshaping
    // is done on the way into a backing.
    options.outputBackings["y"] = MLMultiArray::make({6}, MLMultiArrayDataType::float32);
    EXPECT_THROW(model.prediction(inputsWith(makeArray({2, 3}, {})), options), MLModelError);
}

TEST(ScriptedModel, ServesConcurrentPredictions) {
    auto model = doubler();
    constexpr int threads = 8;
    constexpr int perThread = 50;
    std::vector<std::thread> workers;
    // One counter per thread, so no two threads write the same element, and the counters are read
    // only after all workers have been joined.
    std::vector<int> wrong(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n) {
                // Thread and round number sit at opposite ends of the input. Results mixed up
                // between two threads or two rounds would show as y[0] != 2t or y[5] != 2n.
                auto outputs = model.prediction(inputsWith(makeArray({2, 3}, {1.0 * t, 0, 0, 0, 0, 1.0 * n})));
                auto y = elements(*outputs->featureValue("y")->multiArrayValue());
                if (y[0] != 2.0 * t || y[5] != 2.0 * n) ++wrong[t];
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
    // 8 threads with 50 predictions each must give exactly 400, which a counter that loses
    // concurrent increments would miss.
    EXPECT_EQ(model.predictionCount(), threads * perThread);
}

// A running sum kept in a float16 state buffer.
TEST(ScriptedModel, StatefulPredictionsUpdateTheState) {
    MLModelDescription description;
    description.inputDescriptionsByName["x"] = arrayFeature("x", {1, 4});
    description.stateDescriptionsByName["sum"] = coreml::test::stateFeature("sum", {1, 4});
    ScriptedModel model(description, [](const MLFeatureProvider& inputs, MLState* state) {
        // A prediction without a state hands the script a null pointer. This turns such a call
        // into an error before the buffer below is dereferenced.
        if (state == nullptr) throw std::logic_error("stateless call of a stateful model");
        auto x = inputs.featureValue("x")->multiArrayValue();
        auto& sum = *state->buffer("sum");
        for (std::int64_t i = 0; i < 4; ++i) sum.setValue(i, sum.value(i) + x->value(i));
        // The result of this model lives in the state, so the script returns no outputs at all.
        return ScriptedModel::Outputs{};
    });

    auto state = model.makeState();
    EXPECT_EQ(state->stateNames(), (std::set<std::string>{"sum"}));
    // A new state starts at zero in the described shape. stateFeature was given no type, and the
    // buffer comes out as float16.
    state->withMultiArray("sum", [](MLMultiArray& sum) {
        EXPECT_EQ(sum.dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(sum.shape(), (Shape{1, 4}));
        EXPECT_EQ(elements(sum), (std::vector<double>{0, 0, 0, 0}));
    });
    MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue(makeArray({1, 4}, {1, 2, 3, 4}))}});
    model.prediction(inputs, *state);
    // The second call with the same state adds to what the first one left: 1, 2, 3, 4 becomes 2,
    // 4, 6, 8. A state that was copied per call would still read zeros or the first sum.
    model.prediction(inputs, *state);
    state->withMultiArray("sum", [](MLMultiArray& sum) {
        EXPECT_EQ(elements(sum), (std::vector<double>{2, 4, 6, 8}));
    });
    EXPECT_THROW(state->withMultiArray("missing", [](MLMultiArray&) {}), MLModelError);
    // A second state has buffers of its own and starts at zero again, although the first one has
    // been advanced by now.
    auto fresh = model.makeState();
    EXPECT_EQ(elements(*fresh->buffer("sum")), (std::vector<double>{0, 0, 0, 0}));
}

TEST(ScriptedModel, CancelledScopeStopsThePredictionBeforeTheScript) {
    // The script captures this counter by reference, so it is declared before the model and
    // outlives it.
    int scriptRuns = 0;
    MLModelDescription description;
    description.inputDescriptionsByName["x"] = arrayFeature("x", {1});
    ScriptedModel model(description, [&](const MLFeatureProvider&, MLState*) {
        ++scriptRuns;
        return ScriptedModel::Outputs{};
    });
    platform::dispatch::CancellationToken token;
    token.cancel();
    {
        // Cancellation reaches the prediction through the scope, not through an argument. The
        // braces end the scope, and the token stays cancelled afterwards, so the later successful
        // call shows that it is the live scope that stops a prediction.
        platform::dispatch::CancellationScope scope(token);
        EXPECT_THROW(model.prediction(inputsWith(makeArray({1}, {1}))), platform::CancellationError);
    }
    EXPECT_EQ(scriptRuns, 0);
    model.prediction(inputsWith(makeArray({1}, {1})));   // outside the scope it runs
    EXPECT_EQ(scriptRuns, 1);
}

// "x" is Float16 [1, 1...512]; the recording model is strict about the type.
TEST(RecordingModel, RecordsWhatEachPredictionWasGivenAndRefusesOtherTypes) {
    MLModelDescription description;
    description.inputDescriptionsByName["x"] =
        coreml::test::rangeFeature("x", {{1, 1}, {1, 512}}, MLMultiArrayDataType::float16);
    coreml::test::RecordingModel model(description);

    try {
        // The values and the shape [1, 3] are acceptable, so the type alone causes the refusal.
        // The handler then pins down the kind and the full text, including the input's name and
        // both types.
        model.prediction(inputsWith(makeArray({1, 3}, {1, 2, 3}, MLMultiArrayDataType::float32)));
        FAIL() << "a Float32 input was accepted";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::featureType);
        EXPECT_STREQ(error.what(), "Input x has type Float32, expected Float16");
    }
    // 513 is one above the upper end of the range and the 0 on the next line is one below the
    // lower end. Both arrays have the right type, so the shape check is what refuses them.
    EXPECT_THROW(model.prediction(inputsWith(makeArray({1, 513}, {}, MLMultiArrayDataType::float16))), MLModelError);
    EXPECT_THROW(model.prediction(inputsWith(makeArray({1, 0}, {}, MLMultiArrayDataType::float16))), MLModelError);

    // A padded view: the record keeps its strides and its values in C order.
    std::vector<_Float16> storage = {1, 2, 3, 9};
    // Shape [1, 2] with strides {4, 2} picks offsets 0 and 2, that is 1 and 3. The 2 and the 9 lie
    // between or behind the elements and must not appear in the record.
    auto strided = MLMultiArray::make(storage.data(), {1, 2}, MLMultiArrayDataType::float16, {4, 2});
    model.prediction(inputsWith(makeArray({1, 3}, {0.5, -1, 4}, MLMultiArrayDataType::float16)));
    // A state without any buffers suffices, because the description declares none and the record
    // only notes that a state was passed.
    auto state = std::make_shared<MLState>(std::map<std::string, std::shared_ptr<MLMultiArray>>{});
    model.prediction(inputsWith(strided), *state);

    const auto records = model.recordedPredictions();
    // The three refused calls leave no record, so the two accepted ones are records 0 and 1. The
    // check is an ASSERT because the lines below index into the vector.
    ASSERT_EQ(records.size(), 2u);
    using coreml::test::RecordedInput;
    EXPECT_EQ(records[0].inputs.at("x"), (RecordedInput{"x", MLMultiArrayDataType::float16, {1, 3}, {3, 1}, {0.5, -1, 4}}));
    EXPECT_FALSE(records[0].stateGiven);
    EXPECT_EQ(records[1].inputs.at("x"), (RecordedInput{"x", MLMultiArrayDataType::float16, {1, 2}, {4, 2}, {1, 3}}));
    EXPECT_TRUE(records[1].stateGiven);
    // The counter covers refused calls as well: three refusals and two accepted predictions make
    // 5, against two records.
    EXPECT_EQ(model.predictionCount(), 5);
}

// States of [1, 512, 16, 64] in chosen layouts: what is written by multi-index
// lands at the layout's storage offset and reads back the same.
TEST(ScriptedModel, StateFactoryHandsOutBuffersInChosenLayouts) {
    const Shape shape{1, 512, 16, 64};
    struct Case {
        const char* layout;
        Shape strides;
    };
    // Dense strides are products of the later sizes: 64, 16 * 64 = 1024, 512 * 1024 = 524288.
    // Padding rows to 72 gives 16 * 72 = 1152 and 512 * 1152 = 589824. In the transposed case the
    // third axis steps by 1 and the last by 16, so a block still takes 1024 elements.
    const Case cases[] = {
        {"dense", {524288, 1024, 64, 1}},
        {"rows padded to 72", {589824, 1152, 72, 1}},
        {"last two axes transposed", {524288, 1024, 1, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        MLModelDescription description;
        description.stateDescriptionsByName["cache"] = coreml::test::stateFeature("cache", shape);
        ScriptedModel::Options options;
        options.strict = true;
        // The factory replaces the default allocation and is called with the description of the
        // state. It refers to c of the current round, so the model must not make states after that
        // round has ended.
        options.stateFactory = [&](const MLFeatureDescription& state) {
            return coreml::test::makeStridedArray(state.shape, state.dataType, c.strides);
        };
        // The script reads one element of the state by multi-index.
        ScriptedModel model(description, [](const MLFeatureProvider&, MLState* state) {
            auto out = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
            out->setValue(0, state->buffer("cache")->value(std::vector<std::int64_t>{0, 300, 5, 63}));
            return ScriptedModel::Outputs{{"probe", out}};
        }, options);

        auto state = model.makeState();
        state->withMultiArray("cache", [&](MLMultiArray& cache) {
            EXPECT_EQ(cache.strides(), c.strides);
            // Steps of 7 and 3 thin out the work but still hit the last indices, since 511 = 73 *
            // 7 and 63 = 21 * 3. The values stay at or below 999 + 63 = 1062, and float16 holds
            // whole numbers up to 2048 exactly, so equality can be tested.
            for (std::int64_t t = 0; t < 512; t += 7) {
                for (std::int64_t h = 0; h < 16; ++h) {
                    for (std::int64_t d = 0; d < 64; d += 3) cache.setValue({0, t, h, d}, static_cast<double>((t * 16 + h) % 1000 + d));
                }
            }
            // 300 is not a multiple of 7, so this element lies outside the sampled pattern and
            // does not disturb the comparison below. It is the one the script reads back as the
            // probe.
            cache.setValue({0, 300, 5, 63}, 42.0);
            const auto* raw = cache.data<_Float16>();
            for (std::int64_t t = 0; t < 512; t += 7) {
                for (std::int64_t h = 0; h < 16; ++h) {
                    for (std::int64_t d = 0; d < 64; d += 3) {
                        const double expected = static_cast<double>((t * 16 + h) % 1000 + d);
                        // The first index is 0 and needs no term. For t = 7, h = 2, d = 3 the
                        // offset is 7168 + 128 + 3 = 7299 when dense, 8064 + 144 + 3 = 8211 with
                        // padded rows and 7168 + 2 + 48 = 7218 when transposed.
                        const std::int64_t offset = t * c.strides[1] + h * c.strides[2] + d * c.strides[3];
                        ASSERT_EQ(static_cast<double>(raw[offset]), expected) << t << "," << h << "," << d;
                        ASSERT_EQ(cache.value({0, t, h, d}), expected);
                    }
                }
            }
        });
        auto outputs = model.prediction(MLDictionaryFeatureProvider({}), *state);
        EXPECT_EQ(outputs->featureValue("probe")->multiArrayValue()->value(0), 42.0);
    }
}

TEST(ScriptedModel, StateBuffersWithoutStorage) {
    MLModelDescription description;
    description.stateDescriptionsByName["empty"] = coreml::test::stateFeature("empty", {1, 0, 16, 64});
    ScriptedModel::Options options;
    // Null memory is acceptable as long as the shape has a zero dimension, because then there is
    // no element to point at.
    options.stateFactory = [](const MLFeatureDescription& state) {
        return MLMultiArray::make(nullptr, state.shape, state.dataType, MLMultiArray::denseStrides(state.shape));
    };
    // No script is given, which is enough as long as the model only makes states and never
    // predicts.
    ScriptedModel model(description, nullptr, options);
    auto state = model.makeState();
    EXPECT_EQ(state->buffer("empty")->dataPointer(), nullptr);
    EXPECT_EQ(state->buffer("empty")->count(), 0);

    // Null memory under a layout that has elements is the array's own error.
    description.stateDescriptionsByName["empty"] = coreml::test::stateFeature("empty", {1, 2, 16, 64});
    // The factory is unchanged and still passes null, but the shape now has 2 * 16 * 64 = 2048
    // elements. The error must come from makeState, where the factory runs; one thrown by this
    // constructor would escape the try block.
    ScriptedModel nonEmpty(description, nullptr, options);
    try {
        nonEmpty.makeState();
        FAIL() << "a state over no memory was made";
    } catch (const MLModelError& error) {
        EXPECT_STREQ(error.what(), "Invalid multi-array layout: no memory was given for a non-empty array.");
    }
}

// prefill fills the shared cache, decode reads it back: one state serves both
// functions; a state of another shape is refused.
TEST(ScriptedFunctions, TwoFunctionsShareOneState) {
    using coreml::test::ScriptedFunction;
    std::map<std::string, MLFeatureDescription> states{{"kv", coreml::test::stateFeature("kv", {1, 4})}};
    // Each entry holds a name, the inputs, the outputs and the script. The state descriptions are
    // passed separately because both functions share them.
    const std::vector<ScriptedFunction> functions = {
        {"prefill", {{"x", arrayFeature("x", {1, 4})}}, {}, [](const MLFeatureProvider& inputs, MLState* state) {
             auto x = inputs.featureValue("x")->multiArrayValue();
             coreml::copyElements(*x, *state->buffer("kv"));
             return ScriptedModel::Outputs{};
         }},
        {"decode", {}, {{"y", arrayFeature("y", {1, 4})}}, [](const MLFeatureProvider&, MLState* state) {
             auto y = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
             coreml::copyElements(*state->buffer("kv"), *y);
             return ScriptedModel::Outputs{{"y", y}};
         }},
    };
    auto models = coreml::test::scriptedFunctions(states, functions);
    ASSERT_EQ(models.size(), 2u);
    // The state is made by decode but filled through prefill first, which shows that a state is
    // not tied to the model that made it. Decode takes no inputs, so its output can only come from
    // the state.
    auto state = models.at("decode")->makeState();
    models.at("prefill")->prediction(inputsWith(makeArray({1, 4}, {1, 2, 3, 4})), *state);
    auto outputs = models.at("decode")->prediction(MLDictionaryFeatureProvider({}), *state);
    EXPECT_EQ(elements(*outputs->featureValue("y")->multiArrayValue()), (std::vector<double>{1, 2, 3, 4}));

    // The name and the float16 type match the declared state and only the size 8 differs from 4,
    // so the shape is what gets this state refused.
    auto foreign = std::make_shared<MLState>(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"kv", MLMultiArray::make({1, 8}, MLMultiArrayDataType::float16)}});
    EXPECT_THROW(models.at("decode")->prediction(MLDictionaryFeatureProvider({}), *foreign), MLModelError);
}

}  // namespace
