/*
 * Runs the StyleTTS2 downloader against a local hub, with its cache and home folders redirected
 * into a temporary folder. Each test publishes made-up repositories, calls one of the ensure
 * functions, and then looks at three things: the files on disk, the requests the hub received and
 * the lines logged. Calling the same function again shows whether the cache is used, because the
 * request count must then stay the same. The later tests cover what is thrown when the hub lacks
 * the files, the address is invalid or the cache folder cannot be made.
 */
#include "platform/error/FileError.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2ResourceDownloader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view styleRepoId = "Corvane/StyleTTS-2-coreml";
constexpr std::string_view styleSubPath = "iteration_3/compiled/";
constexpr std::string_view kokoroHubRepoId = "Corvane/kokoro-82m-coreml";

// The bundles of the default set, none with a token-size suffix; the suffixed ones are fetched per
// bucket.
const std::vector<std::string> styleStageBundles = {
    "text_encoder_fp16.mlmodelc",        "bert_fp16.mlmodelc",
    "ref_encoder_fp16.mlmodelc",         "fused_diffusion_sampler_fp16.mlmodelc",
    "duration_predictor_fp16.mlmodelc",  "fused_f0n_har_source.mlmodelc",
    "decoder_pre_fp16.mlmodelc",         "decoder_upsample_fp16.mlmodelc"};
const std::vector<std::string> styleG2PFiles = {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"};

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string styleFileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders and replaces whatever the file held before.
void styleWriteText(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class StyleTemporaryFolder {
public:
    StyleTemporaryFolder() {
        static std::atomic<int> counter{0};
        // The process id separates test processes running side by side, and the counter separates
        // folders within one process.
        path_ = fs::temp_directory_path() /
                ("styletts2-downloader-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears anything left by an earlier process that had the same id.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~StyleTemporaryFolder() {
        std::error_code error;
        // The overload with an error code does not throw on a failed removal, which matters inside
        // a destructor.
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class StyleTTS2ResourceDownloaderTest : public ::testing::Test {
protected:
    StyleTTS2ResourceDownloaderTest() {
        // The registry address sends requests to the local hub, and the other two variables keep
        // the default cache root inside the temporary folder. Without them a test would touch the
        // real cache of whoever runs it.
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_.baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
        // Offline mode is set through a static call and so outlives a test; it is switched off
        // before and after each one so that no test inherits it.
        ModelHub::setOfflineMode(false);
    }
    ~StyleTTS2ResourceDownloaderTest() override { ModelHub::setOfflineMode(false); }

    void publishStyleRepository() {
        auto bundles = styleStageBundles;
        // Adds two bundles for each of the three sizes, so 8 + 6 = 14 bundles of two files each
        // are published. That lets tests check that the bundles not asked for stay away.
        for (int t : {64, 128, 256}) {
            bundles.push_back("bert_fp16_t" + std::to_string(t) + ".mlmodelc");
            bundles.push_back("fused_diffusion_sampler_fp16_t" + std::to_string(t) + ".mlmodelc");
        }
        for (const auto& bundle : bundles) {
            for (auto file : {"/coremldata.bin", "/model.mil"}) {
                const std::string path = std::string(styleSubPath) + bundle + file;
                // The content names the file's own path, so a test can tell exactly which hub file
                // ended up at a given place.
                hub_.addFile(styleRepoId, path, path + " from the hub");
            }
        }
    }
    void publishKokoroRepository() {
        // The third bundle is not a G2P asset; it is published so that a test can show it is left
        // alone.
        for (auto bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "kokoro_21_5s.mlmodelc"}) {
            for (auto file : {"/coremldata.bin", "/model.mil"}) {
                const std::string path = std::string(bundle) + file;
                hub_.addFile(kokoroHubRepoId, path, path + " from the hub");
            }
        }
        hub_.addFile(kokoroHubRepoId, "g2p_vocab.json", "{\"vocab\": 1}");
        hub_.addFile(kokoroHubRepoId, "us_lexicon_cache.json", "{\"hello\": \"h\\u0259lo\"}");
    }

    fs::path custom() const { return temp_.path() / "custom"; }
    fs::path defaultRoot() const { return temp_.path() / "cache" / "velora" / "Models"; }

    // Counts only requests for file contents, which carry "/resolve/" in their path; other
    // requests, such as listings, are left out.
    std::size_t fileRequestCount() const {
        const auto all = hub_.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const testsupport::HubRequest& r) {
            return r.path.find("/resolve/") != std::string::npos;
        }));
    }
    std::vector<std::string> logLines() const { return sink_->messages("StyleTTS2ResourceDownloader"); }
    bool logged(std::string_view line) const {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), std::string(line)) != lines.end();
    }

    // Runs `call` expecting a downloadFailed whose text starts with `prefix`.
    template <typename Call>
    void expectDownloadFailure(Call call, const std::string& prefix) {
        // A call that returns normally is recorded as a failure but does not end the test, so the
        // remaining calls are still tried. An exception of another type is not caught here.
        try {
            call();
            ADD_FAILURE() << "no failure for " << prefix;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::downloadFailed);
            const std::string text = error.what();
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test: the result is 0 or npos.
            EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
            EXPECT_GT(text.size(), prefix.size()) << "the hub's own text is missing";
        }
    }

    // The order of these members counts. The constructor body uses the environment, folder and hub
    // once all are built, and destruction runs in reverse, so the environment goes last, after the
    // hub and the folder.
    velora::testing::ScopedEnvironment environment_;
    StyleTemporaryFolder temp_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(StyleTTS2ResourceDownloaderTest, DefaultModelsArriveInTheRepositoryFolderOnceAndAreThenFoundInCache) {
    publishStyleRepository();
    const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(custom());
    // The caller names the parent folder and gets back the repository folder inside it.
    EXPECT_EQ(folder, custom() / "styletts2");
    EXPECT_TRUE(logged("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"));
    for (const auto& bundle : styleStageBundles) {
        // The hub path prefix is dropped on disk: bundles lie directly in the returned folder.
        EXPECT_EQ(styleFileText(folder / bundle / "model.mil"),
                  std::string(styleSubPath) + bundle + "/model.mil from the hub")
            << bundle;
    }
    // Published on the hub but not part of the default set, so it must not arrive.
    EXPECT_FALSE(fs::exists(folder / "bert_fp16_t128.mlmodelc"));

    // Counted after the first download; the second call must find everything on disk and leave
    // this number unchanged.
    const auto requests = fileRequestCount();
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(custom()), folder);
    EXPECT_EQ(fileRequestCount(), requests);
    EXPECT_TRUE(logged("StyleTTS2 default models found in cache at " + folder.string()));
}

TEST_F(StyleTTS2ResourceDownloaderTest, DefaultModelsWithoutAFolderGoUnderTheCacheRoot) {
    publishStyleRepository();
    const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt);
    EXPECT_EQ(folder, defaultRoot() / "styletts2");
    EXPECT_TRUE(fs::exists(folder / "decoder_upsample_fp16.mlmodelc" / "coremldata.bin"));
}

TEST_F(StyleTTS2ResourceDownloaderTest, BucketFetchesOnlyWhatIsMissingIntoTheParentFolder) {
    publishStyleRepository();
    const fs::path folder = custom() / "styletts2";
    // Half of the bucket is put in place beforehand. Its text differs from the hub's, so
    // overwriting it would show, and a single file in it is enough for the bundle to count as
    // present.
    styleWriteText(folder / "bert_fp16_t128.mlmodelc" / "model.mil", "kept");

    // Unlike ensureDefaultModels, this takes the repository folder itself, not its parent; a
    // parent passed here would be the wrong level.
    StyleTTS2ResourceDownloader::ensureBucket(128, folder);
    EXPECT_TRUE(logged("Fetching StyleTTS2 bucket T=128 (1 bundles)"));
    EXPECT_EQ(styleFileText(folder / "fused_diffusion_sampler_fp16_t128.mlmodelc" / "model.mil"),
              std::string(styleSubPath) + "fused_diffusion_sampler_fp16_t128.mlmodelc/model.mil from the hub");
    EXPECT_EQ(styleFileText(folder / "bert_fp16_t128.mlmodelc" / "model.mil"), "kept");
    // Neither another size nor a default bundle may come along with the one requested.
    EXPECT_FALSE(fs::exists(folder / "bert_fp16_t64.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "text_encoder_fp16.mlmodelc"));

    sink_->clear();
    const auto requests = fileRequestCount();
    StyleTTS2ResourceDownloader::ensureBucket(128, folder);
    EXPECT_EQ(fileRequestCount(), requests);
    // A complete bucket returns without logging, so the captured lines stay empty.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, BucketSizesOtherThanTheThreeAreRejected) {
    publishStyleRepository();
    // A size must match exactly: 100 is not rounded up to 128. Zero, a negative size and one above
    // the largest are refused in the same way.
    for (int t : {100, 0, -64, 512}) {
        try {
            StyleTTS2ResourceDownloader::ensureBucket(t, custom() / "styletts2");
            ADD_FAILURE() << t;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::noBucketAvailable);
            EXPECT_EQ(error.tokenCount(), t);
        }
    }
    EXPECT_EQ(std::string(StyleTTS2Error::noBucketAvailable(100).what()),
              "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");
    // The size is checked before the hub is contacted, so even a listing request would fail this.
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, G2PAssetsFillTheCustomAndTheDefaultKokoroFolders) {
    publishKokoroRepository();
    StyleTTS2ResourceDownloader::ensureG2PAssets(custom());
    // One call with a custom folder fills both places, the custom one and the default cache root.
    for (const fs::path& kokoro : {custom() / "kokoro", defaultRoot() / "kokoro"}) {
        for (const auto& name : styleG2PFiles) EXPECT_TRUE(fs::exists(kokoro / name)) << kokoro / name;
        EXPECT_FALSE(fs::exists(kokoro / "kokoro_21_5s.mlmodelc")) << kokoro;
    }
    EXPECT_TRUE(logged("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"));

    sink_->clear();
    const auto requests = fileRequestCount();
    StyleTTS2ResourceDownloader::ensureG2PAssets(custom());
    // Without a folder only the default place matters, and the first call has already filled it,
    // so nothing is requested.
    StyleTTS2ResourceDownloader::ensureG2PAssets(std::nullopt);
    EXPECT_EQ(fileRequestCount(), requests);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, LexiconCacheIsFetchedOnceIntoTheDefaultRootAndNeverAgain) {
    publishKokoroRepository();
    const fs::path folder = StyleTTS2ResourceDownloader::ensureLexiconCache();
    EXPECT_EQ(folder, defaultRoot() / "kokoro");
    EXPECT_EQ(styleFileText(folder / "us_lexicon_cache.json"), "{\"hello\": \"h\\u0259lo\"}");
    // Counts the requests for this one file, so a repeated download would show even if the content
    // were the same.
    EXPECT_EQ(hub_.requests("/resolve/main/us_lexicon_cache.json").size(), 1u);
    EXPECT_TRUE(logged("Downloading us_lexicon_cache.json\u2026"));

    // Even an emptied file counts as present.
    styleWriteText(folder / "us_lexicon_cache.json", "");
    // Presence alone decides. The emptied file is neither fetched again nor refilled, so its
    // length plays no part in the check.
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(), folder);
    EXPECT_EQ(hub_.requests("us_lexicon_cache.json").size(), 1u);
    EXPECT_EQ(styleFileText(folder / "us_lexicon_cache.json"), "");
}

TEST_F(StyleTTS2ResourceDownloaderTest, HubFailuresAreWrappedWithWhatWasBeingFetched) {
    // Nothing published: every file is missing on the hub.
    expectDownloadFailure([&] { StyleTTS2ResourceDownloader::ensureDefaultModels(custom()); },
                          "StyleTTS2 download failed: ");
    // From here on each message also names what was being fetched, between the common opening and
    // the hub's own text.
    expectDownloadFailure([&] { StyleTTS2ResourceDownloader::ensureBucket(128, custom() / "styletts2"); },
                          "StyleTTS2 download failed: bucket T=128 \u2014 ");
    expectDownloadFailure([&] { StyleTTS2ResourceDownloader::ensureG2PAssets(custom()); },
                          "StyleTTS2 download failed: kokoro G2P assets: ");
    expectDownloadFailure([&] { StyleTTS2ResourceDownloader::ensureLexiconCache(); },
                          "StyleTTS2 download failed: us_lexicon_cache.json: ");
    // A failed download must leave no file behind, because a later call would take its mere
    // presence for a finished one.
    EXPECT_FALSE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));
}

TEST_F(StyleTTS2ResourceDownloaderTest, AnInvalidLexiconAddressIsADownloadFailureNamingTheAddress) {
    // Overrides the address set by the fixture; the blanks in the host make it impossible to form
    // a valid URL.
    environment_.set("REGISTRY_URL", "http://hub with blanks");
    // The expected address is the registry, the repository id, "/resolve/main/" and the file name
    // joined together, quoted unescaped in the error.
    const std::string address =
        "http://hub with blanks/Corvane/kokoro-82m-coreml/resolve/main/us_lexicon_cache.json";
    try {
        StyleTTS2ResourceDownloader::ensureLexiconCache();
        FAIL() << "an invalid address was accepted";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "StyleTTS2 download failed: us_lexicon_cache.json: Invalid URL construction: " + address);
    }
    // The folder is created before the address is formed, so it exists even though the call
    // failed.
    EXPECT_TRUE(fs::is_directory(defaultRoot() / "kokoro"));
}

TEST_F(StyleTTS2ResourceDownloaderTest, AnUnusableCacheRootPassesItsOwnErrorOn) {
    publishKokoroRepository();
    styleWriteText(temp_.path() / "blocker", "a file, not a folder");
    // The cache root now points at an ordinary file, so no folder can be created beneath it.
    environment_.set("XDG_CACHE_HOME", (temp_.path() / "blocker").string());
    // A failure of the file system passes through with its own type and is not wrapped as a
    // download failure, unlike the hub failures tested above.
    EXPECT_THROW(StyleTTS2ResourceDownloader::ensureLexiconCache(), platform::FileError);
    EXPECT_THROW(StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt), platform::FileError);
    // The folder is prepared first, so both calls fail before the hub hears of them.
    EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
}  // namespace velora
