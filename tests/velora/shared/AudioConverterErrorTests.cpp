/*
 * Builds AudioConverterError through its kind constructor and its named makers, and compares kind,
 * status and text with a table of fixed values. The checks on text are repeated on a copy of the
 * error.
 */
#include "velora/shared/AudioConverter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using velora::AudioConverterError;
using Kind = AudioConverterError::Kind;

// Every way of building the error gives the same text for the same case, and
// a copy failure always names its status.
TEST(AudioConverterErrorText, EveryKindThroughEveryConstructor) {
    // make puts off building the error until the loop runs, so that happens under the trace that
    // names the row. status is 0 except where a copy failure was given another value.
    struct Case {
        const char* name;
        std::function<AudioConverterError()> make;
        Kind kind;
        std::int32_t status;
        const char* text;
    };
    // The rows built from a kind alone expect the same result as the makers called with 0 or
    // nullopt: a missing status counts as 0, and a missing cause reads as "Unknown error".
    const Case cases[] = {
        {"copy failed, kind only", [] { return AudioConverterError(Kind::sampleBufferCopyFailed); },
         Kind::sampleBufferCopyFailed, 0, "Failed to copy samples from CMSampleBuffer (status: 0)"},
        {"copy failed, status 0", [] { return AudioConverterError::sampleBufferCopyFailed(0); },
         Kind::sampleBufferCopyFailed, 0, "Failed to copy samples from CMSampleBuffer (status: 0)"},
        {"copy failed, negative status", [] { return AudioConverterError::sampleBufferCopyFailed(-12731); },
         Kind::sampleBufferCopyFailed, -12731, "Failed to copy samples from CMSampleBuffer (status: -12731)"},
        {"conversion failed, kind only", [] { return AudioConverterError(Kind::conversionFailed); },
         Kind::conversionFailed, 0, "Audio conversion failed: Unknown error"},
        {"conversion failed, no cause", [] { return AudioConverterError::conversionFailed(std::nullopt); },
         Kind::conversionFailed, 0, "Audio conversion failed: Unknown error"},
        {"converter", [] { return AudioConverterError(Kind::failedToCreateConverter); },
         Kind::failedToCreateConverter, 0, "Failed to create audio converter"},
        {"buffer", [] { return AudioConverterError(Kind::failedToCreateBuffer); }, Kind::failedToCreateBuffer, 0,
         "Failed to create conversion buffer"},
        {"format missing", [] { return AudioConverterError(Kind::sampleBufferFormatMissing); },
         Kind::sampleBufferFormatMissing, 0, "Sample buffer is missing a valid audio format description."},
        {"source format", [] { return AudioConverterError(Kind::failedToCreateSourceFormat); },
         Kind::failedToCreateSourceFormat, 0, "Failed to create a source audio format description for CMSampleBuffer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioConverterError error = c.make();
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.status(), c.status);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(error.what(), c.text);
        // A copy keeps the text (it is what a rethrow hands on).
        const AudioConverterError copy = error;
        EXPECT_STREQ(copy.what(), c.text);
    }
}

}  // namespace
