// The NeuTTS model set against a local hub: the first load fills the folder,
// a complete folder loads without requests, a missing speaker reference runs
// the download and fetches only that file, and a reference the hub lacks
// fails with its status.

#include "velora/tts/neutts/NeuTtsModels.h"

#include "NeuTtsTestTokenizer.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/AssetDownloader.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/neutts/NeuTtsConstants.h"
#include "velora/tts/neutts/NeuTtsPrompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace velora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view neuModelsRepo = "Corvane/neutts-2e-coreml";

// Serves a complete repository from a local hub and starts with an empty target folder. Each test
// then removes or damages one thing and looks at the requests that follow.
class NeuTtsModelsHub : public ::testing::Test {
protected:
    NeuTtsModelsHub() {
        environment_.clearHubVariables().set("XDG_CACHE_HOME", (root_.path() / "cache").string());
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
        // One tiny program is enough for all bundles, because these tests load the models and run
        // no prediction.
        coreml::testing::BundleSpec spec;
        spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4]> x) {
        tensor<fp32, [1, 4]> y = relu(x = x)[name = string("r")];
    } -> (y);
})";
        const auto repo = hub_.filePath(neuModelsRepo, "");
        for (const auto& name : ModelNames::NeuTts::requiredModels()) coreml::testing::writeBundle(repo / name, spec);
        hub_.addFile(neuModelsRepo, ModelNames::NeuTts::tokenizerFile, neutts_test::tokenizerJson());
        // The single code in each reference is the speaker's index, which makes the files tell
        // themselves apart: preset3 is at index 2 and so holds {2}.
        for (std::size_t k = 0; k < NeuTtsConstants::speakers.size(); ++k) {
            const NeuTtsPrompt::SpeakerReference reference{{static_cast<std::int64_t>(k)}, "Preset text."};
            hub_.addFile(neuModelsRepo, NeuTtsModels::referencePath(NeuTtsConstants::speakers[k]), reference.toJson());
        }
    }
    ~NeuTtsModelsHub() override { ModelHub::setOfflineMode(false); }

    // The local folder has a shorter name than the repository: "neutts-2e" without the "-coreml"
    // ending.
    fs::path repoDir() const { return root_.path() / "neutts-2e"; }
    NeuTtsModels load() { return NeuTtsModels::load(root_.path()); }

    // Counts file transfers only. A path needs "/resolve/" as well as the given text, so a listing
    // request that happens to contain the text is left out.
    std::size_t fileRequests(std::string_view text) const {
        const auto all = hub_.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const testsupport::HubRequest& r) {
            return r.path.find("/resolve/") != std::string::npos && r.path.find(text) != std::string::npos;
        }));
    }
    // A request under "/api/models/" asks what the repository holds, so it marks a run of the
    // download even when few files follow.
    bool listed() const {
        const auto all = hub_.requests();
        return std::any_of(all.begin(), all.end(), [](const testsupport::HubRequest& r) {
            return r.path.find("/api/models/") != std::string::npos;
        });
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder root_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Built from sink_, so it has to be declared after it; it is also destroyed first, while the
    // sink still exists.
    ScopedLogSink scope_{sink_};
};

TEST_F(NeuTtsModelsHub, FirstLoadFillsTheFolderAndASecondUsesItWithoutRequests) {
    const auto models = load();
    EXPECT_TRUE(sink_->contains("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
    EXPECT_EQ(models.repoDir, repoDir());
    ASSERT_TRUE(models.prefill && models.decode && models.codec && models.tokenizer);
    // The three models ask for different compute units, so each is checked by itself; a single
    // shared configuration would fail two of these lines.
    EXPECT_EQ(models.prefill->configuration().computeUnits, coreml::MLComputeUnits::all);
    EXPECT_EQ(models.decode->configuration().computeUnits, coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.codec->configuration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.tokenizer->specialTokenId("<|speech_0|>"), neutts_test::speechZero);
    for (const auto label : NeuTtsConstants::speakers) {
        EXPECT_TRUE(fs::exists(repoDir() / NeuTtsModels::referencePath(label))) << label;
    }
    EXPECT_EQ(NeuTtsPrompt::SpeakerReference::load(repoDir() / "samples/preset3.json").codes,
              std::vector<std::int64_t>{2});

    // Requests and log lines from the first load are cleared, so what is checked below can come
    // only from the second.
    hub_.clearRequests();
    sink_->clear();
    load();
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(sink_->contains("NeuTTS-2E assets found in cache at " + repoDir().string()));
}

TEST_F(NeuTtsModelsHub, AMissingReferenceRunsTheDownloadAndFetchesOnlyIt) {
    load();
    // The model bundles and tokenizer stay in place, so this shows that the references count
    // towards a complete folder too.
    fs::remove(repoDir() / "samples/preset3.json");
    hub_.clearRequests();

    load();
    EXPECT_TRUE(listed()) << "the repository download ran";
    EXPECT_EQ(fileRequests("samples/preset3.json"), 1u);
    // Together with the line above, a total of one under "samples/" means no other reference was
    // fetched again. The zero below says the same of the model bundles, which are the costly part.
    EXPECT_EQ(fileRequests("samples/"), 1u);
    EXPECT_EQ(fileRequests(".mlmodelc"), 0u);
    EXPECT_TRUE(fs::exists(repoDir() / "samples/preset3.json"));
}

TEST_F(NeuTtsModelsHub, AReferenceTheHubLacksFailsWithItsStatus) {
    // The file is taken away on the hub's side, so everything else downloads normally and this one
    // request gets a 404.
    fs::remove(hub_.filePath(neuModelsRepo, "samples/preset3.json"));
    try {
        load();
        FAIL() << "loaded";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading neutts samples/preset3.json");
    }
    // References are fetched in speaker order and the first failure ends the load. preset2 is
    // therefore on disk, while preset4 was never reached. Files already fetched are not removed.
    EXPECT_TRUE(fs::exists(repoDir() / "samples/preset2.json"));
    EXPECT_FALSE(fs::exists(repoDir() / "samples/preset4.json"));
}

TEST_F(NeuTtsModelsHub, ABrokenTokenizerFailsTheLoadAndIsLeftAlone) {
    load();
    // An array is valid JSON but not the object the tokenizer needs, so the load gets as far as
    // reading the file and fails there.
    std::ofstream(repoDir() / "tokenizer.json", std::ios::trunc) << "[]";
    hub_.clearRequests();
    EXPECT_THROW(load(), NeuTtsBpeTokenizer::TokenizerError);
    // The file is present, and its contents do not count when deciding whether to download. A
    // damaged tokenizer is reported to the caller and neither fetched again nor deleted.
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(fs::exists(repoDir() / "tokenizer.json"));
}

}  // namespace
}  // namespace velora
