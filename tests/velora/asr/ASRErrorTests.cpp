/*
 * Pins the message, kind and wrapped cause of each error the recogniser can raise. Errors are made
 * by named factory functions, some of which take a detail text, a path or an underlying exception
 * that ends up in the message. The tests also throw an error and catch it through the standard
 * base class, as general handlers do.
 */
#include "velora/asr/parakeet/ASRError.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace velora {
namespace {

// Wraps an exception without throwing it; the pointer keeps it alive for as long as an error holds
// it.
std::exception_ptr failure(const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); }

TEST(ASRError, EveryKindDescribesItselfWithItsFixedText) {
    struct Case { ASRError error; ASRError::Kind kind; std::string text; };
    // Wrapped causes add their own what() text after the colon, while the kinds without arguments
    // have one constant sentence.
    const Case cases[] = {
        {ASRError::processingFailed("Invalid decoder output"), ASRError::Kind::processingFailed,
         "ASR processing failed: Invalid decoder output"},
        {ASRError::unsupportedPlatform("Needs a newer system"), ASRError::Kind::unsupportedPlatform,
         "Needs a newer system"},
        {ASRError::streamingConversionFailed(failure("bad sample rate")), ASRError::Kind::streamingConversionFailed,
         "Streaming audio conversion failed: bad sample rate"},
        {ASRError::fileAccessFailed("/tmp/call one.wav", failure("No such file")), ASRError::Kind::fileAccessFailed,
         "Failed to access audio file at /tmp/call one.wav: No such file"},
        {ASRError::encoderInstantiationFailed("E5 failed"), ASRError::Kind::encoderInstantiationFailed,
         "Encoder ANE program failed to instantiate: E5 failed"},
        {ASRError::notInitialized(), ASRError::Kind::notInitialized,
         "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), ASRError::Kind::invalidAudioData,
         "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), ASRError::Kind::modelLoadFailed, "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), ASRError::Kind::modelCompilationFailed,
         "CoreML model compilation failed after recovery attempts."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        // Converted to std::string so that the characters are compared and not the addresses.
        EXPECT_EQ(std::string(c.error.what()), c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
    }
}

TEST(ASRError, WrappedErrorsStayReachable) {
    ASRError error = ASRError::fileAccessFailed("/data/a.m4a", failure("denied"));
    EXPECT_EQ(error.path(), "/data/a.m4a");
    // Fatal on purpose: rethrowing a null exception_ptr in the next step is undefined behaviour.
    ASSERT_TRUE(error.underlyingError());
    EXPECT_THROW(std::rethrow_exception(error.underlyingError()), std::runtime_error);
}

TEST(ASRError, ThrownCopiesKeepTheirText) {
    try {
        // Throwing may copy the error, and the handler sees only std::exception, so the text must
        // survive the copy and come through the virtual what().
        throw ASRError::processingFailed("Encoder output has no frames");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Encoder output has no frames");
    }
}

}  // namespace
}  // namespace velora
