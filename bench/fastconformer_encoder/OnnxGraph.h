// A minimal ONNX model writer for the benchmark's onnxruntime reference: nodes,
// inline int64 constants and fp32 initializers that point into an existing
// weight file (external data), serialised as protobuf by hand, so the
// reference reads the very bytes the interpreter's bundle holds.
//
//   OnnxGraph g("encoder");
//   g.input("mel", {1, 128, 1501});
//   g.externalWeight("w", {1024, 512}, "weights/weight.bin", offset);
//   g.node("Gemm", {"x", "w", "b"}, {"y"}, {OnnxGraph::intAttr("transB", 1)});
//   g.output("y", {188, 1024});
//   g.save(folder / "model.onnx");
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fastconformer {

class OnnxGraph {
public:
    struct Attribute {
        std::string encoded;   // an AttributeProto
    };
    static Attribute intAttr(const std::string& name, int64_t value);
    static Attribute floatAttr(const std::string& name, float value);
    static Attribute intsAttr(const std::string& name, const std::vector<int64_t>& values);

    explicit OnnxGraph(std::string name) : name_(std::move(name)) {}

    void input(const std::string& name, const std::vector<int64_t>& shape);
    void output(const std::string& name, const std::vector<int64_t>& shape);
    void node(const std::string& op, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
              const std::vector<Attribute>& attributes = {});
    // An int64 tensor stored in the model itself (Reshape's target shapes).
    std::string int64Constant(const std::string& name, const std::vector<int64_t>& values);
    // An fp32 scalar stored in the model itself.
    std::string floatScalar(const std::string& name, float value);
    // An fp32 initializer read from `location` (relative to the model's folder) at `offset`.
    void externalWeight(const std::string& name, const std::vector<int64_t>& shape, const std::string& location,
                        uint64_t offset);

    void save(const std::filesystem::path& file) const;   // throws std::runtime_error

private:
    std::string name_;
    std::string nodes_, initializers_, inputs_, outputs_;
    int nodeCount_ = 0;
};

}  // namespace fastconformer
