/*
 * Drives the greedy decoder with scripted prediction and joint networks whose answers are known in
 * advance. For each frame of a range the joint network picks a token from the frame and the last
 * token; a token other than blank is emitted and fed to the prediction network, and a blank or the
 * symbol cap moves on to the next frame. Last token and states live in the decoder between calls,
 * so ranges can be decoded in pieces. Call counts and recorded inputs reveal the loop's steps, and
 * the failure tests check that a throwing call leaves that state untouched.
 */
#include "velora/asr/parakeet/unified/UnifiedRnntDecoder.h"

#include "UnifiedTestModels.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

using coreml::MLMultiArrayDataType;
using velora::ASRError;
using velora::UnifiedRnntDecoder;
using Emission = velora::UnifiedRnntDecoder::Emission;
namespace ut = velora::unifiedtest;

// The blank id doubles as the start token: it is what the decoder feeds first and what lastToken()
// reports after a reset.
constexpr std::int64_t rnntBlank = 1024;
// The height of the encoder output. It differs from the 3 hidden values of smallConfig's decoder
// state, so mixing up the two sizes would change a shape.
constexpr std::int64_t rnntHidden = 4;

// 42 on frame 1, then 7 and 8 on frame 3; blank everywhere else.
std::int64_t rnntScript(std::int64_t frame, std::int64_t last) {
    // The key holds the last token as well as the frame. After 42 on frame 1 the pair (1, 42) is
    // absent, so blank ends that frame; frame 3 yields 7 only if 42 was carried across frame 2.
    static const std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> next{
        {{1, rnntBlank}, 42}, {{3, 42}, 7}, {{3, 7}, 8}};
    const auto found = next.find({frame, last});
    return found == next.end() ? rnntBlank : found->second;
}

struct RnntFixture {
    explicit RnntFixture(ut::JointScript script = rnntScript, velora::UnifiedConfig config = ut::smallConfig(),
                         ut::JointOutputs outputs = ut::JointOutputs::tokenAndProb,
                         std::set<std::string> omittedDecoderOutputs = {})
        : decoderModel(ut::scriptedDecoder(config, std::move(omittedDecoderOutputs))),
          jointModel(ut::scriptedJoint(std::move(script), outputs)),
          decoder(decoderModel, jointModel, config) {}

    // Declared before the decoder because members are initialized in this order and the decoder is
    // built from both models. The fixture keeps its own pointers so that tests can read counts and
    // recorded inputs.
    std::shared_ptr<coreml::test::ScriptedModel> decoderModel;
    std::shared_ptr<coreml::test::ScriptedModel> jointModel;
    UnifiedRnntDecoder decoder;
};

// Exact comparison is fine here, since the scripted states are small whole numbers that float32
// holds exactly.
bool rnntStateIs(const coreml::MLMultiArray& state, double value) {
    for (std::int64_t i = 0; i < state.count(); ++i) {
        if (state.value(i) != value) return false;
    }
    return true;
}

// The fallback text matches none of the expected messages, so a call that wrongly succeeds fails
// the comparison.
std::string rnntErrorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(UnifiedRnntDecoder, GreedyDecodingEmitsPerFrameWithTheOffsetAndCountsItsCalls) {
    RnntFixture f;
    const auto encoded = ut::frameIndexedEncoding(rnntHidden, 5);
    // The offset of 100 is added to the emitted frame numbers only: the token from frame 1 is
    // reported at 101, while the joint network still sees frame 1.
    const auto emissions = f.decoder.decode(*encoded, {0, 5}, 100);
    ASSERT_EQ(emissions.size(), 3u);
    EXPECT_EQ(emissions[0], (Emission{42, 101, 0.9f}));
    EXPECT_EQ(emissions[1], (Emission{7, 103, 0.25f}));
    EXPECT_EQ(emissions[2], (Emission{8, 103, 0.25f}));
    // One call for the start blank and one for each of 42, 7 and 8.
    EXPECT_EQ(f.decoderModel->predictionCount(), 4);
    // Frames 0 to 4 take 1 + 2 + 1 + 3 + 1 joint calls: a frame that emits goes on until the joint
    // answers blank.
    EXPECT_EQ(f.jointModel->predictionCount(), 8);
    EXPECT_EQ(f.decoder.lastToken(), 8);
    // The states are those before 8 was fed: three tokens fed after the start.
    EXPECT_TRUE(rnntStateIs(*f.decoder.hState(), 3));
    EXPECT_TRUE(rnntStateIs(*f.decoder.cState(), -3));

    // The joint network saw each frame's features, read through the strides.
    const auto joints = f.jointModel->recordedPredictions();
    // Guards the index below. Call 3 belongs to frame 2, whose feature i holds 2 + 1000 × i, so a
    // step read along the wrong axis would give other numbers.
    ASSERT_EQ(joints.size(), 8u);
    // Calls: frame 0; frame 1 twice; frame 2; ...
    EXPECT_EQ(joints[3].inputs.at("encoder_step").values, (std::vector<double>{2, 1002, 2002, 3002}));
    EXPECT_EQ(joints[3].inputs.at("encoder_step").shape, (std::vector<std::int64_t>{1, rnntHidden, 1}));
}

// Splitting works because the held state is the one before the last token. The first half ends
// with 42 as last token and a state of 1; the second feeds 42 again (2), then 7 (3), then 8, and
// so holds 3 just like the joined run.
TEST(UnifiedRnntDecoder, AdjacentRangesDecodeLikeTheJoinedRange) {
    RnntFixture whole, split;
    const auto encoded = ut::frameIndexedEncoding(rnntHidden, 5);
    const auto expected = whole.decoder.decode(*encoded, {0, 5}, 100);
    auto emissions = split.decoder.decode(*encoded, {0, 2}, 100);
    const auto rest = split.decoder.decode(*encoded, {2, 5}, 100);
    emissions.insert(emissions.end(), rest.begin(), rest.end());
    EXPECT_EQ(emissions, expected);
    EXPECT_EQ(split.decoder.lastToken(), whole.decoder.lastToken());
    EXPECT_TRUE(rnntStateIs(*split.decoder.hState(), 3));
}

TEST(UnifiedRnntDecoder, FrameCapAndEmptyRanges) {
    // Answers 5 after blank and then counts upwards, so it would never end a frame by itself.
    const auto never = [](std::int64_t, std::int64_t last) { return last == rnntBlank ? 5 : last + 1; };
    const auto encoded = ut::frameIndexedEncoding(rnntHidden, 3);
    struct Row {
        const char* name;
        std::int64_t maxSymbols;
        UnifiedRnntDecoder::FrameRange range;
        std::size_t emissions;
        int joints;
        int decoders;
    };
    // At the cap no further joint call is made to confirm a blank: 10 tokens cost 10 joint calls
    // and 1 + 10 decoder calls. A cap of 0 or an empty range still costs the one decoder call that
    // feeds the last token.
    const Row rows[] = {
        {"never blank: the cap moves on", 10, {1, 2}, 10, 10, 11},
        {"cap 0: no joint call", 0, {0, 3}, 0, 0, 1},
        {"negative cap acts as 0", -4, {0, 3}, 0, 0, 1},
        {"empty range: one decoder call", 10, {2, 2}, 0, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RnntFixture f(never, ut::smallConfig(row.maxSymbols));
        const auto emissions = f.decoder.decode(*encoded, row.range, 0);
        EXPECT_EQ(emissions.size(), row.emissions);
        // With range {1, 2} and offset 0 the single decoded frame is 1; the cap must not let its
        // tokens spill onto another frame.
        for (const auto& emission : emissions) EXPECT_EQ(emission.frame, 1);
        EXPECT_EQ(f.jointModel->predictionCount(), row.joints);
        EXPECT_EQ(f.decoderModel->predictionCount(), row.decoders);
        if (row.emissions == 0) {
            EXPECT_EQ(f.decoder.lastToken(), rnntBlank);
            // The prediction network did run once and returned a state of 1, but that state is not
            // taken over until a token has been emitted.
            EXPECT_TRUE(rnntStateIs(*f.decoder.hState(), 0));
        } else {
            EXPECT_EQ(f.decoder.lastToken(), 14);  // 5 … 14
        }
    }
}

TEST(UnifiedRnntDecoder, ResetStartsAgainFromBlankAndZeroStates) {
    RnntFixture f;
    const auto encoded = ut::frameIndexedEncoding(rnntHidden, 5);
    // Leaves 8 as the last token and 3 in the states, so the reset has something to undo.
    f.decoder.decode(*encoded, {0, 5}, 0);
    f.decoder.reset();
    EXPECT_EQ(f.decoder.lastToken(), rnntBlank);
    // An empty range makes exactly one decoder call, and its recorded inputs show what the reset
    // left behind.
    f.decoder.decode(*encoded, {0, 0}, 0);
    const auto calls = f.decoderModel->recordedPredictions();
    const auto& first = calls.back().inputs;
    EXPECT_EQ(first.at("targets").values, std::vector<double>{1024});
    EXPECT_EQ(first.at("targets").dataType, MLMultiArrayDataType::int32);
    EXPECT_EQ(first.at("target_length").values, std::vector<double>{1});
    EXPECT_EQ(first.at("h_in").values, std::vector<double>(2 * 3, 0.0));
    EXPECT_EQ(first.at("c_in").values, std::vector<double>(2 * 3, 0.0));
    EXPECT_EQ(first.at("h_in").shape, (std::vector<std::int64_t>{2, 1, 3}));
}

// The probability is optional and falls back to 0, unlike token_id, whose absence is an error in
// the next test.
TEST(UnifiedRnntDecoder, AJointWithoutProbabilityGivesZero) {
    RnntFixture f(rnntScript, ut::smallConfig(), ut::JointOutputs::tokenOnly);
    const auto emissions = f.decoder.decode(*ut::frameIndexedEncoding(rnntHidden, 2), {0, 2}, 0);
    ASSERT_EQ(emissions.size(), 1u);
    EXPECT_EQ(emissions[0], (Emission{42, 1, 0.0f}));
}

TEST(UnifiedRnntDecoder, FailuresNameTheCauseAndLeaveTheStateAsItWas) {
    const auto encoded = ut::frameIndexedEncoding(rnntHidden, 5);
    // Each array breaks one half of the required layout: the first has the right shape with the
    // wrong element type, the second the right type without the leading batch dimension.
    auto f16 = coreml::MLMultiArray::make({1, rnntHidden, 5}, MLMultiArrayDataType::float16);
    auto rank2 = coreml::MLMultiArray::make({rnntHidden, 5}, MLMultiArrayDataType::float32);
    // Fails on the frame after a token was emitted: the decoder must not keep 42.
    const auto failOnFrame2 = [](std::int64_t frame, std::int64_t last) -> std::int64_t {
        if (frame == 2) throw std::runtime_error("joint exploded");
        return rnntScript(frame, last);
    };
    // The encoded pointer does not own its array, so the arrays above have to outlive the rows.
    // The factory gives each row a fresh fixture.
    struct Row {
        const char* name;
        std::function<std::unique_ptr<RnntFixture>()> make;
        const coreml::MLMultiArray* encoded;
        UnifiedRnntDecoder::FrameRange range;
        std::string text;
    };
    // The decoder's own checks carry the ASR prefix, while an exception from a model passes
    // through with its text unchanged. Range {0, 6} covers the frames that emit 42, 7 and 8, yet
    // the failure at frame 5 must leave no trace of them.
    const Row rows[] = {
        {"decoder output missing", [] { return std::make_unique<RnntFixture>(rnntScript, ut::smallConfig(), ut::JointOutputs::tokenAndProb, std::set<std::string>{"decoder"}); },
         encoded.get(), {0, 5}, "ASR processing failed: Unified decoder failed"},
        {"h_out missing", [] { return std::make_unique<RnntFixture>(rnntScript, ut::smallConfig(), ut::JointOutputs::tokenAndProb, std::set<std::string>{"h_out"}); },
         encoded.get(), {0, 5}, "ASR processing failed: Unified decoder failed"},
        {"token_id missing", [] { return std::make_unique<RnntFixture>(rnntScript, ut::smallConfig(), ut::JointOutputs::neither); },
         encoded.get(), {0, 5}, "ASR processing failed: Unified joint decision missing token_id"},
        {"model error after an emission", [&] { return std::make_unique<RnntFixture>(failOnFrame2); },
         encoded.get(), {0, 5}, "joint exploded"},
        {"Float16 encoder output", [] { return std::make_unique<RnntFixture>(); }, f16.get(), {0, 5},
         "ASR processing failed: Unified encoder output must be Float32 [1, H, T], got Float16 [1, 4, 5]"},
        {"rank-2 encoder output", [] { return std::make_unique<RnntFixture>(); }, rank2.get(), {0, 5},
         "ASR processing failed: Unified encoder output must be Float32 [1, H, T], got Float32 [4, 5]"},
        {"frame past the output, after an emission", [] { return std::make_unique<RnntFixture>(); }, encoded.get(), {0, 6},
         "ASR processing failed: Unified encoder frame 5 is outside the encoder output's 5 frames"},
        {"negative frame", [] { return std::make_unique<RnntFixture>(); }, encoded.get(), {-1, 2},
         "ASR processing failed: Unified encoder frame -1 is outside the encoder output's 5 frames"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto f = row.make();
        // Taken before the call so that the pointers can be compared afterwards: the decoder must
        // still hold the same arrays, and the last check shows that nothing was written into them.
        const auto h = f->decoder.hState();
        const auto c = f->decoder.cState();
        EXPECT_EQ(rnntErrorText([&] { f->decoder.decode(*row.encoded, row.range, 0); }), row.text);
        EXPECT_EQ(f->decoder.lastToken(), rnntBlank);
        EXPECT_EQ(f->decoder.hState(), h);
        EXPECT_EQ(f->decoder.cState(), c);
        EXPECT_TRUE(rnntStateIs(*h, 0));
    }
}

TEST(UnifiedRnntDecoder, BadGeometryAndRangesAreRefused) {
    auto config = ut::smallConfig();
    // Token ids are fed to the prediction network as int32, so 2147483648, one above the largest
    // value, has to be refused at construction.
    config.blankIdx = std::int64_t{1} << 31;
    EXPECT_THROW(UnifiedRnntDecoder(ut::scriptedDecoder(config), ut::scriptedJoint(rnntScript), config),
                 std::invalid_argument);
    // One below the smallest int32, the same check at the other end.
    config.blankIdx = -(std::int64_t{1} << 31) - 1;
    EXPECT_THROW(UnifiedRnntDecoder(ut::scriptedDecoder(config), ut::scriptedJoint(rnntScript), config),
                 std::invalid_argument);
    EXPECT_THROW(UnifiedRnntDecoder(nullptr, ut::scriptedJoint(rnntScript), ut::smallConfig()), std::invalid_argument);
    RnntFixture f;
    // A range whose end lies before its start is an error, unlike the empty {2, 2}. It is refused
    // before a model runs, hence the count of 0.
    EXPECT_THROW(f.decoder.decode(*ut::frameIndexedEncoding(rnntHidden, 5), {3, 2}, 0), std::invalid_argument);
    EXPECT_EQ(f.decoderModel->predictionCount(), 0);
}

// The joint's answer is converted to an id, and 1e12 is far outside int32. It must end as a
// processing error rather than as a wrapped or cut-off token.
TEST(UnifiedRnntDecoder, AJointTokenNoIdCanHoldIsRefused) {
    auto joint = std::make_shared<coreml::test::ScriptedModel>(
        coreml::MLModelDescription{}, [](const coreml::MLFeatureProvider&, coreml::MLState*) {
            return coreml::test::ScriptedModel::Outputs{{"token_id", coreml::test::makeArray({1}, {1e12})}};
        });
    const auto config = ut::smallConfig();
    UnifiedRnntDecoder decoder(ut::scriptedDecoder(config), joint, config);
    try {
        decoder.decode(*ut::frameIndexedEncoding(rnntHidden, 1), {0, 1}, 0);
        ADD_FAILURE() << "a token id of 1e12 was accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    }
    // The refused value must not have become the last token.
    EXPECT_EQ(decoder.lastToken(), rnntBlank);
}

}  // namespace
