/*
 * Covers the helpers that loadModels is built on, each called on its own: finding or compiling a
 * model bundle, choosing compute units from an environment variable, and preparing output arrays
 * for predictions. The bundle tests write real packages into a temporary folder and check the
 * returned path, the files on disk and the log together. The compute unit test needs no files, and
 * the prediction option tests need only a scripted model's description, apart from the last, which
 * also runs the model.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/coreml/MLModelError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using velora::StreamingNemotronMultilingualAsrManager;
using coreml::MLComputeUnits;
using coreml::MLMultiArrayDataType;

constexpr const char* modelFilesCategory = "NemotronMultilingualStreaming";

// Sets (or, with none, removes) an environment variable for one scope.
class ModelFilesScopedVariable {
public:
    ModelFilesScopedVariable(const char* name, const char* value) : name_(name) {
        // Copied at once, because changing the variable may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ModelFilesScopedVariable() {
        // Only a variable that existed before is written back, including one that was empty.
        // Otherwise it is removed.
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class StreamingNemotronMultilingualModelFilesTest : public ::testing::Test {
protected:
    fs::path writeDecoderJointPackage() {
        return coreml::testing::writePackage(folder_.path() / "decoder_joint.mlpackage", coreml::testing::scalingBundle(3.0f));
    }
    std::vector<std::string> messages() const { return sink_.messages(modelFilesCategory); }

    coreml::testing::TemporaryFolder folder_;
    velora::CapturingLogSink sink_;
    // Declared after the sink it refers to, so that it is destroyed first.
    velora::ScopedLogSink scoped_{sink_};
    StreamingNemotronMultilingualAsrManager recogniser_;
};

TEST_F(StreamingNemotronMultilingualModelFilesTest, APackageIsCompiledOnceIntoABundleBesideIt) {
    writeDecoderJointPackage();
    const fs::path target = folder_.path() / "decoder_joint.mlmodelc";
    EXPECT_EQ(recogniser_.locateModelBundle(folder_.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage"), target);
    EXPECT_EQ(messages(), std::vector<std::string>{"Compiling decoder_joint.mlpackage to .mlmodelc (first run only)..."});
    ASSERT_TRUE(fs::is_directory(target));
    // Loading the result shows that the bundle is complete, which the directory check alone would
    // not.
    EXPECT_NO_THROW(coreml::MLModel::load(target, {}));

    // The second time the bundle is found: nothing is compiled again.
    const auto written = fs::last_write_time(target);
    sink_.clear();
    EXPECT_EQ(recogniser_.locateModelBundle(folder_.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage"), target);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(fs::last_write_time(target), written);
}

TEST_F(StreamingNemotronMultilingualModelFilesTest, ABundleBesideItsPackageIsTakenAsItIs) {
    writeDecoderJointPackage();
    // The bundle scales by 1 and the package by 2, so the two are different models. The bundle is
    // still taken without being compared with the package.
    const auto bundle = coreml::testing::writeBundle(folder_.path() / "encoder.mlmodelc", coreml::testing::scalingBundle(1.0f));
    coreml::testing::writePackage(folder_.path() / "encoder.mlpackage", coreml::testing::scalingBundle(2.0f));
    EXPECT_EQ(recogniser_.locateModelBundle(folder_.path(), "encoder.mlmodelc", "encoder.mlpackage"), bundle);
    // A bundle under another name is looked for as "<stem>.mlmodelc" before compiling.
    EXPECT_EQ(recogniser_.locateModelBundle(folder_.path(), "encoder.bundle", "encoder.mlpackage"), bundle);
    // No compile line means that neither call touched a package.
    EXPECT_TRUE(messages().empty());
}

TEST_F(StreamingNemotronMultilingualModelFilesTest, MissingOrBrokenModelFilesAreErrors) {
    try {
        recogniser_.locateModelBundle(folder_.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage");
        ADD_FAILURE() << "an empty folder gave a bundle";
    } catch (const velora::ASRError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: Could not find decoder_joint.mlmodelc or "
                                             "decoder_joint.mlpackage in " + folder_.path().string());
    }
    fs::create_directory(folder_.path() / "joint.mlpackage");  // a package without a model
    EXPECT_THROW(recogniser_.locateModelBundle(folder_.path(), "joint.mlmodelc", "joint.mlpackage"), coreml::MLModelError);
    // A failed compile must leave nothing under the target name, as the next call would take it
    // for a finished bundle.
    EXPECT_FALSE(fs::exists(folder_.path() / "joint.mlmodelc"));
}

TEST_F(StreamingNemotronMultilingualModelFilesTest, AFolderThatCannotTakeTheBundleLeavesItInTheTemporaryPlace) {
    // Root is not held back by permission bits, so the write would succeed and the fallback would
    // never be reached.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    writeDecoderJointPackage();
    // Reading and entering stay allowed so that the package can still be found and compiled. Only
    // the write of the bundle beside it is refused.
    fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    fs::path located;
    try {
        located = recogniser_.locateModelBundle(folder_.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage");
    } catch (...) {
        // Write access has to come back even on an error, as the temporary folder's contents could
        // not be removed without it.
        fs::permissions(folder_.path(), fs::perms::owner_all);
        throw;
    }
    fs::permissions(folder_.path(), fs::perms::owner_all);
    EXPECT_NE(located.parent_path(), folder_.path());
    EXPECT_NO_THROW(coreml::MLModel::load(located, {}));
    EXPECT_FALSE(fs::exists(folder_.path() / "decoder_joint.mlmodelc"));
    const auto logged = messages();
    ASSERT_EQ(logged.size(), 2u);
    // The text between the brackets is the reason for the failure, which can differ between
    // systems, so only the beginning and the end are compared.
    EXPECT_TRUE(logged[1].starts_with("Could not cache compiled model next to .mlpackage (")) << logged[1];
    EXPECT_TRUE(logged[1].ends_with("); using temp path.")) << logged[1];
    // This bundle lies outside the fixture's folder, so the test has to remove it itself.
    fs::remove_all(located);
}

TEST_F(StreamingNemotronMultilingualModelFilesTest, EnvironmentVariablesChooseAModelsComputeUnits) {
    coreml::MLModelConfiguration base;
    // The base already has the units that the first case asks for, and its other two fields are
    // changed as well. That case therefore tells a fresh configuration from the base by those
    // fields alone.
    base.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
    base.threadCount = 3;
    const velora::AppLogger logger(modelFilesCategory);
    // Values are matched without regard to case and logged in upper case. CPU and CPU_ONLY choose
    // the same units but keep their own names in the log. An empty value counts as set and
    // unknown, and " cpu" is not trimmed, hence the two spaces in its line.
    const struct {
        const char* value;
        std::optional<MLComputeUnits> units;  // none: the base, with a warning
        const char* line;
    } cases[] = {
        {"cpu_and_ne", MLComputeUnits::cpuAndNeuralEngine, "VELORA_ENCODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3"},
        {"CPU", MLComputeUnits::cpuOnly, "VELORA_ENCODER_CU=CPU \u2192 MLComputeUnits.0"},
        {"Cpu_Only", MLComputeUnits::cpuOnly, "VELORA_ENCODER_CU=CPU_ONLY \u2192 MLComputeUnits.0"},
        {"cpu_and_gpu", MLComputeUnits::cpuAndGPU, "VELORA_ENCODER_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"},
        {"all", MLComputeUnits::all, "VELORA_ENCODER_CU=ALL \u2192 MLComputeUnits.2"},
        {"GPU", std::nullopt, "Unknown value for VELORA_ENCODER_CU: GPU; ignoring"},
        {"", std::nullopt, "Unknown value for VELORA_ENCODER_CU: ; ignoring"},
        {" cpu", std::nullopt, "Unknown value for VELORA_ENCODER_CU:  CPU; ignoring"},
    };
    for (const auto& c : cases) {
        ModelFilesScopedVariable variable("VELORA_ENCODER_CU", c.value);
        sink_.clear();
        const auto chosen = StreamingNemotronMultilingualAsrManager::computeUnitOverride("VELORA_ENCODER_CU", base, logger);
        if (c.units) {
            // A fresh configuration: nothing else of the base is carried over.
            coreml::MLModelConfiguration expected;
            expected.computeUnits = *c.units;
            EXPECT_EQ(chosen, expected) << c.value;
        } else {
            EXPECT_EQ(chosen, base) << c.value;
        }
        EXPECT_EQ(messages(), std::vector<std::string>{c.line}) << c.value;
        const auto entries = sink_.entries();
        ASSERT_EQ(entries.size(), 1u);
        // An ignored value is reported with the error type, a chosen one with info.
        EXPECT_EQ(entries[0].type, c.units ? velora::LogType::info : velora::LogType::error) << c.value;
    }
    ModelFilesScopedVariable unset("VELORA_ENCODER_CU", nullptr);
    sink_.clear();
    // An unset variable gives the base back without a log line, unlike an empty one.
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::computeUnitOverride("VELORA_ENCODER_CU", base, logger), base);
    EXPECT_TRUE(messages().empty());
}

// The description lists the outputs a test asks for, but the script behind it returns logits and
// h_out whatever was asked. That matters only to a test that runs the model, which must then
// describe those two with matching shapes.
std::shared_ptr<coreml::test::ScriptedModel> modelFilesModelWithOutputs(
    const std::vector<coreml::MLFeatureDescription>& outputs) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["x"] = coreml::test::arrayFeature("x", {1});
    for (const auto& output : outputs) description.outputDescriptionsByName[output.name] = output;
    return std::make_shared<coreml::test::ScriptedModel>(description, [](const coreml::MLFeatureProvider&, coreml::MLState*) {
        coreml::test::ScriptedModel::Outputs outputs;
        outputs["logits"] = coreml::test::makeArray({1, 1, 1, 4}, {0.5, 1.5, 2.5, 3.5});
        outputs["h_out"] = coreml::test::makeArray({2, 1, 3}, std::vector<double>(6, 1.0));
        return outputs;
    });
}

TEST(StreamingNemotronMultilingualPredictionOptions, OnlyFixedArrayOutputsThatAreNotFedBackGetBackings) {
    using coreml::test::arrayFeature;
    // All three outputs are fixed arrays, so shape alone would give each a backing. h_out and
    // c_out are left out because they are fed back as the next step's inputs, and a reused array
    // would be overwritten while it is still being read.
    const auto model = modelFilesModelWithOutputs({arrayFeature("logits", {1, 1, 1, 13088}, MLMultiArrayDataType::float16),
                                                   arrayFeature("h_out", {2, 1, 640}), arrayFeature("c_out", {2, 1, 640})});
    const auto options = StreamingNemotronMultilingualAsrManager::makePredictionOptions(model);
    ASSERT_TRUE(options);
    ASSERT_EQ(options->outputBackings.size(), 1u);
    const auto& logits = options->outputBackings.at("logits");
    // The backing takes over the element type of the description as well as its shape.
    EXPECT_EQ(logits->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(logits->shape(), (std::vector<std::int64_t>{1, 1, 1, 13088}));
    // Every call makes its own arrays, so recognisers sharing a model never share outputs.
    EXPECT_NE(StreamingNemotronMultilingualAsrManager::makePredictionOptions(model)->outputBackings.at("logits"), logits);

    auto feature = [](std::string name, std::vector<std::int64_t> shape) { return arrayFeature(std::move(name), std::move(shape)); };
    // The shape may vary between 1 and 8 in its second dimension, so no single array would fit
    // every result.
    coreml::MLFeatureDescription flexible = coreml::test::rangeFeature("scores", {{1, 1}, {1, 8}});
    coreml::MLFeatureDescription notAnArray = feature("label", {1});
    // It keeps the array shape {1}, so only its type rules it out.
    notAnArray.type = coreml::MLFeatureType::state;
    // The cache outputs go back into the encoder, so only "encoded" is backed. Shapes with a zero,
    // a negative or no dimension at all get no array either.
    const struct {
        std::vector<coreml::MLFeatureDescription> outputs;
        std::vector<std::string> backed;
    } cases[] = {
        {{feature("h_out", {2, 1, 640}), feature("c_out", {2, 1, 640})}, {}},
        {{feature("cache_channel_out", {1, 2}), feature("cache_time_out", {1, 2}), feature("cache_len_out", {1}),
          feature("mel_cache_out", {1, 2, 3}), feature("encoded", {1, 4, 2})},
         {"encoded"}},
        {{flexible, feature("token", {1})}, {"token"}},
        {{feature("zero", {1, 0}), feature("negative", {-1, 4}), feature("scalar", {}), notAnArray}, {}},
    };
    for (const auto& c : cases) {
        const auto made = StreamingNemotronMultilingualAsrManager::makePredictionOptions(modelFilesModelWithOutputs(c.outputs));
        std::vector<std::string> backed;
        // When nothing can be backed the options are null and not an empty set, so a result that
        // exists must hold at least one backing.
        if (made) {
            EXPECT_FALSE(made->outputBackings.empty());
            for (const auto& [name, array] : made->outputBackings) backed.push_back(name);
        }
        EXPECT_EQ(backed, c.backed);
    }
    EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::makePredictionOptions(nullptr));
}

TEST(StreamingNemotronMultilingualPredictionOptions, PredictionsWriteIntoTheBackings) {
    const auto model = modelFilesModelWithOutputs({coreml::test::arrayFeature("logits", {1, 1, 1, 4}, MLMultiArrayDataType::float16),
                                                   coreml::test::arrayFeature("h_out", {2, 1, 3})});
    const auto options = StreamingNemotronMultilingualAsrManager::makePredictionOptions(model);
    ASSERT_TRUE(options);
    coreml::MLDictionaryFeatureProvider inputs({{"x", coreml::MLFeatureValue(coreml::test::makeArray({1}, {0}))}});
    const auto outputs = model->prediction(inputs, *options);
    const auto logits = outputs->featureValue("logits")->multiArrayValue();
    // The same array object, not just equal values: the prediction wrote into the prepared backing
    // and handed it back.
    EXPECT_EQ(logits, options->outputBackings.at("logits"));
    // These four values can be held exactly in float16, so they can be compared without a
    // tolerance.
    EXPECT_EQ(coreml::test::elements(*logits), (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
    // The fed-back state comes back as a new array every time.
    EXPECT_EQ(outputs->featureValue("h_out")->multiArrayValue()->shape(), (std::vector<std::int64_t>{2, 1, 3}));
}

}  // namespace
