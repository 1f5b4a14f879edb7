/*
 * Checks the small building blocks of the Vantil backend: variant names and channel counts, error
 * texts, and the symbol table that turns phoneme text into ids. The symbol tests follow the path
 * that text takes, from single scalars through sequence() to the row with zeros put in by
 * intersperse(). Ids are positions in the table, so a changed order changes what the models
 * receive.
 */
#include "velora/tts/vantil/VantilConstants.h"
#include "velora/tts/vantil/VantilError.h"
#include "velora/tts/vantil/VantilSymbols.h"
#include "velora/tts/vantil/VantilVariant.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velora {
namespace {

TEST(VantilVariantTest, ExactTextsAndChannels) {
    EXPECT_EQ(VantilVariants::fromRawValue("micro"), VantilVariant::micro);
    EXPECT_EQ(VantilVariants::fromRawValue("nano"), VantilVariant::nano);
    // Matching is exact, with no folding of case and no trimming of blanks. An unknown text gives
    // nullopt, not an exception and not a default variant.
    for (const char* text : {"Micro", "NANO", "", "micro ", "pico"}) {
        EXPECT_EQ(VantilVariants::fromRawValue(text), std::nullopt) << text;
    }
    ASSERT_EQ(VantilVariants::allCases.size(), 2u);
    EXPECT_EQ(VantilVariants::allCases[0], VantilVariant::micro);
    EXPECT_EQ(VantilVariants::subdirectory(VantilVariant::nano), "nano");
    EXPECT_EQ(VantilConstants::interChannels(VantilVariant::micro), 192);
    EXPECT_EQ(VantilConstants::interChannels(VantilVariant::nano), 128);
}

TEST(VantilErrorTest, MessagesAreExact) {
    // One error with the kind and the full text it must carry.
    struct VantilErrorCase {
        VantilError error;
        VantilError::Kind kind;
        std::string text;
    };
    const std::vector<VantilErrorCase> cases = {
        {VantilError::downloadFailed("offline"), VantilError::Kind::downloadFailed,
         "Vantil model download failed: offline"},
        {VantilError::modelFileNotFound("synthesizer_f512.mlmodelc"), VantilError::Kind::modelFileNotFound,
         "Vantil model file not found: synthesizer_f512.mlmodelc"},
        {VantilError::corruptedModel("encoder.mlmodelc", "x"), VantilError::Kind::corruptedModel,
         "Vantil model encoder.mlmodelc failed to load: x"},
        {VantilError::phonemizationFailed("no words"), VantilError::Kind::phonemizationFailed,
         "Vantil phonemization failed: no words"},
        {VantilError::inputProcessingFailed("predicted zero total duration"),
         VantilError::Kind::inputProcessingFailed, "Vantil input processing failed: predicted zero total duration"},
        {VantilError::durationOverflow(2311, 2048), VantilError::Kind::durationOverflow,
         "Predicted duration 2311 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {VantilError::predictionFailed("missing output 'logw'"), VantilError::Kind::predictionFailed,
         "Vantil CoreML prediction failed: missing output 'logw'"},
        {VantilError::notInitialized(), VantilError::Kind::notInitialized,
         "Vantil backend is not initialized; call initialize() first."},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.error.kind(), entry.kind);
        EXPECT_EQ(std::string(entry.error.what()), entry.text);
        // what() and errorDescription() must agree, so either can be shown to a user.
        EXPECT_EQ(entry.error.errorDescription(), entry.text);
    }
    // frames() gives the predicted length, 2311, and not the bucket size of 2048.
    EXPECT_EQ(VantilError::durationOverflow(2311, 2048).frames(), 2311);
}

TEST(VantilSymbolsTest, TableLayout) {
    const auto& table = VantilSymbols::symbols();
    ASSERT_EQ(table.size(), 178u);
    EXPECT_EQ(table[0], U'_');
    // The letters lie in unbroken runs: 'A' at 17 plus 26 gives 'a' at 43, and 26 more give 69,
    // where the phonetic symbols begin. An id can thus be worked out by hand: 'h' is 43 + 7 = 50.
    EXPECT_EQ(table[16], U' ');
    EXPECT_EQ(table[17], U'A');
    EXPECT_EQ(table[43], U'a');
    EXPECT_EQ(table[69], U'\u0251');
    EXPECT_EQ(table[174], U'\'');
    EXPECT_EQ(table[175], U'\u0329');
    EXPECT_EQ(table[176], U'\'');
    EXPECT_EQ(table[177], U'\u1D7B');
    // The apostrophe stands in the table twice, at 174 and 176, and the later place wins in the
    // map. That makes 177 keys for 178 places, and id 174 is never given out.
    EXPECT_EQ(VantilSymbols::scalarToID().size(), 177u);
    EXPECT_EQ(VantilSymbols::scalarToID().at(U'\''), 176);
    EXPECT_EQ(VantilSymbols::allowedTokens().size(), 177u);
    EXPECT_TRUE(VantilSymbols::allowedTokens().count("\u0329"));
    EXPECT_TRUE(VantilSymbols::allowedTokens().count("\u02C8"));
    // No id is produced twice except through the apostrophe's overwrite.
    std::set<std::int32_t> ids;
    for (const auto& [scalar, id] : VantilSymbols::scalarToID()) ids.insert(id);
    EXPECT_EQ(ids.count(174), 0u);
    EXPECT_EQ(ids.size(), 177u);
}

TEST(VantilSymbolsTest, SequenceAndIntersperse) {
    struct VantilSequenceCase {
        std::string text;
        std::vector<std::int32_t> ids;
    };
    // Symbols outside the table are dropped without an error or a substitute, so text made only of
    // such symbols gives an empty list. "həlo" with its apostrophe shows the 176 from the layout
    // test.
    const std::vector<VantilSequenceCase> cases = {
        {"hə'lo", {50, 83, 176, 54, 57}},
        {"h5ə\tl\no", {50, 83, 54, 57}},                // digits, tabs and line breaks dropped
        {"n\u0329", {56, 175}},                          // the combining mark is its own symbol
        {"ˈa ʧ?", {156, 43, 16, 133, 6}},
        {"日本", {}},
        {"", {}},
    };
    for (const auto& entry : cases) EXPECT_EQ(VantilSymbols::sequence(entry.text), entry.ids) << entry.text;
    // n ids become 2n + 1, with a 0 before, between and after them: 3 give 7. Even an empty list
    // gives one 0, so the result is never empty.
    EXPECT_EQ(VantilSymbols::intersperse({}), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(VantilSymbols::intersperse({43}), (std::vector<std::int32_t>{0, 43, 0}));
    EXPECT_EQ(VantilSymbols::intersperse({1, 2, 3}), (std::vector<std::int32_t>{0, 1, 0, 2, 0, 3, 0}));
}

}  // namespace
}  // namespace velora
