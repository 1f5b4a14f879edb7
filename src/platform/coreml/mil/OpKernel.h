// The contract between the interpreter and its op kernels: what a kernel sees
// of one statement, how it reports an error, and the registry of kernels by op name.
#pragma once

#include "platform/coreml/mil/Tensor.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace coreml::mil {

struct DeclaredType {
    DType dtype = DType::fp32;
    std::vector<std::optional<int64_t>> dims;     // nullopt = '?'
};

// An activation that load-time preparation moved into the op producing its
// input; the kernel applies it to its output while the output is in cache.
enum class FusedActivation { none, relu, sigmoid, silu };

class PackedMatrix;

// A constant weight that load-time preparation packed for the matrix kernels
// (linear and conv): the op reads it instead of its "weight" argument, which
// preparation removed.
struct PackedWeight {
    std::shared_ptr<const PackedMatrix> matrix;
    Shape shape;   // the weight's own shape
};

// Transposes that load-time preparation folded into a matmul, each a
// permutation of the axes that keeps the last axis last: the product reads
// x or y through it (the value given is the transpose's input), or delivers
// its result laid out through it. Empty: none.
struct FoldedTransposes {
    std::vector<int64_t> x, y, output;
};

// A layer_norm over the last axis that load-time preparation moved into the
// linear reading its result: the linear normalises each row of its x as it
// reads it (the value given is the layer_norm's input).
struct RowNormalization {
    std::vector<float> gamma, beta;   // one value per element of a row
    float epsilon = 1e-5f;
};

// The product, scale and softmax over the last axis that load-time
// preparation moved into the matmul reading their result as x: the matmul's
// x is softmax(scale · (scores_x · scores_y)), its product read through
// `folded` (x and y only), computed one batch entry at a time.
struct FusedScores {
    FoldedTransposes folded;
    float scale = 1.0f;
};

class OpError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

class OpContext {                                   // what a kernel sees of one statement at run time
public:
    virtual ~OpContext() = default;
    virtual const std::string& opType() const = 0;  // "conv"
    virtual const std::string& opName() const = 0;  // the [name = ...] debug name
    virtual bool has(std::string_view param) const = 0;
    virtual const Tensor& input(std::string_view param) const = 0;              // throws "missing argument"
    virtual const std::vector<Tensor>& variadic(std::string_view param) const = 0; // values = (a, b, c)
    virtual const std::vector<DeclaredType>& outputTypes() const = 0;
    // What the kernel applies to its output after its own result (linear and conv only).
    virtual FusedActivation fusedActivation() const { return FusedActivation::none; }
    virtual const PackedWeight* packedWeight() const { return nullptr; }
    virtual const FoldedTransposes& foldedTransposes() const;
    virtual const RowNormalization* normalizedInput() const { return nullptr; }
    virtual const FusedScores* fusedScores() const { return nullptr; }

    // Helpers with defaults, built on the above. A missing parameter without a
    // fallback fails with "missing argument '<param>'".
    const Tensor* optional(std::string_view param) const;
    int64_t intParam(std::string_view, std::optional<int64_t> fallback = std::nullopt) const;
    double floatParam(std::string_view, std::optional<double> fallback = std::nullopt) const;
    bool boolParam(std::string_view, std::optional<bool> fallback = std::nullopt) const;
    std::string stringParam(std::string_view, std::optional<std::string> fallback = std::nullopt) const;
    std::vector<int64_t> intListParam(std::string_view, std::optional<std::vector<int64_t>> fallback = std::nullopt) const;
    [[noreturn]] void fail(const std::string& message) const;  // throws OpError("<opType> '<opName>': <message>")
};

using OpKernel = std::function<std::vector<Tensor>(const OpContext&)>;

class OpRegistry {                                   // filled once at first use, read-only afterwards
public:
    static const OpRegistry& shared();
    const OpKernel* find(std::string_view opType) const;
    void add(std::string opType, OpKernel kernel);

private:
    std::map<std::string, OpKernel, std::less<>> kernels_;
};

}  // namespace coreml::mil
