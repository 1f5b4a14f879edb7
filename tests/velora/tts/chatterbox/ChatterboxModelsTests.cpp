// The Chatterbox model set against a local hub: first download into the
// given root, a complete folder used without requests, the one repair of
// broken auxiliary files (and none offline), and a failed auxiliary fetch.

#include "velora/tts/chatterbox/ChatterboxModels.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "support/tts/SafetensorsWriter.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/AssetDownloader.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/chatterbox/ChatterboxError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace velora {
namespace {

namespace fs = std::filesystem;
using ttsfixtures::SafetensorsTensorSpec;

// The fixture places its files in the local hub under this name, and the tests use it again to
// find the hub's copy for comparison or removal.
constexpr std::string_view modelsTestsRepo = "Corvane/chatterbox-multilingual-coreml";

std::string modelsTestsZeros(std::int64_t count, std::int64_t elementSize) {
    return std::string(static_cast<std::size_t>(count * elementSize), '\0');
}

// The four tables at 1024 columns and their minimum rows, in half precision:
// 24 MB of zeros, so the file is written sparse, its header alone.
void writeModelsTestsTables(const fs::path& file) {
    std::vector<SafetensorsTensorSpec> tensors;
    std::int64_t offset = 0;
    for (const auto& [name, rows] : std::vector<std::pair<std::string, std::int64_t>>{
             {"text_emb", 2454}, {"speech_emb", 8194}, {"text_pos_emb", 256}, {"speech_pos_emb", 1024}}) {
        // Each element takes 2 bytes, and each table starts where the one before it ends: text_emb
        // covers 0 to 2454 * 1024 * 2 = 5025792, and speech_emb begins at 5025792. After the loop,
        // offset is the size of the whole data section, 24428544 bytes.
        const std::int64_t end = offset + rows * 1024 * 2;
        // The header entry is written by hand because the data string is empty; the shape and
        // offsets describe bytes that are added later by resizing the file.
        tensors.push_back({name, "F16", {}, "",
                           R"({"dtype": "F16", "shape": [)" + std::to_string(rows) + R"(, 1024], "data_offsets": [)" +
                               std::to_string(offset) + ", " + std::to_string(end) + "]}"});
        offset = end;
    }
    const std::string header = ttsfixtures::safetensorsBytes(tensors);
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the header is on disk before
    // resize_file extends the file. The added part reads as zeros, which supplies the data the
    // header promises.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << header;
    fs::resize_file(file, header.size() + static_cast<std::uintmax_t>(offset));
}

// A voice with 34 conditioning rows and 2 prompt tokens.
std::string modelsTestsVoice() {
    // Two 32-bit integers as raw bytes, matching the I32 shape [1, 2] below.
    // FirstLoadFillsTheFolderAndASecondUsesItWithoutRequests expects 11 and 12 back as the prompt
    // tokens.
    std::string tokens(8, '\0');
    const std::int32_t values[2] = {11, 12};
    std::memcpy(tokens.data(), values, 8);
    return ttsfixtures::safetensorsBytes({
        {"t3_cond_emb", "F32", {1, 34, 1024}, modelsTestsZeros(34 * 1024, 4), std::nullopt},
        {"prompt_token", "I32", {1, 2}, tokens, std::nullopt},
        {"prompt_feat", "F32", {1, 4, 80}, modelsTestsZeros(4 * 80, 4), std::nullopt},
        {"embedding", "F32", {1, 192}, modelsTestsZeros(192, 4), std::nullopt},
    });
}

std::string modelsTestsTokenizer() {
    return R"({"model": {"vocab": {"[UNK]": 1, "o": 5, ".": 13}, "merges": []},
               "added_tokens": [{"id": 20, "content": "[en]"}, {"id": 22, "content": "[SPACE]"}]})";
}

// Read whole: the tables file is 24 MB.
std::string modelsTestsContents(const fs::path& file) {
    // Opening at the end makes tellg() return the file size, so the string can be sized once; the
    // seek back to 0 is then needed before reading.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    // A missing file yields this marker instead of an empty string, so it does not compare equal
    // to an empty file.
    if (!in) return "(unreadable)";
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

class ChatterboxModelsHub : public ::testing::Test {
protected:
    // Points everything at local resources before a test runs: hub variables from the caller's
    // environment are cleared, the cache goes into the temporary folder, and the registry's base
    // URL becomes the local hub. Without this a test could depend on the machine's settings or
    // reach a real server.
    ChatterboxModelsHub() {
        environment_.clearHubVariables().set("XDG_CACHE_HOME", (root_.path() / "cache").string());
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
        writeRepository(hub_.filePath(modelsTestsRepo, ""));
    }
    // The models and auxiliary files the hub serves, or a complete cache.
    static void writeRepository(const fs::path& folder) {
        coreml::testing::BundleSpec spec;
        spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4]> x) {
        tensor<fp32, [1, 4]> y = relu(x = x)[name = string("r")];
    } -> (y);
})";
        // Each required model gets the same tiny relu program. That is enough for loading, and
        // these tests run no prediction.
        for (const auto& name : ModelNames::Chatterbox::requiredModels()) coreml::testing::writeBundle(folder / name, spec);
        writeModelsTestsTables(folder / ModelNames::Chatterbox::tablesFile);
        for (const auto& [path, content] : {std::pair{ModelNames::Chatterbox::defaultVoiceFile, modelsTestsVoice()},
                                            std::pair{ModelNames::Chatterbox::tokenizerFile, modelsTestsTokenizer()}}) {
            // An ofstream does not create directories, so the parent has to exist before the file
            // is opened.
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path, std::ios::binary) << content;
        }
    }
    // Offline mode is set through a static call and outlives the fixture. Resetting it here also
    // covers a test that ends early on a fatal assertion.
    ~ChatterboxModelsHub() override { ModelHub::setOfflineMode(false); }

    // The folder that load() fills below the root it is given; the tests break, remove or inspect
    // files there.
    fs::path repoDir() const { return root_.path() / "chatterbox-multilingual"; }
    ChatterboxModels load() { return ChatterboxModels::load(root_.path()); }

    // Counts file downloads whose path contains the text. Requiring "/resolve/" leaves out
    // requests to the hub's API, such as the "/api/models/" one that a repository download makes.
    std::size_t fileRequests(std::string_view text) const {
        const auto all = hub_.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const testsupport::HubRequest& r) {
            return r.path.find("/resolve/") != std::string::npos && r.path.find(text) != std::string::npos;
        }));
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder root_;
    testsupport::LocalHub hub_;
    // Has to be declared before scope_, because members are initialized in declaration order and
    // scope_ is built from this pointer.
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(ChatterboxModelsHub, FirstLoadFillsTheFolderAndASecondUsesItWithoutRequests) {
    const auto models = load();
    // Fatal, because the next line dereferences decode.
    ASSERT_TRUE(models.prefill && models.decode && models.flow && models.vocoder);
    EXPECT_EQ(models.decode->configuration().computeUnits, coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.repoDir, repoDir());
    EXPECT_EQ(models.tables->speechEmb.rows, 8194);
    EXPECT_EQ(models.voice->condEmb.rows, 34);
    EXPECT_EQ(models.voice->promptTokens, (std::vector<std::int32_t>{11, 12}));
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) EXPECT_TRUE(fs::exists(repoDir() / name)) << name;

    // Requests and log lines of the first load are dropped, so the checks below speak for the
    // second load alone.
    hub_.clearRequests();
    sink_->clear();
    load();
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(sink_->contains("Chatterbox assets found in cache at " + repoDir().string()));
}

TEST_F(ChatterboxModelsHub, ABrokenAuxFileIsDeletedAndFetchedOnce) {
    load();
    // A safetensors file starts with an 8-byte header length, so five bytes end before even that
    // is complete, hence the "truncated header" text below.
    std::ofstream(repoDir() / "tables/tables.safetensors", std::ios::trunc) << "12345";
    hub_.clearRequests();
    sink_->clear();

    const auto models = load();
    EXPECT_EQ(models.tables->textEmb.rows, 2454);
    EXPECT_TRUE(sink_->contains(
        "Aux assets failed to load (Chatterbox asset is malformed: tables.safetensors: truncated header); re-fetching"));
    // The repair fetches each auxiliary file again exactly once, not just the broken one, while
    // the compiled models are left as they are.
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) EXPECT_EQ(fileRequests(name), 1u) << name;
    EXPECT_EQ(fileRequests(".mlmodelc"), 0u);
    EXPECT_EQ(modelsTestsContents(repoDir() / "tables/tables.safetensors"),
              modelsTestsContents(hub_.filePath(modelsTestsRepo, ModelNames::Chatterbox::tablesFile)));
}

TEST_F(ChatterboxModelsHub, OfflineTheBrokenFileFailsTheLoadAndStays) {
    // The cache is written straight into place, so the load finds a complete folder and the broken
    // tables file is its sole obstacle.
    writeRepository(repoDir());
    std::ofstream(repoDir() / "tables/tables.safetensors", std::ios::trunc) << "12345";
    hub_.clearRequests();
    ModelHub::setOfflineMode(true);

    try {
        load();
        FAIL() << "loaded";
    } catch (const ChatterboxError& error) {
        EXPECT_STREQ(error.what(), "Chatterbox asset is malformed: tables.safetensors: truncated header");
    }
    EXPECT_TRUE(sink_->contains("Offline mode: aux assets failed to load and re-fetch blocked. "
                                "Chatterbox asset is malformed: tables.safetensors: truncated header"));
    // The broken file must survive offline: deleting it is part of the repair, and without a
    // network there would be nothing to put in its place.
    EXPECT_EQ(modelsTestsContents(repoDir() / "tables/tables.safetensors"), "12345");
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) EXPECT_TRUE(fs::exists(repoDir() / name)) << name;
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ChatterboxModelsHub, AMissingAuxFileIsFetchedAfterTheRepositoryDownload) {
    writeRepository(repoDir());
    // A missing file takes another path than a broken one. The folder is incomplete, so the
    // repository download runs first, and the file is then fetched without the re-fetch of the
    // whole auxiliary set.
    fs::remove(repoDir() / "tables/voice-default.safetensors");
    hub_.clearRequests();

    load();
    const auto all = hub_.requests();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const testsupport::HubRequest& r) {
        return r.path.find("/api/models/") != std::string::npos;
    })) << "the repository download ran";
    EXPECT_EQ(fileRequests("voice-default.safetensors"), 1u);
    // The tables file was already present and loads correctly, so it must not be downloaded a
    // second time.
    EXPECT_EQ(fileRequests("tables.safetensors"), 0u);
    EXPECT_EQ(modelsTestsContents(repoDir() / "tables/voice-default.safetensors"), modelsTestsVoice());
}

TEST_F(ChatterboxModelsHub, AnAuxFileTheHubLacksFailsWithItsStatus) {
    // Removed from the hub rather than from the cache, so the download itself fails. The
    // downloader's own error, with its status code, is expected to reach the caller without being
    // turned into a ChatterboxError.
    fs::remove(hub_.filePath(modelsTestsRepo, ModelNames::Chatterbox::defaultVoiceFile));
    try {
        load();
        FAIL() << "loaded";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_STREQ(error.what(),
                     "Unexpected response (status 404) while downloading chatterbox tables/voice-default.safetensors");
    }
    // A failed fetch must not leave a file under the final name, since a later load could take it
    // for a finished download.
    EXPECT_FALSE(fs::exists(repoDir() / "tables/voice-default.safetensors"));
}

}  // namespace
}  // namespace velora
