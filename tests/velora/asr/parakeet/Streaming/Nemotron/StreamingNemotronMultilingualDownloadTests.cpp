/*
 * Checks how a language code and chunk length become a model variant folder, and how that folder
 * is downloaded, reused, completed or repaired. The first two tests call pure helpers. The others
 * run against a local hub that the fixture fills with two published variants, with the cache
 * redirected into a temporary folder. Each of those tests prepares the cache or shuts the hub
 * down, calls the manager, then compares the returned path, the files on disk, the captured log
 * and sometimes the hub's request list. The registry's base URL and offline mode are set through
 * static calls, so the fixture sets them again for every test.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/error/URLError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using velora::StreamingNemotronMultilingualAsrManager;

// The local hub publishes under this name, so it has to equal the repository the manager asks for;
// otherwise the download tests find no files.
constexpr std::string_view variantRepo = "Corvane/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
const std::string variantDash = "\u2014";

// A missing file yields an empty string instead of an exception, so a comparison with expected
// text fails as an ordinary assertion.
std::string variantContents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any existing file. The temporary stream is closed at the end of its statement, so the
// text is on disk before the next call reads it.
void variantWrite(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The blank id equals the vocabulary size: with 13087, the word ids end at 13086 and the blank
// comes directly after them.
std::string variantMetadata(std::int64_t blank) {
    // Pairs that start with a string become object members, while a plain number list such as {1,
    // 2, 3, 4} becomes a JSON array.
    return nlohmann::json{{"chunk_mel_frames", 112}, {"vocab_size", blank}, {"blank_idx", blank},
                          {"mel_features", 4},       {"encoder_dim", 3},    {"decoder_layers", 1},
                          {"decoder_hidden", 2},     {"cache_channel_shape", {1, 2, 3, 4}},
                          {"cache_time_shape", {1, 2, 4, 3}}}
        .dump();
}

// Here the blank piece sits only under 13087, the id the metadata names. The corrupt text below
// adds a second one under 42.
const std::string variantFixedTokenizer = R"({"5": "hallo", "13087": "<blank>"})";
const std::string variantCorruptTokenizer = R"({"5": "hallo", "42": "<blank>", "13087": "<blank>"})";

TEST(StreamingNemotronMultilingualLanguageDirectory, LatinPrefixesPickTheLatinFamily) {
    // The first two letters decide, in either case: "enx" and "esperanto" count as "en" and "es".
    // Codes shorter than two letters fall back to multilingual.
    const std::pair<const char*, const char*> cases[] = {
        {"en", "latin"},        {"EN-us", "latin"},        {"de-AT", "latin"}, {"pt_BR", "latin"},
        {"es", "latin"},        {"it", "latin"},           {"fr", "latin"},    {"enx", "latin"},
        {"esperanto", "latin"}, {"ja", "multilingual"},    {"zh", "multilingual"},
        {"ru", "multilingual"}, {"ko", "multilingual"},    {"", "multilingual"}, {"e", "multilingual"},
    };
    for (const auto& [code, family] : cases) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::languageDirectory(code), family) << code;
    }
}

// A key counts when it parses completely as an integer, sign included, and differs from the
// metadata's blank id. So "+42" is defective and "+13087" is not, since it is the same number.
// Keys such as "x" or "4 2" are ignored, and the piece must match "<blank>" exactly. A single
// non-string value, as in "7": 7, makes the whole file count as not defective, even with a blank
// under 42.
TEST(StreamingNemotronMultilingualRepairTest, OnlyABlankPieceUnderAnotherIntegerIdIsDefective) {
    coreml::testing::TemporaryFolder folder;
    const fs::path metadata = folder.path() / "metadata.json";
    const fs::path tokenizer = folder.path() / "tokenizer.json";
    variantWrite(metadata, variantMetadata(13087));
    const struct {
        std::string tokenizer;
        bool defective;
    } cases[] = {
        {R"({"13087": "<blank>", "1": "a"})", false},
        {R"({"13087": "<blank>", "42": "<blank>"})", true},
        {R"({"13087": "<blank>", "+42": "<blank>"})", true},
        {R"({"-1": "<blank>"})", true},
        {R"({"+13087": "<blank>"})", false},
        {R"({"13087": "<blank>", "x": "<blank>"})", false},
        {R"({"": "<blank>", "4 2": "<blank>", "+-42": "<blank>", "42x": "<blank>"})", false},
        {R"({"42": "<BLANK>", "43": " <blank>"})", false},
        {R"({"42": "<blank>", "7": 7})", false},
        {R"(["<blank>", "<blank>"])", false},
        {"not json", false},
    };
    for (const auto& entry : cases) {
        variantWrite(tokenizer, entry.tokenizer);
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(tokenizer, metadata),
                  entry.defective)
            << entry.tokenizer;
    }
    // This text is defective with valid metadata, so a false result below comes from the missing
    // or unreadable metadata.
    variantWrite(tokenizer, variantCorruptTokenizer);
    EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(tokenizer, folder.path() / "none"));
    variantWrite(metadata, "{ not json");
    EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(tokenizer, metadata));
    // Restores valid metadata so that the missing tokenizer is the sole reason for the last false
    // result.
    variantWrite(metadata, variantMetadata(13087));
    EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(folder.path() / "none", metadata));
}

// Members are constructed before the constructor body runs, so the hub and the temporary folder
// already exist when their locations are handed to the environment and the registry.
class StreamingNemotronMultilingualDownloadTest : public ::testing::Test {
protected:
    StreamingNemotronMultilingualDownloadTest() {
        // Moves the default cache root into the temporary folder, which is why variantFolder can
        // predict the path when a test passes no folder.
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
        velora::ModelRegistry::setBaseURL(hub_->baseURL());
        velora::ModelHub::setOfflineMode(false);
        for (const char* variant : {"latin/560ms", "latin/1120ms"}) publishVariant(variant);
    }

    // A published variant: metadata, fixed tokenizer, compiled models and, beside
    // them, packages nobody may fetch.
    void publishVariant(const std::string& variant) {
        const fs::path root = hub_->filePath(variantRepo, variant);
        variantWrite(root / "metadata.json", variantMetadata(13087));
        variantWrite(root / "tokenizer.json", variantFixedTokenizer);
        coreml::testing::writeBundle(root / "encoder.mlmodelc", coreml::testing::scalingBundle(1.0f));
        coreml::testing::writeBundle(root / "decoder_joint_argmax.mlmodelc", coreml::testing::scalingBundle(5.0f));
        coreml::testing::writePackage(root / "encoder.mlpackage", coreml::testing::scalingBundle(1.0f));
        // One package lies inside a compiled bundle, so skipping packages at the variant's top
        // level alone is not enough.
        coreml::testing::writePackage(root / "decoder_joint_argmax.mlmodelc" / "nested.mlpackage",
                                      coreml::testing::scalingBundle(1.0f));
    }

    // The variant holds a slash, so "latin/560ms" adds two directory levels below
    // nemotron-multilingual.
    fs::path variantFolder(const std::string& variant) const {
        return data_.path() / "Velora" / "Models" / "nemotron-multilingual" / variant;
    }

    // A variant cached earlier, complete, with the given tokenizer.
    void cacheVariant(const std::string& variant, const std::string& tokenizer) {
        const fs::path folder = variantFolder(variant);
        variantWrite(folder / "metadata.json", variantMetadata(13087));
        variantWrite(folder / "tokenizer.json", tokenizer);
        // The encoder is enough for a usable cache: with the hub gone, downloadVariant still
        // returns this folder although it has no decoder_joint_argmax bundle.
        coreml::testing::writeBundle(folder / "encoder.mlmodelc", coreml::testing::scalingBundle(1.0f));
    }

    // Counts requests for file contents, recognised by "/resolve/" in the path. It dereferences
    // hub_, so it must not be called after a test has reset the hub.
    std::size_t fileRequests() const {
        const auto all = hub_->requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const testsupport::HubRequest& r) {
            return r.path.find("/resolve/") != std::string::npos;
        }));
    }
    bool logged(const std::string& message) const { return sink_.contains(message); }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    // Optional so that a test can destroy the hub midway with reset(); std::in_place starts it
    // together with the fixture.
    std::optional<testsupport::LocalHub> hub_{std::in_place};
    velora::CapturingLogSink sink_;
    // Built from sink_, so it must be declared after it. Destruction runs in reverse, which ends
    // the capture before the sink goes away.
    velora::ScopedLogSink scoped_{sink_};
};

TEST_F(StreamingNemotronMultilingualDownloadTest, AVariantIsFetchedWithoutPackagesOnceAndThenUsedFromTheCache) {
    const fs::path expected = variantFolder("latin/560ms");
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::downloadVariant("fr", 560, std::nullopt), expected);
    EXPECT_TRUE(logged("Downloading multilingual variant latin/560ms (.mlmodelc only)..."));
    EXPECT_EQ(variantContents(expected / "tokenizer.json"), variantFixedTokenizer);
    EXPECT_TRUE(fs::exists(expected / "encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(expected / "decoder_joint_argmax.mlmodelc" / "model.mil"));
    EXPECT_FALSE(fs::exists(expected / "encoder.mlpackage"));
    EXPECT_FALSE(fs::exists(expected / "decoder_joint_argmax.mlmodelc" / "nested.mlpackage"));
    // Shows that files really were requested, so the loop below cannot pass on an empty list.
    EXPECT_GT(fileRequests(), 0u);
    for (const auto& request : hub_->requests()) {
        EXPECT_EQ(request.path.find(".mlpackage"), std::string::npos) << request.path;
    }
    EXPECT_FALSE(fs::exists(variantFolder("latin/1120ms")));

    hub_->clearRequests();
    sink_.clear();
    // Another Latin language and an explicit folder equal to the default one lead to the same
    // variant, so the cache must serve it without a single request, not even a listing.
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::downloadVariant("pt-BR", 560, data_.path() / "Velora" / "Models"),
              expected);
    EXPECT_TRUE(logged("Using cached multilingual variant at " + expected.string()));
    EXPECT_TRUE(hub_->requests().empty());
}

TEST_F(StreamingNemotronMultilingualDownloadTest, DownloadAndPreloadGivesTheVariantsModelSet) {
    std::vector<double> fractions;
    // The given folder takes the place of Velora/Models; nemotron-multilingual/latin/1120ms is
    // still appended to it.
    const auto set = StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
        "de", 1120, data_.path() / "elsewhere", std::nullopt,
        [&](const velora::DownloadProgress& progress) { fractions.push_back(progress.fractionCompleted); });
    EXPECT_NE(set.decoderJointArgmax(), nullptr);
    EXPECT_EQ(set.config().blankIdx(), 13087);
    EXPECT_TRUE(fs::exists(data_.path() / "elsewhere" / "nemotron-multilingual" / "latin" / "1120ms" / "tokenizer.json"));
    // Must be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(StreamingNemotronMultilingualDownloadTest, ACorruptCachedTokenizerIsReplacedWhileTheHubAnswers) {
    const fs::path folder = variantFolder("latin/1120ms");
    cacheVariant("latin/1120ms", variantCorruptTokenizer);
    // A stale file under this name must neither block the repair nor survive it.
    variantWrite(folder / "tokenizer.json.corrupt", "left over from an earlier attempt");
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::downloadVariant("en", 1120), folder);
    EXPECT_TRUE(logged("Cached tokenizer.json at " + (folder / "tokenizer.json").string() +
                       " has a corrupt duplicate '<blank>' entry " + variantDash + " re-downloading the fixed file"));
    EXPECT_TRUE(logged("Repaired tokenizer.json for latin/1120ms"));
    EXPECT_EQ(variantContents(folder / "tokenizer.json"), variantFixedTokenizer);
    EXPECT_FALSE(fs::exists(folder / "tokenizer.json.corrupt"));
}

TEST_F(StreamingNemotronMultilingualDownloadTest, ACorruptCachedTokenizerIsKeptWhenTheHubIsGone) {
    const fs::path folder = variantFolder("latin/1120ms");
    cacheVariant("latin/1120ms", variantCorruptTokenizer);
    // The base URL still points at the stopped hub, so the repair's request fails and the corrupt
    // copy has to stay in use.
    hub_.reset();
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::downloadVariant("it", 1120), folder);
    EXPECT_EQ(variantContents(folder / "tokenizer.json"), variantCorruptTokenizer);
    EXPECT_FALSE(fs::exists(folder / "tokenizer.json.corrupt"));
    const auto messages = sink_.messages("NemotronMultilingualStreaming");
    // Only the start and end are compared, because the text in the brackets depends on the error
    // that occurred.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
        return message.starts_with("Could not re-download tokenizer.json (") &&
               message.ends_with("); keeping the cached copy");
    }));
}

TEST_F(StreamingNemotronMultilingualDownloadTest, AnInterruptedDownloadIsCompletedKeepingTheFilesAlreadyThere) {
    const fs::path folder = variantFolder("latin/560ms");
    variantWrite(folder / "metadata.json", variantMetadata(13087));
    // Valid but different from the published tokenizer, so the "kept" entry survives only if the
    // file is not fetched again.
    variantWrite(folder / "tokenizer.json", R"({"13087": "<blank>", "9": "kept"})");
    // The encoder's transfer stopped half-way: its bundle holds a partial file.
    coreml::testing::writeBundle(folder / "encoder.mlmodelc", coreml::testing::scalingBundle(1.0f));
    const fs::path program = folder / "encoder.mlmodelc" / "model.mil";
    // The += works on a copy and appends without a separator, giving model.mil.partial and leaving
    // program unchanged. The first 10 bytes must be read before the original is removed.
    variantWrite(fs::path(program) += ".partial", variantContents(program).substr(0, 10));
    fs::remove(program);

    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::downloadVariant("es", 560), folder);
    // The message names the encoder alone although the decoder_joint_argmax bundle is missing too;
    // that bundle is still fetched along with the rest.
    EXPECT_TRUE(logged("Cached multilingual variant at " + folder.string() +
                       " is incomplete (encoder.mlmodelc); downloading the missing files"));
    EXPECT_TRUE(fs::exists(folder / "encoder.mlmodelc" / "model.mil"));
    EXPECT_FALSE(fs::exists(folder / "encoder.mlmodelc" / "model.mil.partial"));
    EXPECT_TRUE(fs::exists(folder / "decoder_joint_argmax.mlmodelc" / "coremldata.bin"));
    EXPECT_EQ(variantContents(folder / "tokenizer.json"), R"({"13087": "<blank>", "9": "kept"})");

    // A cached variant without its tokenizer is completed as well.
    fs::remove(folder / "tokenizer.json");
    sink_.clear();
    StreamingNemotronMultilingualAsrManager::downloadVariant("es", 560);
    EXPECT_TRUE(logged("Cached multilingual variant at " + folder.string() +
                       " is incomplete (tokenizer.json); downloading the missing files"));
    // With the local tokenizer gone, the published text arrives in place of the "kept" one.
    EXPECT_EQ(variantContents(folder / "tokenizer.json"), variantFixedTokenizer);
}

TEST_F(StreamingNemotronMultilingualDownloadTest, AFailedFetchWithNothingCachedIsThrown) {
    hub_.reset();
    // The transport's own error, not wrapped.
    EXPECT_THROW(StreamingNemotronMultilingualAsrManager::downloadVariant("ja", 1120), platform::URLError);
    EXPECT_TRUE(logged("Downloading multilingual variant multilingual/1120ms (.mlmodelc only)..."));
    // No metadata may remain, so a failed attempt leaves nothing that resembles a started cache.
    EXPECT_FALSE(fs::exists(variantFolder("multilingual/1120ms") / "metadata.json"));
}

}  // namespace
