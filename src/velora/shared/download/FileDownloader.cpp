/*
 * Moves bytes from the hub to disk or into memory, and lets a broken transfer continue instead of
 * starting again. For a file, each attempt first looks at the bytes and validator left on disk,
 * then returns them as finished, discards them or asks the server for the rest. The answer streams
 * through a delegate into the partial file, and the result is checked before its path is returned.
 * A small fetch holds the body in memory and applies similar checks there. Both hand a closure to
 * RetryPolicy, so the state kept between file attempts is what lies on disk.
 */
#include "velora/shared/download/FileDownloader.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/error/HTTPStatusError.h"
#include "platform/fs/FileOperations.h"
#include "platform/net/URLSession.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/RetryPolicy.h"
#include "velora/shared/download/StreamingDownloadDelegate.h"

#include <fstream>
#include <memory>
#include <random>

namespace velora {

namespace fs = std::filesystem;

namespace {

using platform::net::HTTPURLResponse;
using platform::net::URLRequest;
using platform::net::URLSession;

// Applies only to requests that fetchData builds itself; download keeps the timeout of the request
// it is given.
constexpr double smallFileTimeout = 1800;
// Enough of the file's start to recognise markup without loading a large model; looksLikeHTML cuts
// its input at the same length.
constexpr std::size_t sniffBytes = 512;

// Folds ASCII letters only and ignores the locale, which is enough for matching header values;
// other bytes pass unchanged.
std::string lowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A text of nothing but blanks becomes empty, and a download attempt treats an empty validator
// like a missing one.
std::string trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Builds a random version 4 UUID in upper-case hex. The masks keep the random low bits and force
// the fixed high ones: 0x7A in byte 6 becomes 0x4A, and 0xFF in byte 8 becomes 0xBF.
std::string randomUUID() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(byte(device));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before these bytes give the usual 8-4-4-4-12 grouping of digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Appends to the full name instead of replacing the extension, so "model.bin.partial" pairs with
// "model.bin.partial.etag".
fs::path validatorFile(const fs::path& partialFile) { return fs::path(partialFile.string() + ".etag"); }

// A missing or unreadable file counts as 0 bytes, which the caller handles like an empty one:
// there is nothing to resume.
std::int64_t fileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::optional<std::string> readValidator(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return trimmed(text);
}

// Uses the overload of remove that doesn't throw, so cleanup inside a catch block can't replace
// the error being reported.
void fileDownloaderRemoveIgnoringErrors(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Raises a 429 or 503 as rate limited, with the server's wish to wait when it gave one.
[[noreturn]] void throwRateLimited(const HTTPURLResponse& response, const std::string& activity) {
    // The hint wraps this error together with the wait in seconds; without a usable Retry-After
    // header the plain error is thrown.
    auto error = DownloadError::rateLimited(response.statusCode, "Rate limited while " + activity + " (HTTP " +
                                                                     std::to_string(response.statusCode) + ")");
    if (auto wait = HFClient::retryAfter(response)) {
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *wait);
    }
    throw error;
}

// One transfer into the partial file; returns the final response head or throws.
HTTPURLResponse streamDownload(URLSession& session, const URLRequest& request, const fs::path& partialFile,
                               std::int64_t resumeOffset, std::string_view path, const DownloadConfig& config,
                               const ByteProgressHandler& onProgress,
                               const StreamingDownloadDelegate::ResponseHandler& onResponse) {
    // Shared ownership matters here: the cancellation handler captures its own copy, so the
    // delegate stays alive for as long as that handler can call it.
    auto delegate = std::make_shared<StreamingDownloadDelegate>(partialFile, resumeOffset, std::string(path),
                                                                config.minStallBytes, config.stallWindow, onProgress,
                                                                onResponse);
    auto task = session.dataTask(request, delegate);
    std::promise<HTTPURLResponse> continuation;
    auto result = continuation.get_future();
    // Registered before attach, so a cancellation that arrives between the two steps still reaches
    // the delegate. If attach then returns false, the task is never resumed and the outcome comes
    // from the future alone.
    auto registration =
        platform::dispatch::CancellationToken::current().onCancel([delegate] { delegate->cancelByCaller(); });
    if (delegate->attach(std::move(continuation), task)) {
        // Started only after attach has taken the promise, so the result has somewhere to go
        // however quickly the transfer ends.
        task->resume();
        // No callback of this transfer may touch the partial file once the attempt is over.
        task->waitUntilCompleted();
    }
    // Rethrows here, on the calling thread, an exception that was stored in the promise.
    return result.get();
}

}  // namespace

const AppLogger& FileDownloader::logger() {
    static const AppLogger downloadLogger("DownloadUtils");
    return downloadLogger;
}

std::optional<std::string> FileDownloader::resumeValidator(const HTTPURLResponse& response) {
    // If-Range needs a validator that stands for identical bytes, which a weak tag doesn't
    // promise. An ETag of W/"abc" is therefore passed over for Last-Modified, while "abc" is
    // returned with its quotes, ready to be sent back.
    if (auto etag = response.value("ETag"); etag && etag->rfind("W/", 0) != 0) return etag;
    return response.value("Last-Modified");
}

// The data goes first: if only the validator survives, the next attempt sees 0 bytes and sends no
// range.
void FileDownloader::clearPartialDownload(const fs::path& partialFile) {
    fileDownloaderRemoveIgnoringErrors(partialFile);
    fileDownloaderRemoveIgnoringErrors(validatorFile(partialFile));
}

void FileDownloader::validateDownloadedArtifact(const fs::path& file, const HTTPURLResponse* response,
                                                std::string_view path, std::int64_t expectedSize) {
    // The response is null when bytes from an earlier attempt are checked without a new request;
    // the header test is then skipped and the file is judged by its content and size.
    if (response) {
        if (auto type = response->value("Content-Type")) {
            const std::string lower = lowercased(*type);
            // Searches within the value because it may carry parameters, as in "text/html;
            // charset=utf-8".
            if (lower.find("text/html") != std::string::npos) {
                throw DownloadError::invalidArtifact(std::string(path), "server returned Content-Type: " + lower);
            }
        }
    }
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size == 0) throw DownloadError::invalidArtifact(std::string(path), "empty file");

    if (std::ifstream in{file, std::ios::binary}) {
        std::string head(sniffBytes, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // A file shorter than the buffer ends the read early; cutting to the count read keeps the
        // unused zero bytes out of the check.
        head.resize(static_cast<std::size_t>(in.gcount()));
        if (HFClient::looksLikeHTML(head)) {
            throw DownloadError::invalidArtifact(std::string(path), "response body begins with HTML markup");
        }
    }
    // The test for at least 1 comes first, so an unknown size skips the comparison and a negative
    // one is never cast to a huge unsigned number.
    if (expectedSize >= 1 && static_cast<std::uint64_t>(expectedSize) != size) {
        throw DownloadError::invalidArtifact(std::string(path), "size mismatch (expected " +
                                                                    std::to_string(expectedSize) + " bytes, got " +
                                                                    std::to_string(size) + ")");
    }
}

fs::path FileDownloader::download(const URLRequest& request, std::string_view path, std::int64_t expectedSize,
                                  const std::optional<fs::path>& partialFileURL, const ByteProgressHandler& onProgress,
                                  int maxAttempts, double minBackoff, const DownloadConfig& config,
                                  const std::optional<platform::net::URLSessionConfiguration>& configuration) {
    // Chosen once, outside the attempt closure, so retries within this call find the same file
    // even when its name is random. A later call can resume it only if the caller supplies the
    // path.
    const fs::path partialFile =
        partialFileURL ? *partialFileURL : fs::temp_directory_path() / (randomUUID() + ".partial");
    const fs::path validator = validatorFile(partialFile);

    // Reads the state on disk anew each time it runs, so a retry continues from wherever the
    // previous attempt stopped.
    auto attempt = [&](int attemptNumber) -> fs::path {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + std::string(path) + ")");

        // A fresh copy for each attempt keeps the Range and If-Range headers of one attempt from
        // leaking into the next.
        URLRequest attemptRequest = request;
        const std::int64_t existing = fileSize(partialFile);
        const std::optional<std::string> savedValidator = readValidator(validator);
        std::int64_t resumeOffset = 0;
        if (existing < 1) {
            // Nothing to resume.
        } else if (!savedValidator || savedValidator->empty()) {
            // Without a validator nothing ties these bytes to the server's current file, and
            // appending to them could join two different versions. The offset stays 0, so this
            // attempt fetches everything.
            clearPartialDownload(partialFile);
        } else if (expectedSize >= 1 && expectedSize <= existing) {
            // A range starting at or past the end would have nothing to fetch, so the file is
            // checked locally. With 1000 bytes expected, a good file of 1000 is returned without a
            // request; one of 1200 fails the size check, is cleared and is downloaded from 0 in
            // this same attempt.
            try {
                validateDownloadedArtifact(partialFile, nullptr, path, expectedSize);
                fileDownloaderRemoveIgnoringErrors(validator);
                return partialFile;
            } catch (const DownloadError&) {
                clearPartialDownload(partialFile);
            }
        } else {
            // With 400 bytes on disk this asks for "bytes=400-". If-Range makes the server send
            // the whole file with a 200, not a 206, when the validator no longer matches.
            attemptRequest.setValue("bytes=" + std::to_string(existing) + "-", "Range");
            attemptRequest.setValue(*savedValidator, "If-Range");
            logger().info("Resuming " + std::string(path) + " from byte " + std::to_string(existing) + " (attempt " +
                          std::to_string(attemptNumber) + ")");
            resumeOffset = existing;
        }

        // Only a full answer says what the file now is; a 206 continues the old one.
        auto keepValidator = [&validator](const HTTPURLResponse& response) {
            // An error answer must not replace the validator either, since that still describes
            // the bytes already on disk.
            if (response.statusCode == 206 || response.statusCode < 200 || response.statusCode > 299) return;
            try {
                if (auto value = resumeValidator(response)) {
                    // Not flushed to disk: that can stall the transfer for a tenth of a second
                    // while the disk is busy, and a validator lost in a crash only means the
                    // next attempt starts over (a stale one is refused by the server's If-Range).
                    platform::fs::atomicWrite(validator, std::string_view(*value), platform::fs::Durability::visible);
                } else {
                    // Keeping the old validator would pair the new bytes with a version they don't
                    // belong to.
                    fileDownloaderRemoveIgnoringErrors(validator);
                }
            } catch (...) {
                // Without a validator the next attempt merely starts over.
            }
        };

        std::unique_ptr<URLSession> ownSession;
        // A session made here lasts for this one attempt; otherwise the shared session is used.
        if (configuration) ownSession = std::make_unique<URLSession>(*configuration);
        URLSession& session = ownSession ? *ownSession : HFClient::session();

        HTTPURLResponse response;
        try {
            response = streamDownload(session, attemptRequest, partialFile, resumeOffset, path, config, onProgress,
                                      keepValidator);
        } catch (const DownloadError& error) {
            // A resume answer that started at the wrong byte: only a fresh start is safe.
            if (error.kind() == DownloadError::Kind::invalidArtifact) clearPartialDownload(partialFile);
            // Other failures, such as a stall, don't clear the partial file or its validator, so
            // the next attempt can resume.
            throw;
        }

        const int status = response.statusCode;
        // Tested before the general status check so that the server's requested wait isn't lost.
        if (status == 429 || status == 503) throwRateLimited(response, "downloading " + std::string(path));
        // Clearing makes the next attempt start at byte 0; otherwise it would request the same
        // rejected range again.
        if (status == 416) {
            clearPartialDownload(partialFile);
            throw DownloadError::invalidArtifact(std::string(path), "server rejected resume range (416)");
        }
        if (status < 200 || status > 299) {
            throw DownloadError::downloadFailed(std::string(path),
                                                std::make_exception_ptr(platform::HTTPStatusError(status)));
        }
        try {
            validateDownloadedArtifact(partialFile, &response, path, expectedSize);
        } catch (...) {
            // A transfer that ended but failed its checks must not be resumed, or later attempts
            // would build on bad bytes.
            clearPartialDownload(partialFile);
            throw;
        }
        // The finished file no longer needs its validator, and the caller, who moves only the
        // returned path, would leave it behind.
        fileDownloaderRemoveIgnoringErrors(validator);
        return partialFile;
    };
    return RetryPolicy::withRetry<fs::path>(path, maxAttempts, minBackoff, logger(), attempt);
}

std::string FileDownloader::fetchData(const platform::net::URL& url, std::string_view description, int maxAttempts,
                                      double minBackoff,
                                      const std::optional<platform::net::URLSessionConfiguration>& configuration) {
    const std::string operation = "fetchFile(" + std::string(description) + ")";
    // Fails before the request is built and authorised; the attempt repeats the test because the
    // switch can change between retries.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
    URLRequest request(url.absoluteString(), smallFileTimeout);
    HFClient::authorize(request);
    std::unique_ptr<URLSession> ownSession;
    // Created once and reused by all attempts of this call, unlike the session in download.
    if (configuration) ownSession = std::make_unique<URLSession>(*configuration);
    URLSession& session = ownSession ? *ownSession : HFClient::session();

    auto attempt = [&](int) -> std::string {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
        auto [body, response] = session.data(request);
        const int status = response.statusCode;
        if (status == 429 || status == 503) throwRateLimited(response, "fetching " + std::string(description));
        if (status < 200 || status > 299) {
            throw DownloadError::downloadFailed(std::string(description),
                                                std::make_exception_ptr(platform::HTTPStatusError(status)));
        }
        if (auto type = response.value("Content-Type")) {
            const std::string lower = lowercased(*type);
            if (lower.find("text/html") != std::string::npos) {
                throw DownloadError::invalidArtifact(std::string(description), "server returned Content-Type: " + lower);
            }
        }
        // There is no expected size to compare with, so an empty body is the only length that is
        // refused.
        if (body.empty()) throw DownloadError::invalidArtifact(std::string(description), "empty file");
        if (HFClient::looksLikeHTML(body)) {
            throw DownloadError::invalidArtifact(std::string(description), "response body begins with HTML markup");
        }
        // The explicit move is needed because body is a structured binding, which a plain return
        // would copy.
        return std::move(body);
    };
    return RetryPolicy::withRetry<std::string>(description, maxAttempts, minBackoff, logger(), attempt);
}

}  // namespace velora
