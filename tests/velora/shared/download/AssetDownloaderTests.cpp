/*
 * Tests fetching single assets from a local hub, either to a file on disk or into memory. A test
 * publishes files in the hub, describes the wanted asset and compares what arrives with what was
 * served. Data mode hands the received bytes to a writer, while file mode moves a downloaded
 * temporary file into place. Several tests loop over both modes because they owe the caller the
 * same results, above all that a failure leaves an existing destination untouched.
 */
#include "velora/shared/download/AssetDownloader.h"

#include "DownloadTestSupport.h"
#include "ScopedEnvironment.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;
using testsupport::HubFault;
using testsupport::LocalHub;

constexpr const char* repo = "owner/voices";

class AssetDownloaderTests : public ::testing::Test {
protected:
    // Runs before each test, so hub variables set in the developer's shell do not influence the
    // downloads.
    void SetUp() override { environment.clearHubVariables(); }

    platform::net::URL url(const std::string& path) const { return *platform::net::URL::parse(hub.resolveURL(repo, path)); }

    // The same relative path selects the file in the hub and its place below the assets folder.
    // The name "voice " plus the path is what the log lines and error messages are expected to
    // show.
    AssetDownloader::Descriptor descriptor(const std::string& path, bool skipIfExists,
                                           AssetDownloader::TransferMode mode) const {
        return {"voice " + path, url(path), folder / "assets" / path, skipIfExists, std::move(mode)};
    }

    static AssetDownloader::TransferMode dataMode() {
        return AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter());
    }
    static AssetDownloader::TransferMode fileMode() {
        return AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover());
    }

    // Declared first, so it is constructed before the hub and the session and destroyed after
    // them.
    testing::ScopedEnvironment environment;
    testing::TemporaryFolder folder;
    LocalHub hub;
    platform::net::URLSession session;
    const AppLogger logger{"Kokoro"};
};

TEST_F(AssetDownloaderTests, FetchesIntoPlaceInEitherMode) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    hub.addFile(repo, "af_heart.json", "voice data");
    hub.addFile(repo, "big.bin", testing::randomBytes(2 * 1024 * 1024));
    for (const auto& [path, mode] : {std::pair{std::string("af_heart.json"), dataMode()}, std::pair{std::string("big.bin"), fileMode()}}) {
        SCOPED_TRACE(path);
        const auto destination = AssetDownloader::ensure(descriptor(path, true, mode), session, logger);
        EXPECT_EQ(destination, folder / "assets" / path);
        EXPECT_EQ(readFile(destination), readFile(hub.filePath(repo, path)));
        EXPECT_TRUE(sink.contains("Downloading voice " + path + "\u2026"));
        EXPECT_TRUE(sink.contains("Cached voice " + path + " at " + destination.string()));
    }
    // The file mode leaves no temporary file behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "assets")) ++entries;
    EXPECT_EQ(entries, 2u);
    // Two files with two lines each, one when the download starts and one when the file is in
    // place.
    EXPECT_EQ(sink.messages("Kokoro").size(), 4u) << "lines go under the caller's category";
}

TEST_F(AssetDownloaderTests, SkipsAnExistingDestinationOnlyWhenAsked) {
    hub.addFile(repo, "lexicon.json", "new");
    writeFile(folder / "assets" / "lexicon.json", "old");
    CapturingLogSink sink;
    {
        ScopedLogSink scope(sink);
        AssetDownloader::ensure(descriptor("lexicon.json", true, dataMode()), session, logger);
    }
    EXPECT_EQ(readFile(folder / "assets" / "lexicon.json"), "old");
    // An existing file is enough to skip: no request reaches the hub and nothing is logged, even
    // though the hub holds different content.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(sink.messages().empty());

    for (auto mode : {dataMode(), fileMode()}) {
        // The old content is put back on each turn, because the previous mode has just replaced it
        // with the new one.
        writeFile(folder / "assets" / "lexicon.json", "old");
        AssetDownloader::ensure(descriptor("lexicon.json", false, mode), session, logger);
        EXPECT_EQ(readFile(folder / "assets" / "lexicon.json"), "new");
    }
}

TEST_F(AssetDownloaderTests, AFailedFetchLeavesTheDestinationAsItWas) {
    hub.addFile(repo, "voice.bin", "new");
    for (auto mode : {dataMode(), fileMode()}) {
        writeFile(folder / "assets" / "voice.bin", "old");
        // The 404 is scripted anew for each mode, so both of them meet the same failure.
        hub.script(repo, "voice.bin", {HubFault::status(404)});
        try {
            AssetDownloader::ensure(descriptor("voice.bin", false, mode), session, logger);
            // Unlike FAIL(), this does not leave the test, so the check of the old file below
            // still runs.
            ADD_FAILURE() << "no error";
        } catch (const AssetDownloader::Error& error) {
            EXPECT_EQ(error.statusCode(), 404);
            EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading voice voice.bin");
        }
        EXPECT_EQ(readFile(folder / "assets" / "voice.bin"), "old");
    }
    hub.script(repo, "voice.bin", {HubFault::dropAfter(1)});
    // A dropped connection has no unexpected status to report, so it surfaces as a URLError and
    // not as the downloader's own error type.
    EXPECT_THROW(AssetDownloader::ensure(descriptor("voice.bin", false, fileMode()), session, logger), platform::URLError);
    EXPECT_EQ(readFile(folder / "assets" / "voice.bin"), "old");
}

TEST_F(AssetDownloaderTests, AFailingMoveKeepsTheOldFile) {
    hub.addFile(repo, "voice.bin", "new");
    writeFile(folder / "assets" / "voice.bin", "old");
    // The download itself succeeds here and the mover alone fails. Its exception has to reach the
    // caller, with the old file still in place.
    auto failingMover = AssetDownloader::TransferMode::file([](const fs::path&, const fs::path&) {
        throw std::runtime_error("disk full");
    });
    EXPECT_THROW(AssetDownloader::ensure(descriptor("voice.bin", false, failingMover), session, logger),
                 std::runtime_error);
    EXPECT_EQ(readFile(folder / "assets" / "voice.bin"), "old");

    // The default mover replaces in one step: a source that cannot be moved leaves the old file.
    EXPECT_ANY_THROW(AssetDownloader::defaultFileMover()(folder / "no-such-temporary", folder / "assets" / "voice.bin"));
    EXPECT_EQ(readFile(folder / "assets" / "voice.bin"), "old");
}

TEST_F(AssetDownloaderTests, AnEmptySuccessStillWritesTheFile) {
    hub.addFile(repo, "empty.txt", "");
    for (auto mode : {dataMode(), fileMode()}) {
        // Removing a file that does not exist is no error, so the first turn passes through.
        // Without this step, the file left by data mode would satisfy the checks for file mode.
        fs::remove(folder / "assets" / "empty.txt");
        const auto destination = AssetDownloader::ensure(descriptor("empty.txt", false, mode), session, logger);
        EXPECT_TRUE(fs::exists(destination));
        EXPECT_EQ(fs::file_size(destination), 0u);
    }
}

TEST_F(AssetDownloaderTests, FetchesIntoMemory) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    hub.addFile(repo, "tokens.txt", "a b c");
    EXPECT_EQ(AssetDownloader::fetchData(url("tokens.txt"), "tokens", session, logger), "a b c");
    // The log line carries the caller's label and the full address, here "tokens" and the URL of
    // tokens.txt.
    EXPECT_TRUE(sink.contains("Fetching tokens from " + hub.resolveURL(repo, "tokens.txt")));
    try {
        // This file was never added to the hub. The call must throw with the status instead of
        // returning the body of the error response as data.
        AssetDownloader::fetchData(url("nothing.txt"), "tokens", session, logger);
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
}

}  // namespace
}  // namespace velora
