// Writes compiled model bundles (".mlmodelc") and model packages (".mlpackage")
// for tests: a program text, named weight arrays stored in a weight file, and a
// metadata.json made from the program's signature. Damaged variants too.
//
//   coreml::testing::BundleSpec spec;
//   spec.program = R"(program(1.3)
//   {
//       func main<ios18>(tensor<fp32, [1, 4]> x) {
//           tensor<fp32, [3, 4]> w = const()[name = string("w"), val = @w(w)];
//           tensor<fp32, [1, 3]> y = linear(x = x, weight = w)[name = string("lin")];
//       } -> (y);
//   })";
//   spec.weights.push_back({"w", coreml::testing::WeightArray::fp32({3, 4}, values)});
//   auto bundle = coreml::testing::writeBundle(dir / "Tiny.mlmodelc", spec);
//
// `@w(name)` in the program stands for the typed BLOBFILE value of weight `name`.
#pragma once

#include "platform/coreml/mil/Tensor.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace coreml::testing {

struct WeightArray {
    mil::DType dtype = mil::DType::fp32;
    std::vector<int64_t> shape;
    std::vector<double> values;       // row-major; integers for the integer types

    static WeightArray fp32(std::vector<int64_t> shape, const std::vector<float>& values);
    static WeightArray fp16(std::vector<int64_t> shape, const std::vector<float>& values);
    static WeightArray int8(std::vector<int64_t> shape, const std::vector<int>& values);
    static WeightArray uint8(std::vector<int64_t> shape, const std::vector<int>& values);
    // int4, uint1, uint2, uint3, uint4, uint6: packed least significant bit first.
    static WeightArray subByte(mil::DType dtype, std::vector<int64_t> shape, const std::vector<int>& values);
    static WeightArray ofType(mil::DType dtype, std::vector<int64_t> shape, const std::vector<double>& values);

    // The record's data bytes as the weight file stores them, and its padding bits.
    std::vector<uint8_t> encodedData() const;
    uint64_t paddingBits() const;
};

struct NamedWeight {
    std::string name;
    WeightArray array;
};

// Flexible input shapes written into metadata.json.
struct InputShapes {
    std::vector<int64_t> defaultShape;                           // the "shape" entry
    std::vector<std::pair<int64_t, int64_t>> ranges;             // range flexibility (upper -1 = unbounded)
    std::vector<std::vector<int64_t>> enumerated;                // enumerated flexibility
};

struct BundleSpec {
    std::string program;                                         // model.mil text with @w(name) placeholders
    std::vector<NamedWeight> weights;                            // stored in this order in weights/weight.bin
    std::map<std::string, InputShapes> inputShapes;              // by input name
    std::string author;
    std::string license;
    std::string version;
    std::string shortDescription;
    std::map<std::string, std::string> userMetadata;
    std::string defaultFunction;                                 // multifunction programs: else the first function
    int specificationVersion = 9;
    std::optional<std::string> metadataJson;                     // replaces the generated metadata.json
    // Writes "[FlexibleShapeInformation = …]" after the parameters of each function
    // with flexible inputs, from inputShapes, as the converter does; off gives a
    // "legacy" program without it.
    bool flexibleShapeAttribute = false;
    // writePackage: also a placeholder "model.mlmodel" (listed in the manifest,
    // not the root) beside model.mil, as packages made by the converter carry one.
    bool placeholderModel = false;
};

enum class Damage {
    none,
    noCoreMLData,        // coremldata.bin left out
    noModelMil,          // model.mil left out
    invalidMetadata,     // metadata.json is not JSON
    truncatedBlob,       // weight file cut in the middle of the last record's data
    wrongSentinel,       // first record's sentinel overwritten
    wrongBlobType,       // first record's data type code changed
    unknownOp,           // a statement with an op no interpreter has
    syntaxError,         // the program text cut short
};

// The model.mil text with every @w(name) replaced (and the flexible-shape
// attributes when asked); throws std::invalid_argument for an unknown name.
std::string resolveProgram(const BundleSpec& spec);
// The weight file bytes (header, then one 64-byte-aligned record per weight).
std::vector<uint8_t> weightFileBytes(const std::vector<NamedWeight>& weights);
// The metadata.json text generated from the program's signatures.
std::string generatedMetadata(const BundleSpec& spec);

// Writes `bundle` (a folder, replaced when it exists) and returns it. It always
// has the five files a presence check looks for: coremldata.bin, model.mil,
// metadata.json, weights/weight.bin (empty without weights) and
// analytics/coremldata.bin (unless the damage leaves one out).
std::filesystem::path writeBundle(const std::filesystem::path& bundle, const BundleSpec& spec, Damage damage = Damage::none);
// Writes a package of our own layout (Manifest.json, Data/com.apple.CoreML/...).
std::filesystem::path writePackage(const std::filesystem::path& package, const BundleSpec& spec);

// A one-op bundle that multiplies its [1, 4] input "x" by `code`: a model whose
// output tells which file was loaded, for model-set and hub tests.
BundleSpec scalingBundle(float code);

// An input of a pass-through bundle. A dimension of -1 is flexible: it takes
// 1 ... maxFlexibleSize (the default shape has 1 there).
struct PassThroughInput {
    std::string name;
    mil::DType dtype = mil::DType::fp32;   // fp16, fp32 or int32
    std::vector<int64_t> shape;
    int64_t maxFlexibleSize = 4096;
};

// An output made from one input: a copy, a cast to another type, a scaling
// (float types only), or a cast then a scaling.
struct PassThroughOutput {
    std::string name;
    std::string input;
    mil::DType dtype = mil::DType::fp32;   // fp16, fp32 or int32
    double scale = 1.0;
};

// A bundle whose outputs are casts, scalings or copies of its inputs, with
// flexible axes declared in metadata.json and in the program's attribute: a
// model that really loads and runs, for model-set tests. No weights. Throws
// std::invalid_argument for an output of an unknown input, an unsupported type
// or a scaled int32 output.
BundleSpec passThroughBundle(const std::vector<PassThroughInput>& inputs, const std::vector<PassThroughOutput>& outputs);

// A fresh, empty temporary folder removed with its contents when the object dies.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace coreml::testing
