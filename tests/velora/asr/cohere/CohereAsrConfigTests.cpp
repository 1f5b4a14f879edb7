/*
 * Pins the constants that the speech pipeline is built on: the language table, the strict parsing
 * of language codes, the decoder prompt and the arithmetic of the audio window. One table of rows
 * is compared with the enum order, the code, the name and the token lookups, so they cannot drift
 * apart. The prompt check relies on tokenId, which that table ties to literal numbers.
 */
#include "velora/asr/cohere/CohereAsrConfig.h"

#include <gtest/gtest.h>

#include <string>

namespace velora {
namespace {

using namespace CohereAsrConfig;

TEST(CohereLanguage, tableInOrder) {
    struct Row {
        Language language;
        std::string_view code;
        std::string_view name;
        int token;
    };
    const std::vector<Row> rows{
        {Language::english, "en", "English", 62},     {Language::french, "fr", "French", 69},
        {Language::german, "de", "German", 76},       {Language::spanish, "es", "Spanish", 169},
        {Language::italian, "it", "Italian", 97},     {Language::portuguese, "pt", "Portuguese", 149},
        {Language::dutch, "nl", "Dutch", 60},         {Language::polish, "pl", "Polish", 148},
        {Language::greek, "el", "Greek", 77},         {Language::arabic, "ar", "Arabic", 28},
        {Language::japanese, "ja", "Japanese", 98},   {Language::chinese, "zh", "Chinese", 50},
        {Language::vietnamese, "vi", "Vietnamese", 194}, {Language::korean, "ko", "Korean", 110},
    };
    // An ASSERT rather than an EXPECT, because the loop indexes allCases by the row count and a
    // shorter list would be read past its end.
    ASSERT_EQ(allCases.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string(rows[i].code));
        EXPECT_EQ(allCases[i], rows[i].language);
        EXPECT_EQ(rawValue(rows[i].language), rows[i].code);
        EXPECT_EQ(englishName(rows[i].language), rows[i].name);
        EXPECT_EQ(tokenId(rows[i].language), rows[i].token);
        EXPECT_EQ(languageFromRawValue(rows[i].code), rows[i].language);
    }
}

TEST(CohereLanguage, rawValueMustMatchExactly) {
    EXPECT_EQ(languageFromRawValue("el"), Language::greek);
    // Other case, region suffixes, padding and English names are refused, with no fallback to a
    // near match.
    for (std::string_view text : {"EN", "En", "en-US", "en_US", " en", "en ", "", "english", "English"}) {
        EXPECT_EQ(languageFromRawValue(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(CohereLanguage, promptsDifferOnlyInTheTwoLanguageSlots) {
    EXPECT_EQ(promptSequence(Language::english), (std::array<int, 10>{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
    const auto english = promptSequence(Language::english);
    for (auto language : allCases) {
        const auto prompt = promptSequence(language);
        for (std::size_t i = 0; i < prompt.size(); ++i) {
            // Slots 4 and 5 both carry the language's own token, 62 and 62 for English.
            if (i == 4 || i == 5) {
                EXPECT_EQ(prompt[i], tokenId(language)) << rawValue(language) << " at " << i;
            } else {
                EXPECT_EQ(prompt[i], english[i]) << rawValue(language) << " at " << i;
            }
        }
    }
}

TEST(CohereAsrConfig, windowNumbersAgree) {
    EXPECT_EQ(chunkHopSeconds(), 30.0f);
    EXPECT_EQ(static_cast<int>(maxAudioSeconds) * sampleRate, maxSamples);
    // 35 s at 16000 samples per second is 560000 samples, and one frame per 160 samples makes
    // 3500.
    EXPECT_EQ(static_cast<int>(maxAudioSeconds) * sampleRate / MelSpec::hopLength, 3500);
    EXPECT_EQ(numDecoderHeads * headDim, decoderHiddenSize);
}

}  // namespace
}  // namespace velora
