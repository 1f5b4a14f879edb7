/*
 * Exercises loading a model set from a folder taken exactly as given, with no version folder
 * worked out beside it. A test writes the files it needs, calls the local load, and checks either
 * the returned fields or the exception. The vocabulary is read and checked before the models are
 * opened, so a bad one hides model faults. Two kinds of failure are kept apart: AsrModelsError for
 * missing files and bad vocabularies, and the runtime's own error for a model that will not open.
 * The last test covers the default and optimised configurations by themselves.
 */
#include "platform/coreml/MLModelError.h"
#include "velora/asr/ParakeetModelFixtures.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;
using coreml::testing::Damage;
using Precision = ParakeetEncoderPrecision;

class AsrModelsLocalLoad : public ::testing::Test {
protected:
    // A subfolder of the temporary root, so tests can delete it and write it again while the root
    // stays.
    fs::path folder() const { return folder_.path() / "models"; }

    // Runs the body and hands back the AsrModelsError it throws, so a test can inspect it in one
    // expression. An exception of another type is not caught and fails the test.
    template <class Body>
    AsrModelsError loadError(Body body) {
        try {
            body();
        } catch (const AsrModelsError& error) {
            return error;
        }
        ADD_FAILURE() << "the load succeeded";
        // ADD_FAILURE records the failure but does not leave the function, so a value is still
        // needed. The caller's comparisons then fail as well, with this text in the output.
        return AsrModelsError::loadingFailed("<none>");
    }

    coreml::testing::TemporaryFolder folder_;
};

TEST_F(AsrModelsLocalLoad, ultraSetPutsEveryFileInItsField) {
    testing::writeModelSet(folder(), AsrModelVersion::ultra);
    auto models = AsrModels::loadLocal(folder(), AsrModelVersion::ultra);

    // The assertion ends the test here, because the lines below dereference these pointers.
    ASSERT_TRUE(models.encoder && models.preprocessor && models.decoder && models.joint);
    EXPECT_EQ(testing::outputCode(*models.preprocessor), testing::modelCode("Preprocessor.mlmodelc"));
    EXPECT_EQ(testing::outputCode(*models.encoder), testing::modelCode("Encoder.mlmodelc"));
    EXPECT_EQ(testing::outputCode(*models.decoder), testing::modelCode("Decoder.mlmodelc"));
    EXPECT_EQ(testing::outputCode(*models.joint), testing::modelCode("JointDecisionv3.mlmodelc"));
    EXPECT_EQ(models.ctcHead, nullptr);
    EXPECT_EQ(models.version, AsrModelVersion::ultra);
    EXPECT_TRUE(models.usesSplitFrontend());
    EXPECT_EQ(models.vocabulary.size(), 8192u);
    // Ids start at 0, so 8191 is the last of the 8192 tokens. Checking it shows that the end of
    // the list kept its place.
    EXPECT_EQ(models.vocabulary.at(8191), testing::pieceFor(8191));
    EXPECT_EQ(models.configuration, AsrModels::defaultConfiguration());
}

TEST_F(AsrModelsLocalLoad, precisionChoosesTheV3EncoderFile) {
    testing::writeModelSet(folder(), AsrModelVersion::v3, testing::ModelSetOptions::precisionOf(Precision::int4));
    // Precision comes after the configuration in the argument list, so an empty configuration is
    // passed to reach it and stands for the default.
    auto models = AsrModels::loadLocal(folder(), AsrModelVersion::v3, std::nullopt, Precision::int4);
    EXPECT_EQ(testing::outputCode(*models.encoder), testing::modelCode("EncoderInt4.mlmodelc"));
}

TEST_F(AsrModelsLocalLoad, japaneseSetUsesItsOwnFileNames) {
    testing::writeModelSet(folder(), AsrModelVersion::tdtJa);
    auto models = AsrModels::loadLocal(folder(), AsrModelVersion::tdtJa);
    // The Japanese set has its own names for the decoder and the joint, so the names must follow
    // from the version.
    EXPECT_EQ(testing::outputCode(*models.decoder), testing::modelCode("Decoderv2.mlmodelc"));
    EXPECT_EQ(testing::outputCode(*models.joint), testing::modelCode("Jointerv2.mlmodelc"));
    EXPECT_EQ(models.vocabulary.size(), 3072u);
}

TEST_F(AsrModelsLocalLoad, computeUnitsPerModel) {
    testing::writeModelSet(folder(), AsrModelVersion::ultra, testing::ModelSetOptions::withCtcHeadModel());
    // Both fields differ from the default configuration, so a model that fell back to the default
    // would be noticed.
    coreml::MLModelConfiguration configuration{MLComputeUnits::all, false};
    auto models = AsrModels::loadLocal(folder(), AsrModelVersion::ultra, configuration, Precision::int8,
                                       MLComputeUnits::cpuAndGPU);
    // Just the units are replaced for the preprocessor; the low-precision flag still comes from
    // the caller.
    EXPECT_EQ(models.preprocessor->configuration(), (coreml::MLModelConfiguration{MLComputeUnits::cpuOnly, false}));
    EXPECT_EQ(models.encoder->configuration(), (coreml::MLModelConfiguration{MLComputeUnits::cpuAndGPU, false}));
    EXPECT_EQ(models.decoder->configuration(), configuration);
    EXPECT_EQ(models.joint->configuration(), configuration);
    ASSERT_NE(models.ctcHead, nullptr);
    // The head has no override in a local load and takes the caller's configuration. The cached
    // load of a fused set behaves differently and puts its head on cpuAndNeuralEngine.
    EXPECT_EQ(models.ctcHead->configuration(), configuration);
    EXPECT_EQ(models.configuration, configuration);

    // Without encoder units the encoder follows the configuration, and each
    // model keeps the configuration's low-precision flag.
    auto defaults = AsrModels::loadLocal(folder(), AsrModelVersion::ultra);
    // These are the values of the default configuration, used because this call passes none.
    const coreml::MLModelConfiguration neuralEngine{MLComputeUnits::cpuAndNeuralEngine, true};
    EXPECT_EQ(defaults.encoder->configuration(), neuralEngine);
    EXPECT_EQ(defaults.decoder->configuration(), neuralEngine);
    EXPECT_EQ(defaults.preprocessor->configuration(), (coreml::MLModelConfiguration{MLComputeUnits::cpuOnly, true}));
}

TEST_F(AsrModelsLocalLoad, fusedSetHasNoEncoderAndItsPreprocessorFollowsTheConfiguration) {
    testing::writeModelSet(folder(), AsrModelVersion::tdtCtc110m);
    coreml::MLModelConfiguration configuration{MLComputeUnits::cpuAndGPU, true};
    // The encoder units are given although a fused set has no encoder. The preprocessor does not
    // inherit them: it gets cpuAndGPU from the configuration, not cpuOnly.
    auto models = AsrModels::loadLocal(folder(), AsrModelVersion::tdtCtc110m, configuration, Precision::int8,
                                       MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder, nullptr);
    EXPECT_FALSE(models.usesSplitFrontend());
    EXPECT_EQ(models.preprocessor->configuration(), configuration);
    // The folder holds no head, and that is no error; the pointer stays null.
    EXPECT_EQ(models.ctcHead, nullptr);
    EXPECT_EQ(models.vocabulary.size(), 1024u);
}

TEST_F(AsrModelsLocalLoad, ctcHeadInTheFolderIsLoadedForAnyVersion) {
    // The version here is a split one. A local load still takes the head because the file is
    // there, whereas AsrModels::load ignores it for the split ultra set.
    testing::writeModelSet(folder(), AsrModelVersion::v2, testing::ModelSetOptions::withCtcHeadModel());
    auto models = AsrModels::loadLocal(folder(), AsrModelVersion::v2);
    ASSERT_NE(models.ctcHead, nullptr);
    EXPECT_EQ(testing::outputCode(*models.ctcHead), testing::modelCode("CtcHead.mlmodelc"));
}

TEST_F(AsrModelsLocalLoad, brokenCtcHeadFailsTheLoadWithTheRuntimeError) {
    testing::writeModelSet(folder(), AsrModelVersion::ultra);
    // A head that is present has to load. Unlike the cached load, which logs the problem and goes
    // on without it, this one throws.
    testing::writeModel(folder(), "CtcHead.mlmodelc", Damage::noModelMil);
    EXPECT_THROW(AsrModels::loadLocal(folder(), AsrModelVersion::ultra), coreml::MLModelError);
}

TEST_F(AsrModelsLocalLoad, vocabularyGapFailsBeforeAnyModelOpens) {
    // No model files at all: reaching the models would report a missing file.
    testing::writeText(folder() / "parakeet_vocab.json", testing::vocabularyJson(8192, true, {100}));
    // The vocabulary lacks id 100. As the folder holds no models, this message can only come from
    // a check that runs before they are opened.
    auto error = loadError([&] { AsrModels::loadLocal(folder(), AsrModelVersion::ultra); });
    EXPECT_STREQ(error.what(), "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
}

TEST_F(AsrModelsLocalLoad, coverageStopsAtTheBlankId) {
    // The blank id of v2 is 1024, so ids 0 to 1023 must be there. With 1023 tokens id 1023 is
    // missing and the load fails; with 1024 it passes. The last entry has ids, but none in the
    // required range.
    const std::vector<std::pair<std::string, bool>> vocabularies{
        {"[]", false},
        {testing::vocabularyJson(1023, false), false},
        {testing::vocabularyJson(1024, false), true},
        // Extra ids at and beyond the blank id are kept and not checked.
        {R"({"-5": "neg", "5000": "far"})", false},
    };
    // The models are written once; each round replaces just the vocabulary text.
    testing::writeModelSet(folder(), AsrModelVersion::v2, testing::ModelSetOptions::withoutVocabulary());
    for (const auto& [text, loads] : vocabularies) {
        // The texts run to many thousands of characters, so the trace shows the first 40.
        SCOPED_TRACE(text.substr(0, 40));
        testing::writeText(folder() / "parakeet_vocab.json", text);
        if (loads) {
            EXPECT_NO_THROW(AsrModels::loadLocal(folder(), AsrModelVersion::v2));
        } else {
            // message() is the bare reason, while what() puts "Failed to load ASR models: " in
            // front of it, as the test above shows.
            EXPECT_EQ(std::string(loadError([&] { AsrModels::loadLocal(folder(), AsrModelVersion::v2); }).message()),
                      "Local vocabulary must contain every token before the blank ID");
        }
    }
    auto big = testing::vocabularyJson(1024, true);
    // Overwrites the closing brace with a comma so that one more pair and a new brace can be
    // appended, which keeps the text valid JSON.
    big.back() = ',';
    testing::writeText(folder() / "parakeet_vocab.json", big + R"("4096": "extra"})");
    // Id 4096 lies far beyond the blank id 1024, yet it stays in the vocabulary and can be looked
    // up.
    EXPECT_EQ(AsrModels::loadLocal(folder(), AsrModelVersion::v2).vocabulary.at(4096), "extra");
}

TEST_F(AsrModelsLocalLoad, missingModelFileIsNamedWithItsPath) {
    const std::vector<std::string> missing{"Decoder.mlmodelc", "Encoder.mlmodelc", "Preprocessor.mlmodelc",
                                           "JointDecisionv3.mlmodelc"};
    for (const auto& name : missing) {
        SCOPED_TRACE(name);
        fs::remove_all(folder());
        // The full set is written again in each round, so just the file removed next is missing.
        testing::writeModelSet(folder(), AsrModelVersion::ultra);
        fs::remove_all(folder() / name);
        auto error = loadError([&] { AsrModels::loadLocal(folder(), AsrModelVersion::ultra); });
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
        // Name and location are kept as separate values, so callers need not take the message
        // apart.
        EXPECT_EQ(error.name(), name);
        EXPECT_EQ(error.location(), folder() / name);
        EXPECT_EQ(std::string(error.what()), "ASR model '" + name + "' not found at: " + (folder() / name).string());
    }
}

TEST_F(AsrModelsLocalLoad, vocabularyErrorsReachTheCaller) {
    testing::writeModelSet(folder(), AsrModelVersion::ultra, testing::ModelSetOptions::withoutVocabulary());
    // A missing vocabulary uses the same error kind as a missing model, and the location tells
    // them apart.
    auto missing = loadError([&] { AsrModels::loadLocal(folder(), AsrModelVersion::ultra); });
    EXPECT_EQ(missing.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(missing.location(), folder() / "parakeet_vocab.json");

    // The JSON array breaks off after the comma. The file exists, so the error is a failed load
    // with the path in its text, not a missing file.
    testing::writeText(folder() / "parakeet_vocab.json", "[\"a\",");
    EXPECT_EQ(std::string(loadError([&] { AsrModels::loadLocal(folder(), AsrModelVersion::ultra); }).what()),
              "Failed to load ASR models: Vocabulary parsing failed: " + (folder() / "parakeet_vocab.json").string());
}

TEST_F(AsrModelsLocalLoad, corruptModelPassesTheRuntimeErrorThrough) {
    // Different kinds of damage must surface as the same exception type, not wrapped in
    // AsrModelsError.
    for (auto damage : {Damage::truncatedBlob, Damage::noCoreMLData, Damage::syntaxError}) {
        fs::remove_all(folder());
        testing::writeModelSet(folder(), AsrModelVersion::ultra);
        testing::writeModel(folder(), "Decoder.mlmodelc", damage);
        EXPECT_THROW(AsrModels::loadLocal(folder(), AsrModelVersion::ultra), coreml::MLModelError)
            << static_cast<int>(damage);
    }
}

TEST_F(AsrModelsLocalLoad, writesNoLogLinesOfItsOwn) {
    testing::writeModelSet(folder(), AsrModelVersion::ultra);
    auto sink = std::make_shared<CapturingLogSink>();
    // The sink is installed after the files are written and just before the load, and it is in
    // force for the rest of the test.
    ScopedLogSink scope(sink);
    AsrModels::loadLocal(folder(), AsrModelVersion::ultra);
    for (const auto& message : sink->messages("AsrModels")) {
        // The line about the loaded vocabulary is the one allowed, and rfind with position 0 tests
        // it as a prefix. The loop also accepts a load that writes nothing.
        EXPECT_EQ(message.rfind("Loaded vocabulary with 8192 tokens", 0), 0u) << message;
    }
}

TEST(AsrModelsConfiguration, defaultAndOptimisedConfigurations) {
    EXPECT_EQ(AsrModels::defaultConfiguration(),
              (coreml::MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}));

    testing::ScopedEnvironment environment;
    // An empty value already counts as running under CI: the variable's presence decides, not its
    // text. The units drop to cpuOnly, and the argument is passed on as the low-precision flag.
    environment.set("CI", "");
    EXPECT_EQ(AsrModels::optimizedConfiguration(false), (coreml::MLModelConfiguration{MLComputeUnits::cpuOnly, false}));
    environment.set("CI", "true");
    EXPECT_EQ(AsrModels::optimizedConfiguration(true), (coreml::MLModelConfiguration{MLComputeUnits::cpuOnly, true}));
    // The variable has to be removed, not emptied, to get the neural engine back.
    environment.unset("CI");
    EXPECT_EQ(AsrModels::optimizedConfiguration(false),
              (coreml::MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false}));
    EXPECT_EQ(AsrModels::optimizedConfiguration(true),
              (coreml::MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}));

    // The prediction options come without preset output buffers.
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
}

}  // namespace
}  // namespace velora
