/*
 * Pins the texts, stored fields and default settings of the download code. A table pairs errors
 * built by the DownloadError factories with the exact text expected from both what() and
 * errorDescription(). A second test reads back the payload accessors and rethrows the wrapped
 * exception, and a third checks the numbers in the shared default DownloadConfig.
 */
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/DownloadError.h"

#include "platform/error/HTTPStatusError.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

TEST(DownloadErrorTests, EachCaseHasItsFixedMessage) {
    struct Case {
        DownloadError error;
        const char* message;
    };
    // Stall times are cut to whole seconds, not rounded: 120.9 reads as 120s and 0.5 as 0s.
    // Missing names are joined with a comma and a space, so an empty list leaves the text ending
    // right after the colon and its space.
    const Case cases[] = {
        {DownloadError::rateLimited(429, "Rate limited while downloading a.bin (HTTP 429)"),
         "Hugging Face rate limit encountered: Rate limited while downloading a.bin (HTTP 429)"},
        {DownloadError::rateLimited(503, "busy"), "Hugging Face rate limit encountered: busy"},
        {DownloadError::downloadFailed("Encoder.mlmodelc/weights/weight.bin",
                                       std::make_exception_ptr(platform::HTTPStatusError(404))),
         "Failed to download Encoder.mlmodelc/weights/weight.bin: The operation couldn\u2019t be completed. (HTTP error "
         "404.)"},
        {DownloadError::modelNotFound("Decoder.mlmodelc"), "Model file not found: Decoder.mlmodelc"},
        {DownloadError::htmlErrorResponse("sub", "<html>"),
         "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("a.bin", "empty file"),
         "Downloaded artifact for a.bin is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("a.bin", 120.9),
         "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::stalled("a.bin", 0.5),
         "Download of a.bin stalled (no meaningful progress for 0s); cancelled for retry."},
        {DownloadError::networkDisabled("download(a.bin)"), "Velora offline mode: download(a.bin) blocked"},
        {DownloadError::modelMissing("parakeet", {"Encoder", "Decoder"}),
         "Velora offline mode: required models missing for parakeet: Encoder, Decoder"},
        {DownloadError::modelMissing("parakeet", {}), "Velora offline mode: required models missing for parakeet: "},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    for (const auto& c : cases) {
        // what() returns a char pointer, so the characters must be compared; EXPECT_EQ on two
        // pointers would compare addresses.
        EXPECT_STREQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.errorDescription(), c.message);
    }
}

TEST(DownloadErrorTests, KeepsItsPayloadAndUnderlyingError) {
    const auto failed =
        DownloadError::downloadFailed("a.bin", std::make_exception_ptr(platform::HTTPStatusError(503)));
    EXPECT_EQ(failed.kind(), DownloadError::Kind::downloadFailed);
    EXPECT_EQ(failed.path(), "a.bin");
    // An exception_ptr can only be inspected by rethrowing it. Catching the DomainError base shows
    // that the HTTP status survives as the code; an unrelated type would escape and fail the test.
    try {
        std::rethrow_exception(failed.underlying());
    } catch (const platform::DomainError& underlying) {
        EXPECT_EQ(underlying.domain(), "HTTP");
        EXPECT_EQ(underlying.code(), 503);
    }
    const auto limited = DownloadError::rateLimited(429, "slow down");
    EXPECT_EQ(limited.statusCode(), 429);
    EXPECT_EQ(limited.detail(), "slow down");
    const auto missing = DownloadError::modelMissing("repo", {"a"});
    EXPECT_EQ(missing.missing(), std::vector<std::string>{"a"});
}

TEST(DownloadErrorTests, DefaultConfigHoldsTheDocumentedValues) {
    const DownloadConfig& config = DownloadConfig::defaultConfig();
    EXPECT_EQ(config.timeout, 1800);
    // Together with the window below, this asks for 1048576 bytes per 120 seconds, about 8738
    // bytes a second, before a transfer counts as stalled.
    EXPECT_EQ(config.minStallBytes, 1048576);
    EXPECT_EQ(config.stallWindow, 120);
    EXPECT_EQ(config.maxConcurrentFiles, 4);
}

}  // namespace
}  // namespace velora
