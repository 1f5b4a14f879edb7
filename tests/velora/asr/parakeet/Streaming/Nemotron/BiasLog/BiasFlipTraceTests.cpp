/*
 * Drives token selection with hand-made logits and checks the line written to standard error when
 * the vocabulary bias changes the winner. The fixture switches the trace on, install gives the
 * recogniser a three-piece tokenizer and the biased terms, and flipTrace runs one selection and
 * returns what it wrote. No model is run, as selection works on the logits passed in.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
using velora::CustomVocabularyTerm;
using velora::StreamingNemotronMultilingualAsrManager;

const std::string traceMark = "\xE2\x96\x81";  // U+2581

// The switch is read at the first flip of the process; it is set before any.
class BiasFlipTrace : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("VELORA_BIAS_LOG", "1", 1); }
    static void TearDownTestSuite() { ::unsetenv("VELORA_BIAS_LOG"); }

    // 7 ▁x, 8 ▁xylo, 9 ▁quartz; 11 has no piece; the blank is 13087.
    void install(StreamingNemotronMultilingualAsrManager& recogniser, std::vector<CustomVocabularyTerm> terms) {
        // Keys are token ids written as text, values are their pieces.
        const nlohmann::json vocabulary = {{"7", traceMark + "x"}, {"8", traceMark + "xylo"}, {"9", traceMark + "quartz"}};
        const auto path = folder_.path() / "tokenizer.json";
        // The stream is a temporary, flushed and closed at the end of this statement, so the file
        // is complete when the tokenizer is built from its path below.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << vocabulary.dump();
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["token"] = coreml::test::arrayFeature("token", {1, 1});
        auto idle = std::make_shared<coreml::test::ScriptedModel>(
            description, [](const coreml::MLFeatureProvider&, coreml::MLState*) -> coreml::test::ScriptedModel::Outputs {
                // Running the model would raise this error, so a pass shows that selection used
                // the given logits alone.
                throw std::logic_error("not run");
            });
        TestAccess::installModels(recogniser,
            {.decoderJoint = idle,
             .tokenizer = std::make_shared<velora::NemotronMultilingualTokenizer>(path, std::set<std::int64_t>{})});
        recogniser.setCustomVocabulary(std::move(terms));
    }

    static std::string flipTrace(StreamingNemotronMultilingualAsrManager& recogniser,
                                 const std::map<std::int64_t, double>& set, std::int64_t expectedToken) {
        // Ids 0 to 13087 make 13088 scores, with the blank last. Whatever the caller does not set
        // stays at 0.
        auto logits = coreml::test::makeArray({1, 1, 1, 13088}, std::vector<double>(13088, 0.0));
        for (const auto& [index, value] : set) logits->setValue(index, value);
        ::testing::internal::CaptureStderr();
        // Only this call runs while standard error is captured, so the text is what one selection
        // wrote, or empty.
        const auto token = recogniser.selectToken(*logits);
        std::string written = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(token, expectedToken);
        return written;
    }

    coreml::testing::TemporaryFolder folder_;
};

TEST_F(BiasFlipTrace, AFlipIsOneLineOnStandardErrorWithShortestLogits) {
    StreamingNemotronMultilingualAsrManager recogniser;
    // ▁x is no fresh start (one letter), so "x ray" proposes nothing: "xylophone" proposes ▁xylo (8).
    install(recogniser, {CustomVocabularyTerm("xylophone", 4.5f)});
    EXPECT_TRUE(StreamingNemotronMultilingualAsrManager::nemotronBiasLogEnabled());
    // The blank leads by 1.25, which the bias overcomes. Both printed numbers are the logits as
    // given, with no bias added.
    EXPECT_EQ(flipTrace(recogniser, {{13087, 2.5}, {8, 1.25}}, 8), "bias-flip: '<blank>'(2.5) -> '" + traceMark + "xylo'(1.25)\n");
    // Neither 0.1 nor -0.3 is exact in binary, so this pair would expose a long decimal expansion
    // in the output.
    EXPECT_EQ(flipTrace(recogniser, {{9, 0.1}, {8, -0.3}}, 8),
              "bias-flip: '" + traceMark + "quartz'(0.1) -> '" + traceMark + "xylo'(-0.3)\n");
    // Token 8 is not set here and wins from its filled-in 0. Whole numbers print without a decimal
    // point, and an id without a piece prints as '?'.
    EXPECT_EQ(flipTrace(recogniser, {{11, 1.0}}, 8), "bias-flip: '?'(1) -> '" + traceMark + "xylo'(0)\n");
    // No flip, no line.
    EXPECT_EQ(flipTrace(recogniser, {{13087, 9.0}, {8, 1.0}}, 13087), "");
}

}  // namespace
