#include "velora/asr/parakeet/unified/UnifiedModelLoader.h"

#include "platform/coreml/MLModelError.h"
#include "platform/error/FileError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;
using velora::UnifiedEncoderPrecision;
using velora::UnifiedModelLoader;
using velora::UnifiedModels;

// The encoder file name and the precision are separate fields of a request, so a test can pair
// either name with either precision.
const std::string loaderOfflineInt8 = "parakeet_unified_encoder_int8.mlmodelc";
const std::string loaderOfflineFp16 = "parakeet_unified_encoder.mlmodelc";

// A model set of scaling bundles: each model multiplies its [1, 4] input by
// its role's code (encoder 1, decoder 2, joint 3), so a loaded model tells
// which file it came from.
void loaderWriteSet(const fs::path& folder, const std::string& encoderFile,
                    coreml::testing::Damage encoderDamage = coreml::testing::Damage::none, bool withVocab = true) {
    // Damage can be applied to the encoder bundle alone; the decoder and joint bundles are written
    // intact, so a failed load points at the encoder.
    coreml::testing::writeBundle(folder / encoderFile, coreml::testing::scalingBundle(1), encoderDamage);
    coreml::testing::writeBundle(folder / "parakeet_unified_decoder.mlmodelc", coreml::testing::scalingBundle(2));
    coreml::testing::writeBundle(folder / "parakeet_unified_joint_decision_single_step.mlmodelc",
                                 coreml::testing::scalingBundle(3));
    if (withVocab) std::ofstream(folder / "vocab.json") << R"({"0": "\u2581hello", "1": "\u2581world"})";
}

// The input is all ones, so each output element equals the bundle's factor and reading element 0
// is enough: the joint bundle gives 1 × 3 = 3.
double loaderCode(const coreml::MLModel& model) {
    const coreml::MLDictionaryFeatureProvider inputs({{"x", coreml::MLFeatureValue(coreml::test::makeArray({1, 4}, {1, 1, 1, 1}))}});
    return model.prediction(inputs)->featureValue("y")->multiArrayValue()->value(0);
}

// The thread count of 1 and the window of 240000 samples are not arbitrary to the tests: the first
// is looked for in the decoder's configuration, the second must give a mel extractor of 1501
// frames.
UnifiedModelLoader::Request loaderRequest(UnifiedEncoderPrecision precision, MLComputeUnits units,
                                          const std::string& encoderFile) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.threadCount = 1;
    return {.encoderFile = encoderFile,
            .precision = precision,
            .mlConfiguration = configuration,
            .config = velora::UnifiedConfig::defaultConfig(),
            .melWindowSamples = 240000};
}

// Loads the same folder once per row and checks the whole result, since compute units depend on
// the request while file roles, tokenizer and decoder setup must not.
TEST(UnifiedModelLoader, EachModelGetsItsComputeUnitsAndRole) {
    struct Row {
        UnifiedEncoderPrecision precision;
        MLComputeUnits requested;
        MLComputeUnits encoder;
    };
    // Int8 combined with "all" is the one row where the encoder's units differ from those
    // requested. The fp16 row loads the int8-named file and still keeps "all", so the precision
    // field decides, not the file name.
    const Row rows[] = {
        {UnifiedEncoderPrecision::int8, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine},
        {UnifiedEncoderPrecision::fp16, MLComputeUnits::all, MLComputeUnits::all},
        {UnifiedEncoderPrecision::int8, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
        {UnifiedEncoderPrecision::int8, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
    };
    coreml::testing::TemporaryFolder folder;
    loaderWriteSet(folder.path(), loaderOfflineInt8);
    const velora::AppLogger logger("UnifiedOffline");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(velora::rawValue(row.precision)) + " " +
                     std::string(coreml::computeUnitsName(row.requested)));
        // A new struct for each row keeps models from an earlier load from satisfying the checks.
        UnifiedModels models;
        UnifiedModelLoader::load(folder.path(), loaderRequest(row.precision, row.requested, loaderOfflineInt8), models, logger);
        // This has to be an ASSERT, because the lines below dereference the three pointers.
        ASSERT_TRUE(models.encoder && models.decoder && models.jointDecision);
        EXPECT_EQ(models.encoder->configuration().computeUnits, row.encoder);
        // The decoder and the joint model run on the CPU in every row, including those that ask
        // for the GPU or for all units.
        EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.jointDecision->configuration().computeUnits, MLComputeUnits::cpuOnly);
        // The loader's own defaults turn this flag on, as checked after the loop, so false here
        // shows that a request's configuration is not replaced by them. The thread count of 1 is
        // likewise carried over from the request.
        EXPECT_FALSE(models.decoder->configuration().allowLowPrecisionAccumulationOnGPU);
        EXPECT_EQ(models.decoder->configuration().threadCount, 1);
        // Codes 1, 2 and 3 prove that each slot holds the model of its own file; swapped decoder
        // and joint paths would show up as 3 and 2.
        EXPECT_EQ(loaderCode(*models.encoder), 1);
        EXPECT_EQ(loaderCode(*models.decoder), 2);
        EXPECT_EQ(loaderCode(*models.jointDecision), 3);
        ASSERT_TRUE(models.tokenizer);
        EXPECT_EQ(models.tokenizer->decode({0, 1}), "hello world");
        ASSERT_TRUE(models.rnntDecoder);
        EXPECT_EQ(models.rnntDecoder->config(), velora::UnifiedConfig::defaultConfig());
        // Before anything is decoded the last token is the blank id, 1024, which is also the token
        // decoding starts from.
        EXPECT_EQ(models.rnntDecoder->lastToken(), 1024);
        ASSERT_TRUE(models.melExtractor);
        EXPECT_EQ(models.melExtractor->totalFrames(), 1501);
    }
    const auto defaults = UnifiedModelLoader::defaultConfiguration();
    EXPECT_EQ(defaults.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(defaults.allowLowPrecisionAccumulationOnGPU);
}

// Breaks the encoder under each precision. The error must reach the caller both times, but the
// advice to switch to fp16 makes sense only for int8, so it may be logged only there.
TEST(UnifiedModelLoader, AFailingEncoderIsRethrownWithTheInt8AdviceOnly) {
    for (const auto precision : velora::allUnifiedEncoderPrecisions) {
        SCOPED_TRACE(std::string(velora::rawValue(precision)));
        const std::string file = precision == UnifiedEncoderPrecision::int8 ? loaderOfflineInt8 : loaderOfflineFp16;
        coreml::testing::TemporaryFolder folder;
        loaderWriteSet(folder.path(), file, coreml::testing::Damage::noModelMil);
        // A sink per iteration keeps the entry logged for int8 out of the fp16 check.
        auto sink = std::make_shared<velora::CapturingLogSink>();
        velora::ScopedLogSink scoped(sink);
        UnifiedModels models;
        std::string description;
        // The error text is kept because the expected log line ends with it. An exception of
        // another type is not caught here and fails the test.
        try {
            UnifiedModelLoader::load(folder.path(), loaderRequest(precision, MLComputeUnits::all, file), models,
                                     velora::AppLogger("UnifiedStreaming"));
            ADD_FAILURE() << "a damaged encoder loaded";
        } catch (const coreml::MLModelError& error) {
            description = error.what();
        }
        // The decoder bundle and the vocabulary are intact on disk, so their empty slots show that
        // the load stopped at the encoder.
        EXPECT_FALSE(models.encoder || models.decoder || models.tokenizer);
        // Built for both precisions: int8 must have logged exactly this line, fp16 must not.
        const std::string line = std::string(UnifiedModelLoader::int8EncoderFailurePrefix) + description;
        // rfind with position 0 is a starts-with test. It pins the wording of the prefix constant,
        // which the line above would otherwise only compare with itself; the \x bytes are the
        // UTF-8 form of the dash.
        EXPECT_EQ(line.rfind("int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build "
                             "an execution plan on any compute unit even from an intact download \xE2\x80\x94 retry "
                             "with encoderPrecision: .fp16 (issue #828). Underlying error: ",
                             0),
                  0u);
        const auto entries = sink->entries();
        // Message, category and level must match in one entry; the category is the one given to
        // the logger passed into the load.
        const bool logged = std::any_of(entries.begin(), entries.end(), [&](const velora::CapturedLogEntry& entry) {
            return entry.message == line && entry.category == "UnifiedStreaming" &&
                   entry.type == velora::AppLogger::logType(velora::AppLogger::Level::error);
        });
        EXPECT_EQ(logged, precision == UnifiedEncoderPrecision::int8);
        EXPECT_FALSE(sink->contains("int8 unified encoder") && precision == UnifiedEncoderPrecision::fp16);
    }
}

// The vocabulary is read after the three models. When it is missing the load throws, yet the
// struct keeps those models, so a filled encoder does not mean that a load succeeded.
TEST(UnifiedModelLoader, AMissingVocabularyKeepsTheModelsLoadedBeforeIt) {
    coreml::testing::TemporaryFolder folder;
    loaderWriteSet(folder.path(), loaderOfflineInt8, coreml::testing::Damage::none, false);
    UnifiedModels models;
    EXPECT_THROW(UnifiedModelLoader::load(folder.path(), loaderRequest(UnifiedEncoderPrecision::int8, MLComputeUnits::all,
                                                                       loaderOfflineInt8),
                                          models, velora::AppLogger("UnifiedOffline")),
                 platform::FileError);
    EXPECT_TRUE(models.encoder && models.decoder && models.jointDecision);
    EXPECT_FALSE(models.tokenizer || models.rnntDecoder || models.melExtractor);
}

// Without a parent the folder sits under Velora/Models in the data home; a given parent is used
// directly, without those two levels. The last component is the same in both cases.
TEST(UnifiedModelLoader, TheModelFolderKeepsItsNameUnderAnyParent) {
    velora::testing::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(UnifiedModelLoader::modelFolder(std::nullopt), fs::path("/data/home/Velora/Models/parakeet-unified-en-0.6b"));
    EXPECT_EQ(UnifiedModelLoader::modelFolder(fs::path("/elsewhere")), fs::path("/elsewhere/parakeet-unified-en-0.6b"));
    // Only the encoder's name varies in the required set; the other three names are fixed.
    EXPECT_EQ(UnifiedModelLoader::requiredFiles("enc.mlmodelc"),
              (std::set<std::string>{"enc.mlmodelc", "parakeet_unified_decoder.mlmodelc",
                                     "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json"}));
}

// The members are constructed before the constructor body runs, so the body can already ask the
// temporary folder for its path and the hub for its URL.
class UnifiedLoaderHubTest : public ::testing::Test {
protected:
    UnifiedLoaderHubTest() {
        // The hub variables are cleared first so that settings from the developer's shell cannot
        // steer the download. The data home then makes a missing parent resolve inside data_.
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
        velora::ModelRegistry::setBaseURL(hub_.baseURL());
        velora::ModelHub::setOfflineMode(false);
    }

    // Files written below this path are what the local hub serves for the repository.
    fs::path hubRoot() const { return hub_.root() / velora::Repo(velora::Repo::parakeetUnified).remotePath(); }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    testsupport::LocalHub hub_;
};

TEST_F(UnifiedLoaderHubTest, TheSetIsFetchedIntoTheModelsFolderAndLoaded) {
    loaderWriteSet(hubRoot(), loaderOfflineInt8);
    // The repository also carries a metadata file the hub's download asks for.
    std::ofstream(hubRoot() / "metadata.json") << "{}";
    const auto request = loaderRequest(UnifiedEncoderPrecision::int8, MLComputeUnits::all, loaderOfflineInt8);
    UnifiedModels models;
    fs::path loadedFrom;
    // fetchAndLoad hands over the folder and leaves the loading to the callback, which fills
    // models by reference and records where it was sent.
    UnifiedModelLoader::fetchAndLoad(std::nullopt, request, "offline", nullptr, [&](const fs::path& folder) {
        loadedFrom = folder;
        UnifiedModelLoader::load(folder, request, models, velora::AppLogger("UnifiedOffline"));
    });
    const fs::path expected = data_.path() / "Velora" / "Models" / "parakeet-unified-en-0.6b";
    EXPECT_EQ(loadedFrom, expected);
    // A bundle is a directory, so finding model.mil inside it shows that nested files were fetched
    // too.
    EXPECT_TRUE(fs::exists(expected / loaderOfflineInt8 / "model.mil"));
    EXPECT_TRUE(fs::exists(expected / "vocab.json"));
    ASSERT_TRUE(models.encoder);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(loaderCode(*models.jointDecision), 3);

    // Present and loadable: the second load fetches nothing.
    hub_.clearRequests();
    UnifiedModelLoader::fetchAndLoad(std::nullopt, request, "offline", nullptr, [&](const fs::path& folder) {
        UnifiedModelLoader::load(folder, request, models, velora::AppLogger("UnifiedOffline"));
    });
    // One recorded request of any kind would fail this, not just a repeated file download.
    EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
