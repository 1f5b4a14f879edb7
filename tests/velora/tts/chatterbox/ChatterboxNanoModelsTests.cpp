// The Chatterbox nano model set against a local hub: a complete standard
// cache used without requests, the extended capacity fetching only its own
// flow and vocoder, a missing auxiliary file, the one repair, a failed
// auxiliary fetch, and the size checks of tables and voice.

#include "velora/tts/chatterbox/ChatterboxNanoModels.h"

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
#include <iterator>
#include <optional>
#include <string_view>

namespace velora {
namespace {

namespace fs = std::filesystem;
using ttsfixtures::SafetensorsTensorSpec;

// Drives `ChatterboxNanoModels::load` against a temporary cache folder and a hub on this machine,
// and judges it by the models returned, the files left behind, the log lines and the requests the
// hub recorded. The fixture fills the hub with small model bundles and auxiliary files; a test
// then prepares the cache, usually complete or with one file missing or broken, and loads. Hub
// address and offline mode are set through static functions, so the fixture sets both again before
// each test. The final test skips hub and cache and calls `validateNano` on tables that carry
// sizes but no values.
constexpr std::string_view nanoModelsRepo = "Corvane/chatterbox-nano-coreml";

// The byte count has to agree with the shape given beside it in a tensor spec: 5 rows of 768
// four-byte floats need 15360 bytes.
std::string nanoModelsZeros(std::int64_t count, std::int64_t elementSize) {
    return std::string(static_cast<std::size_t>(count * elementSize), '\0');
}

// Both tables at 768 columns and their minimum rows, in half precision: 87 MB
// of zeros, so the file is written sparse, its header alone.
void writeNanoModelsTables(const fs::path& file) {
    // The products are kept in 64 bits. Text takes 50276 × 768 × 2 = 77223936 bytes and speech
    // 6563 × 768 × 2 = 10080768.
    constexpr std::int64_t textBytes = std::int64_t{50276} * 768 * 2;
    constexpr std::int64_t speechBytes = std::int64_t{6563} * 768 * 2;
    // The header entry is written by hand because the specs below carry no data, so their offsets
    // could not come from it.
    const auto entry = [](const char* shape, std::int64_t begin, std::int64_t end) {
        return std::string(R"({"dtype": "F16", "shape": )") + shape + R"(, "data_offsets": [)" + std::to_string(begin) +
               ", " + std::to_string(end) + "]}";
    };
    // The two ranges must meet without a gap: text runs from 0 to 77223936, and speech from there
    // to 87304704.
    const std::string header = ttsfixtures::safetensorsBytes({
        {"text_emb", "F16", {}, "", entry("[50276, 768]", 0, textBytes)},
        {"speech_emb", "F16", {}, "", entry("[6563, 768]", textBytes, textBytes + speechBytes)},
    });
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << header;
    // Growing the file fills the new part with zeros. The stream above is a temporary that closes
    // at the end of its statement, so the header is already on disk when the size is set.
    fs::resize_file(file, header.size() + textBytes + speechBytes);
}

// A voice with 5 conditioning rows and 2 prompt tokens; `featureRows` and
// `conditioningColumns` break it.
std::string nanoModelsVoice(std::int64_t featureRows = 4, std::int64_t conditioningColumns = 768) {
    // Two 32-bit tokens make 8 bytes, copied as they lie in memory.
    std::string tokens(8, '\0');
    const std::int32_t values[2] = {11, 12};
    std::memcpy(tokens.data(), values, 8);
    // The features need two rows for each prompt token, so 2 tokens go with the default of 4 rows.
    // The tokens keep a leading dimension of 1, as do the other three tensors.
    return ttsfixtures::safetensorsBytes({
        {"t3_cond_emb", "F32", {1, 5, conditioningColumns}, nanoModelsZeros(5 * conditioningColumns, 4), std::nullopt},
        {"prompt_token", "I32", {1, 2}, tokens, std::nullopt},
        {"prompt_feat", "F32", {1, featureRows, 80}, nanoModelsZeros(featureRows * 80, 4), std::nullopt},
        {"embedding", "F32", {1, 192}, nanoModelsZeros(192, 4), std::nullopt},
    });
}

// Binary mode keeps line ends as they are, so a comparison covers the exact bytes. A file that
// cannot be opened reads as an empty string.
std::string nanoModelsFileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own hub, cache root and captured log. The hub starts with everything both
// capacities need, while the cache starts empty, so a test that wants cached files calls
// `writeStandardCache` before `load`.
class ChatterboxNanoModelsHub : public ::testing::Test {
protected:
    ChatterboxNanoModelsHub() {
        // Clearing the hub variables and moving the cache folder under the temporary root keeps
        // the settings and downloads of the machine running the tests out of the results.
        environment_.clearHubVariables().set("XDG_CACHE_HOME", (root_.path() / "cache").string());
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
        const auto repo = hub_.filePath(nanoModelsRepo, "");
        for (const auto capacity : allChatterboxNanoOutputCapacities) {
            for (const auto& name : ModelNames::ChatterboxNano::requiredModels(capacity)) {
                // A bundle named by both capacities is written on the first pass and skipped on
                // the second.
                if (!fs::exists(repo / name)) coreml::testing::writeBundle(repo / name, bundleSpec());
            }
        }
        // The hub's tables are a stand-in until a test needs them loaded (addHubTables).
        hub_.addFile(nanoModelsRepo, ModelNames::ChatterboxNano::tablesFile, "stand-in");
        for (const auto& [path, content] : auxContents()) hub_.addFile(nanoModelsRepo, path, content);
    }
    // Overwrites the short text placed by the constructor. Any test whose load has to parse tables
    // fetched from the hub must call this first, since that text is not a safetensors file.
    void addHubTables() {
        writeNanoModelsTables(hub_.filePath(nanoModelsRepo, ModelNames::ChatterboxNano::tablesFile));
    }
    // A test that switched offline mode on may leave early through a failed assertion; resetting
    // it here keeps the mode from reaching whatever runs next.
    ~ChatterboxNanoModelsHub() override { ModelHub::setOfflineMode(false); }

    // These tests look at the presence and configuration of the models and run no prediction, so
    // one program with a single operation serves for all of them.
    static coreml::testing::BundleSpec bundleSpec() {
        coreml::testing::BundleSpec spec;
        spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4]> x) {
        tensor<fp32, [1, 4]> y = relu(x = x)[name = string("r")];
    } -> (y);
})";
        return spec;
    }

    // The auxiliary files but the tables (writeNanoModelsTables).
    static std::vector<std::pair<std::string, std::string>> auxContents() {
        namespace names = ModelNames::ChatterboxNano;
        // The vocabulary has ids for "H" and "i" but none for "Hi", which the merge rule builds.
        // Encoding "Hi" therefore gives an empty list once the merges are applied, where unmerged
        // letters would give 1 and 2.
        return {{std::string(names::defaultVoiceFile), nanoModelsVoice()},
                {std::string(names::vocabFile), R"({"H": 1, "i": 2})"},
                {std::string(names::mergesFile), "#version: 0.2\nH i\n"},
                {std::string(names::addedTokensFile), R"({"<x>": 3})"}};
    }

    // A complete standard cache written straight into the folder, its tables
    // file holding `tables` when given.
    void writeStandardCache(std::optional<std::string_view> tables = std::nullopt) {
        // Only the standard models are written, so a later extended load still finds its own flow
        // and vocoder absent.
        for (const auto& name : ModelNames::ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::standard)) {
            coreml::testing::writeBundle(repoDir() / name, bundleSpec());
        }
        for (const auto& [path, content] : auxContents()) {
            fs::create_directories((repoDir() / path).parent_path());
            std::ofstream(repoDir() / path, std::ios::binary) << content;
        }
        const fs::path tablesFile = repoDir() / ModelNames::ChatterboxNano::tablesFile;
        // Any bytes may be passed, which lets a test plant a tables file that exists but cannot be
        // parsed.
        if (tables) {
            std::ofstream(tablesFile, std::ios::binary) << *tables;
        } else {
            writeNanoModelsTables(tablesFile);
        }
    }

    fs::path repoDir() const { return root_.path() / "chatterbox-nano"; }
    ChatterboxNanoModels load(ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard) {
        return ChatterboxNanoModels::load(root_.path(), capacity);
    }

    // Counts downloads only: listing requests have no "/resolve/" in their path. The text matches
    // anywhere in the path, so "tokenizer/" covers the whole folder and ".mlmodelc" every file of
    // every bundle.
    std::size_t fileRequests(std::string_view text) const {
        const auto all = hub_.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const testsupport::HubRequest& r) {
            return r.path.find("/resolve/") != std::string::npos && r.path.find(text) != std::string::npos;
        }));
    }

    // Members are built in this order before the constructor body uses them, and `scope_` needs
    // `sink_` to exist already. They are destroyed in reverse, so the log scope ends before the
    // sink member is released.
    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder root_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(ChatterboxNanoModelsHub, CompleteStandardCacheLoadsWithoutRequestsAndExtendedFetchesOnlyItsModels) {
    writeStandardCache();
    const auto models = load();
    // This must come before the extended load, which does send requests.
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(sink_->contains("Chatterbox Nano assets found in cache at " + repoDir().string()));
    ASSERT_TRUE(models.prefill && models.decode && models.flow && models.vocoder);
    for (const auto& model : {models.prefill, models.decode, models.flow, models.vocoder}) {
        EXPECT_EQ(model->configuration().computeUnits, coreml::MLComputeUnits::cpuAndGPU);
    }
    EXPECT_EQ(models.capacity, ChatterboxNanoOutputCapacity::standard);
    EXPECT_EQ(models.repoDir, repoDir());
    EXPECT_EQ(models.tables->textEmb.rows, 50276);
    EXPECT_EQ(models.tables->speechEmb.cols, 768);
    EXPECT_EQ(models.voice->condEmb.rows, 5);
    EXPECT_EQ(models.voice->promptTokens, (std::vector<std::int32_t>{11, 12}));
    // Empty because the merged "Hi" has no id; the added token below shows that the third
    // tokenizer file was read as well.
    EXPECT_EQ(models.tokenizer->encode("Hi"), (std::vector<std::int64_t>{}));
    EXPECT_EQ(models.tokenizer->encode("<x>"), (std::vector<std::int64_t>{3}));

    // Cleared so that the download line found next can only come from the second load.
    sink_->clear();
    const auto extended = load(ChatterboxNanoOutputCapacity::extended);
    EXPECT_TRUE(sink_->contains("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
    EXPECT_EQ(extended.capacity, ChatterboxNanoOutputCapacity::extended);
    // A bundle is a folder of several files, so the test asks for some requests and not for an
    // exact number.
    EXPECT_GT(fileRequests("FlowMean-N1000-fp16.mlmodelc"), 0u);
    EXPECT_GT(fileRequests("HiFT-T2000-fp16.mlmodelc"), 0u);
    // The standard flow and vocoder, the shared T3 models and the cached auxiliary files must not
    // be fetched again.
    for (const std::string_view other : {"FlowMean-N500", "HiFT-T1000", "T3Nano", "tokenizer/", "tables/"}) {
        EXPECT_EQ(fileRequests(other), 0u) << other;
    }
    EXPECT_TRUE(fs::exists(repoDir() / "FlowMean-N1000-fp16.mlmodelc"));
}

TEST_F(ChatterboxNanoModelsHub, AMissingAuxFileIsFetchedAfterTheRepositoryDownload) {
    writeStandardCache();
    // All model bundles stay in place, so this one small file is the sole reason the cache counts
    // as incomplete.
    fs::remove(repoDir() / "tokenizer/merges.txt");

    const auto models = load();
    const auto all = hub_.requests();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const testsupport::HubRequest& r) {
        return r.path.find("/api/models/") != std::string::npos;
    })) << "the repository download ran";
    EXPECT_EQ(fileRequests("tokenizer/merges.txt"), 1u);
    // Together with the count above, this shows that the other two tokenizer files were left
    // alone.
    EXPECT_EQ(fileRequests("tokenizer/"), 1u);
    EXPECT_EQ(fileRequests("tables/"), 0u);
    // An empty result proves that the fetched merges were used: without the rule, "H" and "i"
    // would encode as 1 and 2.
    EXPECT_EQ(models.tokenizer->encode("Hi"), (std::vector<std::int64_t>{}));
    EXPECT_EQ(nanoModelsFileText(repoDir() / "tokenizer/merges.txt"), "#version: 0.2\nH i\n");
}

TEST_F(ChatterboxNanoModelsHub, ABrokenAuxFileIsDeletedAndAllFiveFetchedOnce) {
    // The repair fetches the tables from the hub and parses them, so the hub needs real ones here.
    addHubTables();
    // A safetensors file opens with an 8-byte header length, so five bytes already fail as a
    // truncated header.
    writeStandardCache("12345");

    const auto models = load();
    EXPECT_EQ(models.tables->textEmb.rows, 50276);
    EXPECT_TRUE(sink_->contains(
        "Aux assets failed to load (Chatterbox asset is malformed: tables.safetensors: truncated header); re-fetching"));
    // One bad file makes the load fetch the whole auxiliary set again, the four good files
    // included, and each of them once. The model bundles are not part of the repair.
    for (const auto& name : ModelNames::ChatterboxNano::auxFiles()) EXPECT_EQ(fileRequests(name), 1u) << name;
    EXPECT_EQ(fileRequests(".mlmodelc"), 0u);
}

TEST_F(ChatterboxNanoModelsHub, OfflineTheBrokenFileFailsTheLoadAndStays) {
    writeStandardCache();
    // This is valid JSON of the wrong kind, so the failure comes from the check for an object and
    // not from the JSON parser.
    std::ofstream(repoDir() / "tokenizer/vocab.json", std::ios::trunc) << "[]";
    ModelHub::setOfflineMode(true);
    try {
        load();
        FAIL() << "loaded";
    } catch (const ChatterboxError& error) {
        EXPECT_STREQ(error.what(), "Chatterbox asset is malformed: vocab.json: not an object");
    }
    EXPECT_TRUE(sink_->contains("Offline mode: aux assets failed to load and re-fetch blocked. "
                                "Chatterbox asset is malformed: vocab.json: not an object"));
    // With no way to fetch a replacement, the load must leave the broken file on disk.
    EXPECT_EQ(nanoModelsFileText(repoDir() / "tokenizer/vocab.json"), "[]");
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ChatterboxNanoModelsHub, AnAuxFileTheHubLacksFailsWithItsStatusAndEarlierFilesStay) {
    // Removed from the hub while the cache is empty, so the load has to ask for it and gets a 404.
    fs::remove(hub_.filePath(nanoModelsRepo, ModelNames::ChatterboxNano::mergesFile));
    try {
        load();
        FAIL() << "loaded";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_STREQ(error.what(),
                     "Unexpected response (status 404) while downloading chatterbox-nano tokenizer/merges.txt");
    }
    // The files left behind show the fetch order: tables and vocabulary come before the merges,
    // and the added tokens are not reached. The tables text is never parsed, because the load
    // fails first.
    EXPECT_TRUE(fs::exists(repoDir() / "tables/tables.safetensors"));
    EXPECT_TRUE(fs::exists(repoDir() / "tokenizer/vocab.json"));
    EXPECT_FALSE(fs::exists(repoDir() / "tokenizer/merges.txt"));
    EXPECT_FALSE(fs::exists(repoDir() / "tokenizer/added_tokens.json"));
}

TEST(ChatterboxNanoTablesCheck, WrongWidthsOrRowsAreRefused) {
    // The values stay empty: the check passes the good pair below, so it goes by rows and columns
    // alone.
    const auto table = [](std::int64_t rows, std::int64_t cols) { return ChatterboxTables::Table{rows, cols, {}}; };
    const auto voice = [&](std::int64_t condCols, std::int64_t featRows, std::int64_t featCols, std::size_t embedding) {
        ChatterboxTables::Voice made;
        made.condEmb = table(5, condCols);
        made.promptTokens = {1, 2};
        made.promptFeat = table(featRows, featCols);
        made.embedding.assign(embedding, 0.0f);
        return made;
    };
    // Exactly the minimum row counts, so the rows below can go one under. The case must pass
    // first, or the refusals would prove nothing.
    const ChatterboxTables::Nano good{table(50276, 768), table(6563, 768)};
    const auto goodVoice = voice(768, 4, 80, 192);
    EXPECT_NO_THROW(ChatterboxTables::validateNano(good, goodVoice));

    struct Row {
        const char* what;
        ChatterboxTables::Nano tables;
        ChatterboxTables::Voice voice;
        const char* message;
    };
    const char* tablesText = "Chatterbox asset is malformed: tables dimensions mismatch";
    const char* voiceText = "Chatterbox asset is malformed: voice dimensions mismatch";
    // Each row changes one dimension of the good pair, which ties the message to that dimension.
    // For example, 5 feature rows are refused because 2 prompt tokens call for 4.
    const std::vector<Row> rows = {
        {"text rows", {table(50275, 768), table(6563, 768)}, goodVoice, tablesText},
        {"speech rows", {table(50276, 768), table(6562, 768)}, goodVoice, tablesText},
        {"text width", {table(50276, 1024), table(6563, 768)}, goodVoice, tablesText},
        {"speech width", {table(50276, 768), table(6563, 767)}, goodVoice, tablesText},
        {"conditioning width", good, voice(1024, 4, 80, 192), voiceText},
        {"feature columns", good, voice(768, 4, 81, 192), voiceText},
        {"feature rows", good, voice(768, 5, 80, 192), voiceText},
        {"embedding", good, voice(768, 4, 80, 191), voiceText},
    };
    for (const auto& row : rows) {
        try {
            ChatterboxTables::validateNano(row.tables, row.voice);
            // A failure that does not end the test, so the remaining rows are still tried.
            ADD_FAILURE() << row.what << " accepted";
        } catch (const ChatterboxError& error) {
            EXPECT_STREQ(error.what(), row.message) << row.what;
        }
    }
}

}  // namespace
}  // namespace velora
