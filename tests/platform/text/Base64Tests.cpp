/*
 * Pins down what the Base64 decoder tolerates and refuses: unknown characters are skipped, but
 * those that remain must form complete groups with padding only at the end.
 */
#include "platform/text/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::text::decodeBase64IgnoringUnknown;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64Decoding, DecodesStandardTextAndSkipsUnknownCharacters) {
    const struct {
        const char* input;
        Bytes expected;
    } cases[] = {
        {"", {}},
        {"TWFu", bytesOf("Man")},
        {"TWE=", bytesOf("Ma")},
        {"TQ==", bytesOf("M")},
        {"TW\nFu\r\n IA==", bytesOf("Man ")},
        {"+/8=", {0xFB, 0xFF}},
        {"AAAAAAAAgD8=", {0, 0, 0, 0, 0, 0, 0x80, 0x3F}},
        {"TW*Fu", bytesOf("Man")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto decoded = decodeBase64IgnoringUnknown(c.input);
        // Stops here on a refusal, since the next line dereferences the optional; empty text must
        // give an empty vector, not a refusal.
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(Base64Decoding, RejectsIncompleteGroupsAndMisplacedPadding) {
    // "TWFuT" leaves one character over after a whole group, and "TQ==TWFu" carries data after its
    // padding.
    for (const char* input : {"TWF", "T", "TWFuT", "TQ=", "T===", "TQ==TWFu", "=TWF", "TWE=="}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(decodeBase64IgnoringUnknown(input).has_value());
    }
}

}  // namespace
