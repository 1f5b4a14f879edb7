// The stateful flow-LM engine against a scripted prefill/generate pair that
// shares one state of half-precision cache buffers.

#include "platform/dsp/HalfPrecision.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/State/PocketTtsStateEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace velora {
namespace {

using coreml::MLMultiArrayDataType;
using coreml::test::arrayFeature;
using coreml::test::ScriptedModel;
using StateError = PocketTtsStateEngine::StateError;

// Drives the engine through reset, prefill and frame generation and checks the numbers that cross
// each boundary. A fixture built from the options below holds two scripted functions and logs the
// positions and lengths they receive, so a test can tell what ran and from which position. Helper
// voices carry known ramps, which the engine turns into half-precision snapshots, writes into the
// state and reads back. The fault cases alter one option at a time and check which error comes
// out. The scripted functions reach the fixture through a weak pointer, so a test must keep it
// alive while the engine runs.
struct StateEngineOptions {
    int layers = 2;
    bool newPosition = true;  // the prefill function reports its position
    MLMultiArrayDataType stateType = MLMultiArrayDataType::float16;
    std::vector<std::int64_t> cacheShape = {1, 512, 16, 64};
    // Strides of the value buffers (the key buffers are dense).
    std::vector<std::int64_t> valueStrides = {524288, 1024, 1, 16};
    std::int64_t latentValues = 32;
    std::vector<std::string> droppedOutputs{};
    std::optional<double> reportedPosition{};  // what new_position says instead of the sum
};

// What a test looks at after a run: the two models to hand to the engine and the log of calls. A
// prefill run adds to both lists, a generate run to positionsIn alone.
struct StateEngineFixture {
    PocketTtsStateModels models;
    std::vector<double> validLen;
    std::vector<double> positionsIn;
    std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> buffers;  // the state's, as made
};

// Builds both functions over one set of state descriptions, a k_cache and a v_cache per layer. The
// option values are copied into the scripted lambdas, so a temporary options object is fine.
std::shared_ptr<StateEngineFixture> stateEngineFixture(const StateEngineOptions& options = {}) {
    auto fixture = std::make_shared<StateEngineFixture>();
    std::map<std::string, coreml::MLFeatureDescription> states;
    for (int i = 0; i < options.layers; ++i) {
        for (const auto* stem : {"k_cache", "v_cache"}) {
            const std::string name = stem + std::to_string(i);
            states[name] = coreml::test::stateFeature(name, options.cacheShape, options.stateType);
        }
    }
    // The fixture owns the models and the models own these lambdas, so a strong pointer here would
    // form a cycle that is never freed.
    std::weak_ptr<StateEngineFixture> weak = fixture;
    ScriptedModel::Options modelOptions;
    modelOptions.stateFactory = [weak, options](const coreml::MLFeatureDescription& state) {
        // Custom strides apply to value buffers whose rank matches the stride list. With the
        // default strides, element [0, r, h, d] sits at r * 1024 + h + d * 16, so the last two
        // axes are swapped in memory compared with the dense key buffers.
        auto buffer = state.name.starts_with("v_cache") && options.valueStrides.size() == state.shape.size()
                          ? coreml::test::makeStridedArray(state.shape, state.dataType, options.valueStrides)
                          : coreml::MLMultiArray::make(state.shape, state.dataType);
        // Keeps the very buffer the state will use, so a test can read what the engine wrote
        // without going through captureSnapshot.
        if (const auto owner = weak.lock()) owner->buffers[state.name] = buffer;
        return buffer;
    };
    // Removes outputs after the function has produced them. The model description still declares
    // them, so the loss shows up at run time.
    const auto drop = [options](ScriptedModel::Outputs outputs) {
        for (const auto& name : options.droppedOutputs) outputs.erase(name);
        return outputs;
    };
    coreml::test::ScriptedFunction prefill{
        "prefill",
        {{"conditioning", arrayFeature("conditioning", {1, 256, 1024})},
         {"valid_len", arrayFeature("valid_len", {1})},
         {"position", arrayFeature("position", {1})}},
        {},
        [weak, options, drop](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const auto owner = weak.lock();
            const double validLen = inputs.featureValue("valid_len")->multiArrayValue()->value(0);
            const double position = inputs.featureValue("position")->multiArrayValue()->value(0);
            // Logged before any output is built, so a run counts even when its outputs are later
            // dropped.
            owner->validLen.push_back(validLen);
            owner->positionsIn.push_back(position);
            ScriptedModel::Outputs outputs;
            if (options.newPosition) {
                // An override replaces the sum altogether. Otherwise position 2 with 256 valid
                // rows reports 258.
                outputs["new_position"] =
                    coreml::test::makeArray({1}, {options.reportedPosition.value_or(position + validLen)});
            }
            return drop(outputs);
        }};
    // Declared under the same condition as it is produced, so the description and the results
    // agree about new_position.
    if (options.newPosition) prefill.outputs["new_position"] = arrayFeature("new_position", {1});
    coreml::test::ScriptedFunction generate{
        "generate",
        {{"sequence", arrayFeature("sequence", {1, 1, 32})},
         {"latent_init", arrayFeature("latent_init", {1, 32})},
         {"position", arrayFeature("position", {1})}},
        {{"latent_final", arrayFeature("latent_final", {1, options.latentValues})},
         {"is_eos", arrayFeature("is_eos", {1})}},
        [weak, options, drop](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            weak.lock()->positionsIn.push_back(inputs.featureValue("position")->multiArrayValue()->value(0));
            const auto sequence = inputs.featureValue("sequence")->multiArrayValue();
            const auto noise = inputs.featureValue("latent_init")->multiArrayValue();
            std::vector<double> latent;
            // The modulo keeps the reads inside the 32 inputs whatever latentValues is, so the
            // output length can be varied on its own.
            for (std::int64_t i = 0; i < options.latentValues; ++i) {
                latent.push_back(sequence->value(i % 32) + noise->value(i % 32));
            }
            ScriptedModel::Outputs outputs;
            // The latent comes back in half precision, which the engine has to widen. Sums such as
            // 0.5 + 0.25 = 0.75 are exact in that format, so tests can compare with equality.
            outputs["latent_final"] = coreml::test::makeArray({1, options.latentValues}, latent,
                                                              MLMultiArrayDataType::float16);
            outputs["is_eos"] = coreml::test::makeArray({1}, {-4.5});
            return drop(outputs);
        }};
    auto models = coreml::test::scriptedFunctions(states, {prefill, generate}, modelOptions);
    fixture->models = {models.at("prefill"), models.at("generate")};
    return fixture;
}

// A preset voice of `seqLen` positions whose values are all different halves.
PocketTtsVoiceCacheSnapshot stateEngineVoice(int layers, int seqLen, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot voice;
    voice.cacheSeqLen = seqLen;
    for (int layer = 0; layer < layers; ++layer) {
        PocketTtsVoiceCacheSnapshot::LayerCache cache;
        // One position takes 2048 floats: 1024 for keys (16 * 64) and 1024 for values. The keys of
        // the whole sequence come first, then the values, so with two positions the values start
        // at index 2048. The step of 5000 gives each layer its own starting number.
        for (int k = 0; k < seqLen * 2048; ++k) cache.cache.push_back(static_cast<float>(layer * 5000 + k) / 64.0f);
        // Kept apart from seqLen, since the engine's position is taken from the offset and not
        // from the number of stored rows.
        cache.offset = offset;
        voice.layers.push_back(std::move(cache));
    }
    return voice;
}

std::vector<float> stateEngineRows(int rows) {
    std::vector<float> flat;
    // Row r is 1024 copies of r, the width of one conditioning row.
    for (int row = 0; row < rows; ++row) flat.insert(flat.end(), 1024, static_cast<float>(row));
    return flat;
}

// Runs the action and returns the message of the expected error type, or an empty string when
// nothing is thrown. Any other exception type passes through and fails the test.
template <typename Error>
std::string stateEngineFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        if constexpr (std::is_same_v<Error, PocketTTSError>) return error.text();
        return error.what();
    }
    return "";
}

TEST(PocketTtsStateEngineTests, ContiguousLayouts) {
    using Dims = std::vector<std::int64_t>;
    // Dense strides are the products of the dimensions to the right: 64, then 16 * 64 = 1024, then
    // 512 * 1024 = 524288. Swapped inner strides, a stride list of another length and a gap
    // between elements count as not contiguous, while an empty shape does count.
    const std::tuple<Dims, Dims, bool> cases[] = {
        {{1, 512, 16, 64}, {524288, 1024, 64, 1}, true},
        {{1, 512, 16, 64}, {524288, 1024, 1, 16}, false},
        {{1, 512, 16, 64}, {524288, 1024, 64}, false},
        {{}, {}, true},
        {{4}, {2}, false},
    };
    for (const auto& [shape, strides, contiguous] : cases) {
        EXPECT_EQ(PocketTtsStateEngine::isContiguous(shape, strides), contiguous);
    }
}

TEST(PocketTtsStateEngineTests, VoiceSnapshotsRoundTripThroughTheState) {
    const auto fixture = stateEngineFixture({.layers = 6});
    PocketTtsStateEngine engine(fixture->models, 6);
    const auto voice = stateEngineVoice(6, 2, 2);
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voice, 6);
    ASSERT_EQ(snapshot.kBuffers.size(), 6u);
    // Buffers are full capacity, 512 * 1024 = 524288 elements, although the voice fills two
    // positions.
    ASSERT_EQ(snapshot.vBuffers[5].size(), 524288u);
    EXPECT_EQ(snapshot.kBuffers[1][0], platform::dsp::float32ToFloat16Bits(voice.layers[1].cache[0]));
    // The last stored value: two positions give 2048 key floats, so value element 2047 comes from
    // cache index 2048 + 2047 = 4095.
    EXPECT_EQ(snapshot.vBuffers[1][2047], platform::dsp::float32ToFloat16Bits(voice.layers[1].cache[4095]));
    // The first element after the stored positions is zero padding.
    EXPECT_EQ(snapshot.vBuffers[1][2048], 0);

    engine.reset(snapshot);
    EXPECT_EQ(engine.position(), 2);
    // The permuted value buffer holds each value at its own index.
    const auto& values = *fixture->buffers.at("v_cache3");
    // The dense snapshot index is 1024 + 2 * 64 + 5 = 1157, but in the strided buffer the element
    // lies at 1024 + 2 + 5 * 16 = 1106. A plain memory copy would put it in the wrong place.
    EXPECT_EQ(values.value(std::vector<std::int64_t>{0, 1, 2, 5}),
              platform::dsp::float16BitsToFloat32(snapshot.vBuffers[3][1024 + 2 * 64 + 5]));
    // Capturing has to undo the permutation, since a snapshot is dense whatever the strides of the
    // state.
    EXPECT_EQ(engine.captureSnapshot(), snapshot);

    // Follows a real voice on purpose: on a fresh state the zeros below would prove nothing.
    engine.resetToZero();
    const auto zero = engine.captureSnapshot();
    EXPECT_EQ(zero.position, 0);
    EXPECT_EQ(zero.kBuffers[0], std::vector<std::uint16_t>(524288, 0));
    EXPECT_EQ(zero.vBuffers[5], std::vector<std::uint16_t>(524288, 0));
}

TEST(PocketTtsStateEngineTests, Fp16SnapshotsOfPresetVoices) {
    // The position is the stored offset; halves round to nearest even.
    auto voice = stateEngineVoice(1, 1, 7);
    // Halves near 1.0 are 1/1024 apart, so 1/2048 is exactly midway between 0x3C00 and 0x3C01. The
    // 3/2048 on the next line is midway between 0x3C01 and 0x3C02. Ties go to the even bit
    // pattern, down in the first case and up in the second.
    voice.layers[0].cache[0] = 1.0f + 1.0f / 2048;      // halfway: to the even 1.0
    voice.layers[0].cache[1] = 1.0f + 3.0f / 2048;      // halfway: to the even 1 + 1/512
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voice, 1);
    EXPECT_EQ(snapshot.position, 7);
    EXPECT_EQ(snapshot.kBuffers[0][0], 0x3C00);
    EXPECT_EQ(snapshot.kBuffers[0][1], 0x3C02);
    // A voice that fills the capacity is still accepted. Its keys take indices 0 to 524287, so the
    // last key element is a stored one and no padding follows.
    EXPECT_EQ(PocketTtsStateEngine::fp16Snapshot(stateEngineVoice(1, 512, 512), 1).kBuffers[0].back(),
              platform::dsp::float32ToFloat16Bits(524287 / 64.0f));

    auto wrongSize = stateEngineVoice(2, 2, 2);
    // Two positions need 2 * 2048 = 4096 floats. Damaging layer 1 and not layer 0 shows that the
    // message names the layer at fault.
    wrongSize.layers[1].cache.resize(4094);
    const std::pair<std::string, std::function<void()>> failures[] = {
        {"voice snapshot seqLen 513 exceeds capacity 512",
         [] { PocketTtsStateEngine::fp16Snapshot(stateEngineVoice(1, 513, 0), 1); }},
        {"voice snapshot layer count 6 != model layer count 24",
         [] { PocketTtsStateEngine::fp16Snapshot(stateEngineVoice(6, 1, 0), 24); }},
        {"voice snapshot layer 1 has 4094 floats, expected 4096",
         [&] { PocketTtsStateEngine::fp16Snapshot(wrongSize, 2); }},
    };
    for (const auto& [text, action] : failures) EXPECT_EQ(stateEngineFailure<PocketTTSError>(action), text);
}

TEST(PocketTtsStateEngineTests, PrefillAndFramesAdvanceThePosition) {
    const auto fixture = stateEngineFixture();
    PocketTtsStateEngine engine(fixture->models, 2);
    engine.reset(PocketTtsStateEngine::fp16Snapshot(stateEngineVoice(2, 2, 2), 2));
    // The second argument is the number of rows to run. With zero the model is not called, even
    // though rows were passed in.
    engine.prefill(stateEngineRows(3), 0);
    EXPECT_TRUE(fixture->validLen.empty());

    engine.prefill(stateEngineRows(300), 300);
    // The conditioning input holds 256 rows, so 300 rows go in as 256 and then 44. The second run
    // must start where the first one ended, at 2 + 256 = 258.
    EXPECT_EQ(fixture->validLen, (std::vector<double>{256, 44}));
    EXPECT_EQ(fixture->positionsIn, (std::vector<double>{2, 258}));
    EXPECT_EQ(engine.position(), 302);

    const std::vector<float> sequence(32, 0.5f);
    const std::vector<float> noise(32, 0.25f);
    const auto frame = engine.generateFrame(sequence, noise);
    EXPECT_EQ(frame.latent, std::vector<float>(32, 0.75f));
    EXPECT_EQ(frame.eosLogit, -4.5f);
    EXPECT_EQ(engine.position(), 303);
    // The frame is run at the position before the advance, 302. The engine moves on to 303
    // afterwards.
    EXPECT_EQ(fixture->positionsIn.back(), 302);

    // 210 more would end past 512: nothing runs.
    EXPECT_EQ(stateEngineFailure<PocketTTSError>([&] { engine.prefill(stateEngineRows(210), 210); }),
              "PocketTTS KV cache capacity exceeded: position 303, requested 210 additional position(s), capacity 512");
    // Still the two runs of the 300-row prefill: 303 + 210 = 513 is refused before the model is
    // called.
    EXPECT_EQ(fixture->validLen.size(), 2u);
}

TEST(PocketTtsStateEngineTests, WithoutReportedPositionsTheEngineCounts) {
    // Without new_position the engine has to add the row counts up itself, here 256 + 44 = 300.
    const auto fixture = stateEngineFixture({.newPosition = false});
    PocketTtsStateEngine engine(fixture->models, 2);
    engine.resetToZero();
    engine.prefill(stateEngineRows(300), 300);
    EXPECT_EQ(engine.position(), 300);
    // The position moves by the count, 212, and not by the single row supplied. 300 + 212 = 512
    // fills the cache exactly, which is still allowed.
    engine.prefill(stateEngineRows(1), 212);
    EXPECT_EQ(engine.position(), 512);
    const std::vector<float> values(32, 0.0f);
    EXPECT_EQ(stateEngineFailure<PocketTTSError>([&] { engine.generateFrame(values, values); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    // A refused frame leaves the position as it was.
    EXPECT_EQ(engine.position(), 512);
}

TEST(PocketTtsStateEngineTests, BadStatesAndOutputsAreRefused) {
    const std::vector<float> values(32, 0.0f);
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(stateEngineVoice(2, 1, 1), 2);
    // One fault per case: the option that causes it, the call that meets it, and the error kind
    // and buffer or output name expected.
    struct Case {
        const char* fault;
        StateEngineOptions options;
        std::function<void(PocketTtsStateEngine&)> action;
        StateError::Kind kind;
        std::string name;
    };
    auto shortSnapshot = snapshot;
    // Leaves keys for two layers but values for one, so v_cache1 is the first buffer without data.
    shortSnapshot.vBuffers.pop_back();
    // Options not named in a case keep their defaults. In the 3-D case the dense k_cache0 passes
    // and the strided v_cache0 is refused, so rank 3 alone is no fault. With 256 positions a
    // buffer has 262144 elements where 524288 are needed.
    const Case cases[] = {
        {"single-precision state", {.stateType = MLMultiArrayDataType::float32},
         [](auto& engine) { engine.resetToZero(); }, StateError::Kind::unsupportedStateLayout, "k_cache0"},
        {"half the positions", {.cacheShape = {1, 256, 16, 64}}, [](auto& engine) { engine.resetToZero(); },
         StateError::Kind::stateBufferMismatch, "k_cache0"},
        {"strided and 3-D", {.cacheShape = {512, 16, 64}, .valueStrides = {1, 512, 8192}},
         [](auto& engine) { engine.resetToZero(); }, StateError::Kind::unsupportedStateLayout, "v_cache0"},
        {"a layer short", {}, [&](auto& engine) { engine.reset(shortSnapshot); },
         StateError::Kind::stateBufferMismatch, "v_cache1"},
        {"no latent", {.droppedOutputs = {"latent_final"}},
         [&](auto& engine) { engine.generateFrame(values, values); }, StateError::Kind::missingOutput, "latent_final"},
        {"no EOS logit", {.droppedOutputs = {"is_eos"}},
         [&](auto& engine) { engine.generateFrame(values, values); }, StateError::Kind::missingOutput, "is_eos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const auto fixture = stateEngineFixture(c.options);
        // Built outside the try block, so these faults must surface in the call itself and not in
        // the constructor.
        PocketTtsStateEngine engine(fixture->models, 2);
        try {
            c.action(engine);
            // Without this line a case that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const StateError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.name(), c.name);
        }
    }
    // A snapshot short of a layer writes nothing.
    const auto fixture = stateEngineFixture();
    PocketTtsStateEngine engine(fixture->models, 2);
    EXPECT_THROW(engine.reset(shortSnapshot), StateError);
    // The key data for layer 0 was present and not zero, so zeros here mean the snapshot was
    // checked in full before the first write.
    EXPECT_EQ(engine.captureSnapshot().kBuffers[0], std::vector<std::uint16_t>(524288, 0));

    const auto shortLatent = stateEngineFixture({.latentValues = 16});
    PocketTtsStateEngine shortEngine(shortLatent->models, 2);
    // A latent of the wrong length is reported as a PocketTTSError, unlike an absent one, which is
    // a StateError.
    EXPECT_EQ(stateEngineFailure<PocketTTSError>([&] { shortEngine.generateFrame(values, values); }),
              "latent_final has 16 values, expected 32");

    // A reported position that is no number stops the next run before it starts.
    const auto nan = stateEngineFixture({.reportedPosition = std::nan("")});
    PocketTtsStateEngine nanEngine(nan->models, 2);
    // This run succeeds. The NaN it reports does no harm until the position is next needed.
    nanEngine.prefill(stateEngineRows(1), 1);
    EXPECT_NE(stateEngineFailure<PocketTTSError>([&] { nanEngine.generateFrame(values, values); }), "");
    // One entry, from the prefill: the generate function was not reached.
    EXPECT_EQ(nan->positionsIn.size(), 1u);
}

}  // namespace
}  // namespace velora
