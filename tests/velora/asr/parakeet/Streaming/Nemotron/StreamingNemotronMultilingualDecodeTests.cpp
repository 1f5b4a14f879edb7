/*
 * Checks the two decode loops, greedy and speculative, against scripted models whose answers are
 * set by small rules. A rule sees the frame and the token last fed; it knows the frame because the
 * test encodings hold their own frame index as their value. The fixture installs a set of models,
 * resets the recogniser and then calls a loop with its own state, last token and token list, which
 * the loop updates in place. The tests read back those members, the recogniser's timings and
 * counters, and the runs each model recorded. Models keep their run counts across calls, so a test
 * that reuses one sees running totals.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/dsp/HalfPrecision.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
using velora::StreamingNemotronMultilingualAsrManager;
using coreml::MLMultiArrayDataType;
using coreml::test::makeArray;
using DecodeArray = std::shared_ptr<coreml::MLMultiArray>;
using DecodeOutputs = coreml::test::ScriptedModel::Outputs;

// The blank sits inside the vocabulary, not at its end, so that the row tests can place tied
// tokens both before it and after it.
constexpr std::int64_t decodeBlank = 10;
constexpr std::int64_t decodeVocab = 65;  // logits width
const std::string decodeMark = "\xE2\x96\x81";  // U+2581

// What a scripted step model was asked: the first value of the frame it got
// (the frame index in these tests), the token fed and the first value of h.
struct DecodeAsked {
    double frame = -1;
    std::int32_t fed = 0;
    double h = 0;
};
using DecodeRule = std::function<std::int64_t(const DecodeAsked&)>;

double decodeFirst(const coreml::MLFeatureProvider& inputs, const char* name) {
    const auto value = inputs.featureValue(name);
    // A missing input reads as -1, which is no frame index and no token of these tests, so a rule
    // does not mistake it for real input.
    return value ? value->multiArrayValue()->value(0) : -1.0;
}

DecodeAsked decodeAskedOf(const coreml::MLFeatureProvider& inputs, const char* frameName) {
    return {decodeFirst(inputs, frameName), static_cast<std::int32_t>(decodeFirst(inputs, "token")),
            decodeFirst(inputs, "h_in")};
}

// All elements get the same value, so the first one is enough to tell which array a model received
// or returned.
DecodeArray decodeFilled(std::vector<std::int64_t> shape, double value) {
    auto array = coreml::MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value);
    return array;
}

// Logits of width decodeVocab with 1 at `token` and 0 elsewhere.
DecodeArray decodeOneHot(std::int64_t token) {
    auto logits = decodeFilled({1, 1, 1, decodeVocab}, 0.0);
    logits->setValue(token, 10.0);  // well above any bias bonus
    return logits;
}

coreml::MLModelDescription decodeStepDescription(const char* frameName, std::vector<std::int64_t> frameShape) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["token"] = coreml::test::arrayFeature("token", {1, 1}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["token_length"] =
        coreml::test::arrayFeature("token_length", {1}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["h_in"] = coreml::test::arrayFeature("h_in", {1, 1, 4});
    description.inputDescriptionsByName["c_in"] = coreml::test::arrayFeature("c_in", {1, 1, 4});
    // With a null name no frame input is declared. The bare decoder takes none, and the test with
    // a wider encoder uses this to avoid declaring a width of 4.
    if (frameName) description.inputDescriptionsByName[frameName] = coreml::test::arrayFeature(frameName, frameShape);
    return description;
}

enum class DecodeKind { argmax, fused, projected };

// A fused step model: the rule picks the token; the new state holds the
// token picked (h) and its negation (c). `omit` names an output left out.
std::shared_ptr<coreml::test::RecordingModel> decodeStepModel(DecodeKind kind, DecodeRule rule, std::string omit = "") {
    // The name of the frame input tells the two families apart: the projected model reads a row of
    // the projection, the others a column of the encoder output. The pointer may be captured below
    // because it points to a string literal.
    const char* frameName = kind == DecodeKind::projected ? "encoder_proj" : "encoder";
    const std::vector<std::int64_t> frameShape =
        kind == DecodeKind::projected ? std::vector<std::int64_t>{1, 1, 640} : std::vector<std::int64_t>{1, 4, 1};
    return std::make_shared<coreml::test::RecordingModel>(
        decodeStepDescription(frameName, frameShape),
        [=](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            // The state depends only on the token picked, so a test can tell from h and c which
            // step's state the loop kept. A blank step returns 10 and -10, which must not show up
            // after a token was emitted.
            const std::int64_t token = rule(decodeAskedOf(inputs, frameName));
            DecodeOutputs outputs{{"h_out", decodeFilled({1, 1, 4}, double(token))},
                                  {"c_out", decodeFilled({1, 1, 4}, -double(token))}};
            // An arg-max model gives just a token id and no scores, which is why a vocabulary bias
            // cannot act on its answer. The other two kinds give logits.
            if (kind == DecodeKind::argmax) outputs["token_id"] = makeArray({1}, {double(token)}, MLMultiArrayDataType::int32);
            else outputs["logits"] = decodeOneHot(token);
            outputs.erase(omit);
            return outputs;
        });
}

// The bare decoder: "decoder_out" [1, 4, 2] holds the fed token (so the
// joints know it), the new state the fed token + 100.
// `omit` is left out, only when fed `omitWhenFed` if that is given.
std::shared_ptr<coreml::test::RecordingModel> decodeBareDecoder(std::string omit = "",
                                                                std::optional<std::int32_t> omitWhenFed = std::nullopt) {
    // The loop hands the first of the two "decoder_out" steps on to the joint, which reads the fed
    // token back from it. That is the only way a joint's rule learns what was fed.
    return std::make_shared<coreml::test::RecordingModel>(
        decodeStepDescription(nullptr, {}), [=](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const double fed = decodeFirst(inputs, "token");
            DecodeOutputs outputs{{"decoder_out", decodeFilled({1, 4, 2}, fed)},
                                  {"h_out", decodeFilled({1, 1, 4}, fed + 100)},
                                  {"c_out", decodeFilled({1, 1, 4}, fed + 100)}};
            // Without `omitWhenFed` the output is missing from every run. With 30, a speculative
            // window that feeds the blank still works and only the drain that feeds 30 fails.
            if (!omitWhenFed || fed == *omitWhenFed) outputs.erase(omit);
            return outputs;
        });
}

std::shared_ptr<coreml::test::RecordingModel> decodeBareJoint(DecodeRule rule) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["encoder"] = coreml::test::arrayFeature("encoder", {1, 4, 1});
    description.inputDescriptionsByName["decoder"] = coreml::test::arrayFeature("decoder", {1, 4, 1});
    return std::make_shared<coreml::test::RecordingModel>(
        description, [=](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            // A joint is given no recurrent state, so a rule used here cannot depend on h.
            const DecodeAsked asked{decodeFirst(inputs, "encoder"), static_cast<std::int32_t>(decodeFirst(inputs, "decoder")), 0};
            return DecodeOutputs{{"logits", decodeOneHot(rule(asked))}};
        });
}

// Row scores of one window, given the row's frame and the token fed.
using DecodeRowScores = std::function<std::vector<float>(double frame, std::int32_t fed)>;

std::vector<float> decodeRowFor(std::int64_t token) {
    std::vector<float> row(decodeVocab, 0.0f);
    // One clear winner: a bias of 4.5 on another token's 0 still loses to 10, so these rows decode
    // the same with or without a bias.
    row[static_cast<std::size_t>(token)] = 10.0f;  // well above any bias bonus
    return row;
}

// The batched joint: logits [1, K, 1, V] (Float32 dense, or Float16 with
// padded rows), row i scored from row i of "encoder_proj".
std::shared_ptr<coreml::test::RecordingModel> decodeBatchedJoint(std::int64_t k, DecodeRowScores scores,
                                                                 bool half = false, bool omit = false) {
    // The declared shape carries K as its second dimension. K is the number of frames one run
    // scores.
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["encoder_proj"] = coreml::test::arrayFeature("encoder_proj", {1, k, 640});
    description.inputDescriptionsByName["decoder"] = coreml::test::arrayFeature("decoder", {1, 4, 1});
    return std::make_shared<coreml::test::RecordingModel>(
        description, [=](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            if (omit) return DecodeOutputs{};
            const auto projected = inputs.featureValue("encoder_proj")->multiArrayValue();
            const auto fed = static_cast<std::int32_t>(decodeFirst(inputs, "decoder"));
            std::vector<std::vector<float>> rows;
            // A row's frame comes from its first value, so a row padded with zeros looks like
            // frame 0. Rules that answer a hit for frame 0 therefore also score a hit on padding,
            // and those tests pass only if the decode loop ignores rows beyond the last frame.
            for (std::int64_t i = 0; i < k; ++i) rows.push_back(scores(projected->value({0, i, 0}), fed));
            // The rule sets the width of the logits, which lets a test return rows shorter than
            // the vocabulary.
            const auto width = static_cast<std::int64_t>(rows.front().size());
            DecodeArray logits;
            if (half) {
                // Three unused elements follow each row, so row 1 starts at width + 3 and a reader
                // that assumes dense rows drifts off.
                logits = coreml::test::makeStridedArray({1, k, 1, width}, MLMultiArrayDataType::float16,
                                                        {k * (width + 3), width + 3, width + 3, 1});
            } else {
                logits = coreml::MLMultiArray::make({1, k, 1, width}, MLMultiArrayDataType::float32);
            }
            for (std::int64_t i = 0; i < k; ++i) {
                for (std::int64_t v = 0; v < width; ++v) logits->setValue({0, i, 0, v}, rows[std::size_t(i)][std::size_t(v)]);
            }
            return DecodeOutputs{{"logits", logits}};
        });
}

// "encoded" [1, 4, T] whose channels at frame t hold t.
DecodeArray decodeEncoded(std::int64_t frames) {
    // The layout is channel-major: the values of one frame lie a whole row of frames apart and
    // have to be gathered channel by channel.
    auto array = coreml::MLMultiArray::make({1, 4, frames}, MLMultiArrayDataType::float32);
    for (std::int64_t c = 0; c < 4; ++c) {
        for (std::int64_t t = 0; t < frames; ++t) array->setValue({0, c, t}, double(t));
    }
    return array;
}

// "encoder_proj" [1, T, 640] in Float16 with padded rows; row t holds t.
DecodeArray decodeProjection(std::int64_t frames, std::int64_t width = 640) {
    // Five spare elements end each row. The small frame numbers used here are exact in Float16, so
    // rules can compare them with ==.
    auto array = coreml::test::makeStridedArray({1, frames, width}, MLMultiArrayDataType::float16,
                                                {frames * (width + 5), width + 5, 1});
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t j = 0; j < width; ++j) array->setValue({0, t, j}, double(t));
    }
    return array;
}

std::string decodeFailure(const std::function<void()>& run) {
    try {
        // Only ASRError is turned into text. Any other exception leaves this function and fails
        // the test, so a wrong error type cannot pass as a message.
        run();
    } catch (const velora::ASRError& error) {
        return error.what();
    }
    return "(no error)";
}

// Holds everything that lives from one decode call to the next. A test may call a loop several
// times without installing again, and then the state, the last token and the token list carry on
// from the call before.
class StreamingNemotronMultilingualDecodeTest : public ::testing::Test {
protected:
    // The metadata and the tokenizer have to agree with the scripted models: 4 encoder channels
    // and 4 state values match the declared inputs, and 7 and 8 are language tags in both places.
    // Token 55 is left out of the vocabulary for the test of unknown pieces.
    void SetUp() override {
        const nlohmann::json metadata = {{"chunk_mel_frames", 112},
                                         {"vocab_size", 64},
                                         {"blank_idx", decodeBlank},
                                         {"encoder_dim", 4},
                                         {"decoder_layers", 1},
                                         {"decoder_hidden", 4},
                                         {"cache_channel_shape", {1, 2, 3, 4}},
                                         {"cache_time_shape", {1, 2, 4, 3}},
                                         {"lang_tag_token_ids", {7, 8}}};
        std::ofstream(folder_.path() / "metadata.json") << metadata.dump();
        const nlohmann::json vocabulary = {{"7", "<de>"},
                                           {"8", "<fr>"},
                                           {"20", decodeMark + "hallo"},
                                           {"21", decodeMark + "welt"},
                                           {"30", decodeMark + "eins"},
                                           {"31", decodeMark + "zwei"},
                                           {"42", decodeMark + "ja"}};
        std::ofstream(folder_.path() / "tokenizer.json") << vocabulary.dump();
        tokenizer_ = std::make_shared<velora::NemotronMultilingualTokenizer>(folder_.path() / "tokenizer.json",
                                                                              std::set<std::int64_t>{7, 8});
    }

    void install(TestAccess::InstalledModels models) {
        coreml::MLModelDescription idle;
        // The decode loops are given encoder output directly, so the encoder only has to be
        // present and does no work.
        models.encoder = std::make_shared<coreml::test::RecordingModel>(idle);
        models.tokenizer = tokenizer_;
        models.config = velora::NemotronMultilingualStreamingConfig(folder_.path() / "metadata.json");
        TestAccess::installModels(recogniser_, std::move(models));
        // Clears the stream after the models are in place, so the token ids of an earlier round do
        // not mix with the next. Anything a test sets on the stream, such as the frame base, has
        // to come after install().
        recogniser_.reset();
        h_ = decodeFilled({1, 1, 4}, 0.0);
        c_ = decodeFilled({1, 1, 4}, 0.0);
        token_ = decodeBlank;
        newTokens_.clear();
    }

    void greedy(std::int64_t frames, DecodeArray projection = nullptr) {
        // The state, token and list are the fixture's own members, updated by the call, so they
        // show how far a decode got even when it throws.
        recogniser_.runGreedyDecode(decodeEncoded(frames), projection, frames, h_, c_, token_, newTokens_, *tokenizer_);
    }
    void speculative(std::int64_t frames, const std::shared_ptr<coreml::MLModel>& decoder,
                     const std::shared_ptr<coreml::MLModel>& joint, DecodeArray projection = nullptr) {
        // The decoder and the joint of the windows are passed in, whereas the models that drain a
        // hit frame come from the installed set, apart from a bare decoder, which is the one
        // passed here. A test has to set up both sides.
        recogniser_.runSpeculativeBlankDecodeV2(decodeEncoded(frames), projection ? projection : decodeProjection(frames),
                                                frames, decoder, joint, h_, c_, token_, newTokens_, *tokenizer_);
    }
    // A bias is built only while a logits-giving model is loaded; it stays
    // through a later install of other models.
    void installBiased(TestAccess::InstalledModels models, const char* term) {
        install({.decoderJoint = decodeStepModel(DecodeKind::fused, [](const DecodeAsked&) { return decodeBlank; }),
                 .decoderJointArgmax = decodeStepModel(DecodeKind::argmax, [](const DecodeAsked&) { return decodeBlank; })});
        recogniser_.setCustomVocabulary({velora::CustomVocabularyTerm(term)});
        ASSERT_TRUE(recogniser_.hasVocabularyBias());
        install(std::move(models));
    }
    std::vector<std::int64_t> counters() const {
        // The order is all windows, windows that were blank throughout, windows with a hit. The
        // first is the sum of the other two in each check below.
        return {recogniser_.specWindowsTotal(), recogniser_.specWindowsAllBlank(), recogniser_.specWindowsHitNonBlank()};
    }

    coreml::testing::TemporaryFolder folder_;
    std::shared_ptr<velora::NemotronMultilingualTokenizer> tokenizer_;
    StreamingNemotronMultilingualAsrManager recogniser_;
    DecodeArray h_;
    DecodeArray c_;
    // Decoding starts as if a blank had been fed, and the rules use that to recognise the first
    // step of a stream.
    std::int32_t token_ = decodeBlank;
    std::vector<std::int64_t> newTokens_;
};

// --- Greedy ---

TEST_F(StreamingNemotronMultilingualDecodeTest, GreedyEmitsWithTheFramesTimeAndCarriesTheStepsState) {
    auto argmax = decodeStepModel(DecodeKind::argmax, [](const DecodeAsked& asked) {
        // Frame 3 answers 42 until 42 itself has been fed, then blank, which ends the frame.
        return asked.frame == 3 && asked.fed != 42 ? 42 : decodeBlank;
    });
    install({.decoderJointArgmax = argmax});
    TestAccess::setAbsoluteFrameBase(recogniser_, 100);
    greedy(4);
    EXPECT_EQ(newTokens_, (std::vector<std::int64_t>{42}));
    const auto timings = recogniser_.getTokenTimings();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].token, decodeMark + "ja");
    // Frame 100 + 3 at 0.08 s a frame starts at 8.24 s, and the token ends one frame later.
    EXPECT_NEAR(timings[0].startTime, 8.24, 1e-9);
    EXPECT_NEAR(timings[0].endTime, 8.32, 1e-9);
    EXPECT_EQ(timings[0].confidence, 1.0f);
    EXPECT_EQ(token_, 42);
    // The last step on frame 3 was a blank whose state held 10. Finding 42 here shows that a blank
    // step's state is dropped and the state of the last emitted token is kept.
    EXPECT_EQ(h_->value(0), 42.0);
    EXPECT_EQ(c_->value(0), -42.0);
    // One blank step on frames 0 to 2; the token, then a blank, on frame 3.
    EXPECT_EQ(argmax->predictionCount(), 5);
    EXPECT_EQ(TestAccess::streamState(recogniser_).tokenIds, (std::vector<std::int64_t>{42}));
}

TEST_F(StreamingNemotronMultilingualDecodeTest, LanguageTagsNameTheLanguageWithoutTimingsAndTheBiasSeesEveryToken) {
    // Frame 0 gives the tag 7 and then the word 20, frame 1 the tag 8. Each answer depends on the
    // token before it, so the chain breaks if a tag is not fed back like any other token.
    auto argmax = decodeStepModel(DecodeKind::argmax, [](const DecodeAsked& asked) -> std::int64_t {
        if (asked.frame == 0 && asked.fed == decodeBlank) return 7;
        if (asked.frame == 0 && asked.fed == 7) return 20;
        if (asked.frame == 1 && asked.fed == 20) return 8;
        return decodeBlank;
    });
    // With a bias but no model that gives scores, the loop still uses arg-max, so the rule alone
    // decides the tokens.
    installBiased({.decoderJointArgmax = argmax}, "hallo welt");
    const auto freshStarts = recogniser_.vocabularyCandidates();
    greedy(2);
    EXPECT_EQ(newTokens_, (std::vector<std::int64_t>{7, 20, 8}));
    const auto timings = recogniser_.getTokenTimings();
    // Both tags are in the token list but only the word gets a timing. The language stays "de":
    // the first tag sets it and the later 8 does not replace it.
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].tokenId, 20);
    EXPECT_EQ(recogniser_.detectedLanguage(), "de");
    // Having seen "▁hallo", the bias now also offers "▁welt".
    const auto after = recogniser_.vocabularyCandidates();
    EXPECT_NE(after, freshStarts);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const auto& c) { return c.tokenId == 21; }));
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tokenizerPiece(7, *tokenizer_), "<de>");
    // An ordinary piece comes back without its leading word mark, a tag comes back whole, and an
    // id outside the vocabulary gives no piece.
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tokenizerPiece(20, *tokenizer_), "hallo");
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tokenizerPiece(55, *tokenizer_), std::nullopt);
}

TEST_F(StreamingNemotronMultilingualDecodeTest, TheStepPathFollowsTheLoadedModelsAndTheBias) {
    const auto blank = [](const DecodeAsked&) { return decodeBlank; };
    struct Case {
        const char* name;
        bool projected, argmax, fused, bareDecoder, bareJoint, projection, bias;
        const char* used;  // "" for the no-path error
    };
    // The projected model comes first but needs a projection. Arg-max comes next unless a bias is
    // set and a fused model or a complete bare pair can give scores for it to act on; if neither
    // is there, arg-max runs without the bias. A decoder without its joint is no path at all.
    const std::vector<Case> cases{
        {"projected + arg-max with encoder_proj", true, true, false, false, false, true, false, "projected"},
        {"projected alone without encoder_proj", true, false, false, false, false, false, false, ""},
        {"arg-max + fused, no bias", false, true, true, false, false, false, false, "argmax"},
        {"arg-max + fused, bias", false, true, true, false, false, false, true, "fused"},
        {"arg-max + bare pair, bias", false, true, false, true, true, false, true, "bare"},
        {"arg-max alone, bias", false, true, false, false, false, false, true, "argmax"},
        {"fused alone", false, false, true, false, false, false, false, "fused"},
        {"bare pair", false, false, false, true, true, false, false, "bare"},
        {"decoder without joint", false, false, false, true, false, false, false, ""},
    };
    for (const auto& c : cases) {
        auto projected = decodeStepModel(DecodeKind::projected, blank);
        auto argmax = decodeStepModel(DecodeKind::argmax, blank);
        auto fused = decodeStepModel(DecodeKind::fused, blank);
        auto bareDecoder = decodeBareDecoder();
        auto bareJoint = decodeBareJoint(blank);
        // A bias outlasts install(), so one left by the previous case has to be cleared before
        // this one.
        recogniser_.setCustomVocabulary({});
        const TestAccess::InstalledModels models{
            .decoder = c.bareDecoder ? bareDecoder : nullptr,
            .joint = c.bareJoint ? bareJoint : nullptr,
            .decoderJoint = c.fused ? fused : nullptr,
            .decoderJointArgmax = c.argmax ? argmax : nullptr,
            .decoderJointNoEncProj = c.projected ? projected : nullptr};
        if (c.bias) installBiased(models, "hallo");
        else install(models);
        // One frame and rules that answer blank at once make exactly one step, so a count of 1
        // names the path taken.
        const std::string failure = decodeFailure([&] { greedy(1, c.projection ? decodeProjection(1) : nullptr); });
        const std::map<std::string, int> runs{{"projected", projected->predictionCount()},
                                              {"argmax", argmax->predictionCount()},
                                              {"fused", fused->predictionCount()},
                                              {"bare", bareJoint->predictionCount()}};
        if (std::string(c.used).empty()) {
            EXPECT_EQ(failure, "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare "
                               "decoder+joint")
                << c.name;
        } else {
            EXPECT_EQ(failure, "(no error)") << c.name;
        }
        // In the cases that expect an error no path matches, so every model must have run zero
        // times.
        for (const auto& [path, count] : runs) EXPECT_EQ(count, path == c.used ? 1 : 0) << c.name << ": " << path;
        EXPECT_EQ(bareDecoder->predictionCount(), std::string(c.used) == "bare" ? 1 : 0) << c.name;
    }
}

// The rules here never answer blank, so only the limit of ten tokens a frame ends each frame. Two
// frames make 20 steps and 20 tokens: the tenth still belongs to frame 0, and the eleventh starts
// at 0.08 s.
TEST_F(StreamingNemotronMultilingualDecodeTest, ANeverBlankModelGivesTenTokensPerFrame) {
    auto fused = decodeStepModel(DecodeKind::fused, [](const DecodeAsked&) { return 30; });
    install({.decoderJoint = fused});
    greedy(2);
    EXPECT_EQ(newTokens_.size(), 20u);
    EXPECT_EQ(fused->predictionCount(), 20);
    const auto timings = recogniser_.getTokenTimings();
    ASSERT_EQ(timings.size(), 20u);
    EXPECT_NEAR(timings[9].startTime, 0.0, 1e-9);
    EXPECT_NEAR(timings[10].startTime, 0.08, 1e-9);

    // Speculative: the window's token and nine drained ones.
    auto argmax = decodeStepModel(DecodeKind::argmax, [](const DecodeAsked&) { return 31; });
    auto decoder = decodeBareDecoder();
    // The joint scores 31 on all four rows though there is one frame. The three rows past the end
    // must not count, or more than ten tokens would come out.
    auto joint = decodeBatchedJoint(4, [](double, std::int32_t) { return decodeRowFor(31); });
    install({.decoder = decoder, .decoderJointArgmax = argmax, .jointNoEncProjBatched = joint});
    speculative(1, decoder, joint);
    EXPECT_EQ(newTokens_, std::vector<std::int64_t>(10, 31));
    // The window has already given the frame's first token, so the drain may add nine, and the
    // limit covers both together.
    EXPECT_EQ(argmax->predictionCount(), 9);
}

TEST_F(StreamingNemotronMultilingualDecodeTest, AMissingStepOutputFailsWithThePathsTextAndKeepsEarlierTokens) {
    // Frame 0 emits 30; every step of frame 1 lacks the output.
    struct Case {
        DecodeKind kind;
        const char* omitted;
        bool projection;
        const char* text;
    };
    // Each path leaves out a different kind of output, a score, a token id and a state, so all of
    // them are needed for a step to count.
    const std::vector<Case> cases{
        {DecodeKind::projected, "logits", true, "B3+B1 fused decoder_joint_noencproj failed"},
        {DecodeKind::argmax, "token_id", false, "Triple-fused decoder_joint_argmax failed"},
        {DecodeKind::fused, "h_out", false, "Fused decoder_joint failed"},
    };
    for (const auto& c : cases) {
        auto working = decodeStepModel(c.kind, [](const DecodeAsked& asked) {
            return asked.frame == 0 && asked.fed == decodeBlank ? 30 : decodeBlank;
        });
        auto broken = decodeStepModel(c.kind, [](const DecodeAsked&) { return decodeBlank; }, c.omitted);
        // One model that answers frame 0 as `working` and frame 1 as `broken`.
        auto combined = std::make_shared<coreml::test::ScriptedModel>(
            working->modelDescription(), [working, broken, kind = c.kind](const coreml::MLFeatureProvider& inputs,
                                                                         coreml::MLState*) {
                const char* frameName = kind == DecodeKind::projected ? "encoder_proj" : "encoder";
                // Frame 0 goes to the working model, any later frame to the one that lacks an
                // output.
                const auto& source = decodeFirst(inputs, frameName) == 0 ? working : broken;
                const auto provider = source->prediction(inputs);
                DecodeOutputs outputs;
                for (const auto& name : provider->featureNames()) {
                    outputs[name] = provider->featureValue(name)->multiArrayValue();
                }
                return outputs;
            });
        TestAccess::InstalledModels models;
        if (c.kind == DecodeKind::projected) models.decoderJointNoEncProj = combined;
        if (c.kind == DecodeKind::argmax) models.decoderJointArgmax = combined;
        if (c.kind == DecodeKind::fused) models.decoderJoint = combined;
        install(models);
        EXPECT_EQ(decodeFailure([&] { greedy(2, c.projection ? decodeProjection(2) : nullptr); }),
                  std::string("ASR processing failed: ") + c.text);
        // The error comes on frame 1, after 30 was emitted on frame 0. Both the caller's list and
        // the stream keep it, so a failed call is not rolled back.
        EXPECT_EQ(newTokens_, (std::vector<std::int64_t>{30})) << c.text;
        EXPECT_EQ(TestAccess::streamState(recogniser_).tokenIds, (std::vector<std::int64_t>{30})) << c.text;
    }
    const auto blank = [](const DecodeAsked&) { return decodeBlank; };
    // The bare path makes two calls per step, and each has its own message. The decoder runs
    // first, so its missing output is reported before the joint is asked.
    install({.decoder = decodeBareDecoder("decoder_out"), .joint = decodeBareJoint(blank)});
    EXPECT_EQ(decodeFailure([&] { greedy(1); }), "ASR processing failed: Decoder failed");
    auto jointless = std::make_shared<coreml::test::RecordingModel>(coreml::MLModelDescription{});
    install({.decoder = decodeBareDecoder(), .joint = jointless});
    EXPECT_EQ(decodeFailure([&] { greedy(1); }), "ASR processing failed: Joint failed");
}

TEST_F(StreamingNemotronMultilingualDecodeTest, TokenArraysAreTheReusedBuffersUnlessTheSwitchIsSet) {
    // Holding the arrays keeps them alive, so two different steps cannot show the same address
    // just because freed memory was used again.
    std::vector<DecodeArray> seen;
    auto argmax = std::make_shared<coreml::test::ScriptedModel>(
        decodeStepDescription("encoder", {1, 4, 1}), [&](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            seen.push_back(inputs.featureValue("token")->multiArrayValue());
            // The array has already been added to `seen`, so the first step sees a size of 1 and
            // answers 30. The second answers blank and ends the frame.
            return DecodeOutputs{{"token_id", makeArray({1}, {double(seen.size() < 2 ? 30 : decodeBlank)},
                                                        MLMultiArrayDataType::int32)},
                                 {"h_out", decodeFilled({1, 1, 4}, 1)},
                                 {"c_out", decodeFilled({1, 1, 4}, 1)}};
        });
    install({.decoderJointArgmax = argmax});
    ::unsetenv("VELORA_DISABLE_TOKEN_PREALLOC");
    greedy(1);
    ASSERT_EQ(seen.size(), 2u);
    // The comparison is between pointers: both steps were handed one and the same array.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1]->value(0), 30.0);  // rewritten in place for the second step

    // The scripted answer depends on the size of this list, so it has to be emptied or the second
    // decode would answer blank at once and make a single step.
    seen.clear();
    install({.decoderJointArgmax = argmax});
    ::setenv("VELORA_DISABLE_TOKEN_PREALLOC", "", 1);
    // The variable was set after install(), so the decode call itself has to look it up.
    greedy(1);
    ::unsetenv("VELORA_DISABLE_TOKEN_PREALLOC");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    // With an array for each step, the first still holds the blank it was made with; a reused one
    // would read 30 by now.
    EXPECT_EQ(seen[0]->value(0), double(decodeBlank));
}

TEST_F(StreamingNemotronMultilingualDecodeTest, AnEncoderWiderThanTheStepBufferGetsAFreshArray) {
    // The metadata give 4 channels, so a buffer made for a step holds 4 values, while this encoder
    // output has 6. Writing into that buffer would be refused, and cutting the frame to 4 would
    // show up here as a width of 4.
    std::vector<std::int64_t> widths;
    auto fused = std::make_shared<coreml::test::ScriptedModel>(
        decodeStepDescription(nullptr, {}), [&](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            widths.push_back(inputs.featureValue("encoder")->multiArrayValue()->count());
            return DecodeOutputs{{"logits", decodeOneHot(decodeBlank)},
                                 {"h_out", decodeFilled({1, 1, 4}, 1)},
                                 {"c_out", decodeFilled({1, 1, 4}, 1)}};
        });
    install({.decoderJoint = fused});
    auto wide = decodeFilled({1, 6, 1}, 2.0);
    recogniser_.runGreedyDecode(wide, nullptr, 1, h_, c_, token_, newTokens_, *tokenizer_);
    EXPECT_EQ(widths, (std::vector<std::int64_t>{6}));
}

// --- Speculative ---

TEST_F(StreamingNemotronMultilingualDecodeTest, SpeculativeWindowsPassOverBlanksAndDrainTheHitFrame) {
    // The joint finds 30 on frame 5, and the drain then feeds 30 on that same frame and gets 31,
    // then a blank. Rules that look at the fed token keep the joint from hitting frame 5 again.
    auto argmax = decodeStepModel(DecodeKind::argmax, [](const DecodeAsked& asked) {
        return asked.frame == 5 && asked.fed == 30 ? 31 : decodeBlank;
    });
    auto decoder = decodeBareDecoder();
    auto joint = decodeBatchedJoint(4, [](double frame, std::int32_t fed) {
        return decodeRowFor(frame == 5 && fed == decodeBlank ? 30 : decodeBlank);
    });
    install({.decoder = decoder, .decoderJointArgmax = argmax, .jointNoEncProjBatched = joint});
    ASSERT_EQ(recogniser_.jointNoEncProjBatchedK(), 4);
    speculative(10, decoder, joint);
    EXPECT_EQ(newTokens_, (std::vector<std::int64_t>{30, 31}));
    const auto timings = recogniser_.getTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    for (const auto& timing : timings) {
        // Both tokens come from frame 5, at 5 × 0.08 s, though one was found by the window and the
        // other by the drain.
        EXPECT_NEAR(timing.startTime, 0.40, 1e-9);
        EXPECT_NEAR(timing.endTime, 0.48, 1e-9);
    }
    std::vector<double> windowStarts;
    for (const auto& prediction : joint->recordedPredictions()) {
        windowStarts.push_back(prediction.inputs.at("encoder_proj").values[0]);
    }
    // Frames 0 to 3 are blank, so the next window starts at 4. The hit is its second row, frame 5,
    // and decoding goes on at frame 6, not at 8: the rows after a hit were scored with an outdated
    // token and have to be scored again.
    EXPECT_EQ(windowStarts, (std::vector<double>{0, 4, 6}));
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{3, 2, 1}));
    // One decoder run serves a whole window, because the token fed stays the same until a row is
    // not blank. The drain uses the arg-max model and adds no decoder run.
    EXPECT_EQ(decoder->predictionCount(), 3);
    EXPECT_EQ(joint->predictionCount(), 3);
    EXPECT_EQ(token_, 31);
    EXPECT_EQ(h_->value(0), 31.0);  // the drain step's state
}

TEST_F(StreamingNemotronMultilingualDecodeTest, SpeculativeWindowEdges) {
    const auto blankRows = [](double, std::int32_t) { return decodeRowFor(decodeBlank); };
    auto argmax = decodeStepModel(DecodeKind::argmax, [](const DecodeAsked&) { return decodeBlank; });

    // T = 0: nothing runs, the buffer is still made.
    auto decoder = decodeBareDecoder();
    auto joint = decodeBatchedJoint(4, blankRows);
    install({.decoder = decoder, .decoderJointArgmax = argmax, .jointNoEncProjBatched = joint});
    // The projection has one row though no frame is to be decoded, so a projection longer than T
    // is accepted.
    speculative(0, decoder, joint, decodeProjection(1));
    EXPECT_EQ(decoder->predictionCount() + joint->predictionCount(), 0);
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{0, 0, 0}));
    const auto buffer = TestAccess::streamState(recogniser_).encProjBatch;
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->shape(), (std::vector<std::int64_t>{1, 4, 640}));

    // T = 8, all blank: two windows, the decoder asked the same twice.
    speculative(8, decoder, joint);
    // The counters add up over calls: 2 windows here, then 3 more for nine frames make 5.
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{2, 2, 0}));
    const auto decoderRuns = decoder->recordedPredictions();
    ASSERT_EQ(decoderRuns.size(), 2u);
    // Blanks change neither the token nor the state, so the second window asks exactly what the
    // first did.
    EXPECT_EQ(decoderRuns[0].inputs, decoderRuns[1].inputs);
    // The same pointer as before: the window buffer is made once and filled again for each window.
    EXPECT_EQ(TestAccess::streamState(recogniser_).encProjBatch, buffer);

    // T = 9: a third window of one frame; its rows 1 to 3 are zeros.
    speculative(9, decoder, joint);
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{5, 5, 0}));
    const auto last = joint->recordedPredictions().back().inputs.at("encoder_proj").values;
    EXPECT_EQ(last[0], 8.0);
    // The values from index 640 on are rows 1 to 3. Earlier windows had filled them with frames 5
    // to 7, so the buffer has to be cleared behind a short window and not just overwritten in
    // front.
    EXPECT_TRUE(std::all_of(last.begin() + 640, last.end(), [](double v) { return v == 0.0; }));

    // A hit on the last frame: the drain, then the call returns.
    auto lastHit = decodeBatchedJoint(4, [](double frame, std::int32_t fed) {
        return decodeRowFor(frame == 5 && fed == decodeBlank ? 30 : decodeBlank);
    });
    install({.decoder = decoder, .decoderJointArgmax = argmax, .jointNoEncProjBatched = lastHit});
    // The windows start at 0 and 4, and the second has only frames 4 and 5. After the hit on 5 the
    // position equals T, so no third window runs.
    speculative(6, decoder, lastHit);
    EXPECT_EQ(newTokens_, (std::vector<std::int64_t>{30}));
    EXPECT_EQ(lastHit->predictionCount(), 2);

    // Another K: another buffer.
    auto wider = decodeBatchedJoint(2, blankRows);
    install({.decoder = decoder, .decoderJointArgmax = argmax, .jointNoEncProjBatched = wider});
    speculative(3, decoder, wider);
    // Three frames at two a window make two windows, the second with one frame. The buffer follows
    // the new K, since the old one has four rows.
    EXPECT_EQ(TestAccess::streamState(recogniser_).encProjBatch->shape(), (std::vector<std::int64_t>{1, 2, 640}));
    EXPECT_EQ(wider->predictionCount(), 2);
}

TEST_F(StreamingNemotronMultilingualDecodeTest, SpeculativeWindowsCarryTheProjectionInEveryLayout) {
    struct Layout {
        const char* name;
        MLMultiArrayDataType type;
        std::vector<std::int64_t> strides;  // of a [1, 3, 640] projection
    };
    // With frames innermost, value j of frame t lies at t + 3 × j, so neighbours in a row are
    // three elements apart and a row cannot be copied as one block. The padded layout does allow
    // that, but with a step of 650 between rows.
    const Layout layouts[] = {
        {"Float32, dense", MLMultiArrayDataType::float32, {3 * 640, 640, 1}},
        {"Float16, padded rows", MLMultiArrayDataType::float16, {3 * 650, 650, 1}},
        {"Float32, frames innermost", MLMultiArrayDataType::float32, {3 * 640, 1, 3}},
        {"Float16, frames innermost", MLMultiArrayDataType::float16, {3 * 640, 1, 3}},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        auto projection = coreml::test::makeStridedArray({1, 3, 640}, layout.type, layout.strides);
        std::vector<double> expected(4 * 640, 0.0);  // the fourth row of the window stays zero
        for (std::int64_t t = 0; t < 3; ++t) {
            for (std::int64_t j = 0; j < 640; ++j) {
                // A different value for each place, so a swapped or shifted element is noticed.
                // They run from -100 to 379.75 in steps of 0.25, which Float16 can hold exactly.
                projection->setValue({0, t, j}, 0.25 * double(t * 640 + j) - 100.0);
                expected[std::size_t(t * 640 + j)] = projection->value(std::vector<std::int64_t>{0, t, j});
            }
        }
        auto decoder = decodeBareDecoder();
        // The first values of these rows are not frame numbers, so this joint does not look at
        // them and answers blank for every row.
        auto joint = decodeBatchedJoint(4, [](double, std::int32_t) { return decodeRowFor(decodeBlank); });
        install({.decoder = decoder,
                 .decoderJointArgmax = decodeStepModel(DecodeKind::argmax, [](const DecodeAsked&) { return decodeBlank; }),
                 .jointNoEncProjBatched = joint});
        speculative(3, decoder, joint, projection);
        ASSERT_EQ(joint->predictionCount(), 1);
        EXPECT_EQ(joint->recordedPredictions()[0].inputs.at("encoder_proj").values, expected);
        EXPECT_TRUE(newTokens_.empty());
    }
}

TEST_F(StreamingNemotronMultilingualDecodeTest, SpeculativeRowChoice) {
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> row;  // frame 0's row; later rows are blank
        bool half;
        bool bias;               // "hallo" (20, boost 4.5)
        std::vector<std::int64_t> tokens;
    };
    std::vector<float> tie(decodeVocab, 0.0f);
    // Of two equal top scores the lower id wins, so 30 is expected.
    tie[30] = tie[31] = 2.0f;
    std::vector<float> nearlyBlank(decodeVocab, 0.0f);
    nearlyBlank[decodeBlank] = 3.0f;
    // The boost of 4.5 lifts token 20 from -1 to 3.5, just above the blank's 3. Without the bias
    // the blank wins.
    nearlyBlank[20] = -1.0f;
    // Ties with the blank: an earlier token wins one, a later one does not.
    std::vector<float> tieBefore(decodeVocab, 0.0f);
    // Token 5 comes before the blank at 10 and wins the three-way tie, so the blank gets no
    // preference of its own; the lowest id decides.
    tieBefore[decodeBlank] = tieBefore[5] = tieBefore[40] = 2.0f;
    std::vector<float> tieAfter(decodeVocab, 0.0f);
    tieAfter[decodeBlank] = tieAfter[40] = 2.0f;
    std::vector<float> aboveAfter = tieAfter;
    aboveAfter[41] = 2.5f;
    std::vector<float> nanBlank(decodeVocab, -1.0f);
    // NaN compares false with everything, so a search that started from the blank's score would
    // never leave it. The row has to give 33, whose -0.5 is the best real number.
    nanBlank[decodeBlank] = std::numeric_limits<float>::quiet_NaN();
    nanBlank[33] = -0.5f;
    std::vector<float> shortRow(40, 0.0f);  // the candidate 42 lies beyond it
    shortRow[decodeBlank] = 1.0f;
    const std::vector<Case> cases{
        {"Float16 tie", tie, true, false, {30}},
        {"Float32 tie", tie, false, false, {30}},
        {"row of minus infinity", std::vector<float>(decodeVocab, minusInfinity), false, false, {}},
        {"Float16 row of minus infinity", std::vector<float>(decodeVocab, minusInfinity), true, false, {}},
        {"bias beats the blank", nearlyBlank, false, true, {20}},
        {"no bias", nearlyBlank, false, false, {}},
        {"a token before the blank ties it", tieBefore, false, false, {5}},
        {"Float16 token before the blank ties it", tieBefore, true, false, {5}},
        {"a token after the blank ties it", tieAfter, false, false, {}},
        {"a token after the blank passes it", aboveAfter, true, false, {41}},
        {"a blank scored NaN", nanBlank, false, false, {33}},
    };
    for (const auto& c : cases) {
        auto argmax = decodeStepModel(DecodeKind::argmax, [](const DecodeAsked&) { return decodeBlank; });
        auto decoder = decodeBareDecoder();
        // Only frame 0 gets the row under test. After a hit there the next window holds frame 1
        // and one padded row, which reads as frame 0 and scores the same hit again; the expected
        // single token shows that it is ignored.
        auto joint = decodeBatchedJoint(
            2, [&](double frame, std::int32_t) { return frame == 0 ? c.row : decodeRowFor(decodeBlank); }, c.half);
        // Clears the bias of the case before, which would otherwise still act on the rows of this
        // one.
        recogniser_.setCustomVocabulary({});
        if (c.bias) installBiased({.decoder = decoder, .decoderJointArgmax = argmax, .jointNoEncProjBatched = joint}, "hallo");
        else install({.decoder = decoder, .decoderJointArgmax = argmax, .jointNoEncProjBatched = joint});
        speculative(2, decoder, joint);
        EXPECT_EQ(newTokens_, c.tokens) << c.name;
        // Without decoder_joint or joint the drain is the unbiased arg-max model.
        EXPECT_EQ(argmax->predictionCount(), c.tokens.empty() ? 0 : 1) << c.name;
    }
    // A candidate beyond the row is ignored.
    auto decoder = decodeBareDecoder();
    auto joint = decodeBatchedJoint(2, [&](double, std::int32_t) { return shortRow; });
    // The term's first token is 42, while the row has 40 scores. Adding its boost without a check
    // on the width would touch memory past the row.
    installBiased({.decoder = decoder,
                   .decoderJointArgmax = decodeStepModel(DecodeKind::argmax, [](const DecodeAsked&) { return decodeBlank; }),
                   .jointNoEncProjBatched = joint},
                  "ja ja ja");
    speculative(2, decoder, joint);
    EXPECT_TRUE(newTokens_.empty());
}

TEST_F(StreamingNemotronMultilingualDecodeTest, SpeculativeFailuresNameTheirCall) {
    // Hits on frame 0 as long as the blank was fed last, so each case that gets through its window
    // arrives in the drain with 30 as the fed token.
    const auto hitRows = [](double frame, std::int32_t fed) {
        return decodeRowFor(frame == 0 && fed == decodeBlank ? 30 : decodeBlank);
    };
    const auto blank = [](const DecodeAsked&) { return decodeBlank; };
    struct Case {
        const char* name;
        TestAccess::InstalledModels models;
        // The decoder and the joint handed to the call, as opposed to `models`, which are
        // installed and serve the drain.
        std::shared_ptr<coreml::MLModel> decoder;
        std::shared_ptr<coreml::MLModel> joint;
        DecodeArray projection;
        std::string text;
    };
    auto decoder = decodeBareDecoder();
    auto hits = decodeBatchedJoint(2, hitRows);
    std::vector<Case> cases;
    // The first two cases fail in the window before any token is found, so their drain model never
    // runs.
    cases.push_back({"window decoder", {.decoderJointArgmax = decodeStepModel(DecodeKind::argmax, blank)},
                     decodeBareDecoder("h_out"), hits, nullptr, "Speculative decoder failed"});
    cases.push_back({"window joint", {.decoderJointArgmax = decodeStepModel(DecodeKind::argmax, blank)}, decoder,
                     decodeBatchedJoint(2, hitRows, false, true), nullptr, "Speculative joint_noencproj_batched failed"});
    cases.push_back({"drain B2", {.decoderJointArgmax = decodeStepModel(DecodeKind::argmax, blank, "c_out")}, decoder,
                     hits, nullptr, "Drain B2 failed"});
    cases.push_back({"drain B1", {.decoderJoint = decodeStepModel(DecodeKind::fused, blank, "logits")}, decoder, hits,
                     nullptr, "Drain B1 failed"});
    // The speculative loop has a projection at hand in any case, so an installed projected model
    // can serve as the drain without further input.
    cases.push_back({"drain B3+B1",
                     {.decoderJointNoEncProj = decodeStepModel(DecodeKind::projected, blank, "h_out")},
                     decoder, hits, nullptr, "Drain B3+B1 failed"});
    // The decoder output is missing only when 30 is fed. The window run, which feeds the blank,
    // succeeds, and the error comes from the drain's own decoder run.
    cases.push_back({"drain decoder", {.joint = decodeBareJoint(blank)}, decodeBareDecoder("decoder_out", 30), hits,
                     nullptr, "Drain decoder failed"});
    cases.push_back({"drain joint", {.joint = std::make_shared<coreml::test::RecordingModel>(coreml::MLModelDescription{})},
                     decoder, hits, nullptr, "Drain joint failed"});
    // The window itself works and finds its token; only the drain then has no model for a further
    // step.
    cases.push_back({"bare drain without a joint", {}, decoder, hits, nullptr,
                     "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint"});
    // The projection must be 640 wide and have at least T rows. An empty text marks these two
    // cases, for which only the start of the message is checked.
    cases.push_back({"projection not 640 wide", {}, decoder, hits, decodeProjection(2, 320), ""});
    cases.push_back({"projection shorter than T", {}, decoder, hits, decodeProjection(1), ""});
    for (auto& c : cases) {
        c.models.jointNoEncProjBatched = hits;
        install(c.models);
        // Two frames and K = 2 fill one window exactly, so no padded row takes part in the first
        // window of a case.
        const std::string failure = decodeFailure([&] { speculative(2, c.decoder, c.joint, c.projection); });
        if (c.text.empty()) {
            EXPECT_TRUE(failure.starts_with("ASR processing failed: encoder_proj")) << c.name << ": " << failure;
        } else {
            EXPECT_EQ(failure, "ASR processing failed: " + c.text) << c.name;
        }
    }
    // Logits of rank 3 are refused before any row is read.
    auto flat = std::make_shared<coreml::test::ScriptedModel>(
        coreml::MLModelDescription{}, [](const coreml::MLFeatureProvider&, coreml::MLState*) {
            // The batch and the scores are there, but the third of the expected four dimensions is
            // missing.
            return DecodeOutputs{{"logits", decodeFilled({1, 2, decodeVocab}, 0.0)}};
        });
    install({.decoderJointArgmax = decodeStepModel(DecodeKind::argmax, blank), .jointNoEncProjBatched = flat});
    EXPECT_TRUE(decodeFailure([&] { speculative(2, decoder, flat); }).starts_with(
        "ASR processing failed: Speculative joint_noencproj_batched logits"));
    // A failure keeps the tokens emitted before it.
    install({.decoderJointArgmax = decodeStepModel(DecodeKind::argmax, blank, "c_out"), .jointNoEncProjBatched = hits});
    EXPECT_EQ(decodeFailure([&] { speculative(2, decoder, hits); }), "ASR processing failed: Drain B2 failed");
    // The token came from the window and was recorded before the drain ran, so the drain's error
    // does not take it back from either list.
    EXPECT_EQ(newTokens_, (std::vector<std::int64_t>{30}));
    EXPECT_EQ(TestAccess::streamState(recogniser_).tokenIds, (std::vector<std::int64_t>{30}));
}

}  // namespace
