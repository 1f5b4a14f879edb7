// Fetches single files from the model hub. A file download streams into a
// partial file, resumes it with a range request after any interruption,
// cancels a stalled transfer, retries with back-off and checks the finished
// file; a small-file fetch loads a body into memory with the same retries.
//
//   platform::net::URLRequest request(url.absoluteString(), config.timeout);
//   velora::HFClient::authorize(request);
//   auto partial = velora::FileDownloader::download(request, "weights/model.bin", size,
//                                                   destination.string() + ".partial", nullptr,
//                                                   4, 1.0, config);
//   // then move `partial` to `destination`
#pragma once

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionConfiguration.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/ProgressReporter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velora {

class FileDownloader {
public:
    // Downloads into the partial file P (`partialFileURL`, else a fresh
    // "<uuid>.partial" in the temporary folder) and returns P once complete
    // and checked; its resume validator lives in P + ".etag". `request` carries
    // URL, timeout and authorisation. `expectedSize` 0 or less: unknown.
    // `onProgress` gets (bytes written, expected total) on the transfer thread.
    // Without `configuration`, transfers use HFClient::session().
    // Throws DownloadError (networkDisabled, rateLimited, downloadFailed,
    // invalidArtifact, stalled, invalidResponse), URLError, file errors, or
    // CancellationError / URLError "cancelled" when the calling thread's
    // cancellation token is cancelled.
    static std::filesystem::path download(const platform::net::URLRequest& request, std::string_view path,
                                          std::int64_t expectedSize,
                                          const std::optional<std::filesystem::path>& partialFileURL,
                                          const ByteProgressHandler& onProgress, int maxAttempts, double minBackoff,
                                          const DownloadConfig& config,
                                          const std::optional<platform::net::URLSessionConfiguration>& configuration =
                                              std::nullopt);

    // The body of a small file. `description` names it in messages and logs.
    static std::string fetchData(const platform::net::URL& url, std::string_view description, int maxAttempts,
                                 double minBackoff,
                                 const std::optional<platform::net::URLSessionConfiguration>& configuration =
                                     std::nullopt);

    // The resume validator of an answer: its "ETag" unless weak ("W/..."),
    // else its "Last-Modified", else none.
    static std::optional<std::string> resumeValidator(const platform::net::HTTPURLResponse& response);

    // Throws DownloadError::invalidArtifact when the finished file is an HTML
    // answer, empty, begins with markup, or has the wrong size.
    static void validateDownloadedArtifact(const std::filesystem::path& file,
                                           const platform::net::HTTPURLResponse* response, std::string_view path,
                                           std::int64_t expectedSize);

    // Removes P and its validator file, ignoring errors.
    static void clearPartialDownload(const std::filesystem::path& partialFile);

    // The shared logger of the download layer ("DownloadUtils").
    static const AppLogger& logger();
};

}  // namespace velora
