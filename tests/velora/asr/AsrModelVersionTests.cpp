/*
 * Pins what each speech model version stands for, from its constants and repository folder to the
 * files it needs, where they lie on disk and which platforms may run it. Most tests walk a table
 * or the shared version list and put the version in the trace, so a failure names its row. File
 * names, required sets and paths are checked without any model on disk. The platform tests replace
 * the reported system version, a static setting, and their fixture puts it back after each test so
 * that the others do not see it.
 */
#include "platform/sysinfo/PlatformVersion.h"
#include "velora/asr/parakeet/AsrModelVersion.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace velora {
namespace {

namespace fs = std::filesystem;
using platform::sysinfo::OperatingSystemVersion;
using platform::sysinfo::PlatformVersion;
using Precision = ParakeetEncoderPrecision;

// Kept by hand: a version missing here is silently left out of the loops over all versions, among
// them the catalogue comparison and the platform checks.
const std::vector<AsrModelVersion> allVersions{AsrModelVersion::v2,    AsrModelVersion::v3,
                                               AsrModelVersion::redux, AsrModelVersion::ultra,
                                               AsrModelVersion::davede2, AsrModelVersion::tdtCtc110m,
                                               AsrModelVersion::tdtJa};

struct VersionRow {
    AsrModelVersion version;
    int blankId;
    int decoderLayers;
    int encoderHiddenSize;
    // True for the version whose required files hold a preprocessor but no separate encoder.
    bool fused;
    bool v3Family;
    Repo repo;
    const char* folder;
};

// The four versions of the v3 family agree on blank id 8192, two decoder layers and hidden size
// 1024, and differ only in repository and folder. The fused version is the one with a single
// decoder layer and hidden size 512.
TEST(AsrModelVersion, constantsRepositoryAndFolderPerVersion) {
    const std::vector<VersionRow> rows{
        {AsrModelVersion::v2, 1024, 2, 1024, false, false, Repo::parakeetV2, "parakeet-tdt-0.6b-v2"},
        {AsrModelVersion::v3, 8192, 2, 1024, false, true, Repo::parakeetV3, "parakeet-tdt-0.6b-v3"},
        {AsrModelVersion::redux, 8192, 2, 1024, false, true, Repo::parakeetRedux, "parakeet-redux"},
        {AsrModelVersion::ultra, 8192, 2, 1024, false, true, Repo::parakeetUltra, "parakeet-ultra"},
        {AsrModelVersion::davede2, 8192, 2, 1024, false, true, Repo::davede2, "davede-2"},
        {AsrModelVersion::tdtCtc110m, 1024, 1, 512, true, false, Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m"},
        {AsrModelVersion::tdtJa, 3072, 2, 1024, false, false, Repo::parakeetJa, "parakeet-ja"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.version.name()));
        EXPECT_EQ(row.version.blankId(), row.blankId);
        EXPECT_EQ(row.version.decoderLayers(), row.decoderLayers);
        EXPECT_EQ(row.version.encoderHiddenSize(), row.encoderHiddenSize);
        EXPECT_EQ(row.version.hasFusedEncoder(), row.fused);
        EXPECT_EQ(row.version.isV3Family(), row.v3Family);
        EXPECT_EQ(row.version.repo(), row.repo);
        EXPECT_EQ(row.version.repo().folderName(), row.folder);
    }
}

// The set shrinks if two listed versions compare equal, so equal sizes prove that all entries are
// distinct.
TEST(AsrModelVersion, hashesTellEveryCaseApart) {
    std::unordered_set<AsrModelVersion> seen(allVersions.begin(), allVersions.end());
    EXPECT_EQ(seen.size(), allVersions.size());
    // Six is the last position of the seven versions counted from zero. The inner cast turns the
    // class into its plain enumeration, the outer one turns that into a number.
    EXPECT_EQ(static_cast<int>(static_cast<AsrModelVersion::Value>(AsrModelVersion::tdtJa)), 6);
}

struct FileNameRow {
    AsrModelVersion version;
    Precision precision;
    AsrModelFileNames names;
};

// For v3 the precision changes the encoder file and nothing else. Other versions ignore it, so
// ultra with int4 still expects the plain encoder. The fused version gets the full v2 names,
// encoder included, although its required set leaves the encoder out.
TEST(AsrModelFiles, fileNamesPerVersionAndPrecision) {
    const AsrModelFileNames v2Names{"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc",
                                    "parakeet_vocab.json"};
    const AsrModelFileNames v3Names{"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc",
                                    "parakeet_vocab.json"};
    // Works on a copy, so each row differs from the v3 names in the encoder alone.
    auto v3With = [&](const char* encoder) {
        auto names = v3Names;
        names.encoder = encoder;
        return names;
    };
    const std::vector<FileNameRow> rows{
        {AsrModelVersion::v2, Precision::int4, v2Names},
        {AsrModelVersion::v3, Precision::int8, v3Names},
        {AsrModelVersion::v3, Precision::int8V2, v3With("Encoder_v2.mlmodelc")},
        {AsrModelVersion::v3, Precision::int4, v3With("EncoderInt4.mlmodelc")},
        // The precision matters for v3 only.
        {AsrModelVersion::ultra, Precision::int4, v3Names},
        {AsrModelVersion::redux, Precision::int8V2, v3Names},
        {AsrModelVersion::davede2, Precision::int4, v3Names},
        {AsrModelVersion::tdtCtc110m, Precision::int8, v2Names},
        {AsrModelVersion::tdtJa, Precision::int4,
         {"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.version.name()) + "/" + std::string(row.precision.rawValue()));
        EXPECT_EQ(AsrModels::getModelFileNames(row.version, row.precision), row.names);
    }
}

// Two sources list the files of a version: the one used for loading and the one used for
// downloading. They must agree for every version and precision, or a download could leave out a
// file that loading then demands.
TEST(AsrModelFiles, requiredSetsAgreeWithTheDownloadCatalogue) {
    for (auto version : allVersions) {
        for (auto precision : Precision::allCases()) {
            SCOPED_TRACE(std::string(version.name()) + "/" + std::string(precision.rawValue()));
            std::optional<std::string_view> variant;
            // The catalogue is given a variant for v3 alone. For the others it stays empty,
            // matching the rule that their precision has no effect on file names.
            if (version == AsrModelVersion::v3) variant = precision.rawValue();
            EXPECT_EQ(AsrModels::getRequiredModels(version, precision),
                      ModelNames::getRequiredModelNames(version.repo(), variant));
        }
    }
}

TEST(AsrModelFiles, requiredSetsOfTheSpecialVersions) {
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtCtc110m, Precision::int8),
              (ModelNameSet{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    // The chosen encoder replaces the default one rather than joining it, so the int8V2 set must
    // hold the one and lack the other.
    auto v3V2 = AsrModels::getRequiredModels(AsrModelVersion::v3, Precision::int8V2);
    EXPECT_TRUE(v3V2.count("Encoder_v2.mlmodelc"));
    EXPECT_FALSE(v3V2.count("Encoder.mlmodelc"));
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtJa, Precision::int8),
              (ModelNameSet{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}));
    // The public set is the v2 one whatever version is in use.
    EXPECT_TRUE(AsrModels::requiredModelNames().count("JointDecision.mlmodelc"));
    EXPECT_FALSE(AsrModels::requiredModelNames().count("JointDecisionv3.mlmodelc"));
}

// The given path is used for its parent folder only. The trailing separator matters because a
// filesystem path ending in one has an empty last component: simply taking the parent would keep
// parakeet-ultra and then append it a second time.
TEST(AsrModelFiles, repoPathIsTheVersionFolderBesideTheGivenOne) {
    const fs::path models = "/data/Velora/Models";
    EXPECT_EQ(AsrModels::repoPath(models / "parakeet-ultra", AsrModelVersion::v3), models / "parakeet-tdt-0.6b-v3");
    // The last component is ignored entirely, even when it names another version.
    EXPECT_EQ(AsrModels::repoPath(models / "parakeet-tdt-0.6b-v2", AsrModelVersion::tdtJa), models / "parakeet-ja");
    EXPECT_EQ(AsrModels::repoPath(models / "anything", AsrModelVersion::tdtCtc110m), models / "parakeet-tdt-ctc-110m");
    // A trailing separator is not a component of its own.
    EXPECT_EQ(AsrModels::repoPath("/data/Velora/Models/parakeet-ultra/", AsrModelVersion::ultra),
              models / "parakeet-ultra");
}

TEST(AsrModelFiles, defaultCacheDirectoryLiesInTheUsersModelsFolder) {
    coreml::testing::TemporaryFolder folder;
    // A child that is never created, unlike the temporary folder itself. This lets the last check
    // tell whether asking for the path made a directory.
    const fs::path dataHome = folder.path() / "data-home";
    testing::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", dataHome.string());
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::ultra), dataHome / "Velora/Models/parakeet-ultra");
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::v2), dataHome / "Velora/Models/parakeet-tdt-0.6b-v2");
    EXPECT_FALSE(fs::exists(dataHome)) << "naming the folder creates nothing";
}

// The texts are compared in full, so a change of wording has to be made here too. The compilation
// message is the one that adds advice after the detail.
TEST(AsrModelsError, descriptionsPerKind) {
    EXPECT_STREQ(AsrModelsError::modelNotFound("Decoder.mlmodelc", "/m/parakeet-ultra/Decoder.mlmodelc").what(),
                 "ASR model 'Decoder.mlmodelc' not found at: /m/parakeet-ultra/Decoder.mlmodelc");
    EXPECT_STREQ(AsrModelsError::downloadFailed("offline").what(), "Failed to download ASR models: offline");
    EXPECT_STREQ(AsrModelsError::loadingFailed("bad").what(), "Failed to load ASR models: bad");
    EXPECT_STREQ(AsrModelsError::modelCompilationFailed("no ops").what(),
                 "Failed to compile ASR models: no ops. Try deleting the models and re-downloading.");
    // Besides the text, the error keeps its parts, so a caller can read the name and location
    // without parsing the message.
    auto notFound = AsrModelsError::modelNotFound("vocab.json", "/m/vocab.json");
    EXPECT_EQ(notFound.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(notFound.name(), "vocab.json");
    EXPECT_EQ(notFound.location(), fs::path("/m/vocab.json"));
}

class AsrModelsPlatformCheck : public ::testing::Test {
protected:
    // GoogleTest runs this even when the test body has failed, so an old version set by one test
    // does not leak into the next.
    void TearDown() override { PlatformVersion::set(PlatformVersion::newest); }
};

// Each expected text begins with the prefix of the loadingFailed kind, and what follows names the
// refused version and points to one that does run on the older system.
TEST_F(AsrModelsPlatformCheck, olderPlatformRefusesTheCompressedEncoderVersionsWithTheirNames) {
    PlatformVersion::set(OperatingSystemVersion{14, 7, 1});
    const std::vector<std::pair<AsrModelVersion, const char*>> refused{
        {AsrModelVersion::redux,
         "Failed to load ASR models: Parakeet Verir requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 "
         "Core ML ops). Use AsrModelVersion.ultra on iOS 17 / macOS 14."},
        {AsrModelVersion::davede2,
         "Failed to load ASR models: Davede-2 requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML "
         "ops). Use AsrModelVersion.ultra on iOS 17 / macOS 14."},
    };
    for (const auto& [version, text] : refused) {
        // Written as try and catch instead of EXPECT_THROW because both the kind and the text of
        // the error are inspected. The failure line is reached only if the check returns normally.
        try {
            AsrModels::checkPlatformSupport(version);
            ADD_FAILURE() << version.name() << " passed on an older platform";
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.kind(), AsrModelsError::Kind::loadingFailed);
            EXPECT_STREQ(error.what(), text);
        }
    }
    // The refusal must stay limited to the two versions above; the remaining ones have to pass on
    // 14.7.1.
    for (auto version : allVersions) {
        if (version == AsrModelVersion::redux || version == AsrModelVersion::davede2) continue;
        EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version)) << version.name();
    }
}

// 15.0.0 is the exact lower bound, so it guards against a comparison that demands something later
// than 15. The newest version covers the upper end.
TEST_F(AsrModelsPlatformCheck, versionFifteenAndLaterRunEveryVersion) {
    for (auto platformVersion : {OperatingSystemVersion{15, 0, 0}, PlatformVersion::newest}) {
        PlatformVersion::set(platformVersion);
        for (auto version : allVersions) EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version)) << version.name();
    }
}

// The three operations use redux and davede2 because these are the versions that 14.0.0 refuses;
// any other would pass the check and go on to real work. The environment must be set before the
// first call. Only the type of the exception is compared here, while kind and text are pinned by
// the test for the older platform.
TEST_F(AsrModelsPlatformCheck, everyOperationChecksBeforeTouchingAnything) {
    PlatformVersion::set(OperatingSystemVersion{14, 0, 0});
    // Should the check ever be skipped, the hub calls go nowhere.
    testing::ScopedEnvironment environment;
    environment.clearHubVariables().set("REGISTRY_URL", "http://127.0.0.1:9");
    const fs::path nowhere = "/nonexistent/h10/parakeet-redux";
    EXPECT_THROW(AsrModels::loadLocal(nowhere, AsrModelVersion::redux), AsrModelsError);
    EXPECT_THROW(AsrModels::load(nowhere, std::nullopt, AsrModelVersion::davede2), AsrModelsError);
    EXPECT_THROW(AsrModels::download(nowhere, true, AsrModelVersion::redux), AsrModelsError);
}

}  // namespace
}  // namespace velora
