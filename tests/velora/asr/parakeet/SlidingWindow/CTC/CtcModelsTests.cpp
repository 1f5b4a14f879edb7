/*
 * Checks how CTC model folders are located, fetched from a local hub and loaded. Tests write a
 * folder or publish a repository, call one entry point of CtcModels, and judge it by what it
 * leaves behind: the output codes of the loaded models, the log messages and the requests the hub
 * received. Code 11 marks the mel model and 12 the encoder, so swapped files would show. The data
 * folder, hub and log sink are reached through the base fixture.
 */
#include "velora/asr/ParakeetHubFixture.h"
#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModelFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::testing::Damage;

TEST(CtcModelVariant, rawValuesNamesAndFolders) {
    EXPECT_EQ(CtcModelVariant::allCases(), (std::vector<CtcModelVariant>{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b}));
    EXPECT_EQ(CtcModelVariant::fromRawValue("ctc06b"), CtcModelVariant::ctc06b);
    EXPECT_EQ(CtcModelVariant::fromRawValue("ctc110m"), CtcModelVariant::ctc110m);
    // Raw values are matched with their case, so an upper-case spelling names no variant.
    EXPECT_EQ(CtcModelVariant::fromRawValue("CTC06B"), std::nullopt);
    EXPECT_EQ(CtcModelVariant::fromRawValue(""), std::nullopt);
    EXPECT_EQ(CtcModelVariant(CtcModelVariant::ctc110m).displayName(), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(CtcModelVariant(CtcModelVariant::ctc06b).displayName(), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(CtcModelVariant(CtcModelVariant::ctc110m).repo().rawValue(), "Corvane/parakeet-ctc-110m-coreml");
    // The folder name has no owner prefix, unlike the raw repository value above, and it is what
    // the local cache folder is called.
    EXPECT_EQ(CtcModelVariant(CtcModelVariant::ctc06b).repo().folderName(), "parakeet-ctc-0.6b-coreml");
}

class CtcModelsTest : public testing::ParakeetHubTest {
protected:
    // Where downloads land when no folder is given, and where load looks for the models even when
    // it is given another folder.
    fs::path variantFolder(CtcModelVariant variant) const {
        return modelsDirectory() / variant.repo().folderName();
    }
    std::vector<std::string> messages() const { return sink_->messages("CtcModels"); }
};

TEST_F(CtcModelsTest, defaultFolderAndConfiguration) {
    // The default folder follows the data folder of the test, so nothing here touches the user's
    // own models.
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m),
              data_.path() / "Velora" / "Models" / "parakeet-ctc-110m-coreml");
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
              data_.path() / "Velora" / "Models" / "parakeet-ctc-0.6b-coreml");
    const auto configuration = CtcModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(CtcModelsTest, vocabularyKeepsDecimalIdsOnly) {
    const auto folder = data_.path() / "vocab";
    // A key must be an integer from its first character to its last. A sign is accepted, so "+7"
    // becomes 7 and "-2" stays negative, while "x" and " 3" with its leading space are dropped.
    testing::writeText(folder / "vocab.json", R"({"5":"a","x":"b","+7":"c","-2":"d"," 3":"e"})");
    EXPECT_EQ(CtcModels::loadVocabulary(folder), (CtcModels::Vocabulary{{5, "a"}, {7, "c"}, {-2, "d"}}));

    // A root that is not an object of texts loads as nothing, without failing.
    for (const char* document : {R"(["a","b"])", R"({"1":"a","2":3})", "7"}) {
        // In the second document a single number among the values discards the whole map, the
        // valid entry 1 included.
        testing::writeText(folder / "vocab.json", document);
        EXPECT_TRUE(CtcModels::loadVocabulary(folder).empty()) << document;
    }
    // Text that is not JSON at all is different from JSON of the wrong form: the parser's
    // exception reaches the caller.
    testing::writeText(folder / "vocab.json", "{not json");
    EXPECT_THROW(CtcModels::loadVocabulary(folder), nlohmann::json::parse_error);

    fs::remove(folder / "vocab.json");
    try {
        CtcModels::loadVocabulary(folder);
        // Reached only if nothing was thrown; an exception of another type passes the catch below
        // and fails the test as well.
        ADD_FAILURE() << "loaded a missing vocabulary";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
        EXPECT_EQ(std::string(error.what()), "ASR model 'vocab.json' not found at: " + (folder / "vocab.json").string());
    }
}

TEST_F(CtcModelsTest, modelsExistNeedsBothModelsAndTheVocabulary) {
    // The flags are mel, encoder, vocabulary and tokenizer, in that order. The first case shows
    // that a missing tokenizer does not make the folder incomplete.
    const struct {
        testing::CtcFolderContents contents;
        bool expected;
    } cases[] = {
        {{true, true, true, false}, true},
        {{false, true, true, true}, false},
        {{true, false, true, true}, false},
        {{true, true, false, true}, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A folder per case, so that files written for an earlier case cannot complete a later
        // one.
        const auto folder = data_.path() / ("case" + std::to_string(index++));
        testing::writeCtcFolder(folder, c.contents);
        EXPECT_EQ(CtcModels::modelsExist(folder), c.expected) << folder;
    }
}

TEST_F(CtcModelsTest, completeFolderIsNotFetchedAgain) {
    const auto folder = variantFolder(CtcModelVariant::ctc110m);
    testing::writeCtcFolder(folder);
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m), folder);
    // The list is compared whole, so any further message under this category would fail the test.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + folder.string(),
                              "CTC models already present at: " + folder.string()}));
    // A complete folder must be recognised from the files alone, without asking the hub.
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(CtcModelsTest, emptyCacheIsFetchedThenLoaded) {
    // Publishing comes first, since the cache is empty and the hub is the only source of the
    // files.
    testing::publishCtcRepository(hub_, CtcModelVariant::ctc06b);
    const auto models = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc06b);
    const auto folder = variantFolder(CtcModelVariant::ctc06b);

    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_EQ(testing::outputCode(*models.melSpectrogram), 11);
    EXPECT_EQ(testing::outputCode(*models.encoder), 12);
    EXPECT_EQ(models.vocabulary.size(), 16u);
    EXPECT_EQ(models.vocabulary.at(8), "\u2581kub");
    EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
    EXPECT_EQ(models.configuration, CtcModels::defaultConfiguration());
    const auto log = messages();
    // Stops the test before the indexing below could run past the end.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[1], "Successfully downloaded CTC models (Parakeet CTC 0.6B (pure))");
    EXPECT_EQ(log[2], "Loading CTC models (Parakeet CTC 0.6B (pure)) from: " + folder.string());
    // Taken from the back because the messages between the third and the last are not fixed here.
    EXPECT_EQ(log.back(), "Successfully loaded CTC models (Parakeet CTC 0.6B (pure)) and vocabulary");
}

TEST_F(CtcModelsTest, forceRemovesTheFolderAndFetchesAgain) {
    testing::publishCtcRepository(hub_, CtcModelVariant::ctc110m);
    // A missing folder is no error.
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true);
    EXPECT_TRUE(CtcModels::modelsExist(folder));

    // A marker no repository file would overwrite: it can vanish only if the folder itself is
    // removed before the fetch.
    testing::writeText(folder / "stale.txt", "old");
    // Forgets the requests of the first download, so that the check at the end can be met only by
    // the second one.
    hub_.clearRequests();
    CtcModels::download(folder, CtcModelVariant::ctc110m, true);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    // Since the folder was complete before the call, a request for a model file proves that force
    // skips the check for present files.
    EXPECT_FALSE(hub_.requests("MelSpectrogram.mlmodelc/model.mil").empty());
}

TEST_F(CtcModelsTest, loadReadsModelsFromTheVariantFolderAndTheVocabularyFromTheGivenOne) {
    testing::writeCtcFolder(variantFolder(CtcModelVariant::ctc110m));
    // This folder gets a vocabulary but no models, so encoder code 12 can come only from the
    // variant's folder.
    const auto other = modelsDirectory() / "elsewhere";
    testing::writeText(other / "vocab.json", R"({"0":"only"})");
    const auto models = CtcModels::load(other, CtcModelVariant::ctc110m);
    EXPECT_EQ(testing::outputCode(*models.encoder), 12);
    EXPECT_EQ(models.vocabulary, (CtcModels::Vocabulary{{0, "only"}}));
    // The variant's folder is complete, so load has nothing to fetch.
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(CtcModelsTest, loadWithoutVocabularyFails) {
    const auto folder = variantFolder(CtcModelVariant::ctc110m);
    // Both models are present, which leaves the vocabulary as the only thing that can make the
    // load fail.
    testing::writeCtcFolder(folder, {true, true, false, true});
    try {
        CtcModels::load(folder, CtcModelVariant::ctc110m);
        ADD_FAILURE() << "loaded without vocab.json";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR model 'vocab.json' not found at: " + (folder / "vocab.json").string());
    }
}

TEST_F(CtcModelsTest, loadDirectReadsTheFolderAsItIs) {
    const auto folder = data_.path() / "direct";
    testing::writeCtcFolder(folder);
    // The folder's name has nothing to do with the variant: a direct load takes the files from the
    // path it is given.
    const auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc06b);
    EXPECT_EQ(testing::outputCode(*models.melSpectrogram), 11);
    EXPECT_EQ(testing::outputCode(*models.encoder), 12);
    EXPECT_EQ(models.vocabulary.size(), 16u);
    // The order of the messages is the order of loading: mel model, encoder, then vocabulary.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Loading CTC models directly from: " + folder.string(),
                              "Loaded MelSpectrogram directly from: " + (folder / "MelSpectrogram.mlmodelc").string(),
                              "Loaded AudioEncoder directly from: " + (folder / "AudioEncoder.mlmodelc").string(),
                              "CTC models loaded with computeUnits: cpuAndNeuralEngine",
                              "Loaded CTC vocabulary with 16 tokens from " + (folder / "vocab.json").string(),
                              "Successfully loaded CTC models directly (16 vocab tokens)"}));
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(CtcModelsTest, loadDirectNamesTheMissingModel) {
    // For a model the error carries the bare name, while the path in its text ends with the
    // bundle's file name. For the vocabulary both are the same.
    const struct {
        testing::CtcFolderContents contents;
        std::string name;
        std::string file;
    } cases[] = {
        {{false, true, true, true}, "MelSpectrogram", "MelSpectrogram.mlmodelc"},
        {{true, false, true, true}, "AudioEncoder", "AudioEncoder.mlmodelc"},
        {{true, true, false, true}, "vocab.json", "vocab.json"},
    };
    for (const auto& c : cases) {
        // The name also serves as the folder name, which keeps the cases apart.
        const auto folder = data_.path() / c.name;
        testing::writeCtcFolder(folder, c.contents);
        try {
            CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
            ADD_FAILURE() << "loaded without " << c.file;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.name(), c.name);
            EXPECT_EQ(std::string(error.what()), "ASR model '" + c.name + "' not found at: " + (folder / c.file).string());
        }
    }
}

TEST_F(CtcModelsTest, loadDirectTriesToCompileADamagedModelAndPassesItsErrorOn) {
    const auto folder = data_.path() / "damaged";
    testing::writeCtcFolder(folder);
    // Overwrites the good mel model of the complete folder with one whose blob is cut short; the
    // encoder stays intact.
    testing::writeModel(folder, "MelSpectrogram.mlmodelc", Damage::truncatedBlob);
    EXPECT_THROW(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), std::exception);
    // The message shows that the failed direct load was followed by an attempt to compile, and the
    // exception above that this failed too.
    EXPECT_GE(indexOf("Direct load failed, attempting compilation...", "CtcModels"), 0);
    // The mel model is loaded first, so its failure must end the load before the encoder is
    // reached.
    EXPECT_EQ(indexOf("Loaded AudioEncoder", "CtcModels"), -1);
}

}  // namespace
}  // namespace velora
