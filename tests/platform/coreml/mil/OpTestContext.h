// One op statement built in a test: named arguments, variadic lists and
// declared outputs, run directly against the registered op kernels.
#pragma once

#include "platform/coreml/mil/OpKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace coreml::mil::testing {

// The context is itself the OpContext a kernel reads from, so no parser or interpreter takes part.
// The setters return the object for chaining, and the const run methods leave the arguments alone,
// so one context can be run repeatedly.
class OpTestContext : public OpContext {
public:
    explicit OpTestContext(std::string opType, std::string opName = "op_under_test")
        : opType_(std::move(opType)), opName_(std::move(opName)) {}

    // Setting the same name again replaces the earlier value.
    OpTestContext& arg(const std::string& name, Tensor value) {
        args_[name] = std::move(value);
        return *this;
    }
    OpTestContext& list(const std::string& name, std::vector<Tensor> values) {
        lists_[name] = std::move(values);
        return *this;
    }
    // Nothing here compares the results with these types. They are just what a kernel sees through
    // outputTypes().
    OpTestContext& outputs(std::vector<DeclaredType> types) {
        outputs_ = std::move(types);
        return *this;
    }

    std::vector<Tensor> run() const {
        const OpKernel* kernel = OpRegistry::shared().find(opType_);
        // This is a logic_error, not an OpError, so failsWith does not mistake an unregistered op
        // for the failure it expects.
        if (!kernel) throw std::logic_error("no kernel registered for " + opType_);
        return (*kernel)(*this);
    }
    Tensor runOne() const {
        std::vector<Tensor> results = run();
        // Checking the count first keeps a test from silently ignoring extra outputs, and guards
        // the index below against an empty result.
        if (results.size() != 1) throw std::logic_error(opType_ + " returned " + std::to_string(results.size()) + " outputs");
        return results[0];
    }

    const std::string& opType() const override { return opType_; }
    const std::string& opName() const override { return opName_; }
    // Single arguments and variadic lists share one namespace here, so an optional parameter
    // counts as present in either form.
    bool has(std::string_view param) const override {
        return args_.find(param) != args_.end() || lists_.find(param) != lists_.end();
    }
    const Tensor& input(std::string_view param) const override {
        auto it = args_.find(param);
        // The dereference below relies on fail() not returning. Its message is the one the tests
        // for missing arguments look for.
        if (it == args_.end()) fail("missing argument '" + std::string(param) + "'");
        return it->second;
    }
    // A single value reads as a one-element list, as in the interpreter.
    const std::vector<Tensor>& variadic(std::string_view param) const override {
        // A real list wins over a single value of the same name. If neither exists, the input()
        // call below reports the missing argument.
        if (auto it = lists_.find(param); it != lists_.end()) return it->second;
        return singleValueLists_.emplace_back(std::vector<Tensor>{input(param)});
    }
    const std::vector<DeclaredType>& outputTypes() const override { return outputs_; }

private:
    std::string opType_;
    std::string opName_;
    // The transparent comparator std::less<> lets find() take a string_view without building a
    // std::string.
    std::map<std::string, Tensor, std::less<>> args_;
    std::map<std::string, std::vector<Tensor>, std::less<>> lists_;
    std::vector<DeclaredType> outputs_;
    mutable std::list<std::vector<Tensor>> singleValueLists_;  // stable addresses for returned references
};

inline Tensor floats(Shape shape, std::vector<float> values, DType dtype = DType::fp32) {
    return Tensor::fromFloats(std::move(shape), std::move(values), dtype);
}
inline Tensor ints(Shape shape, std::vector<int32_t> values) { return Tensor::fromInts(std::move(shape), std::move(values)); }
inline Tensor bools(Shape shape, std::vector<uint8_t> values) { return Tensor::fromBools(std::move(shape), std::move(values)); }
// An empty shape means rank 0, which still holds one element. That differs from shape {1}, which
// intVector gives for one value.
inline Tensor scalar(float value) { return Tensor::fromFloats({}, {value}); }
inline Tensor scalarInt(int32_t value) { return Tensor::fromInts({}, {value}); }
inline Tensor flag(bool value) { return Tensor::fromBools({}, {static_cast<uint8_t>(value ? 1 : 0)}); }
inline Tensor text(std::string value) { return Tensor::fromString(std::move(value)); }
inline Tensor intVector(std::vector<int32_t> values) {
    // The size is read before the call because argument evaluation order is unspecified, and a
    // moved-from vector could already be empty.
    const int64_t n = static_cast<int64_t>(values.size());
    return Tensor::fromInts({n}, std::move(values));
}
inline Tensor boolVector(std::vector<uint8_t> values) {
    const int64_t n = static_cast<int64_t>(values.size());
    return Tensor::fromBools({n}, std::move(values));
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// count values start, start + 1, ...
inline std::vector<float> iota(int64_t count, float start = 0) {
    std::vector<float> values(static_cast<size_t>(count));
    // The values are counted up in float, so they are exact integers up to 2^24.
    std::iota(values.begin(), values.end(), start);
    return values;
}

inline double sigmoidRef(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// Deterministic values in [-1, 1) for reference comparisons.
inline std::vector<float> sampleValues(int64_t count, uint32_t seed = 1) {
    std::vector<float> values(static_cast<size_t>(count));
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform.
    // Different seeds give different starting states, and for one seed a shorter list is a prefix
    // of a longer one.
    uint32_t state = seed * 2654435761u + 12345u;
    for (float& v : values) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, so nothing rounds up to 1. Dividing by 2^23 gives 0
        // up to just under 2: 0 maps to -1 and 16777215 to about 0.9999999.
        v = static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
    }
    return values;
}

// Numeric storage is brought to float so that one comparison serves all of it. Integers beyond
// 2^24 may lose their last digits, and string elements stay 0.
inline std::vector<float> valuesOf(const Tensor& t) {
    std::vector<float> values(static_cast<size_t>(t.count()));
    for (int64_t i = 0; i < t.count(); ++i) {
        switch (t.storage()) {
        case Storage::f32: values[i] = t.f32()[i]; break;
        case Storage::i32: values[i] = static_cast<float>(t.i32()[i]); break;
        case Storage::u8: values[i] = t.u8()[i]; break;
        case Storage::str: break;
        }
    }
    return values;
}

// Shape equal, and every value within `tolerance` (relative above magnitude 1);
// NaN matches NaN and infinities must match exactly.
inline ::testing::AssertionResult tensorNear(const Tensor& actual, const Shape& shape, const std::vector<float>& expected,
                                             float tolerance = 1e-5f) {
    if (actual.shape() != shape)
        return ::testing::AssertionFailure() << "shape " << shapeText(actual.shape()) << ", expected " << shapeText(shape);
    const std::vector<float> values = valuesOf(actual);
    // The shape already matched, so a difference here means the test's own expected list has the
    // wrong length. The check also keeps expected[i] in bounds below.
    if (values.size() != expected.size())
        return ::testing::AssertionFailure() << values.size() << " values, expected " << expected.size();
    for (size_t i = 0; i < values.size(); ++i) {
        const float a = values[i];
        const float e = expected[i];
        // Equality handles matching infinities. The isfinite test is needed because an infinite
        // expected value would make the tolerance infinite too and accept any finite number. With
        // the default tolerance, 200 allows an error of 0.002, while 0.01 allows 0.00001.
        const bool same = (std::isnan(a) && std::isnan(e)) || a == e ||
                          (std::isfinite(e) && std::fabs(a - e) <= tolerance * std::max(1.0f, std::fabs(e)));
        if (!same) return ::testing::AssertionFailure() << "element " << i << " is " << a << ", expected " << e;
    }
    return ::testing::AssertionSuccess();
}

// Runs the op expecting an OpError whose text contains `fragment`.
inline ::testing::AssertionResult failsWith(const OpTestContext& op, const std::string& fragment) {
    try {
        // The results are dropped, since just the exception matters. Exceptions other than OpError
        // pass through and fail the test in gtest.
        op.run();
    } catch (const OpError& error) {
        if (std::string(error.what()).find(fragment) != std::string::npos) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "error '" << error.what() << "' lacks '" << fragment << "'";
    }
    // Reached when run() returned normally.
    return ::testing::AssertionFailure() << op.opType() << " succeeded, expected an error with '" << fragment << "'";
}

}  // namespace coreml::mil::testing
