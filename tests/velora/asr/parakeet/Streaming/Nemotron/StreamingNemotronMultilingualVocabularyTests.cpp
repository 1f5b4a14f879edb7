/*
 * Checks how custom vocabulary terms become per-token boosts and how those boosts change the token
 * picked from the logits. Setting terms first needs a decoder that yields logits, loaded from the
 * model folder if only the arg-max one is present; then weights are checked and vocabulary pieces
 * that begin a term become candidates. selectToken() adds each candidate's boost to its logit and
 * compares the result with the plain best pick. Models and tokenizer are installed before the
 * terms in nearly every test, because the bias is built from them when the terms are set. Most
 * models are never run; log lines show which path was taken.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
namespace fs = std::filesystem;
using velora::CustomVocabularyTerm;
using velora::StreamingNemotronMultilingualAsrManager;
using VocabularyCandidates = std::map<std::int64_t, float>;

const std::string vocabularyMark = "\xE2\x96\x81";  // U+2581
// The messages are compared whole and in order, so a change of wording in the recogniser has to be
// made here as well.
const std::string vocabularyArgmaxOnlyError =
    "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) "
    "asset is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to "
    "enable it.";
const std::string vocabularyActiveLine =
    "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
    "(decoder_joint_argmax) asset so emissions can be biased";
// The count in this text is fixed at 1, so it fits only the cases with exactly one overweight
// term.
const std::string vocabularyOverweightLine =
    "Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
    "rescoring value, not a per-token logit bonus)";

// A step model that is only held, never run.
std::shared_ptr<coreml::MLModel> vocabularyIdleModel() {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["token"] = coreml::test::arrayFeature("token", {1, 1});
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [](const coreml::MLFeatureProvider&, coreml::MLState*) -> coreml::test::ScriptedModel::Outputs {
            throw std::logic_error("not run in these tests");
        });
}

// A map makes the comparison independent of the candidates' order. For an id that occurs twice it
// keeps the first boost, so duplicates would not show.
VocabularyCandidates vocabularyCandidateMap(StreamingNemotronMultilingualAsrManager& recogniser) {
    VocabularyCandidates map;
    for (const auto& candidate : recogniser.vocabularyCandidates()) map.emplace(candidate.tokenId, candidate.boost);
    return map;
}

class StreamingNemotronMultilingualVocabularyTest : public ::testing::Test {
protected:
    // 1 ▁ku, 2 ▁kub, 3 ber, 4 netes, 5 <en>, 7 ▁x, 20000 ▁kube.
    std::shared_ptr<const velora::NemotronMultilingualTokenizer> tokenizer() {
        // For "Kubernetes" the pieces 1, 2 and 20000 begin the word, matched without regard to
        // case. 3 and 4 occur inside the word but do not start it, so they must not be boosted,
        // and 5 is a language tag. Id 20000 lies above the default vocabulary size to test the
        // upper bound.
        const nlohmann::json vocabulary = {{"1", vocabularyMark + "ku"}, {"2", vocabularyMark + "kub"}, {"3", "ber"},
                                           {"4", "netes"}, {"5", "<en>"}, {"7", vocabularyMark + "x"},
                                           {"20000", vocabularyMark + "kube"}};
        const auto path = folder_.path() / "tokenizer.json";
        // Truncating lets a test call this repeatedly in a loop; the temporary stream closes the
        // file before the tokenizer reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << vocabulary.dump();
        return std::make_shared<velora::NemotronMultilingualTokenizer>(path, std::set<std::int64_t>{5});
    }
    std::vector<std::string> messages() const { return sink_.messages("NemotronMultilingualStreaming"); }

    // The recogniser is declared last and so destroyed first, while the sink and the folder it was
    // given still exist.
    coreml::testing::TemporaryFolder folder_;
    velora::CapturingLogSink sink_;
    velora::ScopedLogSink scoped_{sink_};
    StreamingNemotronMultilingualAsrManager recogniser_;
};

TEST_F(StreamingNemotronMultilingualVocabularyTest, AnArgmaxOnlyFolderLoadsTheLogitsDecoderForTheTerms) {
    // Only the uncompiled package is written, so loading has to compile it first. What the bundle
    // computes does not matter, because the decoder is never run here.
    coreml::testing::writePackage(folder_.path() / "decoder_joint.mlpackage", coreml::testing::scalingBundle(2.0f));
    TestAccess::installModels(recogniser_,
        {.decoderJointArgmax = vocabularyIdleModel(), .tokenizer = tokenizer(), .modelDirectory = folder_.path()});
    recogniser_.setCustomVocabulary({CustomVocabularyTerm("Kubernetes", 10.0f)});
    // The order of the lines is the order of the work: the decoder is found and loaded first, then
    // the weights are checked, then the bias is reported active.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Compiling decoder_joint.mlpackage to .mlmodelc (first run only)...",
                              "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no "
                              "logits, so biased decoding uses B1",
                              vocabularyOverweightLine, vocabularyActiveLine}));
    // The compiled form is kept beside the package, so a later load can use it without compiling
    // again.
    EXPECT_TRUE(fs::exists(folder_.path() / "decoder_joint.mlmodelc"));
    const auto decoderJoint = TestAccess::installedModels(recogniser_).decoderJoint;
    ASSERT_TRUE(decoderJoint);
    EXPECT_EQ(decoderJoint->configuration(), recogniser_.mlConfiguration());
    ASSERT_TRUE(recogniser_.hasVocabularyBias());
    // The weight 10 is above the cap and becomes 4.5 for each piece. Id 20000 is missing because
    // no metadata was installed, so the default size of 13087 applies.
    EXPECT_EQ(vocabularyCandidateMap(recogniser_), (VocabularyCandidates{{1, 4.5f}, {2, 4.5f}}));

    // Clearing the terms drops the bias but keeps the decoder that was loaded for it.
    sink_.clear();
    recogniser_.setCustomVocabulary({});
    EXPECT_FALSE(recogniser_.hasVocabularyBias());
    EXPECT_TRUE(recogniser_.vocabularyCandidates().empty());
    // The same pointer as before, so setting terms again later needs no second load.
    EXPECT_EQ(TestAccess::installedModels(recogniser_).decoderJoint, decoderJoint);
    EXPECT_TRUE(messages().empty());
}

TEST_F(StreamingNemotronMultilingualVocabularyTest, WeightsAboveTheCapTakeTheDefaultWithOneWarning) {
    TestAccess::installModels(recogniser_, {.decoderJoint = vocabularyIdleModel(), .tokenizer = tokenizer()});
    // The cap is exclusive: 6.0 is used as it is, and only a larger weight is replaced by 4.5,
    // which is also what a term without a weight gets. No "active" line is expected, since there
    // is no arg-max decoder to be passed over.
    const struct {
        std::vector<CustomVocabularyTerm> terms;
        float bonus;
        std::vector<std::string> logged;
    } cases[] = {
        {{CustomVocabularyTerm("Kubernetes", 10.0f)}, 4.5f, {vocabularyOverweightLine}},
        {{CustomVocabularyTerm("Kubernetes", 6.0f)}, 6.0f, {}},
        {{CustomVocabularyTerm("Kubernetes", 2.0f)}, 2.0f, {}},
        {{CustomVocabularyTerm("Kubernetes")}, 4.5f, {}},
        // Counted per term, whether or not the term is usable.
        {{CustomVocabularyTerm("Kubernetes", 2.0f), CustomVocabularyTerm("AI", 9.0f)}, 2.0f, {vocabularyOverweightLine}},
    };
    for (const auto& c : cases) {
        // Cleared in each pass, so a warning from one case cannot satisfy the next.
        sink_.clear();
        recogniser_.setCustomVocabulary(c.terms);
        EXPECT_EQ(vocabularyCandidateMap(recogniser_), (VocabularyCandidates{{1, c.bonus}, {2, c.bonus}}))
            << c.terms.front().weight().value_or(-1);
        EXPECT_EQ(messages(), c.logged);
    }
}

TEST_F(StreamingNemotronMultilingualVocabularyTest, NoBiasWithoutUsableTermsTokenizerOrLogits) {
    // Before any model: the terms are kept, nothing is built or logged.
    recogniser_.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    EXPECT_FALSE(recogniser_.hasVocabularyBias());
    EXPECT_TRUE(messages().empty());

    TestAccess::installModels(recogniser_, {.decoderJoint = vocabularyIdleModel(), .tokenizer = tokenizer()});
    // One term for each guard: "AI" is too short and "Kubernetes" has weight 0. With both gone no
    // bias is built, although a logits decoder is present.
    recogniser_.setCustomVocabulary({CustomVocabularyTerm("AI"), CustomVocabularyTerm("Kubernetes", 0.0f)});
    EXPECT_FALSE(recogniser_.hasVocabularyBias());
    EXPECT_EQ(messages(), std::vector<std::string>{"Custom vocabulary: no usable terms after length/weight guards"});

    // An installed set (no folder to load from) with only the arg-max decoder.
    sink_.clear();
    TestAccess::installModels(recogniser_, {.decoderJointArgmax = vocabularyIdleModel(), .tokenizer = tokenizer()});
    recogniser_.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    EXPECT_FALSE(recogniser_.hasVocabularyBias());
    EXPECT_EQ(messages(), std::vector<std::string>{vocabularyArgmaxOnlyError});

    // A folder without decoder_joint in either form: the same, no attempt to load.
    sink_.clear();
    TestAccess::installModels(recogniser_,
        {.decoderJointArgmax = vocabularyIdleModel(), .tokenizer = tokenizer(), .modelDirectory = folder_.path()});
    recogniser_.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    EXPECT_FALSE(recogniser_.hasVocabularyBias());
    EXPECT_EQ(messages(), std::vector<std::string>{vocabularyArgmaxOnlyError});

    // A damaged bundle: the load failure is a warning, then biasing is off.
    sink_.clear();
    // An empty directory under the bundle's name is enough for the load to be tried, and it fails
    // because there is no model inside.
    fs::create_directory(folder_.path() / "decoder_joint.mlmodelc");
    recogniser_.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    EXPECT_FALSE(recogniser_.hasVocabularyBias());
    const auto logged = messages();
    // Stops the test here if the count is wrong, so the indexing below stays in range.
    ASSERT_EQ(logged.size(), 2u);
    // Only the start is compared, because the rest is the loader's own error text.
    EXPECT_TRUE(logged[0].starts_with("Custom vocabulary: failed to load decoder_joint from " + folder_.path().string() + ": "))
        << logged[0];
    EXPECT_EQ(logged[1], vocabularyArgmaxOnlyError);
    // A failed load leaves the slot empty, so the recogniser does not take the damaged bundle for
    // a usable logits path.
    EXPECT_FALSE(TestAccess::installedModels(recogniser_).decoderJoint);
}

TEST_F(StreamingNemotronMultilingualVocabularyTest, OtherLogitPathsNeedNoExtraDecoder) {
    // Three ways to have logits without loading anything. The line about preferring logits is
    // expected for the bare pair beside the arg-max model; the decoderJointNoEncProj case stays
    // silent even beside it, and the last case has no arg-max model at all.
    const struct {
        TestAccess::InstalledModels models;
        std::vector<std::string> logged;
    } cases[] = {
        // The bare pair gives logits; with the arg-max model present the bias still prefers them.
        {{.decoder = vocabularyIdleModel(), .joint = vocabularyIdleModel(), .decoderJointArgmax = vocabularyIdleModel()},
         {vocabularyActiveLine}},
        {{.decoderJointArgmax = vocabularyIdleModel(), .decoderJointNoEncProj = vocabularyIdleModel()}, {}},
        {{.decoderJoint = vocabularyIdleModel()}, {}},
    };
    // Taken by copy because the array is const and each set still needs the tokenizer and folder
    // of this test.
    for (auto c : cases) {
        sink_.clear();
        c.models.tokenizer = tokenizer();
        c.models.modelDirectory = folder_.path();
        TestAccess::installModels(recogniser_, c.models);
        recogniser_.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        EXPECT_TRUE(recogniser_.hasVocabularyBias());
        EXPECT_EQ(messages(), c.logged);
    }
    // No compiled bundle has appeared in the folder, so the existing decoders were used as they
    // are.
    EXPECT_FALSE(fs::exists(folder_.path() / "decoder_joint.mlmodelc"));
}

// The bound is vocab_size and it is strict: with size 2 only id 1 passes and id 2 is out. The
// blank index plays no part, as 20000 is accepted above a blank of 13087. The largest 64-bit size
// must act as a plain upper bound and not wrap round to a small or negative one.
TEST_F(StreamingNemotronMultilingualVocabularyTest, OnlyIdsBelowTheVocabularySizeAreBiased) {
    const struct {
        const char* metadata;
        VocabularyCandidates candidates;
    } cases[] = {
        {R"({})", {{1, 4.5f}, {2, 4.5f}}},                                    // 13087 tokens: ▁kube is beyond
        {R"({"vocab_size": 30000, "blank_idx": 13087})", {{1, 4.5f}, {2, 4.5f}, {20000, 4.5f}}},
        {R"({"vocab_size": 2, "blank_idx": 2})", {{1, 4.5f}}},
        {R"({"vocab_size": 9223372036854775807, "blank_idx": 13087})", {{1, 4.5f}, {2, 4.5f}, {20000, 4.5f}}},
    };
    for (const auto& c : cases) {
        const auto path = folder_.path() / "metadata.json";
        // Rewritten for each case and closed at the end of the statement, before the config is
        // read from the same path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.metadata;
        TestAccess::installModels(recogniser_,
            {.decoderJoint = vocabularyIdleModel(), .tokenizer = tokenizer(),
             .config = velora::NemotronMultilingualStreamingConfig(path)});
        recogniser_.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        EXPECT_EQ(vocabularyCandidateMap(recogniser_), c.candidates) << c.metadata;
    }
}

TEST(StreamingNemotronMultilingualBiasLogSwitch, OnUnlessUnsetEmptyZeroOrFalse) {
    // Unlike the rescue setting, unset and empty mean off here, and "no" means on. Only "0" and
    // "false" in any case switch the trace off, and they must match whole: "00", " 0" and "false "
    // all count as on.
    const struct {
        const char* value;
        bool enabled;
    } cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"FALSE", false}, {"False", false},
        {"1", true}, {"true", true}, {"yes", true}, {"no", true}, {"00", true}, {" 0", true}, {"false ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::biasLogValueEnables(c.value), c.enabled)
            << (c.value ? c.value : "<unset>");
    }
}

// Every flip of this suite happens with the trace switched off (the switch is
// read once per process, at the first flip).
class StreamingNemotronMultilingualTokenChoice : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::unsetenv("VELORA_BIAS_LOG"); }

    // 13088 logits, all 0 but the blank (13087) at 2.5 and id 7 at 1.25, in the layout asked for.
    static std::shared_ptr<coreml::MLMultiArray> logits(const std::string& layout, std::map<std::int64_t, double> set) {
        const std::vector<std::int64_t> shape{1, 1, 1, 13088};
        std::shared_ptr<coreml::MLMultiArray> array;
        if (layout == "float32") array = coreml::test::makeArray(shape, std::vector<double>(13088, 0.0));
        if (layout == "float16") {
            array = coreml::test::makeArray(shape, std::vector<double>(13088, 0.0), coreml::MLMultiArrayDataType::float16);
        }
        if (layout == "padded") {
            // A stride of 2 in the last dimension leaves a gap after every logit, so id 13087 is
            // stored at position 26174. Code that walked the memory as if it were packed would
            // read the wrong scores.
            array = coreml::test::makeStridedArray(shape, coreml::MLMultiArrayDataType::float32, {2 * 13088, 2 * 13088, 2 * 13088, 2});
        }
        // The index is the logical position in the array, so the same id gets the same value in
        // all three layouts.
        for (const auto& [index, value] : set) array->setValue(index, value);
        return array;
    }

    // 7 ▁xylo, 9 ▁quartz, 20000 ▁zebra.
    void install(StreamingNemotronMultilingualAsrManager& recogniser, std::vector<CustomVocabularyTerm> terms) {
        // Each piece begins exactly one of the terms used below: "xylophone", "quartzite" and
        // "zebras".
        const nlohmann::json vocabulary = {{"7", vocabularyMark + "xylo"}, {"9", vocabularyMark + "quartz"},
                                           {"20000", vocabularyMark + "zebra"}};
        const auto path = folder_.path() / "tokenizer.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << vocabulary.dump();
        const auto metadata = folder_.path() / "metadata.json";
        // A vocabulary of 30000 lets id 20000 become a candidate although the logits have only
        // 13088 entries, which is what the out-of-range case needs.
        std::ofstream(metadata, std::ios::binary | std::ios::trunc) << R"({"vocab_size": 30000, "blank_idx": 13087})";
        TestAccess::installModels(recogniser,
            {.decoderJoint = vocabularyIdleModel(),
             .tokenizer = std::make_shared<velora::NemotronMultilingualTokenizer>(path, std::set<std::int64_t>{}),
             .config = velora::NemotronMultilingualStreamingConfig(metadata)});
        // Comes after the models, because the candidates are worked out from the installed
        // tokenizer and vocabulary size.
        recogniser.setCustomVocabulary(std::move(terms));
    }

    coreml::testing::TemporaryFolder folder_;
};

TEST_F(StreamingNemotronMultilingualTokenChoice, ACandidateWinsOnlyWithAStrictlyHigherBoostedScore) {
    const std::map<std::int64_t, double> blankAhead{{13087, 2.5}, {7, 1.25}};
    // Here 7 is the plain pick at 3.0. With boosts 4.5 and 0.5 the scores are 7.5 for 7 and 3.4
    // for 9. The 3.4 would beat the unboosted 3.0, so the plain pick has to be compared with its
    // own boost included.
    const std::map<std::int64_t, double> sevenAhead{{13087, 2.5}, {7, 3.0}, {9, 2.9}};
    // Both candidates pass the blank once boosted: 7 reaches 1.25 + 2.0 = 3.25 and 9 reaches 1.0 +
    // 3.0 = 4.0. The higher sum wins, not the higher raw logit or the first candidate found.
    const std::map<std::int64_t, double> nineBehind{{13087, 2.5}, {7, 1.25}, {9, 1.0}};
    // With a boost of 4.5, id 7 reaches 5.75 and beats the blank at 2.5. With 1.25 it reaches
    // exactly 2.5, and a tie leaves the blank in place; these values are exact in float16 too, so
    // the tie holds in every layout. Candidate 20000 has no logit and must be skipped, not read
    // past the end.
    const struct {
        const char* name;
        std::vector<CustomVocabularyTerm> terms;
        std::map<std::int64_t, double> logits;
        std::int64_t token;
    } cases[] = {
        {"no bias", {}, blankAhead, 13087},
        {"candidate 7 at 4.5", {CustomVocabularyTerm("xylophone", 4.5f)}, blankAhead, 7},
        {"an exact tie", {CustomVocabularyTerm("xylophone", 1.25f)}, blankAhead, 13087},
        {"a candidate beyond the logits", {CustomVocabularyTerm("zebras", 6.0f)}, blankAhead, 13087},
        {"the plain pick is a candidate", {CustomVocabularyTerm("xylophone", 4.5f), CustomVocabularyTerm("quartzite", 0.5f)},
         sevenAhead, 7},
        {"the larger boosted score of two", {CustomVocabularyTerm("xylophone", 2.0f), CustomVocabularyTerm("quartzite", 3.0f)},
         nineBehind, 9},
    };
    for (const char* layout : {"float32", "float16", "padded"}) {
        for (const auto& c : cases) {
            // A fresh recogniser for each case, so no bias from the case before can take part in
            // the choice.
            StreamingNemotronMultilingualAsrManager recogniser;
            install(recogniser, c.terms);
            EXPECT_EQ(recogniser.selectToken(*logits(layout, c.logits)), c.token) << layout << ": " << c.name;
        }
    }
}

TEST_F(StreamingNemotronMultilingualTokenChoice, FlipsAreSilentWhenTheTraceIsOffAndEmptyLogitsAreAnError) {
    StreamingNemotronMultilingualAsrManager recogniser;
    install(recogniser, {CustomVocabularyTerm("xylophone", 4.5f)});
    ::testing::internal::CaptureStderr();
    // The boost turns the blank into 7, the kind of change the trace reports, so an empty stderr
    // shows that the switch is respected and not that there was nothing to report.
    const auto token = recogniser.selectToken(*logits("float32", {{13087, 2.5}, {7, 1.25}}));
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(token, 7);
    EXPECT_EQ(written, "");
    EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::nemotronBiasLogEnabled());
    // A shape of {1, 0} holds no elements, so there is no best token to return. The call throws an
    // ASRError instead of giving back a made-up id.
    EXPECT_THROW(recogniser.selectToken(*coreml::MLMultiArray::make({1, 0}, coreml::MLMultiArrayDataType::float32)),
                 velora::ASRError);
}

}  // namespace
