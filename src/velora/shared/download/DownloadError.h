// The one error of the download layer: rate limits, failed transfers, refused
// artifacts, stalls, offline mode and missing models, each with its fixed text.
#pragma once

#include "platform/error/DomainError.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace velora {

class DownloadError : public platform::DomainError {
public:
    // In declaration order; the order gives the error's code in its domain.
    enum class Kind {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    // The hub answered 429 or 503.
    static DownloadError rateLimited(int statusCode, std::string message);
    // Another status outside 200...299; `underlying` is an HTTP-domain error with the status as code.
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    // `window` in seconds; printed as a whole number of seconds.
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Kind kind() const noexcept { return kind_; }
    int statusCode() const noexcept { return statusCode_; }
    // `path` of downloadFailed, modelNotFound, htmlErrorResponse, invalidArtifact, stalled.
    const std::string& path() const noexcept { return path_; }
    // `message` of rateLimited, `snippet` of htmlErrorResponse, `reason` of
    // invalidArtifact, `operation` of networkDisabled, `repo` of modelMissing.
    const std::string& detail() const noexcept { return detail_; }
    double window() const noexcept { return window_; }
    const std::vector<std::string>& missing() const noexcept { return missing_; }

    // The case's message; never empty. Same text as what().
    const std::string& errorDescription() const noexcept { return description(); }

    // The domain this error reports itself under.
    static constexpr const char* errorDomain = "Velora.DownloadError";

private:
    DownloadError(Kind kind, std::string description, std::exception_ptr underlying = nullptr);

    Kind kind_;
    int statusCode_ = 0;
    std::string path_;
    std::string detail_;
    double window_ = 0;
    std::vector<std::string> missing_;
};

}  // namespace velora
