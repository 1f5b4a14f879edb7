// Mimi decoder steps against a scripted decoder, and its initial state files.

#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/tts/SafetensorsWriter.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsMimiDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

namespace velora {
namespace {

namespace synth = PocketTtsSynthesizer;
using coreml::MLMultiArrayDataType;
using coreml::test::arrayFeature;
using coreml::test::ScriptedModel;

// Drives the Mimi decoder step with a scripted model in place of a real one, and checks how the
// initial state is read from disk. The scripted model writes what it receives into a shared log
// and returns values derived from the frame number, so a test can tell which output ended up in
// which state tensor. Key discovery runs on the model first, a state is filled from the discovered
// shapes, and each decoder call then replaces the tensors in that state. Failures are compared by
// their exact error text.
struct MimiDecoderLog {
    // Holding the shared pointers keeps the arrays alive, so a test can compare them by identity
    // after the state has moved on.
    std::vector<std::shared_ptr<coreml::MLMultiArray>> res0Inputs;  // what each frame got as res0_conv0_prev
    std::vector<std::set<std::string>> inputNames;
    // Also the source of the frame number: it is incremented before use, so the first frame is 1.
    int predictions = 0;
};

// A decoder whose state outputs are graph-named (var_90, var_210) except
// "attn0_offset"; its audio is the latent's first value plus the sample index,
// as 16-bit floats laid out with padding, or `audioShape` when given.
std::shared_ptr<ScriptedModel> mimiDecoderModel(const std::shared_ptr<MimiDecoderLog>& log,
                                                std::set<std::string> dropped = {},
                                                std::vector<std::int64_t> audioShape = {1, 1, 1920}) {
    coreml::MLModelDescription description;
    auto& in = description.inputDescriptionsByName;
    auto& out = description.outputDescriptionsByName;
    in["latent"] = arrayFeature("latent", {1, 32});
    in["res0_conv0_prev"] = arrayFeature("res0_conv0_prev", {1, 128, 2});
    in["res1_conv0_prev"] = arrayFeature("res1_conv0_prev", {1, 128, 2});
    in["attn0_offset"] = arrayFeature("attn0_offset", {1});
    in["speaker_bias"] = arrayFeature("speaker_bias", {1, 4});
    in["speaker_bias"].isOptional = true;
    out["var_500"] = arrayFeature("var_500", {1, 1, 1920}, MLMultiArrayDataType::float16);
    // Both graph-named state outputs have the same shape, so shape alone cannot tell which input
    // each one feeds.
    out["var_90"] = arrayFeature("var_90", {1, 128, 2}, MLMultiArrayDataType::float16);
    out["var_210"] = arrayFeature("var_210", {1, 128, 2}, MLMultiArrayDataType::float16);
    out["attn0_offset"] = arrayFeature("attn0_offset", {1});
    // Captures by copy because the model runs this after the function has returned; the copied
    // `log` pointer still refers to the caller's log.
    return std::make_shared<ScriptedModel>(description, [=](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
        const int frame = ++log->predictions;
        log->res0Inputs.push_back(inputs.featureValue("res0_conv0_prev")->multiArrayValue());
        log->inputNames.push_back(inputs.featureNames());
        const double first = inputs.featureValue("latent")->multiArrayValue()->value(0);
        const std::int64_t samples = audioShape.back();
        // The strides are 8 longer than the row, 1928 for 1920 samples, so the array's extent
        // cannot be worked out from its shape alone.
        auto audio = coreml::test::makeStridedArray(audioShape, MLMultiArrayDataType::float16,
                                                    {samples + 8, samples + 8, 1});
        // The ramp wraps at 64 so that values stay small enough for 16-bit floats to hold exactly,
        // even with a quarter added.
        for (std::int64_t i = 0; i < samples; ++i) audio->setValue(i, first + static_cast<double>(i % 64));
        ScriptedModel::Outputs outputs;
        outputs["var_500"] = audio;
        outputs["var_90"] = coreml::test::makeArray({1, 128, 2}, std::vector<double>(256, frame),
                                                    MLMultiArrayDataType::float16);
        // Negated so that swapping the two equally shaped states would show up as a wrong sign.
        outputs["var_210"] = coreml::test::makeArray({1, 128, 2}, std::vector<double>(256, -frame),
                                                     MLMultiArrayDataType::float16);
        outputs["attn0_offset"] = coreml::test::makeArray({1}, {static_cast<double>(frame)});
        // Only the returned outputs lose the name; the description still lists it, so the fault
        // appears at prediction time.
        for (const auto& name : dropped) outputs.erase(name);
        return outputs;
    });
}

// Returns an empty string when nothing is thrown, which then fails the comparison with the
// expected text. Other exception types pass through to the test framework.
std::string mimiDecoderFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const PocketTTSError& error) {
        return error.text();
    }
    return "";
}

TEST(PocketTtsMimiDecoderTests, EachFrameGetsThePreviousFramesState) {
    auto log = std::make_shared<MimiDecoderLog>();
    const auto model = mimiDecoderModel(log);
    const auto keys = PocketTtsMimiKeys::discover(*model);
    synth::MimiState state;
    for (const auto& [name, shape] : keys.stateShapes) {
        // Starts as float32, so finding float16 after the first frame shows that the model's own
        // array took this one's place.
        state.tensors[name] = coreml::MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    }
    std::vector<float> latent(32, 0.25f);
    const auto frame1 = synth::runMimiDecoder(latent, state, *model, keys);
    ASSERT_EQ(frame1.size(), 1920u);
    EXPECT_EQ(frame1[0], 0.25f);
    // Sample 1919 is 1919 % 64 = 63 on the ramp, plus the latent's first value 0.25.
    EXPECT_EQ(frame1[1919], 63.25f);
    const auto var90 = state.tensors.at("res0_conv0_prev");
    EXPECT_EQ(var90->dataType(), MLMultiArrayDataType::float16);  // fed back as the model gave it
    EXPECT_EQ(var90->value(0), 1);
    EXPECT_EQ(state.tensors.at("res1_conv0_prev")->value(0), -1);
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 1);

    latent.push_back(99);  // values past the 32nd are not used
    synth::runMimiDecoder(latent, state, *model, keys);
    // Compares pointers, not contents: the second frame must receive the very array the first one
    // returned.
    EXPECT_EQ(log->res0Inputs.at(1), var90);
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 2);
    // An input outside the decoder's state order stays out of the model.
    EXPECT_FALSE(log->inputNames.at(0).contains("speaker_bias"));
}

TEST(PocketTtsMimiDecoderTests, FaultsAreNamed) {
    auto log = std::make_shared<MimiDecoderLog>();
    const auto model = mimiDecoderModel(log);
    const auto keys = PocketTtsMimiKeys::discover(*model);
    // Builds a new complete state on each call, because a decoder run changes the state it is
    // given.
    const auto fullState = [&] {
        synth::MimiState state;
        for (const auto& [name, shape] : keys.stateShapes) {
            state.tensors[name] = coreml::MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        }
        return state;
    };
    const std::vector<float> latent(32, 0.0f);
    auto missing = fullState();
    missing.tensors.erase("res1_conv0_prev");
    EXPECT_EQ(mimiDecoderFailure([&] { synth::runMimiDecoder(latent, missing, *model, keys); }),
              "Mimi state missing tensor 'res1_conv0_prev'");
    auto state = fullState();
    EXPECT_EQ(mimiDecoderFailure([&] { synth::runMimiDecoder(std::vector<float>(31), state, *model, keys); }),
              "Mimi latent has 31 values, expected 32");
    // Both faults above must be caught before the model runs, so the log shared with it still
    // counts no predictions.
    EXPECT_EQ(log->predictions, 0);

    struct Case {
        std::set<std::string> dropped;
        std::vector<std::int64_t> audioShape;
        std::string text;
    };
    const Case cases[] = {
        {{"var_500"}, {1, 1, 1920}, "Missing Mimi audio output"},
        {{"var_90"}, {1, 1, 1920}, "Missing Mimi state output: var_90 (for res0_conv0_prev)"},
        {{}, {1, 1, 1919}, "Mimi audio output has 1919 values, expected 1920"},
    };
    for (const auto& c : cases) {
        // `keys` still come from the intact model; only the outputs differ. In the last case the
        // description promises 1920 samples while the array holds 1919, so the check has to look
        // at the array itself.
        const auto faulty = mimiDecoderModel(log, c.dropped, c.audioShape);
        auto fresh = fullState();
        EXPECT_EQ(mimiDecoderFailure([&] { synth::runMimiDecoder(latent, fresh, *faulty, keys); }), c.text);
    }
}

TEST(PocketTtsMimiDecoderTests, InitialStateFromExactSizeFilesElseZeros) {
    const coreml::testing::TemporaryFolder temporary;
    const std::filesystem::path& root = temporary.path();
    const auto folder = root / "constants_bin" / "mimi_init_state";
    std::filesystem::create_directories(folder);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the loader opens it.
        std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    write("exact.bin", ttsfixtures::floatFileBytes(8));
    write("short.bin", ttsfixtures::floatFileBytes(5));
    write("long.bin", ttsfixtures::floatFileBytes(6, 1));
    // A folder in place of the file would fail any read: an empty input never looks.
    std::filesystem::create_directories(folder / "empty.bin");

    PocketTtsMimiKeys keys;
    // Each name is looked up as name plus ".bin", and its shape sets the size required: "exact"
    // needs 1 * 4 * 2 = 8 floats, while "short" needs 6 and its file has 5.
    keys.stateShapes = {{"exact", {1, 4, 2}}, {"short", {1, 6}}, {"long", {1, 6}},
                        {"empty", {1, 0, 5}}, {"absent", {2, 2}}};
    const auto state = synth::loadMimiInitialState(root, keys);
    ASSERT_EQ(state.tensors.size(), 5u);
    const auto elements = [&](const std::string& name) { return coreml::test::elements(*state.tensors.at(name)); };
    EXPECT_EQ(elements("exact"), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
    // A file of the wrong size is ignored as a whole; a partial read would have left 1, 2, 3 and 4
    // here.
    EXPECT_EQ(elements("short"), std::vector<double>(6, 0));
    EXPECT_EQ(elements("long"), std::vector<double>(6, 0));
    EXPECT_EQ(elements("absent"), std::vector<double>(4, 0));
    // A shape with a zero dimension still gets an entry, with its shape kept.
    EXPECT_EQ(state.tensors.at("empty")->shape(), (std::vector<std::int64_t>{1, 0, 5}));
    EXPECT_EQ(state.tensors.at("exact")->dataType(), MLMultiArrayDataType::float32);
}

}  // namespace
}  // namespace velora
