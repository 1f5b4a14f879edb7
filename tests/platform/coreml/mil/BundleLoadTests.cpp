/*
 * Tests the way from a model on disk to a loaded model or a precise error. A BundleSpec holds the
 * program text, weights and metadata; the bundle writer turns it into a compiled bundle or a
 * package inside a temporary folder, and MLModel loads or compiles the result. Successful loads
 * are judged by their description and predictions, failures by the file, line and text in the
 * message. The compile tests point TMPDIR at a folder of their own and must restore it, since the
 * environment belongs to the whole process.
 */
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/PackageCompiler.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace coreml {
namespace {

namespace fs = std::filesystem;
using testing::BundleSpec;
using testing::Damage;
using testing::TemporaryFolder;
using testing::WeightArray;

// A small model with a flexible input, an fp16 weight and an output of another type.
BundleSpec describedSpec() {
    BundleSpec spec;
    spec.program = R"(program(1.0)
{
    func main<ios17>(tensor<fp32, [1, 3, ?]> mel, tensor<int32, [1]> length) {
            tensor<fp16, [3]> w = const()[name = tensor<string, []>("w"), val = @w(w)];
            tensor<string, []> to16 = const()[name = tensor<string, []>("to16"), val = tensor<string, []>("fp16")];
            tensor<fp16, [1, 3, ?]> mel16 = cast(dtype = to16, x = mel)[name = tensor<string, []>("cast_in")];
            tensor<fp16, [1, 3, ?]> scaled = mul(x = mel16, y = w)[name = tensor<string, []>("scale")];
            tensor<int32, [1]> doubled = add(x = length, y = length)[name = tensor<string, []>("len2")];
        } -> (scaled, doubled);
}
)";
    // Three fp16 values take 6 bytes, the size that the truncated_blob case expects to see in its
    // message.
    spec.weights = {{"w", WeightArray::fp16({3}, {0.5f, 1.0f, 2.0f})}};
    // Gives the default shape, then the range of each dimension, then the enumerated shapes, which
    // stay empty here. Only the third dimension can vary, from 1 to 100.
    spec.inputShapes["mel"] = {{1, 3, 10}, {{1, 1}, {3, 3}, {1, 100}}, {}};
    spec.author = "Velora tests";
    spec.license = "MIT";
    spec.version = "1.2";
    spec.shortDescription = "demo";
    spec.userMetadata = {{"sample_rate", "16000"}};
    return spec;
}

// Turns the outcome of a load into text. Success yields "<loaded>", so a test that expected an
// error fails with a readable difference. Exceptions other than MLModelError are not caught and
// fail the test themselves.
std::string loadError(const fs::path& bundle, const std::optional<std::string>& function = std::nullopt) {
    try {
        MLModel::load(bundle, MLModelConfiguration{}, function);
    } catch (const MLModelError& error) {
        return error.what();
    }
    return "<loaded>";
}

// Uses EXPECT, so a test goes on after a missing part and reports the others as well, each time
// with the whole message.
void expectContains(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' not in: " << text;
}

TEST(BundleLoad, DescribesInputsOutputsAndMetadata) {
    TemporaryFolder dir;
    auto model = MLModel::load(testing::writeBundle(dir.path() / "Demo.mlmodelc", describedSpec()),
                               MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false});
    const MLModelDescription& d = model->modelDescription();
    // Stops here if an input is missing, before the lookups with at() below can throw.
    ASSERT_EQ(d.inputDescriptionsByName.size(), 2u);
    const MLFeatureDescription& mel = d.inputDescriptionsByName.at("mel");
    EXPECT_EQ(mel.dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(mel.shape, (std::vector<int64_t>{1, 3, 10}));
    ASSERT_EQ(mel.shapeConstraint.type, MLMultiArrayShapeConstraintType::range);
    // Index 2 is the dimension written as ? in the program. The program text does not say how far
    // it may go; the limits 1 and 100 come from the spec's inputShapes.
    EXPECT_EQ(mel.shapeConstraint.sizeRangeForDimension[2], (MLDimensionRange{1, 100}));
    EXPECT_TRUE(mel.isAllowedShape({1, 3, 57}));
    // 101 is one above the upper limit, while the 57 accepted before it differs from the default
    // of 10, so the range is really being used.
    EXPECT_FALSE(mel.isAllowedShape({1, 3, 101}));
    EXPECT_EQ(d.inputDescriptionsByName.at("length").dataType, MLMultiArrayDataType::int32);
    EXPECT_FALSE(d.inputDescriptionsByName.at("length").hasShapeFlexibility());
    // Output types follow the program: the mul works on fp16 and its result is reported that way,
    // although the input it derives from is fp32.
    EXPECT_EQ(d.outputDescriptionsByName.at("scaled").dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(d.outputDescriptionsByName.at("doubled").dataType, MLMultiArrayDataType::int32);
    EXPECT_TRUE(d.stateDescriptionsByName.empty());
    EXPECT_EQ(d.author, "Velora tests");
    EXPECT_EQ(d.license, "MIT");
    EXPECT_EQ(d.versionString, "1.2");
    EXPECT_EQ(d.shortDescription, "demo");
    EXPECT_EQ(d.userDefinedMetadata.at("sample_rate"), "16000");
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST(BundleLoad, ReadsEnumeratedShapesAndTheVersionAlias) {
    TemporaryFolder dir;
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, ?]> x) {
        } -> (x);
}
)";
    // The metadata is written out by hand to control its exact keys. Shapes are strings that hold
    // a list, flags are "0" or "1", and the unknown key somethingNew must be ignored and not
    // refused.
    spec.metadataJson = R"([{"modelType": {"name": "MLModelType_mlProgram"}, "versionString": "7",
        "inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[1, 4]",
                         "hasShapeFlexibility": "1", "enumeratedShapes": "[[1, 4], [1, 8]]", "isOptional": "0"}],
        "outputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[]"}],
        "somethingNew": {"ignored": true}}])";
    // The function returns its input directly, so x is both an input and an output name and is
    // described once on each side.
    auto model = MLModel::load(testing::writeBundle(dir.path() / "E.mlmodelc", spec), {});
    const auto& x = model->modelDescription().inputDescriptionsByName.at("x");
    EXPECT_EQ(x.shapeConstraint.type, MLMultiArrayShapeConstraintType::enumerated);
    EXPECT_EQ(x.shapeConstraint.enumeratedShapes, (std::vector<std::vector<int64_t>>{{1, 4}, {1, 8}}));
    EXPECT_EQ(model->modelDescription().versionString, "7");
}

struct DamageCase {
    const char* name;
    // Which defect the bundle writer applies while it writes an otherwise intact describedSpec
    // bundle.
    Damage damage;
    std::vector<std::string> expected;   // parts of the error text
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedBundle : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedBundle, IsALoadErrorThatSaysWhatAndWhere) {
    TemporaryFolder dir;
    const fs::path bundle = testing::writeBundle(dir.path() / "Bad.mlmodelc", describedSpec(), GetParam().damage);
    const std::string message = loadError(bundle);
    // Each part is copied because it is edited: $B stands for the bundle's path, which is not
    // known until the temporary folder exists. Only the first $B of a part is replaced, and no
    // part below has more than one.
    for (std::string part : GetParam().expected) {
        const size_t at = part.find("$B");
        if (at != std::string::npos) part.replace(at, 2, bundle.string());
        expectContains(message, part);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, DamagedBundle,
    ::testing::Values(
        DamageCase{"no_coremldata", Damage::noCoreMLData, {"$B/coremldata.bin: missing"}},
        DamageCase{"no_model_mil", Damage::noModelMil, {"$B/model.mil: missing"}},
        DamageCase{"invalid_metadata", Damage::invalidMetadata, {"$B/metadata.json: not valid JSON"}},
        DamageCase{"truncated_blob", Damage::truncatedBlob,
                   {"$B/weights/weight.bin: blob at offset 64: data (6 bytes at 128) runs past the end of the file (131 bytes)",
                    "$B/model.mil:4: const 'w'"}},
        DamageCase{"wrong_sentinel", Damage::wrongSentinel, {"$B/weights/weight.bin: blob at offset 64: bad sentinel 0xFEEDFACE"}},
        DamageCase{"wrong_blob_type", Damage::wrongBlobType, {"blob at offset 64: data type code 2 does not match the declared fp16"}},
        DamageCase{"unknown_op", Damage::unknownOp, {"$B/model.mil:4: unsupported op: frobnicate ('frobnicate_0')"}},
        DamageCase{"syntax_error", Damage::syntaxError, {"$B/model.mil:4:9: unknown type 'this'"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgramCase {
    const char* name;
    // Must define y unless the case is about y missing, since the wrapper around it always returns
    // y.
    const char* body;                 // statements of `func main<ios17>(tensor<fp32, [2]> x)`, returning y
    const char* expected;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class InconsistentProgram : public ::testing::TestWithParam<ProgramCase> {};

// Each body is broken in one respect, and the message has to begin its complaint at the right line
// of model.mil.
TEST_P(InconsistentProgram, IsALoadErrorWithItsLine) {
    TemporaryFolder dir;
    BundleSpec spec;
    spec.program = std::string("program(1.3)\n{\n    func main<ios17>(tensor<fp32, [2]> x) {\n") + GetParam().body +
                   "\n        } -> (y);\n}\n";
    spec.weights = {{"w", WeightArray::fp32({2}, {1, 2})}};
    // The metadata names the model type and nothing else, which keeps input descriptions out of
    // the way of the program errors.
    spec.metadataJson = R"([{"modelType": {"name": "MLModelType_mlProgram"}}])";
    const fs::path bundle = testing::writeBundle(dir.path() / "P.mlmodelc", spec);
    expectContains(loadError(bundle), (bundle / "model.mil").string() + ":" + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InconsistentProgram,
    ::testing::Values(
        ProgramCase{"unknown_variable", "tensor<fp32, [2]> y = relu(x = z)[name = string(\"r\")];", "4: relu 'r': unknown variable 'z'"},
        ProgramCase{"defined_twice", "tensor<fp32, [2]> y = relu(x = x);\ntensor<fp32, [2]> y = relu(x = x);", "5: variable 'y' is defined twice"},
        ProgramCase{"returns_unknown", "tensor<fp32, [2]> z = relu(x = x);", "3: function 'main' returns unknown variable 'y'"},
        ProgramCase{"state_op_before_ios18", "tensor<fp32, [2]> y = read_state(input = x);", "4: unsupported op: read_state (states need the ios18 opset"},
        ProgramCase{"control_flow", "tensor<fp32, [2]> y = while_loop(loop_vars = (x)) { } -> (x);", "4: unsupported op: while_loop"},
        ProgramCase{"value_count", "tensor<fp32, [3]> y = const()[name = string(\"c\"), val = tensor<fp32, [3]>([1, 2])];", "4: const 'c': 2 values for tensor<fp32, [3]>"},
        ProgramCase{"int8_out_of_range", "tensor<int8, [2]> y = const()[name = string(\"c\"), val = tensor<int8, [2]>([1, 300])];", "4: const 'c': value out of range: 300 for int8"},
        ProgramCase{"int64_beyond_range", "tensor<int64, [1]> y = const()[name = string(\"c\"), val = tensor<int64, [1]>([99999999999999999999])];", "4: const 'c': value out of range"},
        ProgramCase{"const_shape_mismatch", "tensor<fp32, [3]> y = const()[name = string(\"c\"), val = tensor<fp32, [2]>([1, 2])];", "4: const 'c': produced shape [2] where tensor<fp32, [3]> is declared"},
        ProgramCase{"weight_path_escapes", "tensor<fp32, [2]> y = const()[name = string(\"c\"), val = tensor<fp32, [2]>(BLOBFILE(path = string(\"@model_path/../outside.bin\"), offset = uint64(64)))];", "4: const 'c': weight path \"@model_path/../outside.bin\" leaves the bundle"},
        ProgramCase{"weight_path_absolute", "tensor<fp32, [2]> y = const()[name = string(\"c\"), val = tensor<fp32, [2]>(BLOBFILE(path = string(\"/etc/passwd\"), offset = uint64(64)))];", "4: const 'c': weight path \"/etc/passwd\" is not inside the bundle"},
        ProgramCase{"weight_file_missing", "tensor<fp32, [2]> y = const()[name = string(\"c\"), val = tensor<fp32, [2]>(BLOBFILE(path = string(\"@model_path/weights/other.bin\"), offset = uint64(64)))];", "4: const 'c')"},
        ProgramCase{"string_where_number", "tensor<fp32, [1]> y = const()[name = string(\"c\"), val = tensor<fp32, [1]>([\"a\"])];", "4: const 'c': string \"a\" where a fp32 is expected"},
        ProgramCase{"constexpr_from_runtime", "tensor<fp32, [2]> y = constexpr_cast(source_val = x, output_dtype = string(\"fp32\"))[name = string(\"k\")];", "4: constexpr_cast 'k': argument 'source_val' must be a constant"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BundleLoad, RefusesWhatIsNotACompiledProgramBundle) {
    TemporaryFolder dir;
    // A position of 0 means that the message starts with the path, not merely that it contains it.
    EXPECT_EQ(loadError(dir.path() / "Nothing.mlmodelc").find((dir.path() / "Nothing.mlmodelc").string() + ": no such model bundle"), 0u);

    const fs::path network = dir.path() / "Net.mlmodelc";
    fs::create_directories(network);
    std::ofstream(network / "model.espresso.net") << "{}";
    // The folder gets a coremldata.bin too, so that the refusal concerns the kind of model and not
    // a missing file.
    std::ofstream(network / "coremldata.bin") << "x";
    expectContains(loadError(network), "neural-network bundles are not supported");

    BundleSpec pipeline = describedSpec();
    pipeline.metadataJson = R"([{"modelType": {"name": "MLModelType_pipeline"}}])";
    expectContains(loadError(testing::writeBundle(dir.path() / "Pipe.mlmodelc", pipeline)),
                   "metadata.json: unsupported model type \"MLModelType_pipeline\"");

    // The metadata must agree with the program: main takes mel and length, and a described input
    // called spectrogram belongs to neither.
    BundleSpec stray = describedSpec();
    stray.metadataJson = R"([{"modelType": {"name": "MLModelType_mlProgram"},
        "inputSchema": [{"name": "spectrogram", "type": "MultiArray", "dataType": "Float32", "shape": "[1]"}]}])";
    expectContains(loadError(testing::writeBundle(dir.path() / "Stray.mlmodelc", stray)),
                   "metadata.json: input 'spectrogram' is not one of function 'main'");

    BundleSpec badShape = describedSpec();
    // The shape lacks its brackets. The message has to name the schema, the feature and the key,
    // not just the file.
    badShape.metadataJson = R"([{"modelType": {"name": "MLModelType_mlProgram"},
        "inputSchema": [{"name": "mel", "type": "MultiArray", "dataType": "Float32", "shape": "1, 3"}]}])";
    expectContains(loadError(testing::writeBundle(dir.path() / "Shape.mlmodelc", badShape)),
                   "metadata.json: inputSchema 'mel': 'shape' is not a list");
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Damaged files of a hub download or a crashed cache: each one a load error
// that names the file and the spot, never a crash or a silently wrong model.
TEST(BundleLoad, DamagedTextIsALoadErrorNamingFileAndSpot) {
    struct Case {
        const char* name;
        std::optional<std::string> program;
        // A case sets either the program or the metadata; the part left empty is not the one under
        // test.
        std::optional<std::string> metadata;
        std::string expected;   // after the bundle path
    };
    const std::string head = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 3, ?]> mel, tensor<int32, [1]> length) {\n";
    const std::string tail = "\n        } -> (mel, length);\n}\n";
    // The columns can be counted. In deep_binding 38 characters precede the first bracket of the
    // value, so the 257th bracket, the first one beyond 256 levels, is at column 295. In
    // shape_overflow the list opens at column 14, and 2^32 * 2^32 = 2^64 does not fit in 64 bits.
    // In type_word_alone the word bool starts at column 15.
    const Case cases[] = {
        {"type_word_alone", std::string("program(1.)[n=bool"), std::nullopt,
         "/model.mil:1:15: expected a value but found 'bool'"},
        {"deep_binding", head + "tensor<fp32, [2]> y = concat(values = " + repeated("(", 10000) + "mel" + repeated(")", 10000) + ");" + tail,
         std::nullopt, "/model.mil:4:295: nested more than 256 levels deep"},
        {"shape_overflow", head + "tensor<fp32, [4294967296, 4294967296]> c = const()[val = tensor<fp32, [4294967296, 4294967296]>([1])];" + tail,
         std::nullopt, "/model.mil:4:14: shape has more elements than can be counted"},
        {"deep_user_metadata", std::nullopt,
         R"([{"modelType": {"name": "MLModelType_mlProgram"}, "userDefinedMetadata": {"deep": )" + repeated("[", 100000) +
             repeated("]", 100000) + "}}]",
         "/metadata.json: nested more than 256 levels deep"},
        {"metadata_shape_overflow", std::nullopt,
         R"([{"modelType": {"name": "MLModelType_mlProgram"}, "inputSchema": [{"name": "mel", "shape": "[4294967296, 4294967296, 1]"}]}])",
         "/metadata.json: inputSchema 'mel' shape has more elements than can be counted"},
    };
    TemporaryFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BundleSpec spec = describedSpec();
        if (c.program) {
            spec.program = *c.program;
            // A replaced program no longer needs to match the described inputs, so the metadata is
            // cut down to the model type and cannot fail first.
            spec.metadataJson = R"([{"modelType": {"name": "MLModelType_mlProgram"}}])";
        }
        if (c.metadata) spec.metadataJson = *c.metadata;
        const fs::path bundle = testing::writeBundle(dir.path() / (std::string(c.name) + ".mlmodelc"), spec);
        const std::string message = loadError(bundle);
        // Searching backwards from position 0 tests for a prefix: the bundle path and the expected
        // text have to open the message.
        EXPECT_EQ(message.rfind(bundle.string() + c.expected, 0), 0u) << message;
    }
}

// The two functions share no input or output name, so the names in a description reveal which
// function was loaded.
BundleSpec twoFunctionSpec() {
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func first<ios18>(tensor<fp32, [2]> a) {
            tensor<fp32, [2]> y = relu(x = a)[name = string("r")];
        } -> (y);
    func second<ios18>(tensor<fp32, [2]> b) {
            tensor<fp32, [2]> z = abs(x = b)[name = string("abs")];
        } -> (z);
}
)";
    return spec;
}

TEST(BundleLoad, PicksTheRequestedThenTheDefaultFunction) {
    TemporaryFolder dir;
    BundleSpec spec = twoFunctionSpec();
    // The default is the second function in the text, so a loader that simply took the first one
    // would fail the test.
    spec.defaultFunction = "second";
    const fs::path bundle = testing::writeBundle(dir.path() / "Multi.mlmodelc", spec);

    auto byDefault = MLModel::load(bundle, {});
    EXPECT_EQ(byDefault->modelDescription().inputDescriptionsByName.count("b"), 1u);
    EXPECT_EQ(byDefault->modelDescription().outputDescriptionsByName.count("z"), 1u);
    // A function named in the call takes precedence over the bundle's default.
    auto first = MLModel::load(bundle, {}, "first");
    EXPECT_EQ(first->modelDescription().inputDescriptionsByName.count("a"), 1u);
    // An unknown name is refused, not replaced by the default, and the message lists the names
    // that exist.
    EXPECT_EQ(loadError(bundle, "third").find((bundle / "model.mil").string() + ": function 'third' not found (the program has: first, second)"),
              0u);
}

// compileModel writes into the temporary directory; each test gets one of its
// own there, so what a compile leaves behind can be seen.
class CompileModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temporary);
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer be valid after the variable is changed.
        if (const char* previous = std::getenv("TMPDIR")) savedTemporary = previous;
        ::setenv("TMPDIR", temporary.c_str(), 1);
    }
    // Runs before the fixture's members are destroyed, so TMPDIR stops pointing at the folder
    // before the folder goes away. A variable that was not set before is removed again rather than
    // set to an empty value.
    void TearDown() override {
        if (savedTemporary) {
            ::setenv("TMPDIR", savedTemporary->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    // Sorted, because a directory iterator gives its entries in no particular order and the tests
    // compare whole lists.
    std::vector<std::string> temporaryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporary)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay declared before temporary, whose initialiser calls dir.path(); members are
    // initialised in the order of declaration.
    TemporaryFolder dir;
    fs::path temporary = dir.path() / "tmp";
    // Empty when TMPDIR was not set before the test.
    std::optional<std::string> savedTemporary;
};

TEST_F(CompileModelTest, CompilesAPackageIntoABundleThatLoads) {
    const fs::path package = testing::writePackage(dir.path() / "Demo.mlpackage", describedSpec());
    const fs::path compiled = MLModel::compileModel(package);
    EXPECT_EQ(compiled.parent_path(), temporary);
    EXPECT_EQ(compiled.extension(), ".mlmodelc");
    // The bundle keeps the package's name and adds a dash and something more, which leaves room
    // for several bundles of one package in the same folder.
    EXPECT_EQ(compiled.filename().string().rfind("Demo-", 0), 0u) << compiled;
    EXPECT_TRUE(fs::exists(compiled / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(compiled / "weights" / "weight.bin"));
    EXPECT_FALSE(fs::exists(package.parent_path() / "Demo.mlmodelc")) << "nothing is written beside the package";
    auto model = MLModel::load(compiled, {});
    EXPECT_EQ(model->modelDescription().author, "Velora tests");

    // A package cannot be loaded without compiling it.
    expectContains(loadError(package), "coremldata.bin: missing");
}

TEST_F(CompileModelTest, RefusesBrokenPackagesWithoutLeavingABundle) {
    // Gives the error text or "<compiled>". An unexpected success is deleted at once, so it cannot
    // show up as a leftover in the check of the temporary folder at the end.
    auto compileError = [](const fs::path& package) -> std::string {
        try {
            const fs::path out = MLModel::compileModel(package);
            fs::remove_all(out);
        } catch (const MLModelError& error) {
            return error.what();
        }
        return "<compiled>";
    };

    BundleSpec unknownOp = describedSpec();
    unknownOp.program.replace(unknownOp.program.find("add("), 4, "frobnicate(");
    const fs::path broken = testing::writePackage(dir.path() / "Broken.mlpackage", unknownOp);
    // Compiling already checks the ops of the program, so this package is refused here and not at
    // the first load of its bundle.
    expectContains(compileError(broken), "model.mil:8: unsupported op: frobnicate ('len2')");

    const fs::path protobuf = testing::writePackage(dir.path() / "Proto.mlpackage", describedSpec());
    // The package is turned into one that names a protobuf model: the program text is removed and
    // the manifest then points to model.mlmodel. The new file itself is not created, so the
    // refusal does not depend on its contents.
    fs::remove(protobuf / "Data" / "com.apple.CoreML" / "model.mil");
    {
        std::ifstream in(protobuf / "Manifest.json");
        std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Replaces every mention of the name. The loop ends because "model.mlmodel" does not
        // contain "model.mil".
        for (size_t at; (at = manifest.find("model.mil")) != std::string::npos;) manifest.replace(at, 9, "model.mlmodel");
        std::ofstream(protobuf / "Manifest.json") << manifest;
    }
    expectContains(compileError(protobuf), "unsupported package: protobuf model specification");

    expectContains(compileError(dir.path() / "Missing.mlpackage"), "no such model package folder");
    const fs::path noManifest = dir.path() / "Empty.mlpackage";
    fs::create_directories(noManifest);
    expectContains(compileError(noManifest), "Manifest.json: missing (not a model package)");
    // Checked once after all four refusals, so something left behind by any one of them would fail
    // the test.
    EXPECT_EQ(temporaryEntries(), std::vector<std::string>{}) << "a refused package leaves nothing behind";
}

TEST_F(CompileModelTest, MovingOrDeletingTheBundleLeavesNothingBehind) {
    const fs::path package = testing::writePackage(dir.path() / "Demo.mlpackage", describedSpec());
    const fs::path first = MLModel::compileModel(package);
    const fs::path second = MLModel::compileModel(package);
    // A second compile must not reuse or overwrite the first result, because a caller may already
    // have loaded, moved or deleted it.
    EXPECT_NE(first, second) << "each compile gets a bundle of its own";
    std::vector<std::string> bundles = {first.filename().string(), second.filename().string()};
    std::sort(bundles.begin(), bundles.end());
    EXPECT_EQ(temporaryEntries(), bundles) << "the bundles are all a compile writes";

    const fs::path kept = dir.path() / "Models" / "Demo.mlmodelc";
    fs::create_directories(kept.parent_path());
    // The target folder has to exist before the rename. Both places lie under dir, and a rename
    // works only within one file system.
    fs::rename(first, kept);
    fs::remove_all(second);
    EXPECT_EQ(temporaryEntries(), std::vector<std::string>{});
    // The bundle loads from its new place, so it cannot depend on the path it was compiled to.
    EXPECT_EQ(MLModel::load(kept, {})->modelDescription().author, "Velora tests");
}

TEST_F(CompileModelTest, LoadingAPackageKeepsNoCompiledCopy) {
    const fs::path package = testing::writePackage(dir.path() / "Demo.mlpackage", describedSpec());
    EXPECT_EQ(MLModel::loadPackage(package, {})->modelDescription().author, "Velora tests");
    // The model from the line above was a temporary and is gone by now, so the folder is empty
    // once both the load and the model are finished.
    EXPECT_EQ(temporaryEntries(), std::vector<std::string>{});
    BundleSpec unknownOp = describedSpec();
    unknownOp.program.replace(unknownOp.program.find("add("), 4, "frobnicate(");
    const fs::path broken = testing::writePackage(dir.path() / "Broken.mlpackage", unknownOp);
    EXPECT_THROW(MLModel::loadPackage(broken, {}), MLModelError);
    EXPECT_EQ(temporaryEntries(), std::vector<std::string>{}) << "nor does a refused one";
}

TEST(CompileModel, ReplacesAnOlderBundleInTheDestination) {
    TemporaryFolder dir;
    const fs::path package = testing::writePackage(dir.path() / "Demo.mlpackage", describedSpec());
    const fs::path target = dir.path() / "out";
    fs::create_directories(target / "Demo.mlmodelc");
    std::ofstream(target / "Demo.mlmodelc" / "stale.txt") << "old";
    // With an explicit destination the bundle gets the package's plain name, without the suffix
    // that compileModel adds, so an older bundle of that name is in the way.
    EXPECT_EQ(mil::compilePackage(package, target), target / "Demo.mlmodelc");
    // The old folder is replaced as a whole. Had the new files been copied over it, stale.txt
    // would have survived and become part of the new bundle.
    EXPECT_FALSE(fs::exists(target / "Demo.mlmodelc" / "stale.txt"));
    EXPECT_TRUE(fs::exists(target / "Demo.mlmodelc" / "model.mil"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(target)) ++entries;
    EXPECT_EQ(entries, 1u) << "no staging folder is left behind";
}

TEST_F(CompileModelTest, TwoThreadsCompilingOnePackageGetTwoBundles) {
    const fs::path package = testing::writePackage(dir.path() / "Demo.mlpackage", describedSpec());
    // Holds both threads until the second has arrived, so that their compiles are likely to
    // overlap.
    std::latch start(2);
    fs::path compiled[2];
    // An exception that leaves a thread's function ends the process, so each thread stores its
    // error text here. Each writes only to its own index, and the texts are read after the joins.
    std::string failures[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            try {
                compiled[t] = MLModel::compileModel(package);
            } catch (const std::exception& error) {
                failures[t] = error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Stops before the loads below, since a failed compile leaves its path empty.
    ASSERT_EQ(failures[0], "");
    ASSERT_EQ(failures[1], "");
    EXPECT_NE(compiled[0], compiled[1]);
    for (const auto& bundle : compiled) EXPECT_EQ(MLModel::load(bundle, {})->modelDescription().author, "Velora tests");
}

// Kokoro-style front half: token ids in, a cast, a scaling and a copy out.
testing::BundleSpec albertSpec() {
    using mil::DType;
    // Inputs come as name, type and shape, where -1 marks a dimension that may grow to the limit
    // behind it, here 512. Outputs come as name, source input and type, with an optional factor;
    // without one the values are only converted or copied.
    return testing::passThroughBundle(
        {{"input_ids", DType::int32, {1, -1}, 512}, {"style", DType::fp32, {1, 4}}},
        {{"ids_f16", "input_ids", DType::fp16}, {"style_scaled", "style", DType::fp32, 0.5}, {"ids", "input_ids", DType::int32},
         {"style_half", "style", DType::fp16, 2.0}});
}

TEST(PassThroughBundle, HasTheFiveFilesLoadsAndRuns) {
    const std::string attribute = "[FlexibleShapeInformation =";
    // The search text below decides both rounds of the loop. A slip in it would make the legacy
    // round pass for the wrong reason, and the length check guards against that.
    ASSERT_EQ(attribute.size(), 27u);
    for (const bool flexibleAttribute : {true, false}) {
        SCOPED_TRACE(flexibleAttribute ? "with the attribute" : "legacy");
        TemporaryFolder dir;
        BundleSpec spec = albertSpec();
        spec.flexibleShapeAttribute = flexibleAttribute;
        const fs::path bundle = testing::writeBundle(dir.path() / "KokoroAlbert.mlmodelc", spec);
        for (const char* file : {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"}) {
            EXPECT_TRUE(fs::is_regular_file(bundle / file)) << file;
        }
        // The program has no weights, yet the file has to be present: it exists with a size of
        // zero.
        EXPECT_EQ(fs::file_size(bundle / "weights" / "weight.bin"), 0u);
        std::ifstream in(bundle / "model.mil");
        const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Tests both directions: the attribute appears when asked for and is absent otherwise.
        EXPECT_EQ(program.find(attribute) != std::string::npos, flexibleAttribute) << program;

        auto model = MLModel::load(bundle, {});
        const auto& ids = model->modelDescription().inputDescriptionsByName.at("input_ids");
        EXPECT_EQ(ids.dataType, MLMultiArrayDataType::int32);
        // The limit of 512 arrives in the model whether or not the program text carries the
        // attribute, since this line runs in both rounds.
        EXPECT_EQ(ids.shapeConstraint.sizeRangeForDimension, (std::vector<MLDimensionRange>{{1, 1}, {1, 512}}));

        auto tokens = MLMultiArray::make({1, 3}, MLMultiArrayDataType::int32);
        for (int i = 0; i < 3; ++i) tokens->setValue(i, 10 * (i + 1));
        auto style = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
        for (int i = 0; i < 4; ++i) style->setValue(i, i + 0.25);
        auto outputs = model->prediction(MLDictionaryFeatureProvider({{"input_ids", MLFeatureValue(tokens)}, {"style", MLFeatureValue(style)}}));
        // Returns the type along with the values, so one comparison catches a wrong output type as
        // well as wrong numbers.
        auto values = [&](const char* name) {
            auto array = outputs->featureValue(name)->multiArrayValue();
            std::vector<double> v;
            for (int64_t i = 0; i < array->count(); ++i) v.push_back(array->value(i));
            return std::make_pair(array->dataType(), v);
        };
        EXPECT_EQ(values("ids_f16"), std::make_pair(MLMultiArrayDataType::float16, std::vector<double>{10, 20, 30}));
        EXPECT_EQ(values("ids"), std::make_pair(MLMultiArrayDataType::int32, std::vector<double>{10, 20, 30}));
        // The inputs are 0.25, 1.25, 2.25 and 3.25. Half of them is 0.125 to 1.625 and, below,
        // twice as much is 0.5 to 6.5. All of these are exact in fp16 too, so no tolerance is
        // needed.
        EXPECT_EQ(values("style_scaled"), std::make_pair(MLMultiArrayDataType::float32, std::vector<double>{0.125, 0.625, 1.125, 1.625}));
        EXPECT_EQ(values("style_half"), std::make_pair(MLMultiArrayDataType::float16, std::vector<double>{0.5, 2.5, 4.5, 6.5}));
    }
}

TEST_F(CompileModelTest, PackageWithAPlaceholderModelCompilesAndLoads) {
    BundleSpec spec = albertSpec();
    spec.placeholderModel = true;
    const fs::path package = testing::writePackage(dir.path() / "KokoroAlbert.mlpackage", spec);
    EXPECT_TRUE(fs::is_regular_file(package / "Data" / "com.apple.CoreML" / "model.mlmodel"));
    const fs::path compiled = MLModel::compileModel(package);
    // The package also contains a model.mlmodel, which must neither stop the compile nor be copied
    // into the bundle.
    EXPECT_FALSE(fs::exists(compiled / "model.mlmodel"));
    auto model = MLModel::load(compiled, {});
    EXPECT_EQ(model->modelDescription().outputDescriptionsByName.size(), 4u);
    fs::remove_all(compiled);
}

// The attribute as the converter writes it, with enumerated shapes too, in
// both spellings of the program text: the bundle still loads.
// Float weights are packed or read straight from the mapped weight file while
// loading; a loaded model must not depend on the file afterwards. The linear's
// weight is packed times the scale after it, the bias is scaled, and g is read
// as it is: all three must keep the values loaded when the file is rewritten
// in place under the model.
BundleSpec weightFileSpec(uint32_t seed) {
    // Must agree with the 40s written out in the program text below.
    constexpr int64_t width = 40;
    BundleSpec spec;
    spec.program = R"(program(1.0)
{
    func main<ios17>(tensor<fp32, [3, 40]> x) {
            tensor<fp32, [40, 40]> w = const()[name = tensor<string, []>("w"), val = @w(w)];
            tensor<fp32, [40]> b = const()[name = tensor<string, []>("b"), val = @w(b)];
            tensor<fp32, [40]> g = const()[name = tensor<string, []>("g"), val = @w(g)];
            tensor<fp32, []> half = const()[name = tensor<string, []>("half"), val = tensor<fp32, []>(0.5)];
            tensor<fp32, [3, 40]> y = linear(bias = b, weight = w, x = x)[name = tensor<string, []>("y")];
            tensor<fp32, [3, 40]> scaled = mul(x = y, y = half)[name = tensor<string, []>("scaled")];
            tensor<fp32, [3, 40]> sum = add(x = x, y = scaled)[name = tensor<string, []>("sum")];
            tensor<fp32, [3, 40]> out = mul(x = sum, y = g)[name = tensor<string, []>("out")];
        } -> (out);
}
)";
    // 40 * 40 + 2 * 40 = 1680 values: the first 1600 become w, the next 40 b and the last 40 g.
    std::vector<float> values(width * width + 2 * width);
    uint32_t state = seed;
    for (float& v : values) {
        // The unsigned arithmetic wraps by definition, so a seed gives the same weights on every
        // platform.
        state = state * 1664525u + 1013904223u;
        // Dropping 8 bits leaves 24, which a float holds exactly. Dividing by 2^24 gives a value
        // from 0 up to but not including 1, so the weights lie in [-0.5, 0.5).
        v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    spec.weights = {{"w", WeightArray::fp32({width, width}, {values.begin(), values.begin() + width * width})},
                    {"b", WeightArray::fp32({width}, {values.begin() + width * width, values.end() - width})},
                    {"g", WeightArray::fp32({width}, {values.end() - width, values.end()})}};
    return spec;
}

// (x + 0.5·(x·wᵀ + b))·g in double, from the bundle's weights.
std::vector<double> weightFileReference(const BundleSpec& spec, const std::vector<float>& x) {
    // The weights are found by position, so they must stay in the order w, b, g in which
    // weightFileSpec lists them.
    const auto& w = spec.weights[0].array.values;
    const auto& b = spec.weights[1].array.values;
    const auto& g = spec.weights[2].array.values;
    std::vector<double> out;
    for (size_t r = 0; r < 3; ++r)
        for (size_t o = 0; o < 40; ++o) {
            double y = b[o];
            // Row o of w holds the factors for output o. This is the product with the transposed
            // matrix, as the linear op computes it.
            for (size_t i = 0; i < 40; ++i) y += double(x[r * 40 + i]) * w[o * 40 + i];
            out.push_back((x[r * 40 + o] + 0.5 * y) * g[o]);
        }
    return out;
}

TEST(BundleLoad, ALoadedModelKeepsItsWeightsWhenTheFileIsRewrittenInPlace) {
    TemporaryFolder dir;
    // Both specs have the same program and the same shapes and differ only in their weight values,
    // so either weight file fits either bundle.
    const BundleSpec first = weightFileSpec(1), second = weightFileSpec(2);
    const fs::path bundle = testing::writeBundle(dir.path() / "Weights.mlmodelc", first);
    const fs::path other = testing::writeBundle(dir.path() / "Other.mlmodelc", second);
    auto x = MLMultiArray::make({3, 40}, MLMultiArrayDataType::float32);
    std::vector<float> input(120);
    for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.37f * static_cast<float>(i));
    std::copy(input.begin(), input.end(), x->data<float>());
    const MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue(x)}});
    // The assertions return from this lambda alone, not from the test, so the later stages still
    // run. The tolerance of 1e-4 covers float arithmetic in the model against double in the
    // reference.
    auto expectOutput = [&](MLModel& model, const std::vector<double>& expected, const char* label) {
        const auto out = model.prediction(inputs)->featureValue("out")->multiArrayValue();
        ASSERT_EQ(out->count(), static_cast<int64_t>(expected.size())) << label;
        for (int64_t i = 0; i < out->count(); ++i)
            ASSERT_NEAR(out->value(i), expected[static_cast<size_t>(i)], 1e-4) << label << ", element " << i;
    };

    auto model = MLModel::load(bundle, {});
    // Confirms the first weights before the file is touched. Without this the check after the
    // rewrite would have nothing to stand on.
    expectOutput(*model, weightFileReference(first, input), "as loaded");
    {
        // The same file (inode) truncated and written with the other weights.
        std::ifstream from(other / "weights" / "weight.bin", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(from)), std::istreambuf_iterator<char>());
        // Truncating keeps the inode, so a mapping held by the model would see the new bytes;
        // replacing the file by a rename would leave the old mapping intact and prove nothing. The
        // stream is a temporary, so the data is written out by the end of the statement.
        std::ofstream(bundle / "weights" / "weight.bin", std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                                                  static_cast<std::streamsize>(bytes.size()));
    }
    expectOutput(*model, weightFileReference(first, input), "after the file was rewritten");
    model.reset();
    // A fresh load must give the results of the second weights. This shows that the rewrite took
    // effect, and so that the unchanged output above came from the model's own copy.
    expectOutput(*MLModel::load(bundle, {}), weightFileReference(second, input), "loaded again");
}

TEST(BundleWriter, FlexibleShapeAttributeOfEitherSpellingLoads) {
    for (const char* version : {"program(1.0)", "program(1.3)"}) {
        SCOPED_TRACE(version);
        BundleSpec spec;
        // The older program version writes strings as tensor<string, []> and the newer one as
        // string, so the op names have to be spelled to match.
        const bool old = std::string(version) == "program(1.0)";
        spec.program = std::string(version) + R"(
{
    func main<ios17>(tensor<fp32, [1, ?]> a, tensor<fp32, [?, 2]> b) {
            tensor<fp32, [1, ?]> y = identity(x = a)[name = NAME("y")];
            tensor<fp32, [?, 2]> z = identity(x = b)[name = NAME("z")];
        } -> (y, z);
}
)";
        // The loop ends because neither spelling contains NAME. The 4 is the length of that
        // marker.
        for (size_t at; (at = spec.program.find("NAME")) != std::string::npos;) spec.program.replace(at, 4, old ? "tensor<string, []>" : "string");
        // Input a has a default and a range whose upper end is -1, meaning no limit. Input b has
        // only enumerated shapes, and its default in the text below is the first of them, [4, 2].
        spec.inputShapes["a"] = {{1, 8}, {{1, 1}, {1, -1}}, {}};
        spec.inputShapes["b"] = {{}, {}, {{4, 2}, {8, 2}}};
        spec.flexibleShapeAttribute = true;
        // Resolves the text without writing a bundle, so the attribute can be compared literally
        // before the same spec is loaded.
        const std::string program = testing::resolveProgram(spec);
        EXPECT_NE(program.find("(\"DefaultShapes\", {{\"a\", [1, 8]}, {\"b\", [4, 2]}})"), std::string::npos) << program;
        EXPECT_NE(program.find("(\"RangeDims\", {{\"a\", [[1, 1], [1, -1]]}})"), std::string::npos) << program;
        EXPECT_NE(program.find("(\"EnumeratedShapes\", {{\"b\", [[4, 2], [8, 2]]}})"), std::string::npos) << program;
        TemporaryFolder dir;
        auto model = MLModel::load(testing::writeBundle(dir.path() / "Flexible.mlmodelc", spec), {});
        // The enumerated shapes come back out of the loaded model in the order in which they were
        // given.
        EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("b").shapeConstraint.enumeratedShapes,
                  (std::vector<std::vector<int64_t>>{{4, 2}, {8, 2}}));
    }
}

}  // namespace
}  // namespace coreml
