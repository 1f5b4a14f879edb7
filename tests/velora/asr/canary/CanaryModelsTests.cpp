/*
 * Checks how Canary models are chosen, loaded, compiled and downloaded, using small fake bundles
 * instead of real networks. Each fake multiplies its input by a number of its own, so running a
 * loaded model shows which file it came from. One fixture writes these files straight into a
 * temporary folder, while the other publishes them on a test hub and lets the download code fill
 * the cache. Log output is captured in both and compared with exact texts. Offline mode is set
 * through a static call on the hub, so a test that turns it on has to turn it off again.
 */
#include "velora/asr/canary/CanaryManager.h"
#include "velora/asr/canary/CanaryModels.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/ParakeetHubFixture.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace velora {
namespace {

namespace fs = std::filesystem;

// Each file of every precision gets a scaling bundle of its own code, so a
// prediction tells which file was loaded.
const std::map<std::string, float> canaryFileCodes{
    {"Preprocessor", 1.0f}, {"Projection", 2.0f},  {"Encoder", 3.0f},     {"Decoder", 4.0f},
    {"EncoderInt4", 5.0f},  {"DecoderInt4", 6.0f}, {"EncoderInt8", 7.0f}, {"DecoderInt8", 8.0f},
};
// Token 20 is the one the tests decode. It comes back as "the", without the leading word marker.
const char* const canaryModelsVocabulary = R"({"0": "<unk>", "20": "▁the"})";

// Feeds four ones and reads the first output, so the result is the bundle's factor itself:
// EncoderInt8 gives 1 * 7 = 7. The factors are small whole numbers, which a float holds exactly,
// so callers can compare with EXPECT_EQ.
float canaryCodeOf(const coreml::MLModel& model) {
    auto x = coreml::MLMultiArray::make({1, 4}, coreml::MLMultiArrayDataType::float32);
    for (int i = 0; i < 4; ++i) x->setValue(i, 1.0);
    const auto out = model.prediction(coreml::MLDictionaryFeatureProvider({{"x", coreml::MLFeatureValue(x)}}));
    return static_cast<float>(out->featureValue("y")->multiArrayValue()->value(0));
}

// Cuts at the first dot, so "EncoderInt8.mlmodelc" becomes "EncoderInt8", the key used in
// canaryFileCodes. A name without a dot is returned whole.
std::string canaryStem(const std::string& file) { return file.substr(0, file.find('.')); }

// Adds to whatever the folder already holds; callers that need a clean start empty it first.
void writeCanaryFiles(const fs::path& folder, const std::set<std::string>& files) {
    fs::create_directories(folder);
    for (const auto& file : files) {
        if (file == "vocab.json") {
            std::ofstream(folder / file) << canaryModelsVocabulary;
        } else {
            // at() throws for a stem without a code, so a model newly added to requiredModels also
            // needs an entry in canaryFileCodes.
            coreml::testing::writeBundle(folder / file, coreml::testing::scalingBundle(canaryFileCodes.at(canaryStem(file))));
        }
    }
}

// The union over the precisions. Files that several precisions share, such as the vocabulary,
// appear once because the result is a set.
std::set<std::string> allCanaryFiles() {
    std::set<std::string> files;
    for (const auto precision : allCanaryPrecisions) files.merge(ModelNames::Canary::requiredModels(precision));
    return files;
}

// Returns the message of an ASRError, or an empty string when the action succeeds, so a load that
// wrongly succeeds fails the comparison with the expected text. Exceptions of other types pass
// through and fail the test.
std::string canaryLoadFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASRError& error) {
        return error.what();
    }
    return "";
}

class CanaryFolderTest : public ::testing::Test {
protected:
    fs::path folder() const { return temporary_.path(); }

    coreml::testing::TemporaryFolder temporary_;
    // Must be declared before scope_, which is initialized from it; members are built in
    // declaration order.
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST(CanaryPrecisionNames, OnlyTheExactTextsNameAPrecision) {
    EXPECT_EQ(canaryPrecisionFromRawValue("int4"), CanaryPrecision::int4);
    EXPECT_EQ(canaryPrecisionFromRawValue("fp16"), CanaryPrecision::fp16);
    EXPECT_EQ(canaryPrecisionFromRawValue("int8"), CanaryPrecision::int8);
    // Matching is case-sensitive and trims nothing: "int8 " with its trailing space is refused
    // just like an unknown name.
    for (const char* text : {"INT8", "", "int16", "int8 "}) EXPECT_FALSE(canaryPrecisionFromRawValue(text)) << text;
}

TEST_F(CanaryFolderTest, EachPrecisionLoadsItsEncoderAndDecoderOnItsComputeUnits) {
    using Units = coreml::MLComputeUnits;
    const struct {
        CanaryPrecision precision;
        float encoder, decoder;
        Units encoderDecoderUnits;
    } cases[] = {
        {CanaryPrecision::int4, 5.0f, 6.0f, Units::cpuAndNeuralEngine},
        {CanaryPrecision::fp16, 3.0f, 4.0f, Units::cpuAndNeuralEngine},
        {CanaryPrecision::int8, 7.0f, 8.0f, Units::cpuOnly},
    };
    // The files of all precisions lie side by side, so a wrong choice shows up as a wrong number
    // instead of a missing file: int8 must give 7 and 8, not the 3 and 4 of fp16.
    writeCanaryFiles(folder(), allCanaryFiles());
    for (const auto& c : cases) {
        const std::string name(rawValue(c.precision));
        EXPECT_TRUE(CanaryModels::modelsExist(folder(), c.precision)) << name;
        const auto models = CanaryModels::load(folder(), c.precision);
        EXPECT_EQ(canaryCodeOf(*models.preprocessor), 1.0f) << name;
        EXPECT_EQ(canaryCodeOf(*models.encoder), c.encoder) << name;
        EXPECT_EQ(canaryCodeOf(*models.decoder), c.decoder) << name;
        EXPECT_EQ(canaryCodeOf(*models.projection), 2.0f) << name;
        // The preprocessor stays on the CPU and the projection on the CPU and Neural Engine for
        // every precision; only the encoder and decoder units vary with it.
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, Units::cpuOnly) << name;
        EXPECT_EQ(models.encoder->configuration().computeUnits, c.encoderDecoderUnits) << name;
        EXPECT_EQ(models.decoder->configuration().computeUnits, c.encoderDecoderUnits) << name;
        EXPECT_EQ(models.projection->configuration().computeUnits, Units::cpuAndNeuralEngine) << name;
        EXPECT_EQ(models.tokenizer->decode({20}), "the") << name;
        // The sink keeps the lines of earlier rounds, so the precision's name in the text is what
        // ties the line to this round.
        EXPECT_TRUE(sink_->contains("Loaded Canary (encoder/decoder: " + name + ")")) << name;
    }
}

TEST_F(CanaryFolderTest, AMissingModelIsNamedInLoadingOrder) {
    // The third case fixes the order: with both the decoder and the projection gone, the decoder
    // is the one reported.
    const struct {
        std::set<std::string> removed;
        std::string text;
        bool exists;
    } cases[] = {
        {{"Projection.mlmodelc"}, "ASR processing failed: Canary model not found: Projection", false},
        {{"DecoderInt8.mlmodelc"}, "ASR processing failed: Canary model not found: DecoderInt8", false},
        {{"DecoderInt8.mlmodelc", "Projection.mlmodelc"},
         "ASR processing failed: Canary model not found: DecoderInt8", false},
        // Another precision's files do not stand in.
        {{"EncoderInt8.mlmodelc", "EncoderInt4.mlmodelc"},
         "ASR processing failed: Canary model not found: EncoderInt8", false},
    };
    for (const auto& c : cases) {
        // Starts each case from a full set so that removals do not add up. This deletes the folder
        // itself, which writeCanaryFiles creates again.
        fs::remove_all(folder());
        writeCanaryFiles(folder(), allCanaryFiles());
        for (const auto& file : c.removed) fs::remove_all(folder() / file);
        EXPECT_EQ(CanaryModels::modelsExist(folder(), CanaryPrecision::int8), c.exists);
        EXPECT_EQ(canaryLoadFailure([&] { CanaryModels::load(folder(), CanaryPrecision::int8); }), c.text);
    }
    // A folder that is not there holds nothing.
    EXPECT_FALSE(CanaryModels::modelsExist(folder() / "absent", CanaryPrecision::fp16));
    // The vocabulary's read error passes through.
    fs::remove_all(folder());
    auto files = ModelNames::Canary::requiredModels(CanaryPrecision::fp16);
    files.erase("vocab.json");
    writeCanaryFiles(folder(), files);
    // The vocabulary counts as a required file, so having all four models is not enough.
    EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
    EXPECT_ANY_THROW(CanaryModels::load(folder(), CanaryPrecision::fp16));
}

TEST_F(CanaryFolderTest, APackageIsCompiledAtEveryLoadAndLeavesNothingBehind) {
    auto files = ModelNames::Canary::requiredModels(CanaryPrecision::int8);
    files.erase("EncoderInt8.mlmodelc");
    writeCanaryFiles(folder() / "models", files);
    // The factor 9 belongs to no entry in canaryFileCodes, so reading it back proves that the
    // encoder came from this package.
    coreml::testing::writePackage(folder() / "models" / "EncoderInt8.mlpackage", coreml::testing::scalingBundle(9.0f));
    // A temporary folder of its own shows what the compilation leaves behind.
    const fs::path scratch = folder() / "tmp";
    fs::create_directories(scratch);
    testing::ScopedEnvironment environment;
    // Has to be set before the first load so that the compilation already uses the scratch folder.
    environment.set("TMPDIR", scratch.string());
    for (int load = 0; load < 2; ++load) {
        const auto models = CanaryModels::load(folder() / "models", CanaryPrecision::int8);
        EXPECT_EQ(canaryCodeOf(*models.encoder), 9.0f);
        // Checked while the models are still alive, so the cleanup cannot be waiting for their
        // destruction.
        EXPECT_TRUE(fs::is_empty(scratch)) << load;
    }
    // No compiled copy is stored beside the package, so the second load had nothing to reuse.
    EXPECT_FALSE(fs::exists(folder() / "models" / "EncoderInt8.mlmodelc"));
    // A package that does not compile fails the load, and leaves nothing behind either.
    fs::remove_all(folder() / "models" / "EncoderInt8.mlpackage" / "Manifest.json");
    EXPECT_ANY_THROW(CanaryModels::load(folder() / "models", CanaryPrecision::int8));
    EXPECT_TRUE(fs::is_empty(scratch));
}

// ---- The model hub ------------------------------------------------------------------

class CanaryHubTest : public testing::ParakeetHubTest {
protected:
    // Puts the files of every precision on the hub, so a test can tell that files it did not ask
    // for were left there. Call it before the first download.
    void publish() {
        const std::string repo = Repo(Repo::canary1bV2).remotePath();
        for (const auto& file : allCanaryFiles()) {
            if (file == "vocab.json") continue;
            coreml::testing::writeBundle(hub_.filePath(repo, file),
                                         coreml::testing::scalingBundle(canaryFileCodes.at(canaryStem(file))));
        }
        hub_.addFile(repo, "vocab.json", canaryModelsVocabulary);
    }
    // The local folder name lacks the "-coreml" ending under which requests are counted below.
    fs::path cached() const { return modelsDirectory() / "canary-1b-v2"; }
    std::size_t canaryRequests() const { return requestsFor("canary-1b-v2-coreml"); }
    std::vector<std::string> canaryLines() const { return sink_->messages("CanaryModels"); }
};

TEST_F(CanaryHubTest, DownloadFetchesThePrecisionsFilesOnlyOnce) {
    publish();
    // Atomic so that the count holds even if the handler runs on another thread.
    std::atomic<int> progressCalls{0};
    const DownloadProgressHandler handler = [&](const DownloadProgress&) { ++progressCalls; };
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, false, handler), cached());
    for (const auto& file : ModelNames::Canary::requiredModels(CanaryPrecision::int8)) {
        EXPECT_TRUE(fs::exists(cached() / file)) << file;
    }
    // The hub does offer these two, so their absence shows that only the requested precision was
    // fetched.
    EXPECT_FALSE(fs::exists(cached() / "EncoderInt4.mlmodelc"));
    EXPECT_FALSE(fs::exists(cached() / "Encoder.mlmodelc"));
    EXPECT_EQ(canaryLines(), (std::vector<std::string>{"Downloading Canary models (int8) from HuggingFace...",
                                                       "Successfully downloaded Canary models"}));

    // Snapshots for the second download, which must return the same path without a single new
    // request or progress call.
    const auto requests = canaryRequests();
    const int calls = progressCalls.load();
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, false, handler), cached());
    EXPECT_EQ(canaryRequests(), requests);
    EXPECT_EQ(progressCalls.load(), calls);
    EXPECT_EQ(canaryLines().back(), "Canary models already present at: " + cached().string());

    const auto models = CanaryModels::load(cached(), CanaryPrecision::int8);
    EXPECT_EQ(models.encoder->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.decoder->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.projection->configuration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(CanaryHubTest, AMissingFileIsFetchedAndForceFetchesAgain) {
    publish();
    CanaryModels::download(CanaryPrecision::fp16);
    fs::remove_all(cached() / "Projection.mlmodelc");
    const auto before = canaryRequests();
    CanaryModels::download(CanaryPrecision::fp16);
    // Only an increase is required, because the number of requests depends on how many files the
    // bundle consists of.
    EXPECT_GT(canaryRequests(), before);
    EXPECT_TRUE(CanaryModels::modelsExist(cached(), CanaryPrecision::fp16));

    // Force deletes the folder first: a stray file does not survive.
    std::ofstream(cached() / "stray.txt") << "x";
    CanaryModels::download(CanaryPrecision::fp16, true);
    EXPECT_FALSE(fs::exists(cached() / "stray.txt"));
    EXPECT_TRUE(CanaryModels::modelsExist(cached(), CanaryPrecision::fp16));

    // The manager's load goes the same way and uses the English prompt.
    const auto manager = CanaryManager::load(CanaryPrecision::fp16);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->detokenize({20}), "the");
}

TEST_F(CanaryHubTest, OfflineAMissingFileFailsWithTheHubsError) {
    publish();
    ModelHub::setOfflineMode(true);
    try {
        CanaryModels::downloadAndLoad(CanaryPrecision::int4);
        // Without this, a download that wrongly succeeds would pass unnoticed. It does not end the
        // test, so offline mode is still switched off below.
        ADD_FAILURE() << "downloaded offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    }
    ModelHub::setOfflineMode(false);
    // The failure comes before any request is sent, not from a refused one.
    EXPECT_EQ(canaryRequests(), 0u);
    // With every file present, offline mode does not matter.
    writeCanaryFiles(cached(), ModelNames::Canary::requiredModels(CanaryPrecision::int4));
    // The files were written directly into the cache, so downloadAndLoad finds a complete set
    // there and needs no network.
    ModelHub::setOfflineMode(true);
    EXPECT_NO_THROW(CanaryModels::downloadAndLoad(CanaryPrecision::int4));
    ModelHub::setOfflineMode(false);
}

}  // namespace
}  // namespace velora
