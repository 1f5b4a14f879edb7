/*
 * Creates download errors through one factory per kind. Each factory composes the message first
 * and then fills in just the fields that suit its kind. That order matters where arguments are
 * moved into fields, since a moved-from string can no longer be relied on for the message text.
 */
#include "velora/shared/download/DownloadError.h"

#include "platform/error/ErrorChain.h"
#include "platform/text/NumberFormat.h"

#include <cmath>
#include <utility>

namespace velora {

namespace {

// Whole seconds with the fraction cut off (120.9 gives "120").
std::string wholeSeconds(double seconds) { return platform::text::formatFixed(std::trunc(seconds), 0); }

}  // namespace

// The numeric value of the kind becomes the error code within errorDomain, so reordering the
// enumerators can change the codes callers see.
DownloadError::DownloadError(Kind kind, std::string description, std::exception_ptr underlying)
    : DomainError(errorDomain, static_cast<std::int64_t>(kind), std::move(description), std::move(underlying)),
      kind_(kind) {}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    DownloadError error(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
    // The message text leaves the status out, so this field is where a caller finds it.
    error.statusCode_ = statusCode;
    error.detail_ = std::move(message);
    return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    // The pointer is copied, not moved: the same call also passes it to describeError, and as
    // arguments are evaluated in no fixed order, a move could leave describeError with an empty
    // pointer.
    DownloadError error(Kind::downloadFailed, "Failed to download " + path + ": " + platform::describeError(underlying),
                        underlying);
    error.path_ = std::move(path);
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError error(Kind::modelNotFound, "Model file not found: " + path);
    error.path_ = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError error(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                     " (rate limit or server issue): " + snippet);
    error.path_ = std::move(path);
    // The snippet is stored and put into the message at full length; any shortening is up to the
    // caller.
    error.detail_ = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError error(Kind::invalidArtifact,
                        "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
    error.path_ = std::move(path);
    error.detail_ = std::move(reason);
    return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    DownloadError error(Kind::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                           wholeSeconds(window) + "s); cancelled for retry.");
    error.path_ = std::move(path);
    // Keeps the exact window, while the message shows whole seconds: 90.5 is stored as such but
    // reads "90s".
    error.window_ = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError error(Kind::networkDisabled, "Velora offline mode: " + operation + " blocked");
    // What detail_ holds depends on the kind: the blocked operation here, the repo in
    // modelMissing, the reason in invalidArtifact.
    error.detail_ = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string joined;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // The separator goes before every name but the first, so "a" and "b" give "a, b"; an empty
        // list leaves nothing after the colon.
        if (i > 0) joined += ", ";
        joined += missing[i];
    }
    DownloadError error(Kind::modelMissing, "Velora offline mode: required models missing for " + repo + ": " + joined);
    error.detail_ = std::move(repo);
    error.missing_ = std::move(missing);
    return error;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

}  // namespace velora
