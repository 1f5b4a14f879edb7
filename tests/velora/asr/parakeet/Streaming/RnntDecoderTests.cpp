/*
 * Drives RnntDecoder with scripted models, so the outcome of each step is known in advance. A test
 * fills the token script, lets decodeWithEOU() run over a small encoder output, and then checks
 * the tokens, their frames, the number of predictions and the state the decoder kept. The scripted
 * models number their states and log their inputs, which shows from outside which step's state was
 * taken over. The same helper object serves the two-model path and the fused path.
 */
#include "velora/asr/parakeet/Streaming/RnntDecoder.h"

#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace {

using coreml::MLFeatureProvider;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::MLState;
using coreml::test::arrayFeature;
using coreml::test::makeArray;
using coreml::test::ScriptedModel;
using velora::RnntDecoder;
using velora::RnntDecoderError;

// Neither this id nor rnntEou is handed to the decoder, so both must equal the ids it works with
// itself.
constexpr std::int64_t rnntBlank = 1026;
constexpr std::int64_t rnntEou = 1024;
constexpr std::int64_t rnntFeatures = 3;  // encoder output channels

// Scripted prediction, joint and fused networks. Every step takes the next
// token of `script` (blank once it runs out); the prediction network's new
// state holds the number of its prediction, so a test sees whose state was
// kept. The joint records the two steps it was given.
class RnntScriptedModels {
public:
    std::deque<std::int64_t> script;
    // Read at each prediction, as are script and dropped, so a test can set them after the models
    // exist, as long as it does so before decoding.
    std::vector<std::int64_t> decoderOutputShape{1, 640, 1};
    std::map<std::string, std::set<std::string>> dropped;  // model -> outputs left out
    std::vector<std::vector<double>> jointEncoderSteps;
    std::vector<std::shared_ptr<MLMultiArray>> jointDecoderSteps;
    std::vector<std::int64_t> fedTokens;  // "targets" of every step
    std::vector<double> fedHidden;        // element 0 of "h_in" of every step
    int steps = 0;                        // predictions of the decoder or fused model so far

    // The callbacks of these three models capture this, so the object must not be copied or moved,
    // and must outlive the decoding. The tests declare it before the RnntDecoder, which is
    // therefore destroyed first.
    std::shared_ptr<ScriptedModel> decoder = makeDecoder();
    std::shared_ptr<ScriptedModel> joint = makeJoint();
    std::shared_ptr<ScriptedModel> fused = makeFused();

    RnntDecoder reference() { return RnntDecoder(decoder, joint); }
    // The separate decoder and joint are passed along here too, which lets a test show that they
    // stay unused once a fused model is given.
    RnntDecoder withFused() { return RnntDecoder(decoder, joint, fused); }

private:
    // Falling back to blank lets the decoder run through the remaining frames, so a script needs
    // to list no more than the steps that matter.
    std::int64_t nextToken() {
        if (script.empty()) return rnntBlank;
        const std::int64_t token = script.front();
        script.pop_front();
        return token;
    }

    // Works on its own copy of the outputs and removes the names listed for this model. A model
    // with no entry in dropped keeps all its outputs.
    ScriptedModel::Outputs without(const std::string& model, ScriptedModel::Outputs outputs) const {
        auto found = dropped.find(model);
        if (found != dropped.end()) for (const auto& name : found->second) outputs.erase(name);
        return outputs;
    }

    void noteState(const MLFeatureProvider& in) {
        fedTokens.push_back(std::int64_t(in.featureValue("targets")->multiArrayValue()->value(0)));
        fedHidden.push_back(in.featureValue("h_in")->multiArrayValue()->value(0));
    }

    // Element 0 carries the number, and it is the one element the tests read from a state that a
    // prediction made. Small whole numbers are exact in float, so they can be compared with ==.
    static std::shared_ptr<MLMultiArray> stateNumbered(double number) {
        auto state = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
        state->data<float>()[0] = float(number);
        return state;
    }

    static coreml::MLModelDescription stateInputs(bool withLength) {
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["targets"] = arrayFeature("targets", {1, 1}, MLMultiArrayDataType::int32);
        if (withLength) {
            description.inputDescriptionsByName["target_length"] =
                arrayFeature("target_length", {1}, MLMultiArrayDataType::int32);
        }
        description.inputDescriptionsByName["h_in"] = arrayFeature("h_in", {1, 1, 640});
        description.inputDescriptionsByName["c_in"] = arrayFeature("c_in", {1, 1, 640});
        return description;
    }

    static ScriptedModel::Options strict() {
        ScriptedModel::Options options;
        options.strict = true;
        return options;
    }

    std::shared_ptr<ScriptedModel> makeDecoder() {
        return std::make_shared<ScriptedModel>(stateInputs(true), [this](const MLFeatureProvider& in, MLState*) {
            noteState(in);
            // Counts from 1, so a number of 0 in fedHidden means the initial state. The second
            // state gets the negated number, which would expose a mix-up of h and c.
            const double number = double(++steps);
            std::int64_t count = 1;
            for (std::int64_t d : decoderOutputShape) count *= d;
            std::vector<double> values(static_cast<std::size_t>(count));
            // Each element holds its own flat index, so a slice taken by the decoder shows which
            // positions it came from.
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(i);
            return without("decoder", {{"decoder", makeArray(decoderOutputShape, values)},
                                       {"h_out", stateNumbered(number)},
                                       {"c_out", stateNumbered(-number)}});
        }, strict());
    }

    std::shared_ptr<ScriptedModel> makeJoint() {
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["encoder_step"] = arrayFeature("encoder_step", {1, rnntFeatures, 1});
        // The decoder step's shape varies with the prediction output; not described.
        return std::make_shared<ScriptedModel>(description, [this](const MLFeatureProvider& in, MLState*) {
            jointEncoderSteps.push_back(coreml::test::elements(*in.featureValue("encoder_step")->multiArrayValue()));
            // Keeps the array itself rather than its values, because the test also looks at its
            // shape.
            jointDecoderSteps.push_back(in.featureValue("decoder_step")->multiArrayValue());
            return without("joint", {{"token_id", makeArray({1, 1, 1}, {double(nextToken())}, MLMultiArrayDataType::int32)}});
        });
    }

    std::shared_ptr<ScriptedModel> makeFused() {
        auto description = stateInputs(false);
        description.inputDescriptionsByName["encoder_step"] = arrayFeature("encoder_step", {1, rnntFeatures, 1});
        return std::make_shared<ScriptedModel>(description, [this](const MLFeatureProvider& in, MLState*) {
            // One fused call logs its inputs, advances the state number and takes a token, work
            // that is otherwise split between the decoder and the joint.
            noteState(in);
            const double number = double(++steps);
            return without("fused", {{"token_id", makeArray({1}, {double(nextToken())}, MLMultiArrayDataType::int32)},
                                     {"h_out", stateNumbered(number)},
                                     {"c_out", stateNumbered(-number)}});
        }, strict());
    }
};

// An encoder output [1, 3, frames] whose frame t holds t, 10 + t, 20 + t.
std::shared_ptr<MLMultiArray> rnntEncoded(std::int64_t frames) {
    std::vector<double> values;
    // The channel is the outer loop, so the values lie channel by channel: 2 frames give 0, 1, 10,
    // 11, 20, 21.
    for (std::int64_t i = 0; i < rnntFeatures; ++i) {
        for (std::int64_t t = 0; t < frames; ++t) values.push_back(double(10 * i + t));
    }
    return makeArray({1, rnntFeatures, frames}, values);
}

TEST(RnntDecoder, DecodesFramesWithAtMostTwoTokensEachAndStopsAtTheEndOfUtterance) {
    // Here steps counts joint predictions, and a blank does not cause a new run of the prediction
    // network. With 2 frames and the script 5, 6, 8, frame 0 takes 5 and 6 and is full, frame 1
    // takes 8 and then the fallback blank: 4 joint steps. The prediction network also runs 4
    // times, once at the start and once after each token. With blank, 4, blank, end of utterance
    // there are 4 joint steps again but 2 predictions, the first and the one after 4.
    const struct {
        const char* name;
        std::int64_t frames, skip;
        std::optional<std::int64_t> valid;
        std::vector<std::int64_t> script;
        std::vector<std::int64_t> tokens, tokenFrames;
        bool eou;
        int steps;
        int predictions;  // of the prediction network: the first step's, then one per emitted token that is followed
    } cases[] = {
        {"valid length beyond the output decodes every frame", 3, 0, 10, {}, {}, {}, false, 3, 1},
        {"valid length limits the frames", 5, 0, 2, {}, {}, {}, false, 2, 1},
        {"skip at the end decodes nothing", 3, 3, std::nullopt, {}, {}, {}, false, 0, 0},
        {"skip beyond the valid length decodes nothing", 6, 4, 2, {}, {}, {}, false, 0, 0},
        {"a negative skip counts as 0", 2, -5, std::nullopt, {}, {}, {}, false, 2, 1},
        {"end of utterance on the second step", 3, 0, std::nullopt, {7, rnntEou}, {7}, {0}, true, 2, 2},
        {"end of utterance on a later frame", 3, 0, std::nullopt, {rnntBlank, 4, rnntBlank, rnntEou}, {4}, {1}, true, 4, 2},
        {"two tokens fill a frame, the next goes to the next frame", 2, 0, std::nullopt, {5, 6, 8}, {5, 6, 8}, {0, 0, 1}, false, 4, 4},
        {"a token, then a blank ends the frame", 2, 0, std::nullopt, {5, rnntBlank, 6}, {5, 6}, {0, 1}, false, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RnntScriptedModels models;
        models.script.assign(c.script.begin(), c.script.end());
        RnntDecoder decoder = models.reference();
        const auto result = decoder.decodeWithEOU(*rnntEncoded(c.frames), c.skip, c.valid);
        EXPECT_EQ(result.tokenIds, c.tokens);
        EXPECT_EQ(result.tokenFrames, c.tokenFrames);
        EXPECT_EQ(result.eouDetected, c.eou);
        EXPECT_EQ(models.joint->predictionCount(), c.steps);
        EXPECT_EQ(models.decoder->predictionCount(), c.predictions);
    }
}

TEST(RnntDecoder, OnlyEmittedTokensMoveTheStateAndItCarriesAcrossCalls) {
    RnntScriptedModels models;
    RnntDecoder decoder = models.reference();
    // Kept to compare the pointers later: after a blank the decoder must still hold the very same
    // arrays, not equal copies.
    const auto h0 = decoder.hState();
    const auto c0 = decoder.cState();

    models.script = {rnntBlank};  // frame 0: blank
    decoder.decodeWithEOU(*rnntEncoded(1));
    EXPECT_EQ(decoder.lastToken(), rnntBlank);
    EXPECT_EQ(decoder.hState(), h0);
    EXPECT_EQ(decoder.cState(), c0);

    models.script = {9, rnntEou};  // emits 9 on the second prediction's state, then meets the end
    const auto result = decoder.decodeWithEOU(*rnntEncoded(1));
    EXPECT_TRUE(result.eouDetected);
    EXPECT_EQ(decoder.lastToken(), 9);
    EXPECT_EQ(decoder.hState()->value(0), 2.0);  // the emitting step's state, not the end-of-utterance step's
    EXPECT_EQ(decoder.cState()->value(0), -2.0);

    models.script = {rnntBlank};
    decoder.decodeWithEOU(*rnntEncoded(1));  // the next call starts from there
    // Four predictions over three calls. The first call's blank discards state 1, so the second
    // call starts again from blank and 0. Its first prediction emits 9 and state 2 is kept; the
    // next is fed 9 and 2 and meets the end, so state 3 is discarded. The third call predicts
    // again from 9 and 2, since a prediction is not reused across calls.
    EXPECT_EQ(models.fedTokens, (std::vector<std::int64_t>{rnntBlank, rnntBlank, 9, 9}));
    EXPECT_EQ(models.fedHidden, (std::vector<double>{0, 0, 2, 2}));

    decoder.resetState();
    EXPECT_EQ(decoder.lastToken(), rnntBlank);
    EXPECT_EQ(decoder.hState()->shape(), (std::vector<std::int64_t>{1, 1, 640}));
    // Compares all 640 elements, because a reset that cleared just the numbered element would
    // otherwise go unnoticed.
    EXPECT_EQ(coreml::test::elements(*decoder.hState()), std::vector<double>(640, 0.0));
    EXPECT_EQ(coreml::test::elements(*decoder.cState()), std::vector<double>(640, 0.0));
}

TEST(RnntDecoder, TheJointGetsTheFrameThroughItsStridesAndTheLastPredictionPosition) {
    const struct {
        std::vector<std::int64_t> shape;
        bool passedAsIs;
        // Stays empty where the output has a single position and is handed on with its shape
        // unchanged. With 3 positions the last one, index 2, has to be cut out.
        std::vector<double> sliced;  // first elements of the sliced step
    } cases[] = {
        {{1, 640, 1}, true, {}},
        {{1, 640}, true, {}},
        {{1, 4, 3}, false, {2, 5, 8, 11}},  // element i = [0, i, 2] = 3 i + 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.shape));
        RnntScriptedModels models;
        models.decoderOutputShape = c.shape;
        RnntDecoder decoder = models.reference();
        // Frame 1 of a [1, 3, 2] output stored time-major (strides 6, 1, 3).
        auto encoded = coreml::test::makeStridedArray({1, 3, 2}, MLMultiArrayDataType::float32, {6, 1, 3});
        // With these strides, element [0, i, 1] lies at offset i + 3, so the frame occupies 3, 4
        // and 5. Code that assumed a packed layout would look at 2 i + 1, that is 1, 3 and 5, and
        // miss two of the values.
        for (std::int64_t i = 0; i < 3; ++i) encoded->setValue(std::vector<std::int64_t>{0, i, 1}, double(100 + i));
        // Skipping frame 0 leaves one frame, and the empty script answers with blank, hence
        // exactly one joint step below.
        decoder.decodeWithEOU(*encoded, 1);
        ASSERT_EQ(models.jointEncoderSteps.size(), 1u);
        EXPECT_EQ(models.jointEncoderSteps[0], (std::vector<double>{100, 101, 102}));
        const auto& step = *models.jointDecoderSteps[0];
        if (c.passedAsIs) {
            EXPECT_EQ(step.shape(), c.shape);
        } else {
            EXPECT_EQ(step.shape(), (std::vector<std::int64_t>{1, 4, 1}));
            EXPECT_EQ(coreml::test::elements(step), c.sliced);
        }
    }
}

TEST(RnntDecoder, TheFusedModelDoesEachStepInOnePrediction) {
    RnntScriptedModels models;
    // Frame 0 takes 5 and 6, frame 1 the blank, frame 2 the end of utterance, and frame 3 is never
    // reached: 4 predictions. After the blank the fused model is fed 6 again, because it has to
    // run anew for the next frame. The kept state is number 2, from the step that emitted 6.
    models.script = {5, 6, rnntBlank, rnntEou};
    RnntDecoder decoder = models.withFused();
    EXPECT_TRUE(decoder.usesFusedModel());
    const auto result = decoder.decodeWithEOU(*rnntEncoded(4));
    EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ(result.tokenFrames, (std::vector<std::int64_t>{0, 0}));
    EXPECT_TRUE(result.eouDetected);
    EXPECT_EQ(models.fused->predictionCount(), 4);
    EXPECT_EQ(models.decoder->predictionCount(), 0);
    EXPECT_EQ(models.joint->predictionCount(), 0);
    EXPECT_EQ(models.fedTokens, (std::vector<std::int64_t>{rnntBlank, 5, 6, 6}));
    EXPECT_EQ(decoder.hState()->value(0), 2.0);
}

TEST(RnntDecoder, AMissingOutputIsNamed) {
    const struct {
        bool fused;
        const char* model;
        const char* output;
    } cases[] = {
        {false, "decoder", "decoder"}, {false, "joint", "token_id"}, {false, "decoder", "h_out"},
        {false, "decoder", "c_out"},   {true, "fused", "token_id"},  {true, "fused", "h_out"},
        {true, "fused", "c_out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " without " + c.output);
        RnntScriptedModels models;
        // A real token makes the step one that would change the state, so the check of lastToken()
        // at the end can tell a refused step from an accepted one.
        models.script = {5};
        models.dropped[c.model] = {c.output};
        RnntDecoder decoder = c.fused ? models.withFused() : models.reference();
        try {
            decoder.decodeWithEOU(*rnntEncoded(1));
            // Reached when nothing was thrown, which would otherwise let the case pass without a
            // check.
            ADD_FAILURE() << "decoded without " << c.output;
        } catch (const RnntDecoderError& error) {
            EXPECT_EQ(error.kind(), RnntDecoderError::Kind::missingOutput);
            EXPECT_EQ(error.name(), c.output);
            EXPECT_EQ(std::string(error.what()), std::string("RNNT decoder missing expected output: ") + c.output);
        }
        EXPECT_EQ(decoder.lastToken(), rnntBlank);  // no step was taken over
    }
}

TEST(RnntDecoder, AnEncoderOutputItCannotReadIsRefusedWithItsShape) {
    // One shape has the wrong rank, the other the right rank but a first dimension of 0. Both must
    // be refused before a model runs, which the prediction count of 0 confirms.
    const struct {
        std::vector<std::int64_t> shape;
        const char* text;
    } cases[] = {
        {{1, 4}, "ASR processing failed: RNNT decoder needs an encoder output of shape [1, D, T], got [1, 4]"},
        {{0, 3, 2}, "ASR processing failed: RNNT decoder needs an encoder output of shape [1, D, T], got [0, 3, 2]"},
    };
    for (const auto& c : cases) {
        RnntScriptedModels models;
        RnntDecoder decoder = models.reference();
        const auto output = MLMultiArray::make(c.shape, MLMultiArrayDataType::float32);
        try {
            decoder.decodeWithEOU(*output);
            ADD_FAILURE() << "decoded an output of rank " << c.shape.size();
        } catch (const velora::ASRError& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
        }
        EXPECT_EQ(models.decoder->predictionCount(), 0);
    }
    // No frames is nothing to decode, not an error.
    RnntScriptedModels models;
    RnntDecoder decoder = models.reference();
    // Here the zero is in the frame dimension, which the shape check has to let through, unlike a
    // zero in the first one.
    EXPECT_TRUE(decoder.decodeWithEOU(*MLMultiArray::make({1, 3, 0}, MLMultiArrayDataType::float32)).tokenIds.empty());
}

}  // namespace
