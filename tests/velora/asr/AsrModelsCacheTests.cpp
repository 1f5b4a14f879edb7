/*
 * Exercises loading a Parakeet model set through the cache: a test publishes models on a hub,
 * calls the load with a path inside the models directory, and then judges the result from several
 * sides. It looks at the returned model handles, the log lines caught by the sink, the requests
 * the hub recorded and the files left on disk. The hub must be stocked, or damaged, before the
 * load under test, because the load reads it while it runs. Tests that load twice clear the sink
 * in between when they judge the second run by its log.
 */
#include "platform/coreml/MLModelError.h"
#include "velora/asr/ParakeetHubFixture.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/AsrModelsError.h"

#include <gtest/gtest.h>

#include <mutex>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;
using coreml::testing::Damage;
using Precision = ParakeetEncoderPrecision;

class AsrModelsCachedLoad : public testing::ParakeetHubTest {};

TEST_F(AsrModelsCachedLoad, emptyCacheDownloadsAndLoadsTheWholeSet) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    // The lock keeps the list consistent whichever thread delivers the progress reports.
    std::mutex mutex;
    std::vector<std::string> compiled;
    auto progress = [&](const DownloadProgress& report) {
        std::lock_guard lock(mutex);
        // Compiling reports without a model name are dropped. The exact comparison below would
        // otherwise see empty strings between the four names.
        if (report.phase.kind == DownloadPhase::Kind::compiling && !report.phase.modelName.empty()) {
            compiled.push_back(report.phase.modelName);
        }
    };

    auto models = AsrModels::load(versionFolder(AsrModelVersion::ultra), std::nullopt, AsrModelVersion::ultra,
                                  Precision::int8, std::nullopt, progress);

    // The code a model outputs is compared with the code expected for its file name, so two models
    // swapped between fields would fail here even though both handles are non-null.
    EXPECT_EQ(testing::outputCode(*models.preprocessor), testing::modelCode("Preprocessor.mlmodelc"));
    EXPECT_EQ(testing::outputCode(*models.encoder), testing::modelCode("Encoder.mlmodelc"));
    EXPECT_EQ(testing::outputCode(*models.decoder), testing::modelCode("Decoder.mlmodelc"));
    EXPECT_EQ(testing::outputCode(*models.joint), testing::modelCode("JointDecisionv3.mlmodelc"));
    EXPECT_EQ(models.ctcHead, nullptr);
    EXPECT_EQ(models.vocabulary.size(), 8192u);
    EXPECT_EQ(models.version, AsrModelVersion::ultra);
    EXPECT_EQ(models.configuration, AsrModels::defaultConfiguration());
    // Comparing whole vectors checks order and count together: a model compiled twice, or the
    // joint before the decoder, would fail.
    EXPECT_EQ(compiled, (std::vector<std::string>{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                                  "JointDecisionv3.mlmodelc"}));
    EXPECT_TRUE(AsrModels::modelsExist(versionFolder(AsrModelVersion::ultra), AsrModelVersion::ultra, Precision::int8));
    // Every file came over once: the later fetches found the folder complete.
    EXPECT_EQ(hub_.requests("/resolve/main/Decoder.mlmodelc/weights/weight.bin").size(), 1u);
    // The size is exactly one, so a second fetch of the same file fails the test just as a missing
    // one would.
    EXPECT_EQ(hub_.requests("/resolve/main/parakeet_vocab.json").size(), 1u);
}

TEST_F(AsrModelsCachedLoad, logsEachStepInOrder) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    const auto from = versionFolder(AsrModelVersion::ultra);
    AsrModels::load(from, std::nullopt, AsrModelVersion::ultra);

    // The whole "AsrModels" log is compared, so an added, dropped or reordered line breaks this
    // test. The decoder has no line of its own here; its place in the sequence is checked through
    // the "DownloadUtils" lines below.
    const std::vector<std::string> expected{
        "Loading ASR models from: " + from.string(),
        "Loaded Preprocessor.mlmodelc with compute units: cpuOnly",
        "Loaded Encoder.mlmodelc with compute units: cpuAndNeuralEngine",
        "Loaded JointDecisionv3.mlmodelc",
        "Loaded vocabulary with 8192 tokens from " + (from / "parakeet_vocab.json").string(),
        "Successfully loaded all ASR models with optimized compute units",
    };
    EXPECT_EQ(sink_->messages("AsrModels"), expected);

    std::vector<std::string> compiledOrder;
    for (const auto& message : sink_->messages("DownloadUtils")) {
        // The prefix is 15 characters long, so the name starts at index 15 and runs to the next
        // space. For "Compiled model Encoder.mlmodelc ..." that space is at 31, and substr(15, 16)
        // gives "Encoder.mlmodelc". If no space follows, the count is huge and substr stops at the
        // end of the string.
        if (message.rfind("Compiled model ", 0) == 0) compiledOrder.push_back(message.substr(15, message.find(' ', 15) - 15));
    }
    EXPECT_EQ(compiledOrder, (std::vector<std::string>{"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                                       "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
}

TEST_F(AsrModelsCachedLoad, computeUnitsPerModelComeFromTheTable) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    // The units asked for here and for the encoder differ from each other and from the cpuOnly
    // expected of the preprocessor, so each assertion below shows which source won.
    coreml::MLModelConfiguration configuration{MLComputeUnits::all, false};
    auto models = AsrModels::load(versionFolder(AsrModelVersion::ultra), configuration, AsrModelVersion::ultra,
                                  Precision::int8, MLComputeUnits::cpuAndGPU);
    // The hub loads every model with low-precision accumulation allowed.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    // The decoder and the joint have no override and take the units of the caller's configuration.
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(models.joint->configuration().computeUnits, MLComputeUnits::all);
    // The result carries the caller's configuration unchanged, although the preprocessor and the
    // encoder were loaded with other units. Read a model's own configuration to learn what it
    // really runs with.
    EXPECT_EQ(models.configuration, configuration);
    EXPECT_GE(indexOf("Loaded Encoder.mlmodelc with compute units: cpuAndGPU"), 0);
}

TEST_F(AsrModelsCachedLoad, precisionIsTheVariantOfV3Only) {
    // Both versions are published and both are asked for int4, so the version alone explains why
    // the encoder files differ.
    testing::publishModelSet(hub_, AsrModelVersion::v3);
    testing::publishModelSet(hub_, AsrModelVersion::ultra);

    auto v3 = AsrModels::load(versionFolder(AsrModelVersion::v3), std::nullopt, AsrModelVersion::v3, Precision::int4);
    EXPECT_EQ(testing::outputCode(*v3.encoder), testing::modelCode("EncoderInt4.mlmodelc"));
    // The variant chose the encoder build that was fetched.
    EXPECT_TRUE(fs::exists(versionFolder(AsrModelVersion::v3) / "EncoderInt4.mlmodelc"));
    // The published v3 set also serves this build, as other tests fetch it after the same call.
    // Its absence shows that the download was narrowed to the chosen encoder.
    EXPECT_FALSE(fs::exists(versionFolder(AsrModelVersion::v3) / "Encoder.mlmodelc"));

    auto ultra = AsrModels::load(versionFolder(AsrModelVersion::ultra), std::nullopt, AsrModelVersion::ultra,
                                 Precision::int4);
    // For ultra the int4 request changes nothing: the plain encoder file is fetched and loaded,
    // without an error.
    EXPECT_EQ(testing::outputCode(*ultra.encoder), testing::modelCode("Encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(versionFolder(AsrModelVersion::ultra) / "EncoderInt4.mlmodelc"));
}

TEST_F(AsrModelsCachedLoad, anyFolderOfTheModelsDirectoryLeadsToTheVersionFolder) {
    testing::publishModelSet(hub_, AsrModelVersion::v2);
    // The path names a folder of another version on purpose. What counts is its parent directory;
    // the folder that gets filled follows from the version argument.
    auto models = AsrModels::load(modelsDirectory() / "parakeet-ultra", std::nullopt, AsrModelVersion::v2);
    EXPECT_EQ(testing::outputCode(*models.joint), testing::modelCode("JointDecision.mlmodelc"));
    EXPECT_TRUE(AsrModels::modelsExist(versionFolder(AsrModelVersion::v2), AsrModelVersion::v2, Precision::int8));
    // The folder that was passed in is not even created, so callers must not look for the files
    // there.
    EXPECT_FALSE(fs::exists(modelsDirectory() / "parakeet-ultra"));
}

TEST_F(AsrModelsCachedLoad, defaultFoldersOfTheWrappers) {
    testing::publishModelSet(hub_, AsrModelVersion::v3);
    testing::publishModelSet(hub_, AsrModelVersion::tdtJa);

    // Without arguments the wrapper picks v3 with the plain encoder build and fills the v3 folder
    // inside the test's models directory.
    auto recovered = AsrModels::loadWithAutoRecovery();
    EXPECT_EQ(recovered.version, AsrModelVersion::v3);
    EXPECT_EQ(testing::outputCode(*recovered.encoder), testing::modelCode("Encoder.mlmodelc"));
    EXPECT_TRUE(AsrModels::modelsExist(versionFolder(AsrModelVersion::v3), AsrModelVersion::v3, Precision::int8));

    // The Japanese set stores its tokens in vocab.json, not parakeet_vocab.json, and has 3072 of
    // them.
    auto japanese = AsrModels::loadFromCache(std::nullopt, AsrModelVersion::tdtJa);
    EXPECT_EQ(japanese.vocabulary.size(), 3072u);
    EXPECT_TRUE(fs::exists(versionFolder(AsrModelVersion::tdtJa) / "vocab.json"));

    // Given a folder, the wrapper loads v3 beside it.
    auto beside = AsrModels::loadWithAutoRecovery(modelsDirectory() / "somewhere");
    EXPECT_EQ(beside.version, AsrModelVersion::v3);
}

TEST_F(AsrModelsCachedLoad, fusedSetGetsItsCtcHeadFromItsOwnRepository) {
    testing::publishModelSet(hub_, AsrModelVersion::tdtCtc110m);
    // The head comes from a separate repository that publishing the fused set does not fill, so
    // its models have to be written to the hub by hand. An empty path given to filePath stands for
    // the root of that repository.
    const auto ctcRepo = Repo(Repo::parakeetCtc110m).remotePath();
    for (const auto* name : {"CtcHead.mlmodelc", "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}) {
        testing::writeModel(hub_.filePath(ctcRepo, ""), name);
    }

    auto models = AsrModels::load(versionFolder(AsrModelVersion::tdtCtc110m), std::nullopt, AsrModelVersion::tdtCtc110m);
    // A null encoder is the normal state of a fused set, so code that uses these models must test
    // the pointer before it dereferences it.
    EXPECT_EQ(models.encoder, nullptr);
    ASSERT_NE(models.ctcHead, nullptr);
    EXPECT_EQ(testing::outputCode(*models.ctcHead), testing::modelCode("CtcHead.mlmodelc"));
    EXPECT_EQ(models.ctcHead->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_GE(indexOf("[Beta] Loaded CTC head model from HF repo"), 0);
    // In a fused set the preprocessor runs on cpuAndNeuralEngine, while the split ultra set above
    // pins it to cpuOnly.
    EXPECT_GE(indexOf("Loaded Preprocessor.mlmodelc with compute units: cpuAndNeuralEngine"), 0);
    // indexOf gives -1 when no captured line matches, which is why presence is written as "at
    // least 0" elsewhere.
    EXPECT_EQ(indexOf("Loaded Encoder"), -1);
    EXPECT_TRUE(fs::exists(modelsDirectory() / "parakeet-ctc-110m-coreml" / "CtcHead.mlmodelc"));
}

TEST_F(AsrModelsCachedLoad, fusedSetLoadsWithoutCtcHeadWhenItsRepositoryIsUnreachable) {
    testing::publishModelSet(hub_, AsrModelVersion::tdtCtc110m);
    const auto ctcRepo = Repo(Repo::parakeetCtc110m).remotePath();
    // Several failures are scripted so that a repeated request for the listing meets a 404 as well
    // and cannot succeed by trying again.
    hub_.scriptListing(ctcRepo, "", {testsupport::HubFault::status(404), testsupport::HubFault::status(404),
                                     testsupport::HubFault::status(404), testsupport::HubFault::status(404)});

    auto models = AsrModels::load(versionFolder(AsrModelVersion::tdtCtc110m), std::nullopt, AsrModelVersion::tdtCtc110m);
    // The head is optional for this load: failing to get it leaves a null pointer and a log line,
    // and the rest of the set is still returned.
    EXPECT_EQ(models.ctcHead, nullptr);
    EXPECT_EQ(testing::outputCode(*models.preprocessor), testing::modelCode("Preprocessor.mlmodelc"));
    EXPECT_GE(indexOf("CTC head model not available: "), 0);
    EXPECT_GE(indexOf("Successfully loaded all ASR models"), 0);
}

TEST_F(AsrModelsCachedLoad, localCtcHeadComesFirstAndABrokenOneFallsBackToTheHub) {
    testing::publishModelSet(hub_, AsrModelVersion::tdtCtc110m);
    const auto folder = versionFolder(AsrModelVersion::tdtCtc110m);
    // Just the head is placed in the folder. The other models are still on the hub, and the load
    // has to bring them in beside it.
    testing::writeModel(folder, "CtcHead.mlmodelc");

    auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m);
    ASSERT_NE(models.ctcHead, nullptr);
    // The local head keeps the low-precision flag at its default.
    EXPECT_EQ(models.ctcHead->configuration(),
              (coreml::MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false}));
    EXPECT_GE(indexOf("[Beta] Loaded CTC head model from local directory"), 0);
    // A usable local head ends the search, so the head's own repository is never asked.
    EXPECT_EQ(requestsFor("parakeet-ctc-110m-coreml"), 0u);

    // Without this, the checks below could match lines written by the first load.
    sink_->clear();
    // The head's repository was not published in this test, so the fallback to the hub fails too.
    // That is why both log lines are expected and the pointer ends up null instead of an exception
    // being thrown.
    testing::writeModel(folder, "CtcHead.mlmodelc", Damage::truncatedBlob);
    auto fallback = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m);
    EXPECT_EQ(fallback.ctcHead, nullptr);
    EXPECT_GE(indexOf("CTC head model found but failed to load: " + (folder / "CtcHead.mlmodelc").string()), 0);
    EXPECT_GE(indexOf("CTC head model not available: "), 0);
}

TEST_F(AsrModelsCachedLoad, splitVersionsNeverLookForACtcHead) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    // A good head lies in the folder, so a null result means that the version ruled it out, not
    // that the file was missing. AsrModels::loadLocal differs: it picks up a head for split
    // versions too.
    testing::writeModel(versionFolder(AsrModelVersion::ultra), "CtcHead.mlmodelc");
    auto models = AsrModels::load(versionFolder(AsrModelVersion::ultra), std::nullopt, AsrModelVersion::ultra);
    EXPECT_EQ(models.ctcHead, nullptr);
    EXPECT_EQ(requestsFor("parakeet-ctc-110m-coreml"), 0u);
}

TEST_F(AsrModelsCachedLoad, truncatedFileInTheCacheIsRepairedFromTheHub) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    const auto folder = versionFolder(AsrModelVersion::ultra);
    // The first load fills the cache with good files, so the decoder damaged next is the one thing
    // left to repair.
    AsrModels::load(folder, std::nullopt, AsrModelVersion::ultra);
    testing::writeModel(folder, "Decoder.mlmodelc", Damage::truncatedBlob);
    sink_->clear();

    auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::ultra);
    EXPECT_EQ(testing::outputCode(*models.decoder), testing::modelCode("Decoder.mlmodelc"));
    // The second argument selects the log category to search. This line proves that the damaged
    // copy was really tried, so the good decoder above comes from the repair.
    EXPECT_GE(indexOf("First load failed: ", "DownloadUtils"), 0);
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::ultra, Precision::int8));
}

TEST_F(AsrModelsCachedLoad, truncatedFileOnTheHubFailsWithTheRuntimeError) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    // The damage sits in the published copy, so fetching again brings the same broken file and the
    // repair seen in the previous test cannot help.
    testing::writeModel(hub_.filePath(testing::repoOf(AsrModelVersion::ultra), ""), "Decoder.mlmodelc",
                        Damage::truncatedBlob);
    EXPECT_THROW(AsrModels::load(versionFolder(AsrModelVersion::ultra), std::nullopt, AsrModelVersion::ultra),
                 coreml::MLModelError);
    // A failed load must not leave the success line in the log.
    EXPECT_EQ(indexOf("Successfully loaded"), -1);
}

TEST_F(AsrModelsCachedLoad, missingVocabularyIsNamedWithItsPathInTheVersionFolder) {
    // The last argument leaves the vocabulary out of the published set.
    testing::publishModelSet(hub_, AsrModelVersion::ultra, false);
    const auto file = versionFolder(AsrModelVersion::ultra) / "parakeet_vocab.json";
    try {
        // The folder passed in differs from the version folder, so the message shows which of the
        // two paths is reported.
        AsrModels::load(modelsDirectory() / "elsewhere", std::nullopt, AsrModelVersion::ultra);
        // Reached when nothing was thrown. An exception of another type passes the handler below
        // and fails the test as well.
        ADD_FAILURE() << "loaded without a vocabulary";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
        EXPECT_EQ(std::string(error.what()), "ASR model 'parakeet_vocab.json' not found at: " + file.string());
    }
}

}  // namespace
}  // namespace velora
