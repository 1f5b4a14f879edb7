/*
 * Builds small Core ML model bundles and packages on disk for tests, from a specification that
 * holds program text, weights and input shapes. Markers such as @w(name) in the program become
 * references into a weight file, and the offsets in those references come from the same
 * calculation that lays out the file, so the two must change together. Metadata is derived by
 * parsing the finished program text. The bundle writer can also damage one chosen part of the
 * result, and two helpers at the end build ready-made specifications.
 */
#include "support/coreml_bundles/BundleWriter.h"

#include "platform/coreml/mil/BlobFile.h"
#include "platform/coreml/mil/MilParser.h"

#include <nlohmann/json.hpp>
#include <uuid/uuid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace coreml::testing {

namespace fs = std::filesystem;
using mil::DType;
using nlohmann::ordered_json;

namespace {

// Must agree with the weights/weight.bin location used by writeBundle and writePackage, because
// this text is embedded in the program.
constexpr const char* kWeightPath = "@model_path/weights/weight.bin";

// Rounds up to a multiple of 64: 64 stays 64, and 65 becomes 128.
uint64_t align64(uint64_t v) { return (v + 63) / 64 * 64; }

// Stores the low byte first whatever the host byte order. The caller must already have sized the
// buffer to hold at + 4 bytes.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) out[at + b] = static_cast<uint8_t>(v >> (8 * b));
}

void put64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
    for (int b = 0; b < 8; ++b) out[at + b] = static_cast<uint8_t>(v >> (8 * b));
}

std::string typeText(DType dtype, const std::vector<int64_t>& shape) {
    return std::string("tensor<") + mil::dtypeName(dtype) + ", " + mil::shapeText(shape) + ">";
}

void writeFile(const fs::path& path, const void* data, size_t size) {
    // A failed open leaves the stream in a failed state, so the single test after the write covers
    // both steps. The parent folder must exist already.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeText(const fs::path& path, const std::string& text) { writeFile(path, text.data(), text.size()); }

std::string dataTypeName(DType dtype) {
    switch (dtype) {
        case DType::fp16: return "Float16";
        case DType::fp32: return "Float32";
        case DType::fp64: return "Double";
        // Types other than the three floating-point ones above are reported as Int32.
        default: return "Int32";
    }
}

std::string uuidText() {
    uuid_t id;
    uuid_generate(id);
    // 36 characters of text plus the terminating zero.
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

// Offsets of each weight's record in the weight file.
std::vector<uint64_t> recordOffsets(const std::vector<NamedWeight>& weights) {
    std::vector<uint64_t> offsets;
    // The first 64 bytes are the file header, so the first record starts right after it.
    uint64_t at = 64;
    for (const auto& w : weights) {
        offsets.push_back(at);
        // A record is a 64-byte header followed by its data, padded to the next boundary. With 16
        // data bytes at offset 64 the record ends at 144, so the next one starts at 192.
        at = align64(at + 64 + w.array.encodedData().size());
    }
    return offsets;
}

}  // namespace

WeightArray WeightArray::fp32(std::vector<int64_t> shape, const std::vector<float>& values) {
    // Widening to double is exact, so encodedData gets the same float back when it narrows the
    // value.
    return ofType(DType::fp32, std::move(shape), std::vector<double>(values.begin(), values.end()));
}

WeightArray WeightArray::fp16(std::vector<int64_t> shape, const std::vector<float>& values) {
    // Values stay unrounded here; the loss of precision happens in encodedData.
    return ofType(DType::fp16, std::move(shape), std::vector<double>(values.begin(), values.end()));
}

WeightArray WeightArray::int8(std::vector<int64_t> shape, const std::vector<int>& values) {
    // The range is not checked. encodedData keeps the low eight bits, so -1 is stored as 0xFF.
    return ofType(DType::int8, std::move(shape), std::vector<double>(values.begin(), values.end()));
}

WeightArray WeightArray::uint8(std::vector<int64_t> shape, const std::vector<int>& values) {
    return ofType(DType::uint8, std::move(shape), std::vector<double>(values.begin(), values.end()));
}

WeightArray WeightArray::subByte(DType dtype, std::vector<int64_t> shape, const std::vector<int>& values) {
    // Whole-byte types are turned away here, although encodedData itself handles both kinds.
    if (mil::bitWidth(dtype) >= 8) throw std::invalid_argument("subByte needs a type narrower than a byte");
    return ofType(dtype, std::move(shape), std::vector<double>(values.begin(), values.end()));
}

// The factories above all end here, so an array made through them has a storable type and a value
// count that matches its shape. weightFileBytes dereferences the type code without testing it and
// depends on the first of these checks.
WeightArray WeightArray::ofType(DType dtype, std::vector<int64_t> shape, const std::vector<double>& values) {
    if (!mil::BlobFile::blobTypeCode(dtype)) throw std::invalid_argument(std::string("type cannot be stored: ") + mil::dtypeName(dtype));
    if (static_cast<int64_t>(values.size()) != mil::elementCount(shape)) {
        throw std::invalid_argument(std::to_string(values.size()) + " values for shape " + mil::shapeText(shape));
    }
    return WeightArray{dtype, std::move(shape), values};
}

// Produces the raw little-endian payload of a weight, without header or padding to 64 bytes.
// recordOffsets, weightFileBytes and the truncation in writeBundle all measure records by the size
// of this result.
std::vector<uint8_t> WeightArray::encodedData() const {
    const int bits = mil::bitWidth(dtype);
    // Rounds the bit count up to whole bytes: three 4-bit values take 12 bits, hence two bytes.
    // The zero fill matters, because the narrow case below sets bits and does not clear them.
    std::vector<uint8_t> out((values.size() * bits + 7) / 8, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        switch (dtype) {
            case DType::fp32: {
                const float f = static_cast<float>(v);
                // Copying the bytes takes the bit pattern of the float rather than its numeric
                // value.
                uint32_t b;
                std::memcpy(&b, &f, 4);
                put32(out, i * 4, b);
                break;
            }
            case DType::fp16: {
                const uint16_t b = mil::floatToFp16Bits(static_cast<float>(v));
                out[2 * i] = b & 0xFF;
                out[2 * i + 1] = b >> 8;
                break;
            }
            case DType::bf16: {
                // A bf16 value is the upper half of an fp32, so after rounding just the top 16
                // bits are stored, low byte first.
                const float f = mil::roundToBf16(static_cast<float>(v));
                uint32_t b;
                std::memcpy(&b, &f, 4);
                out[2 * i] = (b >> 16) & 0xFF;
                out[2 * i + 1] = b >> 24;
                break;
            }
            default: {
                // Integers come back out of double by rounding to nearest, so a value like 2.6
                // becomes 3 instead of being cut to 2.
                const int64_t n = static_cast<int64_t>(std::llround(v));
                if (bits >= 8) {
                    for (int b = 0; b < bits / 8; ++b) out[i * (bits / 8) + b] = static_cast<uint8_t>(static_cast<uint64_t>(n) >> (8 * b));
                } else {
                    // Keeps the low bits of the two's complement form, so -1 in four bits becomes
                    // 0xF.
                    const uint32_t field = static_cast<uint32_t>(n) & ((1u << bits) - 1u);
                    for (int b = 0; b < bits; ++b) {
                        // Values are packed from the least significant bit upwards without gaps:
                        // the 4-bit values 1 and 2 give the byte 0x21. Working bit by bit lets a
                        // width such as 3 run across a byte boundary.
                        const size_t bit = i * bits + b;
                        if (field & (1u << b)) out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
                    }
                }
                break;
            }
        }
    }
    return out;
}

uint64_t WeightArray::paddingBits() const {
    const int bits = mil::bitWidth(dtype);
    // Counts the unused bits in the last byte. Three 4-bit values leave 12 % 8 = 4 bits over, so 4
    // are unused. The outer remainder turns 8 into 0 when the data ends exactly on a byte.
    return bits >= 8 ? 0 : (8 - (values.size() * bits) % 8) % 8;
}

// Lays out a 64-byte file header and then one record per weight, in the order given. Reordering
// the weights moves their offsets, so the program text must be resolved from the same list.
std::vector<uint8_t> weightFileBytes(const std::vector<NamedWeight>& weights) {
    std::vector<uint8_t> file(64, 0);
    put32(file, 0, static_cast<uint32_t>(weights.size()));
    put32(file, 4, 2);
    const auto offsets = recordOffsets(weights);
    for (size_t k = 0; k < weights.size(); ++k) {
        const std::vector<uint8_t> data = weights[k].array.encodedData();
        const uint64_t at = offsets[k];
        // The file has to grow before the header fields are written, since put32 and put64 do not
        // extend it. The new bytes are zero, which fills the unused header fields and the padding.
        file.resize(align64(at + 64 + data.size()), 0);
        put32(file, at, 0xDEADBEEFu);
        put32(file, at + 4, *mil::BlobFile::blobTypeCode(weights[k].array.dtype));
        put64(file, at + 8, data.size());
        // This is the position of the data from the start of the file, not from the start of the
        // record.
        put64(file, at + 16, at + 64);
        put64(file, at + 24, weights[k].array.paddingBits());
        std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 64));
    }
    return file;
}

namespace {

// Replaces each @w(name) marker with a typed constant that points into the weight file. Text
// outside the markers is copied unchanged, and inserted text is not scanned again.
std::string resolveWeights(const BundleSpec& spec) {
    // Programs marked 1.0 spell scalar constants as tensors with an empty shape, so the path and
    // offset literals below take a different form for them.
    const bool oldSpelling = spec.program.find("program(1.0)") != std::string::npos;
    const auto offsets = recordOffsets(spec.weights);
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t at = spec.program.find("@w(", pos);
        if (at == std::string::npos) break;
        const size_t close = spec.program.find(')', at);
        if (close == std::string::npos) throw std::invalid_argument("unterminated @w( in the program");
        // The name sits between the three characters of the marker and the first closing
        // parenthesis, so it cannot contain one itself. For @w(w) at position 0 the parenthesis is
        // at 4, which leaves a length of 1.
        const std::string name = spec.program.substr(at + 3, close - at - 3);
        // The list size stands for not found. The loop does not stop at a match, so with duplicate
        // names the last weight wins.
        size_t index = spec.weights.size();
        for (size_t k = 0; k < spec.weights.size(); ++k) {
            if (spec.weights[k].name == name) index = k;
        }
        if (index == spec.weights.size()) throw std::invalid_argument("no weight named '" + name + "'");
        const WeightArray& w = spec.weights[index].array;
        const std::string path = oldSpelling ? std::string("tensor<string, []>(\"") + kWeightPath + "\")"
                                             : std::string("string(\"") + kWeightPath + "\")";
        // Points at the record header, not at the data 64 bytes later; the header holds the
        // position of the data.
        const std::string offset = oldSpelling ? "tensor<uint64, []>(" + std::to_string(offsets[index]) + ")"
                                               : "uint64(" + std::to_string(offsets[index]) + ")";
        out += spec.program.substr(pos, at - pos);
        out += typeText(w.dtype, w.shape) + "(BLOBFILE(path = " + path + ", offset = " + offset + "))";
        pos = close + 1;
    }
    out += spec.program.substr(pos);
    return out;
}

std::string intList(const std::vector<int64_t>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// An explicit default comes first, then the first enumerated shape, then the lower bound of each
// range. With ranges (1, 8) and (4, 4) alone, the result is 1, 4.
std::vector<int64_t> defaultShapeOf(const InputShapes& shapes) {
    if (!shapes.defaultShape.empty()) return shapes.defaultShape;
    if (!shapes.enumerated.empty()) return shapes.enumerated.front();
    std::vector<int64_t> lower;
    for (const auto& range : shapes.ranges) lower.push_back(range.first);
    return lower;
}

// "[FlexibleShapeInformation = …]" for the flexible inputs among `parameters`;
// empty when there are none.
std::string flexibleShapeAttribute(const std::vector<std::string>& parameters, const BundleSpec& spec, bool oldSpelling) {
    std::string defaults, ranges, enumerated;
    for (const auto& name : parameters) {
        const auto shapes = spec.inputShapes.find(name);
        if (shapes == spec.inputShapes.end()) continue;
        // An input that gives just a default shape is not flexible, so it adds nothing to the
        // attribute.
        if (shapes->second.ranges.empty() && shapes->second.enumerated.empty()) continue;
        defaults += std::string(defaults.empty() ? "" : ", ") + "{\"" + name + "\", " + intList(defaultShapeOf(shapes->second)) + "}";
        // Ranges take precedence when an input has both kinds. featureEntry makes the same choice,
        // which keeps the program and the metadata in agreement.
        if (!shapes->second.ranges.empty()) {
            std::string pairs;
            for (const auto& [lo, hi] : shapes->second.ranges) pairs += (pairs.empty() ? "" : ", ") + intList({lo, hi});
            ranges += std::string(ranges.empty() ? "" : ", ") + "{\"" + name + "\", [" + pairs + "]}";
        } else {
            std::string lists;
            for (const auto& shape : shapes->second.enumerated) lists += (lists.empty() ? "" : ", ") + intList(shape);
            enumerated += std::string(enumerated.empty() ? "" : ", ") + "{\"" + name + "\", [" + lists + "]}";
        }
    }
    if (defaults.empty()) return {};
    const std::string text = oldSpelling ? "tensor<string, []>" : "string";
    // Types and values are collected as pairs because the attribute lists all types first and all
    // values afterwards, and both lists must be in the same order.
    std::vector<std::pair<std::string, std::string>> entries;   // (type, value)
    entries.emplace_back("tuple<" + text + ", dict<" + text + ", tensor<int32, [?]>>>", "(\"DefaultShapes\", {" + defaults + "})");
    if (!ranges.empty()) {
        entries.emplace_back("tuple<" + text + ", dict<" + text + ", list<tensor<int32, [2]>, ?>>>", "(\"RangeDims\", {" + ranges + "})");
    }
    if (!enumerated.empty()) {
        entries.emplace_back("tuple<" + text + ", dict<" + text + ", list<tensor<int32, [?]>, ?>>>",
                             "(\"EnumeratedShapes\", {" + enumerated + "})");
    }
    std::string types, values;
    for (const auto& [type, value] : entries) {
        types += (types.empty() ? "" : ", ") + type;
        values += (values.empty() ? "" : ", ") + value;
    }
    return "[FlexibleShapeInformation = tuple<" + types + ">((" + values + "))]";
}

// Inserts each function's attribute between its parameter list and its body.
std::string withFlexibleShapeAttributes(const std::string& program, const BundleSpec& spec) {
    const bool oldSpelling = program.find("program(1.0)") != std::string::npos;
    const mil::Program parsed = mil::parseProgram(program, "model.mil");
    std::string out = program;
    for (const auto& function : parsed.functions) {
        std::vector<std::string> names;
        for (const auto& parameter : function.parameters) names.push_back(parameter.name);
        const std::string attribute = flexibleShapeAttribute(names, spec, oldSpelling);
        if (attribute.empty()) continue;
        // Searches the edited copy, because earlier insertions have shifted positions. Including
        // the character after the name stops main from matching a longer name such as main_2.
        size_t at = out.find("func " + function.name + "<");
        if (at == std::string::npos) at = out.find("func " + function.name + "(");
        if (at == std::string::npos) throw std::invalid_argument("cannot find function '" + function.name + "'");
        size_t close = out.find('(', at);
        // Parentheses are counted so that a nested pair does not end the parameter list early. If
        // no opening one was found, close is already past the end, the loop is skipped and the
        // check below throws.
        for (int depth = 0; close < out.size(); ++close) {
            if (out[close] == '(') ++depth;
            if (out[close] == ')' && --depth == 0) break;
        }
        if (close >= out.size()) throw std::invalid_argument("unterminated parameters of '" + function.name + "'");
        out.insert(close + 1, " " + attribute);
    }
    return out;
}

}  // namespace

std::string resolveProgram(const BundleSpec& spec) {
    // Weights are expanded before the attribute is added, since the second step parses the text.
    // With the flag off, flexible inputs still appear as flexible in the metadata.
    std::string program = resolveWeights(spec);
    return spec.flexibleShapeAttribute ? withFlexibleShapeAttributes(program, spec) : program;
}

namespace {

// Describes one input, output or state for the metadata. The name is looked up among the input
// shapes to find a default shape and any flexibility.
ordered_json featureEntry(const std::string& name, const std::string& kind, const mil::TypeSpec& type, const BundleSpec& spec) {
    std::vector<int64_t> shape;
    const auto shapes = spec.inputShapes.find(name);
    if (shapes != spec.inputShapes.end() && !shapes->second.defaultShape.empty()) {
        shape = shapes->second.defaultShape;
    } else {
        for (size_t i = 0; i < type.dims.size(); ++i) {
            // An unknown dimension is shown as 1 unless a range gives its lower bound. For [?, 4]
            // with ranges (2, 8) and (4, 4) the shape becomes 2, 4.
            int64_t d = type.dims[i].value_or(1);
            if (!type.dims[i] && shapes != spec.inputShapes.end() && i < shapes->second.ranges.size()) d = shapes->second.ranges[i].first;
            shape.push_back(d);
        }
    }
    std::string formatted = (kind == "State" ? "State (" : "MultiArray (") + dataTypeName(type.dtype);
    // The first size follows a space and later ones a multiplication sign, giving text like
    // MultiArray (Float32 1 × 4).
    for (size_t i = 0; i < shape.size(); ++i) formatted += (i ? " × " : " ") + std::to_string(shape[i]);
    formatted += ")";

    ordered_json entry;
    entry["name"] = name;
    entry["type"] = kind;
    entry["dataType"] = dataTypeName(type.dtype);
    entry["shape"] = mil::shapeText(shape);
    entry["formattedType"] = formatted;
    // The ordered object keeps keys in the order of first insertion, so changing this to 1 further
    // down leaves its place in the output alone.
    if (kind != "State") entry["hasShapeFlexibility"] = "0";
    entry["isOptional"] = "0";
    entry["shortDescription"] = "";
    if (shapes != spec.inputShapes.end() && (!shapes->second.ranges.empty() || !shapes->second.enumerated.empty())) {
        entry["hasShapeFlexibility"] = "1";
        std::string human;
        std::string machine = "[";
        if (!shapes->second.ranges.empty()) {
            for (size_t i = 0; i < shapes->second.ranges.size(); ++i) {
                const auto [lo, hi] = shapes->second.ranges[i];
                // Equal bounds print as one number and a negative upper bound leaves the range
                // open: (4, 4) gives 4, (1, 8) gives 1...8 and (1, -1) gives 1... with nothing
                // after it.
                human += (i ? " × " : "") + (lo == hi ? std::to_string(lo) : std::to_string(lo) + "..." + (hi < 0 ? "" : std::to_string(hi)));
                machine += (i ? ", " : "") + mil::shapeText({lo, hi});
            }
            entry["shapeFlexibility"] = human;
            entry["shapeRange"] = machine + "]";
        } else {
            for (size_t k = 0; k < shapes->second.enumerated.size(); ++k) {
                const auto& s = shapes->second.enumerated[k];
                std::string one;
                // Sizes are joined within a shape and shapes are separated by a bar, so 1, 4 and
                // 1, 8 read as 1 × 4 | 1 × 8.
                for (size_t i = 0; i < s.size(); ++i) one += (i ? " × " : "") + std::to_string(s[i]);
                human += (k ? " | " : "") + one;
                machine += (k ? ", " : "") + mil::shapeText(s);
            }
            entry["shapeFlexibility"] = human;
            entry["enumeratedShapes"] = machine + "]";
        }
    }
    return entry;
}

// Fills three schema arrays in the object it is handed, which lets generatedMetadata use it both
// for the root and for single function entries.
void describeFunction(const mil::Function& f, const BundleSpec& spec, ordered_json& into) {
    ordered_json inputs = ordered_json::array();
    ordered_json states = ordered_json::array();
    ordered_json outputs = ordered_json::array();
    for (const auto& p : f.parameters) {
        // A state type wraps the tensor it stores, so the description uses the wrapped element
        // type.
        if (p.type.isState()) states.push_back(featureEntry(p.name, "State", p.type.elements.at(0), spec));
        else inputs.push_back(featureEntry(p.name, "MultiArray", p.type, spec));
    }
    for (const auto& name : f.outputs) {
        // Function outputs are bare names, so the type has to be found where the name is defined:
        // among the parameters or the statement results. A later definition replaces an earlier
        // one, and the pointer stays valid because the function is not modified.
        const mil::TypeSpec* type = nullptr;
        for (const auto& p : f.parameters) {
            if (p.name == name) type = &p.type;
        }
        for (const auto& s : f.statements) {
            for (const auto& out : s.outputs) {
                if (out.name == name) type = &out.type;
            }
        }
        if (!type) throw std::invalid_argument("function '" + f.name + "' returns unknown '" + name + "'");
        outputs.push_back(featureEntry(name, "MultiArray", *type, spec));
    }
    into["inputSchema"] = inputs;
    into["outputSchema"] = outputs;
    into["stateSchema"] = states;
}

}  // namespace

std::string generatedMetadata(const BundleSpec& spec) {
    // Parses the same resolved text that the writers put in model.mil. The pointer main below
    // refers into this object, so it must outlive the calls that use it.
    const mil::Program program = mil::parseProgram(resolveProgram(spec), "model.mil");
    ordered_json root;
    root["metadataOutputVersion"] = "3.0";
    if (!spec.shortDescription.empty()) root["shortDescription"] = spec.shortDescription;
    if (!spec.author.empty()) root["author"] = spec.author;
    if (!spec.license.empty()) root["license"] = spec.license;
    if (!spec.version.empty()) root["version"] = spec.version;
    root["specificationVersion"] = spec.specificationVersion;
    root["modelType"] = {{"name", "MLModelType_mlProgram"}};
    root["isUpdatable"] = "0";
    root["modelParameters"] = ordered_json::array();
    // Needs a program with at least one function.
    const mil::Function* main = &program.functions.front();
    // A single-function program gets neither a function list nor a default name, and in that case
    // spec.defaultFunction is not consulted.
    if (program.functions.size() > 1) {
        const std::string defaultName = spec.defaultFunction.empty() ? program.functions.front().name : spec.defaultFunction;
        main = program.function(defaultName);
        if (!main) throw std::invalid_argument("no function '" + defaultName + "'");
        root["defaultFunctionName"] = defaultName;
        ordered_json functions = ordered_json::array();
        for (const auto& f : program.functions) {
            ordered_json entry;
            entry["name"] = f.name;
            describeFunction(f, spec, entry);
            functions.push_back(entry);
        }
        root["functions"] = functions;
    }
    // The schemas at the root repeat those of the default function, next to the list of all
    // functions.
    describeFunction(*main, spec, root);
    ordered_json user = ordered_json::object();
    user["com.github.apple.coremltools.version"] = "8.1";
    // User entries are assigned after the preset one, so a test can override it by using the same
    // key.
    for (const auto& [k, v] : spec.userMetadata) user[k] = v;
    root["userDefinedMetadata"] = user;
    root["generatedClassName"] = "TestModel";
    root["method"] = "predict";
    return ordered_json::array({root}).dump(2);
}

namespace {

// Inserts a line as the first statement of the first function. The search starts at the function
// because the program itself opens with a brace too; braces in a shape attribute do not match,
// since no line break follows them.
std::string damagedProgram(const std::string& program, const std::string& line) {
    const size_t func = program.find("func ");
    const size_t brace = func == std::string::npos ? std::string::npos : program.find("{\n", func);
    if (brace == std::string::npos) throw std::invalid_argument("cannot find the body of the first function");
    return program.substr(0, brace + 2) + line + program.substr(brace + 2);
}

}  // namespace

// Replaces whatever is at the path with a complete bundle, except for the one part selected by the
// damage argument.
fs::path writeBundle(const fs::path& bundle, const BundleSpec& spec, Damage damage) {
    fs::remove_all(bundle);
    fs::create_directories(bundle);
    std::string program = resolveProgram(spec);
    // Metadata is generated from the specification before the text is damaged, so a bad program
    // can be paired with well-formed metadata.
    const std::string metadata = spec.metadataJson ? *spec.metadataJson : generatedMetadata(spec);
    if (damage == Damage::unknownOp) {
        program = damagedProgram(program, "        tensor<fp32, [1]> damaged_out = frobnicate()[name = string(\"frobnicate_0\")];\n");
    } else if (damage == Damage::syntaxError) {
        program = damagedProgram(program, "        this is not a statement;\n");
    }
    if (damage != Damage::noModelMil) writeText(bundle / "model.mil", program);
    writeText(bundle / "metadata.json", damage == Damage::invalidMetadata ? std::string("[{\"modelType\": ") : metadata);
    if (damage != Damage::noCoreMLData) {
        // The specification version is stored in a single byte, so just its low eight bits are
        // kept.
        const uint8_t coreml[8] = {0xF6, 0x01, 0, 0, static_cast<uint8_t>(spec.specificationVersion), 0, 0, 0};
        writeFile(bundle / "coremldata.bin", coreml, sizeof coreml);
    }
    fs::create_directories(bundle / "analytics");
    // A small analytics record like the compiler's: a length-prefixed name.
    const std::string analytics = std::string("\x19\0\0\0", 4) + "NeuralNetworkModelDetails";
    // 0x19 is 25, the number of characters in the name. The explicit length of 4 above keeps the
    // zero bytes, which would otherwise end the string.
    writeText(bundle / "analytics" / "coremldata.bin", analytics);
    // The three blob damages are left out here because without weights they end in the exception
    // further down.
    if (spec.weights.empty() && damage != Damage::truncatedBlob && damage != Damage::wrongSentinel &&
        damage != Damage::wrongBlobType) {
        // Nothing references it; it is there because every compiled bundle has one.
        fs::create_directories(bundle / "weights");
        writeText(bundle / "weights" / "weight.bin", "");
    }
    if (!spec.weights.empty()) {
        std::vector<uint8_t> bytes = weightFileBytes(spec.weights);
        const uint64_t first = 64;
        if (damage == Damage::truncatedBlob) {
            const uint64_t last = recordOffsets(spec.weights).back();
            const uint64_t dataSize = spec.weights.back().array.encodedData().size();
            // Cuts the file halfway through the last payload while its header still promises the
            // full size. One 16-byte weight leaves 64 + 64 + 8 = 136 bytes.
            bytes.resize(static_cast<size_t>(last + 64 + dataSize / 2));
        } else if (damage == Damage::wrongSentinel) {
            put32(bytes, first, 0xFEEDFACEu);
        } else if (damage == Damage::wrongBlobType) {
            const uint32_t code = *mil::BlobFile::blobTypeCode(spec.weights.front().array.dtype);
            // The replacement is chosen to differ from the real code, so the record always
            // disagrees with the type named in the program.
            put32(bytes, first + 4, code == 2 ? 1 : 2);
        }
        fs::create_directories(bundle / "weights");
        writeFile(bundle / "weights" / "weight.bin", bytes.data(), bytes.size());
    } else if (damage == Damage::truncatedBlob || damage == Damage::wrongSentinel || damage == Damage::wrongBlobType) {
        throw std::invalid_argument("this damage needs at least one weight");
    }
    return bundle;
}

// Writes the same program, metadata and weights as a package, in a nested data folder with a
// manifest beside it. Existing content at the path is removed first.
fs::path writePackage(const fs::path& package, const BundleSpec& spec) {
    fs::remove_all(package);
    const fs::path data = package / "Data" / "com.apple.CoreML";
    fs::create_directories(data);
    writeText(data / "model.mil", resolveProgram(spec));
    writeText(data / "metadata.json", spec.metadataJson ? *spec.metadataJson : generatedMetadata(spec));
    if (!spec.weights.empty()) {
        fs::create_directories(data / "weights");
        const auto bytes = weightFileBytes(spec.weights);
        writeFile(data / "weights" / "weight.bin", bytes.data(), bytes.size());
    }
    // Kept in a variable because it is used twice: as the key of the program item and as the root
    // identifier, which must match for the manifest to lead to model.mil.
    const std::string programId = uuidText();
    ordered_json items = ordered_json::object();
    auto item = [](const char* description, const char* name, const char* path) {
        ordered_json i;
        i["author"] = "com.apple.CoreML";
        i["description"] = description;
        i["name"] = name;
        i["path"] = path;
        return i;
    };
    items[programId] = item("ML Program Text", "model.mil", "com.apple.CoreML/model.mil");
    items[uuidText()] = item("Model Metadata", "metadata.json", "com.apple.CoreML/metadata.json");
    items[uuidText()] = item("CoreML Model Weights", "weights", "com.apple.CoreML/weights");
    if (spec.placeholderModel) {
        // Not a model specification: the compiler follows the root item, model.mil.
        writeText(data / "model.mlmodel", "placeholder: the program is model.mil\n");
        items[uuidText()] = item("CoreML Model Specification", "model.mlmodel", "com.apple.CoreML/model.mlmodel");
    }
    ordered_json manifest;
    manifest["fileFormatVersion"] = "1.0.0";
    manifest["itemInfoEntries"] = items;
    manifest["rootModelIdentifier"] = programId;
    writeText(package / "Manifest.json", manifest.dump(2));
    return package;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "coreml-bundles-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the six trailing X characters in place, so the
    // string must be writable and path_ is taken from it afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    // The error code overload reports failure without throwing, which matters in a destructor.
    fs::remove_all(path_, ec);
}

// Builds a model that multiplies four numbers by one constant, so its output tells which bundle
// was loaded: with code 2, the input 1, 2, 3, 4 gives 2, 4, 6, 8.
BundleSpec scalingBundle(float code) {
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4]> x) {
            tensor<fp32, [1, 4]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [1, 4]> y = mul(x = x, y = w)[name = string("scale")];
        } -> (y);
}
)";
    // The name must match the @w(w) marker in the program, or resolveWeights throws.
    spec.weights.push_back({"w", WeightArray::fp32({1, 4}, {code, code, code, code})});
    return spec;
}

namespace {

bool passThroughType(DType dtype) { return dtype == DType::fp16 || dtype == DType::fp32 || dtype == DType::int32; }

std::string declaredType(DType dtype, const std::vector<int64_t>& shape) {
    std::string text = std::string("tensor<") + mil::dtypeName(dtype) + ", [";
    // A negative size means unknown and prints as a question mark, so -1, 4 becomes [?, 4].
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
    return text + "]>";
}

std::string scalarLiteral(DType dtype, double value) {
    char text[64];
    // Nine significant digits are enough to recover any fp32 value exactly.
    std::snprintf(text, sizeof text, "%.9g", value);
    return std::string(mil::dtypeName(dtype)) + "(" + text + ")";
}

}  // namespace

// Generates a program whose outputs are copies of inputs, optionally converted or scaled. It
// validates names and types first, so mistakes in a test show up here rather than in the parser.
BundleSpec passThroughBundle(const std::vector<PassThroughInput>& inputs, const std::vector<PassThroughOutput>& outputs) {
    BundleSpec spec;
    std::string parameters;
    for (const auto& input : inputs) {
        if (!passThroughType(input.dtype)) throw std::invalid_argument("input '" + input.name + "': type must be fp16, fp32 or int32");
        parameters += (parameters.empty() ? "" : ", ") + declaredType(input.dtype, input.shape) + " " + input.name;
        bool flexible = false;
        InputShapes shapes;
        for (int64_t d : input.shape) {
            flexible = flexible || d < 0;
            // Fixed dimensions get a range as well, because ranges are matched to dimensions by
            // position. A shape of -1, 4 with a maximum of 8 yields ranges (1, 8) and (4, 4) and
            // the default 1, 4.
            shapes.ranges.emplace_back(d < 0 ? 1 : d, d < 0 ? input.maxFlexibleSize : d);
            shapes.defaultShape.push_back(d < 0 ? 1 : d);
        }
        if (flexible) spec.inputShapes[input.name] = shapes;
    }
    std::string body;
    std::string returned;
    for (const auto& output : outputs) {
        const PassThroughInput* input = nullptr;
        for (const auto& candidate : inputs) {
            if (candidate.name == output.input) input = &candidate;
        }
        if (!input) throw std::invalid_argument("output '" + output.name + "' reads unknown input '" + output.input + "'");
        if (!passThroughType(output.dtype)) throw std::invalid_argument("output '" + output.name + "': type must be fp16, fp32 or int32");
        if (output.scale != 1.0 && output.dtype == DType::int32) throw std::invalid_argument("output '" + output.name + "': int32 cannot be scaled");
        const std::string type = declaredType(output.dtype, input->shape);
        std::string value = input->name;
        const bool cast = output.dtype != input->dtype;
        const bool scaled = output.scale != 1.0;
        // Conversion comes before scaling, so the multiplication runs in the output type. When
        // both apply, the intermediate result takes the suffix _cast to keep the output name free
        // for the product.
        if (cast) {
            const std::string target = scaled ? output.name + "_cast" : output.name;
            body += "            " + type + " " + target + " = cast(dtype = string(\"" + mil::dtypeName(output.dtype) + "\"), x = " +
                    value + ")[name = string(\"" + target + "\")];\n";
            value = target;
        }
        if (scaled) {
            body += "            " + type + " " + output.name + " = mul(x = " + value + ", y = " + scalarLiteral(output.dtype, output.scale) +
                    ")[name = string(\"" + output.name + "\")];\n";
        } else if (!cast) {
            // With nothing to convert or scale, an identity operation is still needed to give the
            // value its output name.
            body += "            " + type + " " + output.name + " = identity(x = " + value + ")[name = string(\"" + output.name + "\")];\n";
        }
        returned += (returned.empty() ? "" : ", ") + output.name;
    }
    spec.program = "program(1.3)\n{\n    func main<ios18>(" + parameters + ") {\n" + body + "        } -> (" + returned + ");\n}\n";
    // Makes resolveProgram add the shape attribute. It has no effect when all inputs have fixed
    // shapes, as the attribute text is then empty.
    spec.flexibleShapeAttribute = true;
    return spec;
}

}  // namespace coreml::testing
