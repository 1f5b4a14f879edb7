/*
 * Checks how a Parakeet model set is chosen, downloaded, loaded and paired with its vocabulary.
 * The language structs are compile-time descriptions passed to ParakeetLanguageModels, so each
 * variant of the struct drives another branch of the same code. The download tests serve small
 * scaling bundles from a local hub and run each loaded model once, so its output tells which file
 * ended up in which slot. The environment, base URL and offline mode have to be set before the
 * first download. The remaining tests work on plain files in a temporary folder and need no hub.
 */
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/asr/parakeet/ParakeetLanguageModels.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A language whose files are those of a hub repository the catalogue knows.
struct TestLanguage {
    // Differs from any token id in the test vocabularies, and has to come back unchanged as
    // models.blankId.
    static constexpr int blankId = 1024;
    static inline const velora::Repo repo = velora::Repo::parakeetV2;
    static inline const std::string displayName = "Parakeet Test";
    static inline const std::string logCategory = "ParakeetTest";
    static inline const std::string preprocessorFile = "Preprocessor.mlmodelc";
    static inline const std::string encoderFile = "Encoder.mlmodelc";
    static inline const std::string decoderFile = "Decoder.mlmodelc";
    static inline const std::string vocabularyFile = "parakeet_vocab.json";
    static inline const std::optional<std::string> jointFile = "JointDecision.mlmodelc";
    static constexpr bool hasFp32Encoder = false;
    static inline const std::optional<std::string> fp32EncoderFile = std::nullopt;
};

// Two encoders, no joint model.
struct TwoEncoders : TestLanguage {
    static constexpr bool hasFp32Encoder = true;
    static inline const std::optional<std::string> jointFile = std::nullopt;
    static inline const std::optional<std::string> fp32EncoderFile = "EncoderFp32.mlmodelc";
};
// Claims a second encoder but gives no file name for it, which makes chosenEncoder fall back to
// the ordinary file while keeping the fp32 label.
struct TwoEncodersNoName : TwoEncoders {
    static inline const std::optional<std::string> fp32EncoderFile = std::nullopt;
};

// Turns the outcome of a call into text, so that a missing exception shows up as a plain mismatch
// against "no error". An exception not derived from std::exception passes through.
std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Creates the parent folders first, because an ofstream does not create them and would fail
// silently. An existing file is replaced. The default one-letter content is enough for checks that
// only ask whether a set is complete.
void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Identifies a bundle by its scaling factor: four ones go in as "x" and the first element of "y"
// is the answer, so a bundle written with scalingBundle(3) gives 3.
float code(const coreml::MLModel& model) {
    auto x = coreml::MLMultiArray::make({1, 4}, coreml::MLMultiArrayDataType::float32);
    for (int i = 0; i < 4; ++i) x->setValue(i, 1.0);
    coreml::MLDictionaryFeatureProvider inputs({{"x", coreml::MLFeatureValue(x)}});
    return static_cast<float>(model.prediction(inputs)->featureValue("y")->multiArrayValue()->value(0));
}

TEST(ParakeetLanguageModels, DownloadedFromTheHubAndLoadedWithTheVocabulary) {
    velora::testing::ScopedEnvironment environment;
    coreml::testing::TemporaryFolder data;
    // Has to come before the first use of the default cache directory, so that the download goes
    // to the temporary folder and not to the user's own data.
    environment.clearHubVariables().set("XDG_DATA_HOME", data.path().string());
    testsupport::LocalHub hub;
    velora::ModelRegistry::setBaseURL(hub.baseURL());
    velora::ModelHub::setOfflineMode(false);
    const std::string repo = velora::Repo(velora::Repo::parakeetV2).remotePath();
    // Each file gets its own factor, so two models loaded into each other's slots would fail the
    // checks below.
    const std::pair<const char*, float> files[] = {
        {"Preprocessor.mlmodelc", 1}, {"Encoder.mlmodelc", 2}, {"Decoder.mlmodelc", 3}, {"JointDecision.mlmodelc", 4}};
    for (const auto& [name, value] : files) coreml::testing::writeBundle(hub.filePath(repo, name), coreml::testing::scalingBundle(value));
    // Covers three kinds of key: "0" is a plain id, "x" is no number and its entry is dropped, and
    // "+2" is read as 2. Two entries are therefore expected, with ids 0 and 2.
    hub.addFile(repo, "parakeet_vocab.json", R"({"0": "<unk>", "x": "skipped", "+2": "▁two"})");

    using Models = velora::ParakeetLanguageModels<TestLanguage>;
    const auto models = Models::downloadAndLoad();
    EXPECT_TRUE(Models::modelsExist(Models::defaultCacheDirectory()));
    EXPECT_EQ(code(*models.preprocessor), 1);
    EXPECT_EQ(code(*models.encoder), 2);
    EXPECT_EQ(code(*models.decoder), 3);
    // Has to stop the test here, since the next line dereferences the pointer.
    ASSERT_NE(models.joint, nullptr);
    EXPECT_EQ(code(*models.joint), 4);
    EXPECT_EQ(models.vocabulary, (velora::parakeet_language::Vocabulary{{0, "<unk>"}, {2, "▁two"}}));
    EXPECT_EQ(models.blankId, 1024);
    EXPECT_EQ(models.configuration.computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);

    // Present: no request; forced: fetched again.
    const auto requests = hub.requests().size();
    Models::download();
    EXPECT_EQ(hub.requests().size(), requests);
    Models::download(std::nullopt, true, false, true);
    EXPECT_GT(hub.requests().size(), requests);
}

// A set with a full-precision encoder and no joint model: asked for the
// full-precision one, it loads that file, has no joint model and says so;
// a vocabulary written as a list numbers its pieces by position.
TEST(ParakeetLanguageModels, TheFullPrecisionEncoderWithoutAJointModel) {
    velora::testing::ScopedEnvironment environment;
    coreml::testing::TemporaryFolder data;
    environment.clearHubVariables().set("XDG_DATA_HOME", data.path().string());
    testsupport::LocalHub hub;
    velora::ModelRegistry::setBaseURL(hub.baseURL());
    velora::ModelHub::setOfflineMode(false);
    const auto sink = std::make_shared<velora::CapturingLogSink>();
    // Installed before loading, because the messages checked at the end are written during
    // downloadAndLoad.
    const velora::ScopedLogSink scope(sink);
    const std::string repo = velora::Repo(velora::Repo::parakeetV2).remotePath();
    // The hub offers a joint model and both encoders. A null joint then follows from the language
    // having no jointFile, not from an absent file, and the encoder's 5 instead of 2 proves which
    // one was loaded.
    const std::pair<const char*, float> files[] = {{"Preprocessor.mlmodelc", 1}, {"Encoder.mlmodelc", 2},
                                                   {"Decoder.mlmodelc", 3},      {"JointDecision.mlmodelc", 4},
                                                   {"EncoderFp32.mlmodelc", 5}};
    for (const auto& [name, value] : files) coreml::testing::writeBundle(hub.filePath(repo, name), coreml::testing::scalingBundle(value));
    hub.addFile(repo, "parakeet_vocab.json", R"(["<unk>", "▁a", "b"])");

    using Models = velora::ParakeetLanguageModels<TwoEncoders>;
    // The second argument, false, asks for the full-precision encoder; the first leaves the folder
    // at its default.
    const auto models = Models::downloadAndLoad(std::nullopt, false);
    EXPECT_EQ(code(*models.encoder), 5);
    EXPECT_EQ(models.joint, nullptr);
    EXPECT_EQ(models.vocabulary, (velora::parakeet_language::Vocabulary{{0, "<unk>"}, {1, "▁a"}, {2, "b"}}));
    const auto log = sink->messages("ParakeetTest");
    // The list of loaded parts may stand anywhere in the log, but the success message has to be
    // the last. Its 3 is the size of the vocabulary.
    EXPECT_NE(std::find(log.begin(), log.end(), "Loaded preprocessor, encoder (fp32), decoder"), log.end());
    EXPECT_EQ(log.back(), "Successfully loaded Parakeet Test models with 3 tokens");
}

TEST(ParakeetLanguageModels, EitherEncoderCompletesASetThatHasTwo) {
    coreml::testing::TemporaryFolder folder;
    // Everything TwoEncoders needs except an encoder, so the first check fails for that reason
    // alone.
    for (const char* name : {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "parakeet_vocab.json"}) touch(folder.path() / name);
    EXPECT_FALSE(velora::ParakeetLanguageModels<TwoEncoders>::modelsExist(folder.path()));
    touch(folder.path() / "EncoderFp32.mlmodelc");
    EXPECT_TRUE(velora::ParakeetLanguageModels<TwoEncoders>::modelsExist(folder.path()));
    // The same folder is incomplete for TestLanguage, which lacks both its only encoder,
    // Encoder.mlmodelc, and its joint model.
    EXPECT_FALSE(velora::ParakeetLanguageModels<TestLanguage>::modelsExist(folder.path()));

    EXPECT_EQ(velora::ParakeetLanguageModels<TwoEncoders>::chosenEncoder(false),
              (std::pair<std::string, std::string>{"EncoderFp32.mlmodelc", "fp32"}));
    EXPECT_EQ(velora::ParakeetLanguageModels<TwoEncodersNoName>::chosenEncoder(false),
              (std::pair<std::string, std::string>{"Encoder.mlmodelc", "fp32"}));
    // Without a second encoder the request for full precision has no effect, and the label becomes
    // "default".
    EXPECT_EQ(velora::ParakeetLanguageModels<TestLanguage>::chosenEncoder(false),
              (std::pair<std::string, std::string>{"Encoder.mlmodelc", "default"}));
}

TEST(ParakeetLanguageModels, VocabularyFilesThatCannotServe) {
    coreml::testing::TemporaryFolder folder;
    const velora::AppLogger logger("ParakeetTest");
    // The vocabulary itself is dropped, as only the exceptions matter here.
    auto read = [&](const std::string& file) { velora::parakeet_language::readVocabulary(folder.path(), file, "Test", logger); };
    try {
        read("other.json");
        FAIL();
    } catch (const velora::AsrModelsError& error) {
        EXPECT_EQ(error.kind(), velora::AsrModelsError::Kind::modelNotFound);
        // The error carries the fixed name "vocab.json", not the "other.json" that was asked for.
        EXPECT_EQ(error.name(), "vocab.json");
    }
    // Valid JSON of the wrong type, text that does not parse, and a list with one entry that is
    // not a string all end in the same message.
    for (const char* text : {"42", "not json", R"(["a", 3])"}) {
        touch(folder.path() / "bad.json", text);
        EXPECT_EQ(errorText([&] { read("bad.json"); }),
                  "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format")
            << text;
    }
}

}  // namespace
