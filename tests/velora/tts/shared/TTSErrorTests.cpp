/*
 * Builds an error through each of four factory functions and checks that its kind, raw text and
 * full description agree.
 */
#include "velora/tts/shared/TTSError.h"

#include <gtest/gtest.h>

#include <string>

using velora::TTSError;

namespace {

TEST(TTSError, EveryKindKeepsItsTextAndDescribesItself) {
    struct Case {
        TTSError error;
        TTSError::Kind kind;
        const char* text;
        const char* description;
    };
    // The empty text in the first row shows that the prefix, with its trailing blank, is kept even
    // when there is nothing to add.
    const Case cases[] = {
        {TTSError::downloadFailed(""), TTSError::Kind::downloadFailed, "", "Download failed: "},
        {TTSError::corruptedModel("g2p"), TTSError::Kind::corruptedModel, "g2p", "Model g2p is corrupted"},
        {TTSError::modelNotFound("lexicon"), TTSError::Kind::modelNotFound, "lexicon", "Model lexicon not found"},
        {TTSError::processingFailed("x"), TTSError::Kind::processingFailed, "x", "Processing failed: x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.description;
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        // what() must give the same words as errorDescription(), so handlers that know just
        // std::exception lose nothing.
        EXPECT_STREQ(c.error.what(), c.description);
    }
}

}  // namespace
