/*
 * Assembles an ONNX model as protobuf bytes in memory and writes it to disk in one go. A nested
 * message is encoded into its own string first, because its length has to precede its bytes.
 * Inputs, outputs, nodes and initializers gather as finished graph fields in separate member
 * strings, which save joins and wraps in the model message. Nodes keep the order in which they
 * were added, and ONNX wants a node after those whose outputs it reads.
 */
#include "bench/fastconformer_encoder/OnnxGraph.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fastconformer {
namespace {

// Protobuf wire format: field keys, varints, length-delimited and 32-bit fields.
enum Wire { varintWire = 0, lengthWire = 2, fixed32Wire = 5 };

// Seven bits go out at a time, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02. Zero still takes one byte.
void varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// The wire type sits in the low three bits, so field 20 as a varint gives 160, which itself needs
// two bytes, 0xA0 0x01.
void key(std::string& out, int field, Wire wire) { varint(out, (uint64_t(field) << 3) | wire); }

void intField(std::string& out, int field, int64_t v) {
    key(out, field, varintWire);
    // A negative value turns into a large unsigned one and takes ten bytes, the form protobuf
    // expects for int64.
    varint(out, static_cast<uint64_t>(v));
}

void bytesField(std::string& out, int field, const std::string& bytes) {
    key(out, field, lengthWire);
    varint(out, bytes.size());
    out += bytes;
}

void floatField(std::string& out, int field, float v) {
    key(out, field, fixed32Wire);
    char bytes[4];
    // Copies the host's byte order; protobuf wants little-endian, so this relies on a
    // little-endian machine.
    std::memcpy(bytes, &v, 4);
    out.append(bytes, 4);
}

constexpr int kFloat = 1, kInt64 = 7;   // TensorProto.DataType

// ValueInfoProto of an fp32 tensor with fixed dimensions.
std::string valueInfo(const std::string& name, const std::vector<int64_t>& shape) {
    // An empty shape still writes an empty shape field, which ONNX reads as a scalar; leaving the
    // field out would mean an unknown rank.
    std::string dims;
    for (int64_t d : shape) {
        std::string dim;
        intField(dim, 1, d);
        bytesField(dims, 1, dim);
    }
    std::string tensorType;
    intField(tensorType, 1, kFloat);
    bytesField(tensorType, 2, dims);
    std::string type;
    bytesField(type, 1, tensorType);
    std::string info;
    bytesField(info, 1, name);
    bytesField(info, 2, type);
    return info;
}

// ONNX keeps external data settings as pairs of strings, so offsets and lengths pass through here
// as decimal text.
std::string entry(const std::string& k, const std::string& v) {
    std::string e;
    bytesField(e, 1, k);
    bytesField(e, 2, v);
    return e;
}

}  // namespace

OnnxGraph::Attribute OnnxGraph::intAttr(const std::string& name, int64_t value) {
    Attribute a;
    bytesField(a.encoded, 1, name);
    intField(a.encoded, 3, value);
    intField(a.encoded, 20, 2);   // INT
    return a;
}

OnnxGraph::Attribute OnnxGraph::floatAttr(const std::string& name, float value) {
    Attribute a;
    bytesField(a.encoded, 1, name);
    floatField(a.encoded, 2, value);
    intField(a.encoded, 20, 1);   // FLOAT
    return a;
}

OnnxGraph::Attribute OnnxGraph::intsAttr(const std::string& name, const std::vector<int64_t>& values) {
    Attribute a;
    bytesField(a.encoded, 1, name);
    // Written unpacked, with a key before each value; the order of the values is kept.
    for (int64_t v : values) intField(a.encoded, 8, v);
    intField(a.encoded, 20, 7);   // INTS
    return a;
}

void OnnxGraph::input(const std::string& name, const std::vector<int64_t>& shape) {
    bytesField(inputs_, 11, valueInfo(name, shape));
}

void OnnxGraph::output(const std::string& name, const std::vector<int64_t>& shape) {
    bytesField(outputs_, 12, valueInfo(name, shape));
}

void OnnxGraph::node(const std::string& op, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                     const std::vector<Attribute>& attributes) {
    std::string n;
    for (const auto& in : inputs) bytesField(n, 1, in);
    for (const auto& out : outputs) bytesField(n, 2, out);
    // One counter serves all operators, which keeps names distinct: a first Conv is Conv_0 and a
    // Relu after it Relu_1.
    bytesField(n, 3, op + "_" + std::to_string(nodeCount_++));
    bytesField(n, 4, op);
    for (const auto& a : attributes) bytesField(n, 5, a.encoded);
    bytesField(nodes_, 1, n);
}

std::string OnnxGraph::int64Constant(const std::string& name, const std::vector<int64_t>& values) {
    std::string t;
    intField(t, 1, static_cast<int64_t>(values.size()));
    intField(t, 2, kInt64);
    bytesField(t, 8, name);
    std::string raw(values.size() * 8, '\0');
    std::memcpy(raw.data(), values.data(), raw.size());   // little-endian, as the format wants
    bytesField(t, 9, raw);
    bytesField(initializers_, 5, t);
    return name;
}

std::string OnnxGraph::floatScalar(const std::string& name, float value) {
    std::string t;
    // No dimension is written, which makes the tensor a scalar and not a vector of length 1.
    intField(t, 2, kFloat);
    bytesField(t, 8, name);
    std::string raw(4, '\0');
    std::memcpy(raw.data(), &value, 4);
    bytesField(t, 9, raw);
    bytesField(initializers_, 5, t);
    return name;
}

void OnnxGraph::externalWeight(const std::string& name, const std::vector<int64_t>& shape, const std::string& location,
                               uint64_t offset) {
    // Starts at 1 so that an empty shape counts as one element. The length below is in bytes:
    // {1024, 512} gives 524288 elements and 2097152 bytes.
    int64_t count = 1;
    std::string t;
    for (int64_t d : shape) {
        intField(t, 1, d);
        count *= d;
    }
    intField(t, 2, kFloat);
    bytesField(t, 8, name);
    bytesField(t, 13, entry("location", location));
    bytesField(t, 13, entry("offset", std::to_string(offset)));
    bytesField(t, 13, entry("length", std::to_string(count * 4)));
    intField(t, 14, 1);   // EXTERNAL
    bytesField(initializers_, 5, t);
}

void OnnxGraph::save(const std::filesystem::path& file) const {
    // Protobuf lets different fields come in any order, so the strings can simply be joined.
    // Working on a copy leaves the graph unchanged by saving.
    std::string graph = nodes_;
    bytesField(graph, 2, name_);
    graph += initializers_ + inputs_ + outputs_;
    std::string opset;
    bytesField(opset, 1, "");
    intField(opset, 2, 17);
    std::string model;
    intField(model, 1, 8);                 // IR version
    bytesField(model, 2, "tamo-bench");   // producer
    bytesField(model, 7, graph);
    bytesField(model, 8, opset);
    std::ofstream out(file, std::ios::binary);
    out.write(model.data(), static_cast<std::streamsize>(model.size()));
    // A failed open leaves the stream in a failed state too, so this check also covers a missing
    // folder.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace fastconformer
