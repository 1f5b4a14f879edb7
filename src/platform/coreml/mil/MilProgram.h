// The parsed form of a model.mil program text: functions, typed statements,
// argument bindings and literal values, each remembering its source line.
#pragma once

#include "platform/coreml/mil/Tensor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace coreml::mil {

struct TypeSpec {
    enum class Kind { tensor, state, list, tuple, dict };
    Kind kind = Kind::tensor;
    DType dtype = DType::fp32;                       // tensor only
    std::vector<std::optional<int64_t>> dims;        // tensor only; nullopt = '?' or a symbol
    std::vector<TypeSpec> elements;                  // state: 1, list: 1, tuple: n, dict: 2

    bool isTensor() const { return kind == Kind::tensor; }
    bool isState() const { return kind == Kind::state; }
    bool isFullyKnown() const;                       // a tensor with every dimension fixed
    Shape knownShape() const;                        // requires isFullyKnown()
    std::string text() const;                        // "tensor<fp16, [1, ?]>"
};

struct Literal;

struct BlobReference {
    std::string path;                                // "@model_path/weights/weight.bin"
    uint64_t offset = 0;                             // of the blob's metadata record
};

struct Literal {
    enum class Kind { none, integer, floating, string, boolean, sequence, blob };
    Kind kind = Kind::none;
    int64_t integer = 0;
    bool integerOverflow = false;                    // an INT beyond int64 range
    double floating = 0.0;
    std::string text;                                // string payload, or the number's spelling
    bool boolean = false;
    char bracket = '[';                              // sequence: '[', '(' or '{'
    std::vector<Literal> items;                      // sequence
    BlobReference blob;
};

// A typed value: `tensor<int32, [2]>([1, 1])`, `fp16(0x1p-2)`, a BLOBFILE, or a bare literal
// in hand-written text (its type then inferred from the literal).
struct ValueExpr {
    TypeSpec type;
    bool typeInferred = false;
    Literal literal;
    int line = 0;
};

struct Binding {
    enum class Kind { name, value, list };
    Kind kind = Kind::name;
    std::string name;
    ValueExpr value;
    std::vector<Binding> items;
    int line = 0;
};

struct NamedValue {
    std::string name;
    ValueExpr value;
};

struct NamedBinding {
    std::string name;
    Binding binding;
};

struct TypedName {
    TypeSpec type;
    std::string name;
};

struct Statement {
    std::vector<TypedName> outputs;
    std::string op;
    std::vector<NamedBinding> arguments;
    std::vector<NamedValue> attributes;
    bool hasNestedBlocks = false;
    int line = 0;

    const ValueExpr* attribute(std::string_view name) const;
    std::string debugName() const;                   // the `name` attribute, else the first output
};

struct Function {
    std::string name;
    std::string opset;                               // "ios17"
    std::vector<TypedName> parameters;
    std::vector<NamedValue> attributes;
    std::vector<Statement> statements;
    std::vector<std::string> outputs;
    int line = 0;

    int opsetVersion() const;                        // 15 for "ios15"
};

struct Program {
    std::string version;                             // "1.0", "1.3"
    std::vector<NamedValue> attributes;
    std::vector<Function> functions;

    const Function* function(std::string_view name) const;
};

}  // namespace coreml::mil
