/*
 * Drives FileDownloader against a LocalHub that serves registered content and uses up one scripted
 * fault per request. A test sets up the hub and sometimes the files on disk, runs a download
 * through the fixture, then compares the resulting bytes, the files left behind and the requests
 * the hub recorded. The partial file and the validator beside it are the state that links attempts
 * and separate calls: together they decide whether the next request asks for a range or for the
 * whole file. The last test applies the same answer checks to fetchData, which returns the body
 * directly.
 */
#include "velora/shared/download/FileDownloader.h"

#include "DownloadTestSupport.h"
#include "ScopedEnvironment.h"
#include "platform/dispatch/CancellationToken.h"
#include "platform/error/URLError.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/RetryPolicy.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace velora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::randomBytes;
using testing::readFile;
using testing::writeFile;
using testsupport::HubFault;
using testsupport::LocalHub;

constexpr const char* downloaderRepo = "owner/repo";
// Passed as the backoff of every call here, so that retries add next to no waiting time.
constexpr double quickBackoff = 0.001;

// No stall watchdog unless a test asks for one.
const DownloadConfig noWatchdog(30, 0, 0, 4);

// GoogleTest builds a new fixture for each test, so the folder and the hub never carry files or
// requests over. The offline switch is static and outlives the fixture, which is why SetUp has to
// reset it.
class FileDownloaderTests : public ::testing::Test {
protected:
    void SetUp() override {
        // A token set in the shell that runs the tests would otherwise add an Authorization header
        // to the requests.
        environment.clearHubVariables();
        HFClient::setOfflineMode(false);
    }

    fs::path partial(const std::string& name = "a.bin") const { return folder / (name + ".partial"); }
    // The suffix is appended to the whole name, giving a.bin.partial.etag; replacing the extension
    // would lose the .partial part.
    static fs::path validatorOf(const fs::path& partialFile) { return fs::path(partialFile.string() + ".etag"); }

    platform::net::URLRequest request(const std::string& path = "a.bin") const {
        return platform::net::URLRequest(hub.resolveURL(downloaderRepo, path), 30);
    }

    // The path serves as the hub path, the name in error texts and the stem of the partial file.
    // Two calls with the same path in one test therefore share their partial file, and the second
    // one picks up what the first one left.
    fs::path download(const std::string& path, std::int64_t expectedSize, int maxAttempts = 4,
                      const DownloadConfig& config = noWatchdog, const ByteProgressHandler& onProgress = nullptr) {
        return FileDownloader::download(request(path), path, expectedSize, partial(path), onProgress, maxAttempts,
                                        quickBackoff, config);
    }

    // The error a download ends with.
    std::exception_ptr failure(const std::string& path, std::int64_t expectedSize, int maxAttempts = 1,
                               const DownloadConfig& config = noWatchdog) {
        // One attempt is the default, so the first error comes out instead of being hidden by a
        // successful retry. An unexpected success is recorded as a failure and yields a null
        // pointer, which downloadError() accepts.
        try {
            download(path, expectedSize, maxAttempts, config);
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the download succeeded";
        return nullptr;
    }

    static std::optional<DownloadError> downloadError(const std::exception_ptr& error) {
        try {
            // Rethrowing a null exception_ptr is undefined, hence the check. A null pointer and an
            // error of another type both end as nullopt, so callers assert has_value() before they
            // look inside.
            if (error) std::rethrow_exception(error);
        } catch (const DownloadError& downloadError) {
            return downloadError;
        } catch (...) {
        }
        return std::nullopt;
    }

    testing::ScopedEnvironment environment;
    testing::TemporaryFolder folder;
    LocalHub hub;
};

TEST_F(FileDownloaderTests, StreamsAFileIntoThePartialFileAndReportsProgress) {
    // 3 MiB plus 17 bytes is 3145745, which is no multiple of a power-of-two block size, so the
    // last block is a short one.
    const std::string content = randomBytes(3 * 1024 * 1024 + 17);
    hub.addFile(downloaderRepo, "a.bin", content);
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    auto result = download("a.bin", static_cast<std::int64_t>(content.size()), 4, noWatchdog,
                           [&](std::int64_t written, std::int64_t total) {
                               std::lock_guard lock(mutex);
                               reports.emplace_back(written, total);
                           });
    EXPECT_EQ(result, partial());
    EXPECT_EQ(readFile(result), content);
    EXPECT_FALSE(fs::exists(validatorOf(result))) << "the validator goes once the file is complete";
    ASSERT_FALSE(reports.empty());
    const auto size = static_cast<std::int64_t>(content.size());
    EXPECT_EQ(reports.back().first, size);
    EXPECT_EQ(reports.back().second, size);
    // Strictly rising counts mean that no report is repeated, not even the final one that equals
    // the file size.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    EXPECT_FALSE(hub.requests()[0].header("Range").has_value());
}

TEST_F(FileDownloaderTests, ResumesAfterEveryDropWithoutFetchingABlockTwice) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    const std::string content = randomBytes(2 * 1024 * 1024);
    hub.addFile(downloaderRepo, "a.bin", content);
    // The resume points are the running sums 1000, 301000, 301001, 825289 and 825366, and the
    // sixth request brings the remaining 1271786 bytes. Five drops therefore need exactly the six
    // attempts allowed below.
    const std::int64_t drops[] = {1000, 300000, 1, 524288, 77};
    std::vector<HubFault> faults;
    for (auto bytes : drops) faults.push_back(HubFault::dropAfter(bytes));
    hub.script(downloaderRepo, "a.bin", faults);

    auto result = download("a.bin", static_cast<std::int64_t>(content.size()), 6);

    EXPECT_EQ(readFile(result), content);
    // The client can hold the complete file before the hub has finished its bookkeeping, so
    // reading the counts without this wait would be a race.
    ASSERT_TRUE(hub.waitUntilAnswered()) << "the hub's counts are final";
    // The sum over all answers equals the file size only if every byte was sent once; a restart
    // from zero or an overlapping range would make it larger.
    EXPECT_EQ(hub.bodyBytesSent(), static_cast<std::int64_t>(content.size()));
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 6u);
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 0) {
            EXPECT_FALSE(requests[i].header("Range").has_value());
        } else {
            EXPECT_EQ(requests[i].header("Range"), "bytes=" + std::to_string(offset) + "-");
            EXPECT_EQ(requests[i].header("If-Range"), hub.etag(downloaderRepo, "a.bin"));
            EXPECT_EQ(requests[i].status, 206);
        }
        // What the hub has sent so far is where the next request must start, so a byte lost
        // between the socket and the partial file would show up as a lower range start.
        offset += requests[i].bodyBytesSent;
    }
    EXPECT_TRUE(sink.contains("Resuming a.bin from byte 1000 (attempt 2)"));
}

TEST_F(FileDownloaderTests, AFileInterruptedAnyNumberOfTimesEndsByteIdentical) {
    const std::string content = randomBytes(400000, 11);
    hub.addFile(downloaderRepo, "a.bin", content);
    std::mt19937 generator(3);
    std::vector<HubFault> faults;
    // Each drop lets 1 to 20000 bytes through, so every call makes progress. The fixed seed gives
    // the same 30 sizes on each run. Their sum has to stay below 400000: otherwise the file would
    // be complete before the faults are used up, and the count of 31 calls below would not hold.
    for (int i = 0; i < 30; ++i) faults.push_back(HubFault::dropAfter(1 + generator() % 20000));
    hub.script(downloaderRepo, "a.bin", faults);

    // Each call gives up after one try; the next call picks up the partial file.
    std::optional<fs::path> result;
    int calls = 0;
    // The limit of 40 ends the loop if calls stop making progress; 30 dropped calls and one
    // complete one are expected.
    while (!result && calls < 40) {
        ++calls;
        try {
            result = download("a.bin", static_cast<std::int64_t>(content.size()), 1);
        } catch (const platform::URLError& error) {
            ASSERT_EQ(error.urlCode(), platform::URLError::Code::networkConnectionLost);
        }
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(calls, 31);
    EXPECT_EQ(readFile(*result), content);
    ASSERT_TRUE(hub.waitUntilAnswered()) << "the hub's counts are final";
    EXPECT_EQ(hub.bodyBytesSent(), static_cast<std::int64_t>(content.size()));
}

TEST_F(FileDownloaderTests, ContentChangedOnTheServerRestartsFromZero) {
    const std::string before = randomBytes(100000, 1);
    const std::string after = randomBytes(120000, 2);
    hub.addFile(downloaderRepo, "a.bin", before);
    hub.script(downloaderRepo, "a.bin", {HubFault::dropAfter(5000), HubFault::changeContent(after)});

    // An expected size of 0 switches the size check off, which is needed here because the file
    // grows from 100000 to 120000 bytes between the two requests. The 5000 old bytes must be
    // discarded, not kept in front of the new content.
    auto result = download("a.bin", 0);

    EXPECT_EQ(readFile(result), after);
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].header("If-Range").has_value());
    EXPECT_EQ(requests[1].status, 200) << "a stale validator gets the whole new file";
}

TEST_F(FileDownloaderTests, AResumeAnswerStartingAtTheWrongByteIsNeverAppended) {
    const std::string content = randomBytes(200000, 5);
    hub.addFile(downloaderRepo, "a.bin", content);
    // The second request asks for byte 5000 but gets an answer that starts at byte 0. Appending it
    // would repeat the first 5000 bytes, so that answer is refused and a third request fetches the
    // whole file.
    hub.script(downloaderRepo, "a.bin", {HubFault::dropAfter(5000), HubFault::wrongOffset(0)});

    auto result = download("a.bin", static_cast<std::int64_t>(content.size()));

    EXPECT_EQ(readFile(result), content);
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=5000-");
    EXPECT_FALSE(requests[2].header("Range").has_value()) << "the partial file was cleared";
}

TEST_F(FileDownloaderTests, AMisplacedResumeFailsAsAnInvalidArtifactWhenOutOfAttempts) {
    hub.addFile(downloaderRepo, "a.bin", randomBytes(20000));
    hub.script(downloaderRepo, "a.bin", {HubFault::dropAfter(5000), HubFault::wrongOffset(100)});
    failure("a.bin", 20000);  // the drop leaves 5000 bytes to resume from
    // This call finds 5000 bytes on disk and is answered from byte 100. With a single attempt
    // there is no restart, so the refusal itself comes out, and both files are gone so that a
    // later call begins at zero.
    auto error = downloadError(failure("a.bin", 20000));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), DownloadError::Kind::invalidArtifact);
    EXPECT_EQ(error->detail(), "server resumed at byte 100 instead of byte 5000");
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(validatorOf(partial())));
}

TEST_F(FileDownloaderTests, ARejectedRangeClearsThePartialFileAndStartsOver) {
    const std::string content = "short";
    hub.addFile(downloaderRepo, "a.bin", content);
    // Ten bytes on disk against a file of five make the request ask for a range beyond the end,
    // which the server answers with 416. The validator has to be the current tag, because with a
    // stale one If-Range would bring the whole file instead.
    writeFile(partial(), "0123456789");
    writeFile(validatorOf(partial()), hub.etag(downloaderRepo, "a.bin"));

    auto error = downloadError(failure("a.bin", 0));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->what(), std::string("Downloaded artifact for a.bin is invalid (server rejected resume range "
                                         "(416)); refusing to cache it."));
    EXPECT_FALSE(fs::exists(partial()));

    // The failed call removed both files, so the same state is built again. This time four
    // attempts are allowed: the first meets the 416 and the next starts over.
    writeFile(partial(), "0123456789");
    writeFile(validatorOf(partial()), hub.etag(downloaderRepo, "a.bin"));
    EXPECT_EQ(readFile(download("a.bin", 0)), content) << "the retry loop recovers on its own";
}

TEST_F(FileDownloaderTests, MissingFileIsNotRetriedAndKeepsThePartialFile) {
    writeFile(partial("gone.bin"), "kept bytes");
    // The validator is needed for the check on the kept bytes: a partial file without one is
    // removed before the request is made. The name was never added to the hub, so the answer is a
    // 404.
    writeFile(validatorOf(partial("gone.bin")), "\"v1\"");

    auto error = downloadError(failure("gone.bin", 0, 4));

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), DownloadError::Kind::downloadFailed);
    EXPECT_EQ(error->what(),
              std::string("Failed to download gone.bin: The operation couldn\u2019t be completed. (HTTP error 404.)"));
    EXPECT_FALSE(RetryPolicy::isRetryable(std::make_exception_ptr(*error)));
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(readFile(partial("gone.bin")), "kept bytes");
    EXPECT_TRUE(fs::exists(validatorOf(partial("gone.bin"))));
}

TEST_F(FileDownloaderTests, ServerTroubleIsRetriedHonouringRetryAfter) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    const std::string content = randomBytes(50000);
    hub.addFile(downloaderRepo, "a.bin", content);
    // The faults use up attempts 1 to 4 and the fifth delivers the file. A 503 is treated as a
    // rate limit like the 429, a 500 as a failed download, and the HTML page is refused for its
    // content type.
    hub.script(downloaderRepo, "a.bin",
               {HubFault::status(429, "0.2"), HubFault::status(503), HubFault::status(500), HubFault::htmlPage()});

    const auto started = std::chrono::steady_clock::now();
    auto result = download("a.bin", static_cast<std::int64_t>(content.size()), 5);

    // Only a lower bound is checked, since a busy machine may take longer. The 0.2 seconds come
    // from the server's hint; the backoff of 0.001 alone would finish far sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(readFile(result), content);
    const auto warnings = sink.messages("DownloadUtils");
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0],
              "Download attempt 1 for a.bin failed: Hugging Face rate limit encountered: Rate limited while downloading "
              "a.bin (HTTP 429). Retrying in 0.2s (server Retry-After).");
    EXPECT_NE(warnings[1].find("Rate limited while downloading a.bin (HTTP 503)"), std::string::npos);
    EXPECT_NE(warnings[2].find("Failed to download a.bin: The operation couldn\u2019t be completed. (HTTP error 500.)"),
              std::string::npos);
    EXPECT_NE(warnings[3].find("is invalid (server returned Content-Type: text/html; charset=utf-8)"), std::string::npos);
}

TEST_F(FileDownloaderTests, ARateLimitCarriesTheServersHintToTheRetryLoop) {
    hub.addFile(downloaderRepo, "a.bin", "x");
    hub.script(downloaderRepo, "a.bin", {HubFault::status(429, "7")});
    try {
        // With a single attempt there is no retry for the 7-second hint to delay.
        FileDownloader::download(request(), "a.bin", 1, partial(), nullptr, 1, quickBackoff, noWatchdog);
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        // With one attempt the loop unwraps the hint and throws the error itself.
        EXPECT_EQ(error.kind(), DownloadError::Kind::rateLimited);
        EXPECT_EQ(error.statusCode(), 429);
    }
}

TEST_F(FileDownloaderTests, FinishedFilesAreCheckedBeforeTheyAreHandedBack) {
    struct Case {
        const char* name;
        std::string content;
        std::int64_t expectedSize;
        const char* reason;
    };
    // Each row gets past the other checks. The page is 15 characters plus 585 spaces, exactly the
    // expected 600 bytes, so only its markup gives it away. The empty answer has expected size 0,
    // which turns the size check off, and is still refused.
    const Case cases[] = {
        {"captive portal saved as a file", "<!doctype html>" + std::string(585, ' '), 600,
         "response body begins with HTML markup"},
        {"wrong size", "12345", 9, "size mismatch (expected 9 bytes, got 5)"},
        {"empty answer", "", 0, "empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.addFile(downloaderRepo, "a.bin", c.content);
        auto error = downloadError(failure("a.bin", c.expectedSize));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), DownloadError::Kind::invalidArtifact);
        EXPECT_EQ(error->detail(), c.reason);
        EXPECT_FALSE(fs::exists(partial())) << "a refused file is not kept";
        EXPECT_FALSE(fs::exists(validatorOf(partial())));
    }
}

TEST_F(FileDownloaderTests, WhatIsAlreadyOnDiskDecidesWhereToStart) {
    const std::string content = randomBytes(4000);
    hub.addFile(downloaderRepo, "a.bin", content);
    const std::string etag = hub.etag(downloaderRepo, "a.bin");
    struct Case {
        const char* name;
        std::optional<std::string> partialContent;
        std::optional<std::string> validator;
        std::int64_t expectedSize;
        std::size_t requests;
        std::optional<std::string> range;
    };
    // An expected size of 0 means unknown. A partial file of exactly 4000 bytes is handed back
    // without going online, one of 4005 bytes cannot be the start of the file and is dropped, and
    // a shorter one is resumed only if its validator is there.
    const Case cases[] = {
        {"empty partial file with validator: fresh start", "", etag, 4000, 1, std::nullopt},
        {"partial file without validator: removed, fresh start", content.substr(0, 10), std::nullopt, 4000, 1,
         std::nullopt},
        {"complete partial file: no request at all", content, etag, 4000, 0, std::nullopt},
        {"partial file longer than expected: fresh start", content + "extra", etag, 4000, 1, std::nullopt},
        {"no expected size: resumed", content.substr(0, 1000), etag, 0, 1, "bytes=1000-"},
        {"shorter than expected: resumed", content.substr(0, 1000), etag, 4000, 1, "bytes=1000-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.clearRequests();
        FileDownloader::clearPartialDownload(partial());
        if (c.partialContent) writeFile(partial(), *c.partialContent);
        // The downloader's own validator file holds the bare tag; the line end added here makes
        // the resume rows cover a file that ends in a newline too.
        if (c.validator) writeFile(validatorOf(partial()), *c.validator + "\n");

        auto result = download("a.bin", c.expectedSize);

        EXPECT_EQ(readFile(result), content);
        EXPECT_FALSE(fs::exists(validatorOf(result)));
        const auto requests = hub.requests();
        ASSERT_EQ(requests.size(), c.requests);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].header("Range"), c.range);
        }
    }
}

TEST_F(FileDownloaderTests, TheValidatorFileHoldsAStrongTagOrTheModificationDate) {
    struct Case {
        LocalHub::ETagMode etag;
        bool lastModified;
        const char* expected;  // "etag", "date" or none
    };
    // HTTP allows only a strong tag in If-Range, so with a weak tag or none the modification date
    // is stored instead. With neither there is nothing to resume against, and no validator file
    // may remain.
    const Case cases[] = {
        {LocalHub::ETagMode::strong, true, "etag"},
        {LocalHub::ETagMode::weak, true, "date"},
        {LocalHub::ETagMode::none, true, "date"},
        {LocalHub::ETagMode::weak, false, nullptr},
    };
    hub.addFile(downloaderRepo, "a.bin", randomBytes(20000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "none");
        FileDownloader::clearPartialDownload(partial());
        // The old validator is planted so that the last row proves it gets deleted; without it, a
        // downloader that merely wrote nothing would pass as well.
        writeFile(validatorOf(partial()), "stale");
        hub.setValidators(c.etag, c.lastModified);
        hub.script(downloaderRepo, "a.bin", {HubFault::dropAfter(1000)});
        failure("a.bin", 20000);

        EXPECT_EQ(fs::file_size(partial()), 1000u) << "the dropped transfer's bytes stay";
        if (!c.expected) {
            EXPECT_FALSE(fs::exists(validatorOf(partial())));
        } else if (std::string(c.expected) == "etag") {
            EXPECT_EQ(readFile(validatorOf(partial())), hub.etag(downloaderRepo, "a.bin"));
        } else {
            // An HTTP date begins with a three-letter weekday, as in "Sat, 01 Jan", so the comma
            // and space sit at offsets 3 and 4.
            EXPECT_EQ(readFile(validatorOf(partial())).substr(3, 2), ", ") << "an HTTP date";
        }
    }
}

TEST_F(FileDownloaderTests, AStalledTransferIsCancelledAndResumed) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    const std::string content = randomBytes(300000);
    hub.addFile(downloaderRepo, "a.bin", content);
    hub.script(downloaderRepo, "a.bin", {HubFault::stall(20s, 2000)});
    // At least 1024 bytes are wanted per second. The 2000 bytes sent before the stall normally
    // satisfy one window, the next one brings nothing, and the watchdog cancels long before the 20
    // seconds are over.
    const DownloadConfig watchdog(30, 1024, 1, 4);

    auto result = download("a.bin", static_cast<std::int64_t>(content.size()), 4, watchdog);

    EXPECT_EQ(readFile(result), content);
    EXPECT_TRUE(sink.contains("Download of a.bin stalled (<1024 bytes in 1s); cancelling for retry."));
    EXPECT_TRUE(sink.contains("Download attempt 1 for a.bin failed: Download of a.bin stalled (no meaningful progress "
                              "for 1s); cancelled for retry."));
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 2u);
    // On a very slow machine the first bytes may miss the first window; the
    // resume point is whatever arrived.
    const auto received = requests[0].bodyBytesSent;
    if (received > 0) {
        EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(received) + "-");
    } else {
        EXPECT_FALSE(requests[1].header("Range").has_value());
    }
}

TEST_F(FileDownloaderTests, SlowButSteadyTransfersAreLeftAlone) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    const std::string content = randomBytes(24000);
    hub.addFile(downloaderRepo, "slow.bin", content);
    // 1000 bytes every 50 ms for 1.2 s: ten times the 1000 bytes a 0.5 s
    // window asks for, so even a busy machine stays well above it.
    hub.script(downloaderRepo, "slow.bin", {HubFault::dribble(1000, 50ms)});
    const DownloadConfig watchdog(30, 1000, 0.5, 4);

    // A single attempt keeps a wrongly cancelled transfer from being hidden by a successful retry.
    // The 24 blocks take 1.2 seconds, so the transfer runs through more than two windows.
    auto result = download("slow.bin", static_cast<std::int64_t>(content.size()), 1, watchdog);

    EXPECT_EQ(readFile(result), content);
    EXPECT_FALSE(sink.contains("stalled"));
}

TEST_F(FileDownloaderTests, WithoutAWatchdogOnlyTheTransportEndsAStall) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    hub.addFile(downloaderRepo, "a.bin", randomBytes(5000));
    // Either setting at zero switches the watchdog off.
    for (const DownloadConfig& off : {DownloadConfig(30, 0, 0.2, 4), DownloadConfig(30, 1024, 0, 4)}) {
        // Bytes left by the first round would otherwise turn the second round into a resume.
        FileDownloader::clearPartialDownload(partial());
        // The stall lasts several times the 0.2-second window of the first setting, so a watchdog
        // that was still running would have time to fire before the hub drops the connection.
        hub.script(downloaderRepo, "a.bin", {HubFault::stall(1500ms, 100)});
        try {
            std::rethrow_exception(failure("a.bin", 5000, 1, off));
        } catch (const platform::URLError& urlError) {
            EXPECT_EQ(urlError.urlCode(), platform::URLError::Code::networkConnectionLost);
        } catch (...) {
            ADD_FAILURE() << "expected the dropped connection";
        }
    }
    EXPECT_FALSE(sink.contains("stalled"));
}

TEST_F(FileDownloaderTests, OfflineModeBlocksEveryAttemptBeforeAnyRequest) {
    hub.addFile(downloaderRepo, "a.bin", "x");
    HFClient::setOfflineMode(true);
    auto error = downloadError(failure("a.bin", 1, 4));
    // Switched back before the assertions, because a failing ASSERT_TRUE returns at once and would
    // leave the whole process offline. failure() catches whatever is thrown, so this line is
    // always reached.
    HFClient::setOfflineMode(false);
    ASSERT_TRUE(error.has_value());
    EXPECT_STREQ(error->what(), "Velora offline mode: download(a.bin) blocked");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FileDownloaderTests, CancellingTheCallerStopsTheTransferAndKeepsTheBytes) {
    hub.addFile(downloaderRepo, "a.bin", randomBytes(100000));
    // The stall outlasts any machine's delay: only the cancellation ends it.
    hub.script(downloaderRepo, "a.bin", {HubFault::stall(1min, 3000)});
    platform::dispatch::CancellationToken token;
    // Cancelled once the first 3000 bytes are in the partial file.
    std::promise<void> written;
    auto writtenReported = written.get_future();
    // The thread cancels through its own copy of the token, so the test relies on copies sharing
    // one cancelled state. The wait is bounded so that join() returns even if the 3000 bytes never
    // arrive.
    std::thread canceller([token, &writtenReported] {
        writtenReported.wait_for(1min);
        token.cancel();
    });
    std::exception_ptr error;
    {
        platform::dispatch::CancellationScope scope(token);
        try {
            download("a.bin", 100000, 4, noWatchdog, [&written](std::int64_t bytes, std::int64_t) {
                // Progress counts are cumulative and strictly rising, so this matches at most
                // once; a second set_value() on the same promise would throw.
                if (bytes == 3000) written.set_value();
            });
            ADD_FAILURE() << "the download succeeded";
        } catch (...) {
            error = std::current_exception();
        }
    }
    canceller.join();
    EXPECT_TRUE(RetryPolicy::isCancellation(error));
    EXPECT_EQ(hub.requests().size(), 1u) << "a cancellation is not retried";
    // The bytes stay together with their validator, which is what a later call needs to resume at
    // byte 3000.
    EXPECT_EQ(fs::file_size(partial()), 3000u);
    EXPECT_TRUE(fs::exists(validatorOf(partial())));
}

TEST_F(FileDownloaderTests, APartialFileThatCannotBeWrittenIsAFileError) {
    hub.addFile(downloaderRepo, "a.bin", "content");
    // The parent folder does not exist and the downloader does not create it, so opening the file
    // fails with ENOENT. The request has already gone out by then, and the single request counted
    // below shows that a file error is not retried although four attempts are allowed.
    const fs::path unwritable = folder / "missing-folder" / "a.bin.partial";
    try {
        FileDownloader::download(request(), "a.bin", 7, unwritable, nullptr, 4, quickBackoff, noWatchdog);
        FAIL() << "no error";
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(FileDownloaderTests, WithoutAPartialFileATemporaryOneIsUsed) {
    hub.addFile(downloaderRepo, "a.bin", "content");
    platform::net::URLSessionConfiguration ownSession;
    auto result = FileDownloader::download(request(), "a.bin", 7, std::nullopt, nullptr, 1, quickBackoff, noWatchdog,
                                           ownSession);
    EXPECT_EQ(result.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(result.extension(), ".partial");
    EXPECT_EQ(readFile(result), "content");
    // This file lies outside the fixture's folder and belongs to the caller, so the test has to
    // delete it itself.
    fs::remove(result);
}

TEST_F(FileDownloaderTests, FetchesSmallFilesWithTheSameChecks) {
    hub.addFile(downloaderRepo, "config.json", R"({"ok":true})");
    environment.set("HF_TOKEN", "secret");
    // The first answer is a 503 with a short hint, so the body comes from the second of three
    // attempts, and the header check below looks at that last request.
    hub.script(downloaderRepo, "config.json", {HubFault::status(503, "0.01")});
    auto url = *platform::net::URL::parse(hub.resolveURL(downloaderRepo, "config.json"));
    EXPECT_EQ(FileDownloader::fetchData(url, "config.json", 3, quickBackoff), R"({"ok":true})");
    EXPECT_EQ(hub.requests().back().header("Authorization"), "Bearer secret");

    struct Case {
        const char* name;
        HubFault fault;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"missing", HubFault::status(404), "x", "Failed to download config.json: The operation couldn\u2019t be completed. (HTTP error 404.)"},
        {"html answer", HubFault::htmlPage(), "x",
         "Downloaded artifact for config.json is invalid (server returned Content-Type: text/html; charset=utf-8); "
         "refusing to cache it."},
        {"rate limited", HubFault::status(429), "x",
         "Hugging Face rate limit encountered: Rate limited while fetching config.json (HTTP 429)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.script(downloaderRepo, "config.json", {c.fault});
        try {
            FileDownloader::fetchData(url, "config.json", 1, quickBackoff);
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    hub.addFile(downloaderRepo, "empty.json", "");
    // The leading spaces show that white space is skipped before the markup check. Both files are
    // served without a scripted fault, so only their bodies can cause the refusal.
    hub.addFile(downloaderRepo, "page.json", "  <html><body>portal</body></html>");
    for (const auto& [file, reason] : {std::pair<const char*, const char*>{"empty.json", "empty file"},
                                       {"page.json", "response body begins with HTML markup"}}) {
        try {
            FileDownloader::fetchData(*platform::net::URL::parse(hub.resolveURL(downloaderRepo, file)), file, 1, quickBackoff);
            ADD_FAILURE() << file;
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.detail(), reason);
        }
    }

    HFClient::setOfflineMode(true);
    try {
        FileDownloader::fetchData(url, "config.json", 1, quickBackoff);
        // ADD_FAILURE carries on after recording the failure, so the offline switch is still
        // turned off below; FAIL would return from the test first.
        ADD_FAILURE() << "went online";
    } catch (const DownloadError& error) {
        EXPECT_STREQ(error.what(), "Velora offline mode: fetchFile(config.json) blocked");
    }
    HFClient::setOfflineMode(false);
}

}  // namespace
}  // namespace velora
