/*
 * Runs the synthesizer over scripted models that record their inputs, so the plumbing is tested
 * without real inference. A pass checks its input, raises a quiet prompt, takes its mel features,
 * encodes the tokens, runs four decoder steps from seeded noise, and hands the generated frames to
 * the smallest vocoder bucket that holds them. The audio is then clipped and brought back to the
 * prompt's level. The tests check what each stage received, the samples that come out and the
 * exact text of the errors. The fixture keeps the models of the latest load, so load must come
 * before a look at the records.
 */
#include "velora/tts/luxtts/LuxTtsSynthesizer.h"

#include "LuxTtsScriptedModels.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/luxtts/LuxTtsError.h"
#include "velora/tts/luxtts/LuxTtsMelExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace velora {
namespace {

using coreml::test::RecordedInput;

// Ids count up from `first`, so a prompt of 30 from 1 and a text of 40 from 31 join into 1 to 70,
// and a swapped or lost token shows at its slot.
std::vector<std::int64_t> luxSynthIds(std::size_t count, std::int64_t first = 1) {
    std::vector<std::int64_t> ids(count);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

class LuxTtsSynthesizerTests : public ::testing::Test {
protected:
    // A loaded store over scripted models made with `options`, and its synthesizer.
    LuxTtsSynthesizer load(const luxtest::ScriptOptions& options = {}) {
        // Both models_ and store_ are replaced here, so prediction counts start again from zero
        // and the assertions after a second load see only the new set. The folder number grows
        // with each load to keep the folders of one test apart.
        models_ = luxtest::scriptedModels(options);
        const auto base = temp_.path() / ("models" + std::to_string(++loads_));
        luxtest::writeModelFolder(base, luxtest::tokenTable({"a", "b"}));
        store_ = std::make_shared<LuxTtsModelStore>(base, "gpu", std::nullopt, luxtest::scriptedOpener(models_));
        store_->loadIfNeeded();
        return LuxTtsSynthesizer(store_);
    }
    // The records are kept in a member so that the returned reference outlives the call. The next
    // call assigns that member again, so finish with one input before asking for another. A step
    // or name that was not recorded makes at() throw.
    const RecordedInput& decoderInput(std::size_t step, const std::string& name) {
        decoderRecords_ = models_.decoder->recordedPredictions();
        return decoderRecords_.at(step).inputs.at(name);
    }

    // Declared first and so destroyed last, which keeps the model folder in place until the
    // fixture has let go of its store.
    coreml::testing::TemporaryFolder temp_;
    int loads_ = 0;
    luxtest::ScriptedSet models_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::vector<coreml::test::RecordedPrediction> decoderRecords_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Must stay below sink_: members are built in the order they are declared, and this one takes
    // the sink in its initializer.
    ScopedLogSink scope_{sink_};
};

TEST_F(LuxTtsSynthesizerTests, OnePassFeedsEveryModelTheDocumentedInputs) {
    const auto synthesizer = load();
    const auto prompt = luxtest::alternating(72000, 0.05F);
    // The reference pass: (72000 + 128) / 256 gives 281 prompt frames, and 281 / 30 * 40 rounds up
    // to 375 generated ones. Later tests reuse these sizes when they need input that passes the
    // checks.
    const auto result = synthesizer.synthesize(luxSynthIds(30), luxSynthIds(40, 31), prompt, 1.0F, 7);

    EXPECT_EQ(result.promptFrames, 281);
    EXPECT_EQ(result.generatedFrames, 375);
    EXPECT_EQ(result.featuresLength, 656);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 0);
    // 374 * 512 = 191488. The vocoder's bucket has 555 frames, so audio made from its padding has
    // to be cut off.
    ASSERT_EQ(result.samples.size(), 191488u) << "one frame less than generated, none of the bucket's padding";
    for (const float sample : result.samples) ASSERT_FLOAT_EQ(sample, 0.5F) << "1.5 clipped, then back to rms 0.05";

    const auto encoder = models_.textEncoder->recordedPredictions();
    ASSERT_EQ(encoder.size(), 1u);
    const auto& tokens = encoder[0].inputs.at("tokens").values;
    const auto& tokenMask = encoder[0].inputs.at("padding_mask").values;
    for (std::size_t slot = 0; slot < 256; ++slot) {
        EXPECT_EQ(tokens[slot], slot < 70 ? static_cast<double>(slot + 1) : 0.0) << slot;
        // The mask marks padding with 1 and real tokens with 0. Slot 70, which the leftover frames
        // read as their pad slot, is itself masked.
        EXPECT_EQ(tokenMask[slot], slot < 70 ? 0.0 : 1.0) << slot;
    }

    ASSERT_EQ(models_.decoder->recordedPredictions().size(), 4u);
    // The shifted grid for four steps has five times. The decoder is fed the four starting times,
    // and the closing 1.0 is never an input.
    const std::vector<float> grid{0.0F, 1.0F / 7, 1.0F / 3, 3.0F / 5};
    for (std::size_t step = 0; step < 4; ++step) {
        EXPECT_FLOAT_EQ(static_cast<float>(decoderInput(step, "t").values[0]), grid[step]) << step;
        EXPECT_EQ(decoderInput(step, "guidance_scale").values[0], 3.0);
    }
    // Each of these references is used up before the next decoderInput call, which would replace
    // the records behind it.
    const auto& mask = decoderInput(0, "padding_mask").values;
    for (std::size_t f = 0; f < 1024; ++f) ASSERT_EQ(mask[f], f < 656 ? 0.0 : 1.0) << f;
    const auto& text = decoderInput(0, "text_condition").values;
    // 656 frames over 70 tokens: 9 each, frames 630 to 655 on the pad slot (row 70).
    for (const auto& [frame, row] : std::vector<std::pair<std::size_t, double>>{
             {0, 0}, {8, 0}, {9, 1}, {629, 69}, {630, 70}, {655, 70}, {656, 0}, {1023, 0}}) {
        EXPECT_EQ(text[frame * 100], row) << "frame " << frame;
        EXPECT_EQ(text[frame * 100 + 99], row) << "frame " << frame;
    }
    const auto& speech = decoderInput(0, "speech_condition").values;
    std::vector<float> boosted = prompt;
    // A prompt at rms 0.05 is doubled to 0.1 before its features are taken, so the expected mel
    // comes from the boosted samples. The features are then scaled by 0.1 for the decoder.
    for (float& sample : boosted) sample *= 2.0F;
    const auto mel = LuxTtsMelExtractor().extract(boosted);
    for (const std::size_t frame : {0, 140, 280}) {
        for (const std::size_t c : {0, 57, 99}) {
            EXPECT_NEAR(speech[frame * 100 + c], mel[frame][c] * 0.1F, 1e-6) << frame << "," << c;
        }
    }
    EXPECT_EQ(speech[281 * 100], 0.0) << "zeros after the prompt frames";

    const auto& x0 = decoderInput(0, "x").values;
    // The same seed and length must give the decoder's starting values exactly. Noise covers the
    // 656 frames in use, 100 values each, and the rest of the 1024-frame input stays zero.
    const auto normals = LuxTtsSynthesizer::noise(7, 656 * 100);
    for (std::size_t i = 0; i < normals.size(); ++i) ASSERT_EQ(x0[i], normals[i]) << i;
    EXPECT_EQ(x0[656 * 100], 0.0);

    EXPECT_EQ(models_.vocoder282->predictionCount(), 0);
    const auto vocoder = models_.vocoder555->recordedPredictions();
    ASSERT_EQ(vocoder.size(), 1u);
    const auto& melInput = vocoder[0].inputs.at("mel");
    // The decoder's values run frame by frame, but the vocoder wants channels first, so channel c
    // of frame j sits at c * 555 + j. Mixing up the two orders would put padding among the real
    // frames.
    EXPECT_EQ(melInput.shape, (std::vector<std::int64_t>{1, 100, 555}));
    for (const std::size_t c : {0, 50, 99}) {
        for (std::size_t j = 0; j < 555; ++j) {
            if (j < 375) {
                ASSERT_NEAR(melInput.values[c * 555 + j], 2.5, 1e-5) << c << "," << j;
            } else {
                // Padding after the generated frames is this fixed value, not zero, unlike the
                // padding of the decoder's inputs.
                ASSERT_FLOAT_EQ(static_cast<float>(melInput.values[c * 555 + j]), -16.118095F) << c << "," << j;
            }
        }
    }
    EXPECT_EQ(sink_->messages("LuxTtsSynthesizer"),
              std::vector<std::string>{
                  "LuxTTS synth: prompt 281 frames, generated 375 frames (bucket 555), 191488 samples @48kHz"});
}

// One rejected call and the whole error text it must give; the ids themselves do not matter here,
// only how many there are.
struct LuxSynthFailureCase {
    const char* name;
    std::size_t promptTokens;
    std::size_t textTokens;
    std::vector<float> prompt;
    float speed;
    std::string text;
};

// The first row breaks several rules at once and must report the prompt tokens. The rows after it
// mend one fault at a time, so the message shows which check ran first. Reordering the checks
// changes what the caller is told.
TEST_F(LuxTtsSynthesizerTests, InputChecksComeInOrderAndRunNoModel) {
    const auto synthesizer = load();
    const auto voice = luxtest::alternating(72000, 0.05F);
    // NaN compares false with everything, so a test for speed <= 0 would let it through; the check
    // has to ask whether speed > 0 holds.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<LuxSynthFailureCase> cases{
        {"no prompt tokens", 0, 0, {}, 0.0F, "LuxTTS tokenizer failure: prompt produced no tokens"},
        {"no text tokens", 3, 0, {}, 0.0F, "LuxTTS tokenizer failure: text produced no tokens"},
        {"no samples", 3, 3, {}, 0.0F, "LuxTTS prompt audio invalid: no samples"},
        {"speed 0", 3, 3, {0.0F}, 0.0F, "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)"},
        {"speed -1", 3, 3, {0.0F}, -1.0F, "LuxTTS prompt audio invalid: speed must be > 0 (got -1.0)"},
        {"speed NaN", 3, 3, {0.0F}, nan, "LuxTTS prompt audio invalid: speed must be > 0 (got nan)"},
        {"silent", 3, 3, std::vector<float>(72000, 0.0F), 1.0F, "LuxTTS prompt audio invalid: prompt audio is silent"},
        {"100 samples", 3, 3, luxtest::alternating(100, 0.3F), 1.0F,
         "LuxTTS prompt audio invalid: prompt too short for one mel frame"},
        {"256 tokens", 100, 156, voice, 1.0F,
         "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256"},
        {"features beyond 1024", 10, 30, voice, 1.0F,
         "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1124 > 1024 frames (shorter text or "
         "shorter prompt required)"},
        {"one generated frame", 200, 1, luxtest::alternating(25600, 0.3F), 1.0F,
         "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short"},
    };
    // How the size rows arise: 100 samples give (100 + 128) / 256 = 0 frames; 100 + 156 tokens
    // need a 257th slot for the pad; 281 / 10 * 30 = 843 more frames make 1124; and 100 / 200 * 1
    // = 0.5 rounds up to a single generated frame.
    for (const auto& c : cases) {
        try {
            synthesizer.synthesize(luxSynthIds(c.promptTokens), luxSynthIds(c.textTokens), c.prompt, c.speed, 1);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(std::string(error.what()), c.text) << c.name;
        }
    }
    // The decoder needs the encoder's embeddings and the vocoder needs the decoder's result, so an
    // encoder that never ran means that no model did.
    EXPECT_EQ(models_.textEncoder->predictionCount(), 0);
}

TEST_F(LuxTtsSynthesizerTests, TwoGeneratedFramesAreTheFewestAndTheLongestPromptPasses) {
    const auto synthesizer = load();
    // 281 frames over 200 tokens, one text token: ceil(1.405) = 2 generated frames.
    const auto shortest = synthesizer.synthesize(luxSynthIds(200), luxSynthIds(1), luxtest::alternating(72000, 0.2F),
                                                 1.0F, 1);
    EXPECT_EQ(shortest.generatedFrames, 2);
    // Output is (frames - 1) * 512 samples, so one generated frame would give no audio at all; two
    // is the fewest that gives any.
    EXPECT_EQ(shortest.samples.size(), 512u);
    EXPECT_FLOAT_EQ(shortest.samples.front(), 1.0F) << "a prompt at 0.2 leaves the output unscaled";

    // Past 5 s only the first 120000 samples count: (120000 + 128) / 256 frames.
    const auto longest = synthesizer.synthesize(luxSynthIds(100), luxSynthIds(10), luxtest::alternating(130000, 0.2F),
                                                1.0F, 1);
    // Without the cut, 130000 samples would give 508 frames; with it, 120128 / 256 gives 469.
    EXPECT_EQ(longest.promptFrames, 469);
}

TEST_F(LuxTtsSynthesizerTests, GeneratedFramesChooseTheVocoderBucket) {
    struct Case {
        std::size_t promptSamples;  // 256 per frame
        std::size_t promptTokens;
        std::size_t textTokens;
        int bucket;                 // 0: no bucket holds it
    };
    // With equal token counts the generated frames match the prompt's, so 282 just fills the small
    // bucket and 283 needs the large one. The last case makes 278 * 2 = 556 frames, 834 with the
    // prompt: within the 1024-frame limit, so it is the vocoder limit that rejects it.
    for (const auto& c : {Case{282 * 256, 10, 10, 282}, Case{283 * 256, 10, 10, 555}, Case{278 * 256, 1, 2, 0}}) {
        const auto synthesizer = load();
        const auto prompt = luxtest::alternating(c.promptSamples, 0.3F);
        if (c.bucket == 0) {
            try {
                synthesizer.synthesize(luxSynthIds(c.promptTokens), luxSynthIds(c.textTokens), prompt, 1.0F, 3);
                ADD_FAILURE() << "no error for 556 generated frames";
            } catch (const LuxTtsError& error) {
                EXPECT_EQ(std::string(error.what()),
                          "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the "
                          "largest vocoder bucket (555)");
            }
            // The bucket is chosen before any model runs, so a text that is too long costs no
            // inference.
            EXPECT_EQ(models_.textEncoder->predictionCount(), 0);
            continue;
        }
        const auto result =
            synthesizer.synthesize(luxSynthIds(c.promptTokens), luxSynthIds(c.textTokens), prompt, 1.0F, 3);
        const auto& used = c.bucket == 282 ? models_.vocoder282 : models_.vocoder555;
        const auto& unused = c.bucket == 282 ? models_.vocoder555 : models_.vocoder282;
        EXPECT_EQ(used->predictionCount(), 1) << c.bucket;
        EXPECT_EQ(unused->predictionCount(), 0) << c.bucket;
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.generatedFrames - 1) * 512) << c.bucket;
    }
}

// Each case breaks one output of one scripted model, and the error must name that stage. For the
// decoder it also names the step, and when the model itself throws, its own message follows the
// stage.
TEST_F(LuxTtsSynthesizerTests, ModelFailuresNameTheirStage) {
    struct Case {
        const char* name;
        luxtest::ScriptOptions options;
        std::string text;
    };
    luxtest::ScriptOptions narrow;
    // One column short of the 100 that are read. The 71 rows in the message are the 70 tokens and
    // the pad slot.
    narrow.embedWidth = 99;
    luxtest::ScriptOptions noEmbeds;
    noEmbeds.embedName = "embeddings";
    luxtest::ScriptOptions noVelocity;
    noVelocity.velocityMissingAtStep = 2;
    luxtest::ScriptOptions throwing;
    throwing.decoderThrowsAtStep = 1;
    luxtest::ScriptOptions noAudio;
    noAudio.audioName = "wave";
    const std::vector<Case> cases{
        {"narrow token_embeds", narrow,
         "LuxTTS inference failed at TextEncoder: unexpected output layout: shape [1, 256, 99] strides [25344, 99, 1] "
         "dtype 65568 for 71\u00d7100 read"},
        {"no token_embeds", noEmbeds, "LuxTTS inference failed at TextEncoder: no token_embeds"},
        {"no v", noVelocity, "LuxTTS inference failed at FmDecoder step 2: no v output"},
        {"throwing decoder", throwing, "LuxTTS inference failed at FmDecoder step 1: scripted decoder failure"},
        {"no audio", noAudio, "LuxTTS inference failed at Vocoder555: no audio output"},
    };
    for (const auto& c : cases) {
        const auto synthesizer = load(c.options);
        try {
            synthesizer.synthesize(luxSynthIds(30), luxSynthIds(40), luxtest::alternating(72000, 0.05F), 1.0F, 7);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.kind(), LuxTtsError::Kind::inferenceFailed) << c.name;
            EXPECT_EQ(std::string(error.what()), c.text) << c.name;
        }
    }
}

TEST_F(LuxTtsSynthesizerTests, ModelsOutOfTheStoreFailAsNotInitialized) {
    const auto synthesizer = load();
    // The synthesizer was made while the store was loaded, so the error shows that having been
    // built over loaded models is not enough: they must still be there when synthesize is called.
    store_->unload();
    try {
        synthesizer.synthesize(luxSynthIds(30), luxSynthIds(40), luxtest::alternating(72000, 0.05F), 1.0F, 7);
        ADD_FAILURE() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::notInitialized);
    }
}

TEST_F(LuxTtsSynthesizerTests, TokenIdsBeyond32BitsAreNamedNotTruncated) {
    const auto synthesizer = load();
    // Just outside the signed 32-bit range on either side. Cut to 32 bits, 4294967297 would become
    // 1, an ordinary id, and the wrong token would be spoken with no error.
    for (const std::int64_t id : {std::int64_t{4294967297}, std::int64_t{-2147483649}}) {
        auto text = luxSynthIds(40);
        text[5] = id;
        try {
            synthesizer.synthesize(luxSynthIds(30), text, luxtest::alternating(72000, 0.05F), 1.0F, 7);
            ADD_FAILURE() << id << ": no error";
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "LuxTTS tokenizer failure: token id " + std::to_string(id) + " does not fit 32 bits");
        }
    }
    EXPECT_EQ(models_.textEncoder->predictionCount(), 0);
}

TEST_F(LuxTtsSynthesizerTests, OutputIsClippedWithNonNumbersSilenced) {
    luxtest::ScriptOptions options;
    const float inf = std::numeric_limits<float>::infinity();
    // The audio covers the whole bucket at 512 samples a frame. The odd values sit at the front,
    // where the cut to the generated length cannot remove them.
    options.vocoderAudio = [inf](int, int bucket) {
        std::vector<float> audio(static_cast<std::size_t>(bucket) * 512, 0.25F);
        audio[0] = std::numeric_limits<float>::quiet_NaN();
        audio[1] = inf;
        audio[2] = -inf;
        audio[3] = 1.5F;
        audio[4] = -0.75F;
        return audio;
    };
    const auto synthesizer = load(options);
    // A prompt at 0.1 needs no level change, so the samples come out as clipped and can be
    // compared exactly. NaN becomes 0 and the infinities become the limits, while values within -1
    // to 1 pass unchanged.
    const auto result =
        synthesizer.synthesize(luxSynthIds(30), luxSynthIds(40), luxtest::alternating(72000, 0.1F), 1.0F, 7);
    EXPECT_EQ(std::vector<float>(result.samples.begin(), result.samples.begin() + 6),
              (std::vector<float>{0.0F, 1.0F, -1.0F, 1.0F, -0.75F, 0.25F}));
}

TEST_F(LuxTtsSynthesizerTests, QuietPromptsAreRaisedForTheModelAndTheOutputLowered) {
    struct Case {
        float amplitude;
        float inputGain;   // what the prompt was multiplied by before its features
        float output;      // the clipped 1.5 after the level step
    };
    // Clipping comes before the level step: 1.5 is cut to 1.0 and then halved to 0.5 for the quiet
    // prompt, where the other order would give 0.75. A prompt at 0.2 is already loud enough, so
    // neither side is scaled.
    for (const auto& c : {Case{0.05F, 2.0F, 0.5F}, Case{0.2F, 1.0F, 1.0F}}) {
        const auto synthesizer = load();
        auto prompt = luxtest::alternating(72000, c.amplitude);
        const auto result = synthesizer.synthesize(luxSynthIds(30), luxSynthIds(40), prompt, 1.0F, 7);
        EXPECT_FLOAT_EQ(result.samples.back(), c.output) << c.amplitude;
        for (float& sample : prompt) sample *= c.inputGain;
        const auto mel = LuxTtsMelExtractor().extract(prompt);
        EXPECT_NEAR(decoderInput(0, "speech_condition").values[100 * 100 + 20], mel[100][20] * 0.1F, 1e-6)
            << c.amplitude;
    }
}

TEST_F(LuxTtsSynthesizerTests, SeededNoiseIsReproducible) {
    const auto one = LuxTtsSynthesizer::noise(1, 3);
    // Pins the generator itself: a change to how the normals are drawn would change the audio for
    // every seed, even if it stayed repeatable.
    EXPECT_NEAR(one[0], -0.0282497, 1e-6);
    EXPECT_NEAR(one[1], -0.227920, 1e-6);
    EXPECT_NEAR(one[2], 0.103091, 1e-6);
    // Seed 0 stands for this constant, so the two give the same noise and the same speech.
    EXPECT_EQ(LuxTtsSynthesizer::noise(0, 500), LuxTtsSynthesizer::noise(0xDEADBEEFCAFEBABEULL, 500));
    EXPECT_NE(LuxTtsSynthesizer::noise(0, 500), LuxTtsSynthesizer::noise(1, 500));

    const auto synthesizer = load();
    const auto prompt = luxtest::alternating(72000, 0.05F);
    const auto first = synthesizer.synthesize(luxSynthIds(30), luxSynthIds(40), prompt, 1.0F, 0);
    const auto second = synthesizer.synthesize(luxSynthIds(30), luxSynthIds(40), prompt, 1.0F, 0xDEADBEEFCAFEBABEULL);
    EXPECT_EQ(first, second);
    const auto records = models_.decoder->recordedPredictions();
    ASSERT_EQ(records.size(), 8u);
    // Two passes of four steps each are recorded, so index 4 is the first step of the second pass.
    EXPECT_EQ(records[0].inputs.at("x").values, records[4].inputs.at("x").values);
}

TEST_F(LuxTtsSynthesizerTests, CopyRowsReadsOnlyLayoutsThatHoldTheRows) {
    using coreml::MLMultiArrayDataType;
    struct Case {
        const char* name;
        std::shared_ptr<coreml::MLMultiArray> array;
        std::string error;  // empty: accepted
    };
    // Rows two values wide but stored four apart. A copy that ignored the strides would read the
    // gaps between rows, so row i has to be taken from offset 4 * i.
    auto padded = coreml::test::makeStridedArray({1, 3, 2}, MLMultiArrayDataType::float32, {12, 4, 1});
    for (std::int64_t i = 0; i < 3; ++i) {
        padded->setValue(std::vector<std::int64_t>{0, i, 0}, static_cast<double>(10 * i));
        padded->setValue(std::vector<std::int64_t>{0, i, 1}, static_cast<double>(10 * i + 1));
    }
    // Each rejected array breaks one need: 32-bit floats, a row axis and a column axis, at least
    // three rows, neighbouring columns side by side in memory, and outer axes that are not empty.
    // The last looks right in its final two axes but holds no elements.
    const std::vector<Case> cases{
        {"padded rows", padded, ""},
        {"float16", coreml::MLMultiArray::make({3, 2}, MLMultiArrayDataType::float16),
         "shape [3, 2] strides [2, 1] dtype 65552 for 3\u00d72 read"},
        {"rank 1", coreml::MLMultiArray::make({6}, MLMultiArrayDataType::float32),
         "shape [6] strides [1] dtype 65568 for 3\u00d72 read"},
        {"too few rows", coreml::MLMultiArray::make({2, 2}, MLMultiArrayDataType::float32),
         "shape [2, 2] strides [2, 1] dtype 65568 for 3\u00d72 read"},
        {"transposed", coreml::test::makeStridedArray({3, 2}, MLMultiArrayDataType::float32, {1, 3}),
         "shape [3, 2] strides [1, 3] dtype 65568 for 3\u00d72 read"},
        {"empty outer axis", coreml::MLMultiArray::make({0, 3, 2}, MLMultiArrayDataType::float32),
         "shape [0, 3, 2] strides [6, 2, 1] dtype 65568 for 3\u00d72 read"},
    };
    for (const auto& c : cases) {
        // Filled with -1, which no accepted row contains, so a slot that the copy skipped would
        // show.
        std::vector<float> rows(6, -1.0F);
        try {
            LuxTtsSynthesizer::copyRows(*c.array, rows, 3, 2, "Stage");
            EXPECT_TRUE(c.error.empty()) << c.name;
            EXPECT_EQ(rows, (std::vector<float>{0, 1, 10, 11, 20, 21})) << c.name;
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(std::string(error.what()), "LuxTTS inference failed at Stage: unexpected output layout: " + c.error)
                << c.name;
        }
    }
}

TEST_F(LuxTtsSynthesizerTests, SpeedTextIsTheShortestExactForm) {
    // This text goes into the error for a bad speed. Whole numbers keep their ".0", and 1.2F must
    // print as "1.2", not as the longer digits it shows once widened to double.
    for (const auto& [speed, text] : std::vector<std::pair<float, std::string>>{
             {1.0F, "1.0"}, {-1.0F, "-1.0"}, {1.5F, "1.5"}, {1.2F, "1.2"}, {0.0F, "0.0"},
             {std::numeric_limits<float>::quiet_NaN(), "nan"}}) {
        EXPECT_EQ(LuxTtsSynthesizer::speedText(speed), text);
    }
}

}  // namespace
}  // namespace velora
