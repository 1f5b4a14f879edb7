// The Chatterbox engine's language sets and the fixed texts of its error.

#include "velora/tts/chatterbox/ChatterboxConstants.h"
#include "velora/tts/chatterbox/ChatterboxError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace velora {
namespace {

// Both tests read this list: one expects it at the end of the unsupported-language text, the other
// compares it with the joined supportedLanguages. A language added to the constants therefore has
// to be added here too, in sorted position and with the same ", " separator.
constexpr const char* errorTestsSupportedList =
    "ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr";

TEST(ChatterboxErrorTests, TextsOfEveryKind) {
    using Kind = ChatterboxError::Kind;
    struct Case {
        ChatterboxError error;
        Kind kind;
        std::string text;
    };
    // The generationTooLong rows pin how a token budget turns into seconds, at 25 tokens per
    // second rounded to one decimal: 450 gives 18.0, 349 gives 13.96 and so 14.0, and 1 gives 0.04
    // and so 0.0.
    const Case cases[] = {
        {ChatterboxError::downloadFailed("no network"), Kind::downloadFailed,
         "Chatterbox download failed: no network"},
        {ChatterboxError::modelNotFound("t3_prefill"), Kind::modelNotFound, "Chatterbox model not found: t3_prefill"},
        {ChatterboxError::malformedAsset("tokenizer json missing model.vocab"), Kind::malformedAsset,
         "Chatterbox asset is malformed: tokenizer json missing model.vocab"},
        {ChatterboxError::unsupportedLanguage("zh"), Kind::unsupportedLanguage,
         std::string("Chatterbox language 'zh' is not supported by the grapheme frontend yet (needs "
                     "language-specific text preprocessing). Supported: ") +
             errorTestsSupportedList},
        {ChatterboxError::textTooLong(260, 220), Kind::textTooLong,
         "Text tokenizes to 260 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
         "conditioning); split the text"},
        {ChatterboxError::generationTooLong(480, 450), Kind::generationTooLong,
         "Generated 480 speech tokens but the usable budget is 450 \u2248 18.0 s of audio (the flow bucket minus "
         "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::generationTooLong(351, 349), Kind::generationTooLong,
         "Generated 351 speech tokens but the usable budget is 349 \u2248 14.0 s of audio (the flow bucket minus "
         "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::generationTooLong(10, 1), Kind::generationTooLong,
         "Generated 10 speech tokens but the usable budget is 1 \u2248 0.0 s of audio (the flow bucket minus "
         "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::processingFailed("prefill outputs missing"), Kind::processingFailed,
         "Chatterbox synthesis failed: prefill outputs missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.errorDescription(), c.text);
        // what() returns a C string, so the characters are compared; EXPECT_EQ on two char
        // pointers would compare addresses.
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
    // The numbers stay readable as numbers, so a caller need not parse the text. The first
    // argument is the count found and the second the budget, here one token over.
    const auto budget = ChatterboxError::textTooLong(221, 220);
    EXPECT_EQ(budget.tokens(), 221);
    EXPECT_EQ(budget.max(), 220);
}

TEST(ChatterboxErrorTests, LanguageSets) {
    namespace constants = ChatterboxConstants;
    // Order is checked separately so that an unsorted constant is reported as such, before the
    // comparison of the joined text fails as well.
    EXPECT_TRUE(std::is_sorted(constants::supportedLanguages.begin(), constants::supportedLanguages.end()));
    std::string joined;
    for (const auto code : constants::supportedLanguages) {
        if (!joined.empty()) joined += ", ";
        joined += code;
        EXPECT_TRUE(constants::isSupportedLanguage(code)) << code;
    }
    // This also catches a duplicate code, which is_sorted accepts because equal neighbours count
    // as sorted.
    EXPECT_EQ(joined, errorTestsSupportedList);
    // Keeps the two sets disjoint: a language moved to the supported set must leave this one.
    for (const auto code : constants::unsupportedLanguages) EXPECT_FALSE(constants::isSupportedLanguage(code)) << code;
    // The comparison is exact: callers lower-case first.
    EXPECT_FALSE(constants::isSupportedLanguage("EN"));
    EXPECT_FALSE(constants::isSupportedLanguage(""));
    EXPECT_EQ(constants::layerCacheElements, 2097152);
    EXPECT_EQ(constants::defaultLanguage, "en");
}

}  // namespace
}  // namespace velora
