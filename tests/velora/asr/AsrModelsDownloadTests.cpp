/*
 * Exercises filling the cache and judging what is in it: downloading a set, checking that it is
 * complete by path, and validating it by opening its models. A test prepares a folder on disk, a
 * hub, or both, and then compares files, hub requests and log lines with what the call should have
 * touched. A folder argument mostly serves to find the models directory; the files themselves live
 * in the folder of the version beside it. Completeness tests need no hub, while the download and
 * validation tests share the hub fixture, whose request record shows when the network was left
 * alone.
 */
#include "platform/coreml/MLModelError.h"
#include "velora/asr/ParakeetHubFixture.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/shared/download/DownloadError.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::testing::Damage;
using Precision = ParakeetEncoderPrecision;

// Collects the names directly inside the folder, without descending. A set makes two snapshots
// comparable whatever order the directory is read in. The folder must exist, or the iterator
// throws.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Reads the file byte for byte; binary mode and stream buffer iterators keep whitespace and line
// ends as they are. A file that cannot be opened gives an empty string.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lowers the largest file this process may write for one scope, so that a
// write fails part-way the way a full disk makes it fail.
class ScopedFileSizeLimit {
public:
    // The limit holds for the whole process, so keep the scope tight around the call that should
    // fail.
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored, the write returns an error instead. This has to happen before the limit is
        // lowered.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // Starting from the previous values keeps the hard limit as it was. Lowering just the soft
        // one lets the destructor raise it again without special rights.
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        // The handler comes back after the limit, in the reverse order of the constructor, so
        // there is no moment with the low limit and a deadly signal together.
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

class AsrModelsDownload : public testing::ParakeetHubTest {};

TEST_F(AsrModelsDownload, completeFolderReturnsAtOnceWithoutTheNetwork) {
    const auto folder = versionFolder(AsrModelVersion::ultra);
    // The set is written to disk and nothing is published, so an attempt to download could not
    // succeed.
    testing::writeModelSet(folder, AsrModelVersion::ultra);

    EXPECT_EQ(AsrModels::download(folder, false, AsrModelVersion::ultra), folder);
    EXPECT_EQ(sink_->messages("AsrModels"), (std::vector<std::string>{"Downloading ASR models to: " + folder.string(),
                                                                      "ASR models already present at: " + folder.string()}));
    // No request at all was made, not even for a listing of the repository.
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(AsrModelsDownload, emptyCacheIsFilledAndEveryModelLoadedOnce) {
    testing::publishModelSet(hub_, AsrModelVersion::v3);
    // Without a target the version folder is used, and int8V2 selects Encoder_v2.mlmodelc as the
    // encoder to fetch.
    const auto target = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, Precision::int8V2);

    EXPECT_EQ(target, versionFolder(AsrModelVersion::v3));
    EXPECT_TRUE(AsrModels::modelsExist(target, AsrModelVersion::v3, Precision::int8V2));
    EXPECT_FALSE(fs::exists(target / "Encoder.mlmodelc"));
    // The compile lines show that the download also opens the models and does not stop at copying
    // files.
    EXPECT_GE(indexOf("Compiled model Encoder_v2.mlmodelc", "DownloadUtils"), 0);
    EXPECT_GE(indexOf("Compiled model JointDecisionv3.mlmodelc", "DownloadUtils"), 0);
    // The repository download brought the vocabulary along.
    EXPECT_EQ(indexOf("Vocabulary parakeet_vocab.json missing"), -1);
    EXPECT_EQ(sink_->messages("AsrModels").back(), "Successfully downloaded ASR models");
}

TEST_F(AsrModelsDownload, folderLackingOnlyTheVocabularyFetchesItDirectly) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    const auto folder = versionFolder(AsrModelVersion::ultra);
    // The models are all in place, so the check for missing models passes and the gap is left for
    // the separate vocabulary step.
    testing::writeModelSet(folder, AsrModelVersion::ultra, testing::ModelSetOptions::withoutVocabulary());

    AsrModels::download(folder, false, AsrModelVersion::ultra);

    // The comparison uses the bytes stored on the hub, so a shortened or altered copy would fail.
    const auto published = contentsOf(hub_.filePath(testing::repoOf(AsrModelVersion::ultra), "parakeet_vocab.json"));
    EXPECT_EQ(contentsOf(folder / "parakeet_vocab.json"), published);
    EXPECT_GE(indexOf("Found parakeet-ultra locally, no download needed", "DownloadUtils"), 0);
    EXPECT_GE(indexOf("Vocabulary parakeet_vocab.json missing after model download; fetching directly"), 0);
    // The size is logged in KiB by integer division, so the expected text is built with the same
    // rounding.
    EXPECT_GE(indexOf("Downloaded vocabulary parakeet_vocab.json (" + std::to_string(published.size() / 1024) + " KB)"),
              0);
    // Only the vocabulary crossed the network.
    for (const auto& request : hub_.requests()) {
        // Every recorded request must have this exact path. A listing or a model file fetched
        // along the way would fail the loop.
        EXPECT_EQ(request.path,
                  std::string("/").append(testing::repoOf(AsrModelVersion::ultra)).append("/resolve/main/parakeet_vocab.json"));
    }
}

TEST_F(AsrModelsDownload, vocabularyAbsentFromTheListingIsFetchedByAddress) {
    // The hub's listing of the repository root comes from a mirror that lacks
    // the vocabulary, while the file itself is still served.
    const auto repo = testing::repoOf(AsrModelVersion::tdtJa);
    // The vocabulary is left out and then added by hand as a small file of 512 spaces and "[]".
    // Its content is no usable token list, which does not matter because the download just stores
    // it.
    testing::publishModelSet(hub_, AsrModelVersion::tdtJa, false);
    hub_.addFile(repo, "vocab.json", std::string(512, ' ') + "[]");
    coreml::testing::TemporaryFolder mirrorRoot;
    // The copy is taken once the hub is fully stocked, so the mirror differs from it by the single
    // file removed next.
    fs::copy(hub_.root(), mirrorRoot.path(), fs::copy_options::recursive);
    fs::remove(mirrorRoot.path() / repo / "vocab.json");
    testsupport::LocalHub mirror(mirrorRoot.path());
    // Just the listing of the root is sent to the mirror. A request for the file itself still
    // reaches the hub, which has it. The redirect is repeated so that listing again gives the same
    // answer.
    hub_.scriptListing(repo, "", std::vector<testsupport::HubFault>(4, testsupport::HubFault::redirect(mirror)));

    const auto target = AsrModels::download(std::nullopt, false, AsrModelVersion::tdtJa);

    EXPECT_TRUE(AsrModels::modelsExist(target, AsrModelVersion::tdtJa, Precision::int8));
    // The file was fetched once, by its address, since the listing could not have announced it.
    EXPECT_EQ(hub_.requests("/" + repo + "/resolve/main/vocab.json").size(), 1u);
    // 514 bytes are logged in whole KiB.
    EXPECT_GE(indexOf("Downloaded vocabulary vocab.json (0 KB)"), 0);
}

TEST_F(AsrModelsDownload, forceRefillsTheVersionFolderEvenWhenComplete) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    const auto folder = versionFolder(AsrModelVersion::ultra);
    testing::writeModelSet(folder, AsrModelVersion::ultra);
    // A file that belongs to no model set marks the old folder: if it survives, the folder was not
    // emptied.
    testing::writeText(folder / "stale.txt", "left over");

    AsrModels::download(folder, true, AsrModelVersion::ultra);

    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::ultra, Precision::int8));
    // The local set was complete, so this one request proves that the weights were fetched anew
    // and not kept.
    EXPECT_EQ(hub_.requests("/resolve/main/Encoder.mlmodelc/weights/weight.bin").size(), 1u);
    EXPECT_EQ(indexOf("ASR models already present"), -1);
}

TEST_F(AsrModelsDownload, forceNeverDeletesAnotherFolderGivenAsTheTarget) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    // This folder lies beside the version folders and belongs to the user. Passing it together
    // with force is the case that could destroy foreign files.
    const auto notes = modelsDirectory() / "my-notes";
    testing::writeText(notes / "keep.txt", "mine");
    const auto v3Folder = versionFolder(AsrModelVersion::v3);
    testing::writeModelSet(v3Folder, AsrModelVersion::v3);
    // The version folder gets a leftover too, to show that force clears this one and spares the
    // folder that was passed in.
    testing::writeText(versionFolder(AsrModelVersion::ultra) / "stale.txt", "left over");

    // The return value is the path as given, although the files went into the ultra folder beside
    // it.
    EXPECT_EQ(AsrModels::download(notes, true, AsrModelVersion::ultra), notes);
    EXPECT_EQ(contentsOf(notes / "keep.txt"), "mine");
    // The second target is the real folder of another version. Its whole set must survive, which
    // the next check confirms.
    EXPECT_TRUE(AsrModels::download(v3Folder, true, AsrModelVersion::ultra) == v3Folder);
    EXPECT_TRUE(AsrModels::modelsExist(v3Folder, AsrModelVersion::v3, Precision::int8));

    EXPECT_FALSE(fs::exists(versionFolder(AsrModelVersion::ultra) / "stale.txt"));
    // The check takes the same detour as the download: given the notes folder, it looks in the
    // ultra folder beside it.
    EXPECT_TRUE(AsrModels::modelsExist(notes, AsrModelVersion::ultra, Precision::int8));
}

TEST_F(AsrModelsDownload, failedVocabularyWriteLeavesNoPartialFile) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    const auto folder = versionFolder(AsrModelVersion::ultra);
    testing::writeModelSet(folder, AsrModelVersion::ultra, testing::ModelSetOptions::withoutVocabulary());
    // The snapshot is compared after the failed write, so it also reveals temporary files under
    // names this test does not know.
    const auto before = entriesOf(folder);
    // The vocabulary must be larger than the limit set below. A smaller one would be written in
    // full and the expected failure would never come.
    ASSERT_GT(fs::file_size(hub_.filePath(testing::repoOf(AsrModelVersion::ultra), "parakeet_vocab.json")), 16384u);

    {
        // The inner block restores the limit before the next download, which needs to write the
        // same file in full.
        ScopedFileSizeLimit limit(16384);
        EXPECT_THROW(AsrModels::download(folder, false, AsrModelVersion::ultra), std::exception);
    }
    // Equal name sets mean that neither a partial vocabulary nor a temporary file was left behind.
    EXPECT_EQ(entriesOf(folder), before);

    // Nothing half-written stands in the way of the next try.
    AsrModels::download(folder, false, AsrModelVersion::ultra);
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::ultra, Precision::int8));
}

TEST_F(AsrModelsDownload, vocabularyFetchFailuresReachTheCaller) {
    const auto folder = versionFolder(AsrModelVersion::ultra);
    // Nothing is published here, but the models are on disk, so the vocabulary is the one thing
    // the download has to ask for.
    testing::writeModelSet(folder, AsrModelVersion::ultra, testing::ModelSetOptions::withoutVocabulary());

    // Published nowhere: the hub's answer comes back as the fetch error.
    EXPECT_THROW(AsrModels::download(folder, false, AsrModelVersion::ultra), DownloadError);
    EXPECT_FALSE(fs::exists(folder / "parakeet_vocab.json"));

    // An opening bracket starts an IPv6 host, and without the closing one no valid address can be
    // formed.
    ModelRegistry::setBaseURL("http://[unclosed");
    try {
        AsrModels::download(folder, false, AsrModelVersion::ultra);
        ADD_FAILURE() << "an address that cannot be built was used";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_EQ(error.kind(), ModelRegistry::Error::Kind::invalidURL);
        // The message holds the address as it was put together: the base, a slash, the repository,
        // and then the path of the file.
        EXPECT_EQ(std::string(error.what()), "Invalid URL construction: http://[unclosed/" +
                                                 testing::repoOf(AsrModelVersion::ultra) +
                                                 "/resolve/main/parakeet_vocab.json");
    }
    EXPECT_FALSE(fs::exists(folder / "parakeet_vocab.json"));
}

TEST_F(AsrModelsDownload, modelErrorsReachTheCallerUnchanged) {
    testing::publishModelSet(hub_, AsrModelVersion::ultra);
    // Publishing comes first, because it would otherwise overwrite the damaged encoder with a good
    // one.
    testing::writeModel(hub_.filePath(testing::repoOf(AsrModelVersion::ultra), ""), "Encoder.mlmodelc",
                        Damage::unknownOp);
    EXPECT_THROW(AsrModels::download(std::nullopt, false, AsrModelVersion::ultra), coreml::MLModelError);
    // Since the download opens the models it fetched, a bad one stops it before the success line.
    EXPECT_EQ(indexOf("Successfully downloaded"), -1);
}

TEST_F(AsrModelsDownload, downloadAndLoadChainsBoth) {
    testing::publishModelSet(hub_, AsrModelVersion::v2);
    // Both empty arguments select the defaults: the version folder and the default configuration.
    auto models = AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::v2);
    EXPECT_EQ(models.version, AsrModelVersion::v2);
    EXPECT_EQ(models.vocabulary.size(), 1024u);
    EXPECT_EQ(testing::outputCode(*models.joint), testing::modelCode("JointDecision.mlmodelc"));
    EXPECT_LT(indexOf("Successfully downloaded ASR models"), indexOf("Loading ASR models from: "));
}

// ---------------------------------------------------------------------------
// Completeness

class AsrModelsCompleteness : public ::testing::Test {
protected:
    // The models directory is one level below the temporary root, so a test can park files in the
    // root without placing them among the version folders.
    fs::path models() const { return folder_.path() / "Models"; }
    coreml::testing::TemporaryFolder folder_;
};

TEST_F(AsrModelsCompleteness, everyRequiredModelAndTheVocabularyMustBeThere) {
    const auto folder = models() / "parakeet-tdt-0.6b-v3";
    testing::writeModelSet(folder, AsrModelVersion::v3);
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, Precision::int8));
    // Judged in the version folder beside the given path, whatever its name.
    EXPECT_TRUE(AsrModels::modelsExist(models() / "other", AsrModelVersion::v3, Precision::int8));
    // The set was written with the plain encoder, and int8V2 asks for another encoder file, so one
    // required path is missing.
    EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, Precision::int8V2));
    // Asking for ultra moves the check to the ultra folder, which does not exist here, although
    // the given path holds a complete v3 set.
    EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::ultra, Precision::int8));

    for (const char* name : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                             "JointDecisionv3.mlmodelc", "parakeet_vocab.json"}) {
        // One item is moved out of the folder at a time, so each name is shown to be required by
        // itself.
        fs::rename(folder / name, folder_.path() / "aside");
        EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, Precision::int8)) << name;
        // Existence by path only: a plain file counts as well as a folder.
        testing::writeText(folder / name, "");
        EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, Precision::int8)) << name;
        // The placeholder file has to go first, because a directory cannot be renamed onto an
        // existing plain file.
        fs::remove_all(folder / name);
        fs::rename(folder_.path() / "aside", folder / name);
    }
}

TEST_F(AsrModelsCompleteness, fusedSetNeedsNoEncoder) {
    testing::writeModelSet(models() / "parakeet-tdt-ctc-110m", AsrModelVersion::tdtCtc110m);
    EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-ctc-110m" / "Encoder.mlmodelc"));
    // The folder "x" does not exist; just its parent is used to find the set.
    EXPECT_TRUE(AsrModels::modelsExist(models() / "x", AsrModelVersion::tdtCtc110m, Precision::int8));
}

TEST_F(AsrModelsCompleteness, versionIsGuessedFromThePath) {
    testing::writeModelSet(models() / "parakeet-tdt-0.6b-v2", AsrModelVersion::v2);
    testing::writeModelSet(models() / "parakeet-ja", AsrModelVersion::tdtJa);
    testing::writeModelSet(models() / "parakeet-tdt-ctc-110m", AsrModelVersion::tdtCtc110m);
    // Three sets are complete, so true means that the path led to the right one of them.
    // "PARAKEET-JA" shows that the match ignores case, and the "-coreml" ending shows that a
    // suffix does no harm.
    const std::vector<std::pair<std::string, bool>> cases{
        {"parakeet-tdt-0.6b-v2-coreml", true},
        {"PARAKEET-JA", true},
        {"Parakeet-TDT-CTC-110m", true},
        {"parakeet-ultra", false},
        {"davede-2", false},
        // No pattern: v3, whose folder is not there yet.
        {"unrelated", false},
    };
    // This form leaves out version and precision, so the version must be worked out from the path.
    for (const auto& [name, complete] : cases) EXPECT_EQ(AsrModels::modelsExist(models() / name), complete) << name;

    // Adding the v3 set turns "unrelated" from false to true, which proves that a name without a
    // pattern falls back to v3.
    testing::writeModelSet(models() / "parakeet-tdt-0.6b-v3", AsrModelVersion::v3);
    EXPECT_TRUE(AsrModels::modelsExist(models() / "unrelated"));
    // A directory that does not exist gives false and no exception.
    EXPECT_FALSE(AsrModels::modelsExist("/nonexistent/h10"));
}

// ---------------------------------------------------------------------------
// Validation

class AsrModelsValidation : public testing::ParakeetHubTest {};

TEST_F(AsrModelsValidation, completeLoadableSetIsValid) {
    // One split and one fused set are tried, since they differ in whether an encoder has to be
    // opened.
    testing::writeModelSet(versionFolder(AsrModelVersion::ultra), AsrModelVersion::ultra);
    testing::writeModelSet(versionFolder(AsrModelVersion::tdtCtc110m), AsrModelVersion::tdtCtc110m);
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::ultra));
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::tdtCtc110m));
    // Validation judges the local files and sends no request to the hub.
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(AsrModelsValidation, missingFilesAreInvalid) {
    // An absent set is reported as false with a log line and is not downloaded.
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::ultra));
    EXPECT_GE(indexOf("Model validation failed: model files not found"), 0);

    testing::writeModelSet(versionFolder(AsrModelVersion::v3), AsrModelVersion::v3);
    // The v3 folder holds the plain encoder, so asking for int4 finds the encoder file missing.
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3, Precision::int4));
}

TEST_F(AsrModelsValidation, modelThatFailsToLoadIsNamedInTheLog) {
    // Maps the file to damage to the label in the log. The label is not always the file name
    // without its ending: JointDecisionv3.mlmodelc is logged as "Joint".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Preprocessor.mlmodelc", "Preprocessor"},
        {"Encoder.mlmodelc", "Encoder"},
        {"Decoder.mlmodelc", "Decoder"},
        {"JointDecisionv3.mlmodelc", "Joint"},
    };
    const auto folder = versionFolder(AsrModelVersion::ultra);
    for (const auto& [file, label] : cases) {
        SCOPED_TRACE(file);
        fs::remove_all(folder);
        // A fresh set is written in each round before the damage, so exactly one model is broken
        // and the label can be pinned to it.
        testing::writeModelSet(folder, AsrModelVersion::ultra);
        testing::writeModel(folder, file, Damage::truncatedBlob);
        std::string loadError;
        try {
            // Opening the broken model directly yields the runtime's own text, which the log line
            // must repeat. This keeps the test free of a copy of that wording.
            coreml::MLModel::load(folder / file, {});
        } catch (const std::exception& error) {
            loadError = error.what();
        }
        // Drops the lines of earlier rounds, as the next comparison covers the complete log of one
        // validation.
        sink_->clear();
        EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::ultra));
        // One line is expected in total, so validation names the failing model and adds nothing
        // else.
        EXPECT_EQ(sink_->messages("AsrModels"),
                  std::vector<std::string>{"Model validation failed: " + label + " - " + loadError});
    }
}

}  // namespace
}  // namespace velora
