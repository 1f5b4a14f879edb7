/*
 * Checks how the offline diarizer's models and PLDA psi values are read from disk or fetched from
 * a scripted hub. The psi tests write small parameter files into temporary folders and call
 * loadPLDAPsi directly, covering decoding, search order and error text. The load tests use the hub
 * fixture and follow a whole load: which bundle lands in which field, on which compute units, and
 * what stays on disk when it fails. Offline mode is a global switch, so a test that sets it must
 * also reset it.
 */
#include "velora/diarizer/offline/OfflineDiarizerModels.h"

#include "DiarizerHubFixture.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace offlinetest;
using velora::OfflineDiarizationError;
using velora::OfflineDiarizerModels;

// Puts the text into the JSON as it stands, without escaping. A backslash followed by n in the
// argument thus becomes a line break once the JSON is parsed, which one case below relies on.
std::string psiWith(const std::string& base64Text) {
    return R"({"tensors":{"psi":{"data_base64":")" + base64Text + R"("}}})";
}

TEST(OfflineDiarizerPsi, ParameterFilesDecodeOrFailWithTheirOwnText) {
    // A case with an empty error must decode; the others must throw exactly that text. Ten bytes
    // hold two 4-byte floats and the two left over are ignored, while three bytes hold none and
    // count as an empty tensor. Seven Base64 characters are not a multiple of four, so decoding
    // itself fails.
    const struct {
        const char* name;
        std::string json;
        std::vector<double> values;
        std::string error;
    } cases[] = {
        {"128 floats", psiJson(psiValues()), {}, ""},
        {"10 bytes give two values", psiWith(base64(floatBytes({1.5f, -2.25f}) + "xy")), {1.5, -2.25}, ""},
        {"line breaks are skipped", psiWith(base64(floatBytes({3.0f})).insert(4, "\\n")), {3.0}, ""},
        {"3 bytes", psiWith(base64("abc")), {}, "Processing failed: PLDA psi tensor is empty"},
        {"empty string", psiWith(""), {}, "Processing failed: PLDA psi tensor is empty"},
        {"psi as an array", R"({"tensors":{"psi":[1,2,3]}})", {}, "Processing failed: Failed to decode PLDA psi parameters"},
        {"no tensors", R"({"psi":{"data_base64":"AACAPw=="}})", {}, "Processing failed: Failed to decode PLDA psi parameters"},
        {"number instead of text", R"({"tensors":{"psi":{"data_base64":5}}})", {}, "Processing failed: Failed to decode PLDA psi parameters"},
        {"top level array", "[1]", {}, "Processing failed: Failed to decode PLDA psi parameters"},
        {"bad Base64", psiWith("AACAPw="), {}, "Processing failed: Failed to decode PLDA psi parameters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, so no parameter file from an earlier one can be found.
        coreml::testing::TemporaryFolder folder;
        writeText(folder.path() / "plda-parameters.json", c.json);
        try {
            const auto psi = OfflineDiarizerModels::loadPLDAPsi(folder.path());
            // Reached only when nothing was thrown, so a case that should have failed is reported
            // here with its expected text.
            EXPECT_EQ(c.error, "");
            // This case leaves its value list empty and is checked by size and both ends instead.
            // Entry i is i + 0.5, which a float holds exactly, so plain equality works after
            // widening to double.
            if (std::string(c.name) == "128 floats") {
                ASSERT_EQ(psi.size(), 128u);
                EXPECT_EQ(psi[0], 0.5);
                EXPECT_EQ(psi[127], 127.5);
            } else {
                EXPECT_EQ(psi, c.values);
            }
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.what(), c.error);
            // An empty tensor and an undecodable one differ in text but share one kind, so callers
            // can treat them alike.
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
        }
    }
}

TEST(OfflineDiarizerPsi, TheFirstCandidatePlaceWins) {
    coreml::testing::TemporaryFolder folder;
    // Files are added from the last place searched to the first, and the earlier ones stay. Each
    // new value, 4 then 3, 2 and 1, must therefore win over those already there; the given folder
    // itself beats its three subfolders.
    writeText(folder.path() / "speaker-diarization-offline" / "plda-parameters.json", psiJson({4.0f}));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path()), std::vector<double>{4.0});
    writeText(folder.path() / "speaker-diarization-coreml" / "plda-parameters.json", psiJson({3.0f}));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path()), std::vector<double>{3.0});
    writeText(folder.path() / "speaker-diarization" / "plda-parameters.json", psiJson({2.0f}));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path()), std::vector<double>{2.0});
    writeText(folder.path() / "plda-parameters.json", psiJson({1.0f}));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path()), std::vector<double>{1.0});
}

TEST(OfflineDiarizerPsi, MissingOrUnparsableFilesAreReported) {
    coreml::testing::TemporaryFolder folder;
    try {
        OfflineDiarizerModels::loadPLDAPsi(folder.path());
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        // The message names the folder that was searched, not one of the candidate files.
        EXPECT_EQ(error.what(), "Processing failed: PLDA parameters file not found in " + folder.path().string());
    }
    writeText(folder.path() / "plda-parameters.json", "{not json");
    // Text that is not JSON at all leaves as the parser's own exception. Valid JSON of the wrong
    // shape, as in the cases above, becomes a diarization error, so a caller has two types to
    // handle.
    EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(folder.path()), nlohmann::json::parse_error);
}

class OfflineDiarizerModelsLoad : public DiarizerHubTest {};

TEST_F(OfflineDiarizerModelsLoad, LoadsEveryFileIntoItsFieldWithTheFilterbankOnTheCpu) {
    publish();
    // Without a configuration the models get all compute units; a given one is passed on to three
    // of the four.
    const struct {
        std::optional<coreml::MLModelConfiguration> configuration;
        coreml::MLComputeUnits units;
        const char* label;
    } cases[] = {
        {std::nullopt, coreml::MLComputeUnits::all, ".all"},
        {coreml::MLModelConfiguration{.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine},
         coreml::MLComputeUnits::cpuAndNeuralEngine, ".cpuAndNeuralEngine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Exactly two lines are expected per load, so those of the previous round must go first.
        sink_->clear();
        const auto models = OfflineDiarizerModels::load(modelsRoot(), c.configuration);
        // The bundles answer with the codes 1 to 4, so two models swapped between fields would be
        // noticed.
        EXPECT_EQ(outputCode(*models.segmentationModel), 1);
        EXPECT_EQ(outputCode(*models.fbankModel), 2);
        EXPECT_EQ(outputCode(*models.embeddingModel), 3);
        EXPECT_EQ(outputCode(*models.pldaRhoModel), 4);
        EXPECT_EQ(models.segmentationModel->configuration().computeUnits, c.units);
        EXPECT_EQ(models.embeddingModel->configuration().computeUnits, c.units);
        EXPECT_EQ(models.pldaRhoModel->configuration().computeUnits, c.units);
        // The filterbank stays on the CPU in both rounds, whatever the configuration asks for.
        EXPECT_EQ(models.fbankModel->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
        ASSERT_EQ(models.pldaPsi.size(), 128u);
        EXPECT_EQ(models.pldaPsi[1], 1.5);
        EXPECT_GE(models.compilationDuration, 0.0);
        const auto lines = sink_->messages("OfflineDiarizerModels");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Loading offline diarization models from " + modelsRoot().string());
        // The compile time in the middle varies from run to run, so the text before and after it
        // is matched separately.
        EXPECT_EQ(lines[1].rfind("Offline diarization models ready (compile: ", 0), 0u);
        EXPECT_NE(lines[1].find("s, computeUnits: segmentation/embedding/plda=" + std::string(c.label) +
                                ", fbank=.cpuOnly)"),
                  std::string::npos);
    }
    EXPECT_TRUE(hub_fs::exists(repoFolder() / "plda-parameters.json"));
}

TEST_F(OfflineDiarizerModelsLoad, OfflineWithAnIncompleteFolderFailsAndKeepsIt) {
    coreml::testing::writeBundle(repoFolder() / "Segmentation.mlmodelc", coreml::testing::scalingBundle(1));
    // A file the loader does not know. It must survive too, since a failed offline load may not
    // clear the folder.
    writeText(repoFolder() / "mine.txt", "kept");
    velora::ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(OfflineDiarizerModels::load(modelsRoot()));
    // The macro above records a missing exception without leaving the test, so this reset is
    // reached either way and later tests are online again.
    velora::ModelHub::setOfflineMode(false);
    EXPECT_TRUE(hub_fs::exists(repoFolder() / "Segmentation.mlmodelc"));
    EXPECT_TRUE(hub_fs::exists(repoFolder() / "mine.txt"));
    EXPECT_TRUE(hub_.requests().empty());
}

TEST(OfflineDiarizerModelsLabels, ComputeUnitNames) {
    EXPECT_EQ(OfflineDiarizerModels::computeUnitsLabel(coreml::MLComputeUnits::cpuOnly), ".cpuOnly");
    EXPECT_EQ(OfflineDiarizerModels::computeUnitsLabel(coreml::MLComputeUnits::cpuAndGPU), ".cpuAndGPU");
    EXPECT_EQ(OfflineDiarizerModels::computeUnitsLabel(coreml::MLComputeUnits::all), ".all");
    // Casts a number without an enumerator of its own, to show that the label falls back to a
    // fixed text instead of failing.
    EXPECT_EQ(OfflineDiarizerModels::computeUnitsLabel(static_cast<coreml::MLComputeUnits>(9)), ".unknown");
}

}  // namespace
