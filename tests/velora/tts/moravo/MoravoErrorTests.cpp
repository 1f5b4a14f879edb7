/*
 * Fixes the wording and the stored values of the Moravo errors, and the strings by which a model
 * variant is parsed and located. Each error is built through its factory and then read back
 * through its kind, its text and, for the duration case, its two numbers. The variant checks go
 * from raw string to variant and on to the repository and folder names, which have to agree with
 * how the files are laid out.
 */
#include "velora/tts/moravo/MoravoError.h"
#include "velora/tts/moravo/MoravoVariant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velora {
namespace {

struct MoravoErrorTextCase {
    MoravoError error;
    MoravoError::Kind kind;
    std::string text;
};

TEST(MoravoErrorTests, EveryCaseHasItsFixedText) {
    // The initializer list copies its rows into the vector, so the kind and text checked below are
    // those of a copied error.
    const std::vector<MoravoErrorTextCase> cases = {
        {MoravoError::downloadFailed("offline"), MoravoError::Kind::downloadFailed,
         "Moravo model download failed: offline"},
        {MoravoError::modelFileNotFound("vocab.json: gone"), MoravoError::Kind::modelFileNotFound,
         "Moravo model file not found: vocab.json: gone"},
        {MoravoError::corruptedModel("MoravoText.mlmodelc", "bad weights"), MoravoError::Kind::corruptedModel,
         "Moravo model MoravoText.mlmodelc failed to load: bad weights"},
        {MoravoError::unsupportedComputeUnits("all"), MoravoError::Kind::unsupportedComputeUnits,
         "Moravo does not support compute units all: the LSTMs abort on the GPU. Use .cpuOnly or "
         ".cpuAndNeuralEngine."},
        {MoravoError::inputProcessingFailed("token count 2 out of range (3...512)"),
         MoravoError::Kind::inputProcessingFailed,
         "Moravo input processing failed: token count 2 out of range (3...512)"},
        {MoravoError::durationOverflow(4512, 4000), MoravoError::Kind::durationOverflow,
         "Predicted duration 4512 frames exceeds the model limit (4000); shorten the input."},
        {MoravoError::predictionFailed("missing output 'audio'"), MoravoError::Kind::predictionFailed,
         "Moravo CoreML prediction failed: missing output 'audio'"},
        {MoravoError::notInitialized(), MoravoError::Kind::notInitialized,
         "Moravo backend is not initialized; call initialize() first."},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.error.kind(), entry.kind) << entry.text;
        EXPECT_EQ(std::string(entry.error.what()), entry.text);
    }
    // One frame over the limit. The two numbers can be read back as values, so a caller need not
    // parse them out of the text.
    const auto overflow = MoravoError::durationOverflow(4001, 4000);
    EXPECT_EQ(overflow.frames(), 4001);
    EXPECT_EQ(overflow.maxFrames(), 4000);
}

TEST(MoravoVariantTests, RawValuesAreExactAndNameTheirRepositories) {
    EXPECT_EQ(MoravoVariant::fromRawValue("int8"), MoravoVariant(MoravoVariant::int8));
    EXPECT_EQ(MoravoVariant::fromRawValue("fp32"), MoravoVariant(MoravoVariant::fp32));
    // Matching is exact: other letter case, a trailing space, an empty string and an unknown name
    // each give no variant instead of a default.
    for (const char* raw : {"INT8", "Fp32", "", "int8 ", "fp16"}) {
        EXPECT_FALSE(MoravoVariant::fromRawValue(raw).has_value()) << raw;
    }
    // The order is part of what is checked, int8 before fp32, and the indexed lines below depend
    // on it.
    const auto& all = MoravoVariant::allCases();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0].rawValue(), "int8");
    EXPECT_EQ(all[1].rawValue(), "fp32");
    // The raw repository value starts with the owner; the folder name leaves the owner out. Both
    // end in the variant, the same word subdirectory() returns.
    EXPECT_EQ(all[0].repo().rawValue(), "Corvane/moravo-8m-coreml/int8");
    EXPECT_EQ(all[1].repo().folderName(), "moravo-8m-coreml/fp32");
    EXPECT_EQ(all[0].subdirectory(), "int8");
    EXPECT_EQ(all[1].subdirectory(), "fp32");
}

}  // namespace
}  // namespace velora
