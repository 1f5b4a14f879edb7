// The NeuTTS synthesizer and manager against scripted models that record
// their inputs: the prompt window, the end-of-speech exclusion for the first
// 50 draws, the decode positions, the context limit, the codec's 2,000-code
// cut, missing, mistyped, short and strided outputs, the top-k draw and the
// timing line.

#include "velora/tts/neutts/NeuTtsSynthesizer.h"

#include "NeuTtsTestTokenizer.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/neutts/NeuTtsManager.h"
#include "velora/tts/neutts/NeuTtsPrompt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <set>

namespace velora {
namespace {

namespace fs = std::filesystem;
namespace fixture = neutts_test;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::test::RecordedPrediction;
using coreml::test::ScriptedModel;
using Error = NeuTtsSynthesizer::SynthesisError;

// Wide enough for code 7 at id 1007 and for the first 100 speech ids, which is all the scripted
// scores need.
constexpr std::int64_t neuSynthVocab = 1100;

// Logits over the vocabulary: end-of-speech `eos`, "<|speech_0|>" + 7 at `speech`, the rest 0.
std::shared_ptr<MLMultiArray> neuSynthLogits(float eos, MLMultiArrayDataType type = MLMultiArrayDataType::float32,
                                             float speech = 5, std::int64_t count = neuSynthVocab) {
    // With the default script the order is end 10, speech 5, rest 0. A top-1 draw therefore gives
    // the end where it is allowed and code 7 where it is excluded. Both scores are exact in half
    // precision.
    auto array = MLMultiArray::make({1, count}, type);
    for (std::int64_t k = 0; k < count; ++k) array->setValue(k, 0.0);
    if (fixture::speechGenerationEnd < count) array->setValue(fixture::speechGenerationEnd, eos);
    if (fixture::speechZero + 7 < count) array->setValue(fixture::speechZero + 7, speech);
    return array;
}

// Zero strides on the first three axes make all layers, heads and positions share one row of 128
// elements. The shape still claims 28 x 4 x 2048 x 128 = 29,360,128 elements without allocating
// them.
std::shared_ptr<MLMultiArray> neuSynthCache(MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return coreml::test::makeStridedArray({28, 4, 2048, 128}, type, {0, 0, 0, 1});
}

// What the three scripted models answer. The defaults describe a run that succeeds; a test changes
// the one or two fields it is about.
struct NeuSynthScript {
    // The end-of-speech logit of the decode step at position P + step.
    std::function<float(std::int64_t step)> eosAt = [](std::int64_t) { return 10.0f; };
    float prefillEos = 10;
    float speech = 5;
    // An output listed here is left out of the model's answer, as if the model had no such output.
    std::set<std::string> missing;  // "prefill.kv_k", "decode.logits", "codec.audio"
    MLMultiArrayDataType cacheType = MLMultiArrayDataType::float32;
    MLMultiArrayDataType logitsType = MLMultiArrayDataType::float32;
    MLMultiArrayDataType audioType = MLMultiArrayDataType::float32;
    // Half precision is the type the synthesizer accepts for its state buffers; float32 is one of
    // the faults tested below.
    MLMultiArrayDataType stateType = MLMultiArrayDataType::float16;
    // Gives caches of the right element type but only 28 x 10 elements, so that the size check is
    // what fails.
    bool shortCache = false;
    std::string referenceText = "Hi.";
    std::vector<std::int64_t> referenceCodes = {1, 2, 3};
};

// A complete model set on disk and in memory. The prefill and decode callbacks hold a pointer to
// the rig, so it must stay at the address where it was built for as long as its models run.
struct NeuSynthRig {
    coreml::testing::TemporaryFolder folder;
    std::shared_ptr<ScriptedModel> prefill, decode, codec;
    NeuTtsModels models;
    std::int64_t promptCount = 0;

    explicit NeuSynthRig(NeuSynthScript given = {}) {
        // The callbacks share this private copy. A test may go on changing its own script for the
        // next rig without affecting this one.
        auto script = std::make_shared<NeuSynthScript>(std::move(given));
        const auto drop = [script](const std::string& name) { return script->missing.count(name) > 0; };
        using coreml::test::arrayFeature;
        const auto int32 = MLMultiArrayDataType::int32;

        coreml::MLModelDescription prefillDescription;
        // The prefill window has a fixed width, so the real prompt length travels separately in
        // input_length.
        prefillDescription.inputDescriptionsByName["input_ids"] = arrayFeature("input_ids", {1, 768}, int32);
        prefillDescription.inputDescriptionsByName["input_length"] = arrayFeature("input_length", {1}, int32);
        prefill = std::make_shared<coreml::test::RecordingModel>(
            prefillDescription, [script, drop, this](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                // Remembers P for the decode callback, which turns absolute positions into steps.
                // Prefill has to run before decode for those steps to be right.
                promptCount = static_cast<std::int64_t>(in.featureValue("input_length")->multiArrayValue()->value(0));
                ScriptedModel::Outputs out;
                if (!drop("prefill.logits_last")) out["logits_last"] = neuSynthLogits(script->prefillEos, script->logitsType, script->speech);
                for (const std::string name : {"kv_k", "kv_v"}) {
                    if (drop("prefill." + name)) continue;
                    out[name] = script->shortCache ? MLMultiArray::make({28, 10}, script->cacheType)
                                                   : neuSynthCache(script->cacheType);
                }
                return out;
            });

        coreml::MLModelDescription decodeDescription;
        decodeDescription.inputDescriptionsByName["input_ids"] = arrayFeature("input_ids", {1, 1}, int32);
        decodeDescription.inputDescriptionsByName["cur_len"] = arrayFeature("cur_len", {1}, int32);
        // One key and one value buffer per layer, 56 in total, each shaped like one layer of the
        // prefill caches, which is what seedState copies into them.
        for (int layer = 0; layer < 28; ++layer) {
            for (const std::string prefix : {"kv_k_", "kv_v_"}) {
                const std::string name = prefix + std::to_string(layer);
                decodeDescription.stateDescriptionsByName[name] =
                    coreml::test::stateFeature(name, {4, 2048, 128}, script->stateType);
            }
        }
        decode = std::make_shared<coreml::test::RecordingModel>(
            decodeDescription,
            [script, drop, this](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                // cur_len is the absolute position, so the first decode step, at position P, is
                // step 0. With P = 14, position 63 is step 49.
                const auto at = static_cast<std::int64_t>(in.featureValue("cur_len")->multiArrayValue()->value(0));
                ScriptedModel::Outputs out;
                if (!drop("decode.logits")) out["logits"] = neuSynthLogits(script->eosAt(at - promptCount), script->logitsType, script->speech);
                return out;
            },
            [script](const coreml::MLFeatureDescription&) {
                // Zero strides again keep each of the 56 buffers at 128 stored elements, whatever
                // the shape says.
                return coreml::test::makeStridedArray({4, 2048, 128}, script->stateType, {0, 0, 1});
            });

        coreml::MLModelDescription codecDescription;
        // Lengths up to 4096 are declared, so the cut at 2,000 codes that the tests expect is not
        // a limit of this description.
        codecDescription.inputDescriptionsByName["codes"] =
            coreml::test::rangeFeature("codes", {{1, 1}, {1, 4096}}, int32);
        codec = std::make_shared<coreml::test::RecordingModel>(
            codecDescription, [script, drop](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                const auto codes = in.featureValue("codes")->multiArrayValue();
                ScriptedModel::Outputs out;
                if (drop("codec.audio")) return out;
                // Each code stands for 480 samples: 50 codes give 24,000 samples, one second at 24
                // kHz. The value 0.25 is exact in half precision, so it can be compared for
                // equality.
                auto audio = MLMultiArray::make({1, codes->count() * 480}, script->audioType);
                for (std::int64_t k = 0; k < audio->count(); ++k) audio->setValue(k, 0.25);
                out["audio"] = audio;
                return out;
            });

        // The stream closes at the end of the statement, before the tokenizer is built from this
        // file further down.
        std::ofstream(folder.path() / "tokenizer.json") << fixture::tokenizerJson();
        fs::create_directories(folder.path() / "samples");
        // The four presets share one reference, so the choice of preset does not alter the prompt.
        for (const char* label : {"preset1", "preset2", "preset3", "preset4"}) {
            std::ofstream(folder.path() / "samples" / (std::string(label) + ".json"))
                << NeuTtsPrompt::SpeakerReference{script->referenceCodes, script->referenceText}.toJson();
        }
        models.prefill = prefill;
        models.decode = decode;
        models.codec = codec;
        models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(folder.path() / "tokenizer.json");
        models.repoDir = folder.path();
    }

    // A top-k of 1 makes the result independent of the seed, so the scripted scores alone decide
    // each token. Every call builds a new synthesizer over the same models, and their recordings
    // add up.
    NeuTtsSynthesizer::Result run(std::string_view text = "Bye.", std::int64_t topK = 1,
                                  std::string_view speaker = "preset1", std::string_view emotion = "neutral") const {
        return NeuTtsSynthesizer(models).synthesize(text, speaker, emotion, 1.0f, topK, 9);
    }
};

// Returns a reference into the given list, so the list must outlive it. A missing index or input
// name throws from at() and fails the test.
const std::vector<double>& neuSynthValues(const std::vector<RecordedPrediction>& predictions, std::size_t index,
                                          const std::string& name) {
    return predictions.at(index).inputs.at(name).values;
}

// Like a catch for one type: an error of type E gives its message, another type passes through and
// fails the test, and no error gives a text that matches no expected message.
template <typename E>
std::string neuSynthFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& error) {
        return error.what();
    }
    return "no error of the expected type";
}

TEST(NeuTtsSynthesizer, ScriptedSynthesisExcludesTheEndForFiftyDraws) {
    NeuSynthRig rig;
    const auto result = rig.run();

    // [start] "Hi. Bye." [end, speech start, 1001, 1002, 1003]: P = 1 + 8 + 5 = 14.
    const auto prefills = rig.prefill->recordedPredictions();
    ASSERT_EQ(prefills.size(), 1u);
    EXPECT_EQ(neuSynthValues(prefills, 0, "input_length"), std::vector<double>{14});
    const auto& ids = neuSynthValues(prefills, 0, "input_ids");
    ASSERT_EQ(ids.size(), 768u);
    EXPECT_EQ(ids[0], fixture::textPromptStart);
    EXPECT_EQ(ids[1], 'H');
    EXPECT_EQ(ids[13], 1003);
    // The prompt fills indexes 0 to 13; index 14 is the first padding slot and holds 0.
    EXPECT_EQ(ids[14], 0);

    const auto decodes = rig.decode->recordedPredictions();
    // The first draw uses the prefill logits, draws 2 to 51 those of decode steps 0 to 49. The end
    // is excluded for 50 draws, so these give code 7, and draw 51 takes the end, which is not fed
    // back.
    ASSERT_EQ(decodes.size(), 50u);
    for (std::size_t s = 0; s < 50; ++s) {
        ASSERT_EQ(neuSynthValues(decodes, s, "cur_len"), std::vector<double>{14.0 + static_cast<double>(s)}) << s;
        ASSERT_EQ(neuSynthValues(decodes, s, "input_ids"), std::vector<double>{fixture::speechZero + 7.0}) << s;
        EXPECT_TRUE(decodes[s].stateGiven);
    }
    // The token count includes the closing end token; the code count does not.
    EXPECT_EQ(result.generatedTokenCount, 51);
    EXPECT_EQ(result.codeCount, 50);

    const auto codecs = rig.codec->recordedPredictions();
    ASSERT_EQ(codecs.size(), 1u);
    EXPECT_EQ(codecs[0].inputs.at("codes").shape, (std::vector<std::int64_t>{1, 50}));
    // The codec gets bare codes: the id 1007 has lost its offset and arrives as 7.
    EXPECT_EQ(neuSynthValues(codecs, 0, "codes"), std::vector<double>(50, 7));
    ASSERT_EQ(result.samples.size(), 24000u);
    EXPECT_EQ(result.samples.front(), 0.25f);
}

// The same counts as with float32 outputs show that caches, logits and audio are each converted
// and not read as raw 32-bit values.
TEST(NeuTtsSynthesizer, HalfPrecisionOutputsWorkAlike) {
    NeuSynthScript script;
    script.cacheType = MLMultiArrayDataType::float16;
    script.logitsType = MLMultiArrayDataType::float16;
    script.audioType = MLMultiArrayDataType::float16;
    NeuSynthRig rig(script);
    const auto result = rig.run();
    EXPECT_EQ(result.codeCount, 50);
    EXPECT_EQ(result.samples.size(), 24000u);
}

TEST(NeuTtsSynthesizer, TheContextLimitBoundsTheDraws) {
    NeuSynthScript script;
    // The end scores 0 against 5 for speech, so it is not drawn even once it is allowed, and the
    // context limit has to stop the loop.
    script.prefillEos = 0;
    script.eosAt = [](std::int64_t) { return 0.0f; };
    struct Row {
        std::size_t codes;
        std::int64_t draws;
    };
    // P = 3 special ids + 3 bytes ("R T") + codes; draws = 2047 - P.
    for (const auto& row : {Row{762, 1279}, Row{94, 1947}}) {
        script.referenceText = "R";
        script.referenceCodes.assign(row.codes, 0);
        NeuSynthRig rig(script);
        const auto result = rig.run("T");
        // With 762 codes P is 768 and 1279 draws are left; with 94 codes P is 100 and 1947 are
        // left.
        EXPECT_EQ(rig.promptCount, 2047 - row.draws);
        EXPECT_EQ(result.generatedTokenCount, row.draws);
        EXPECT_EQ(result.codeCount, row.draws);
        const auto decodes = rig.decode->recordedPredictions();
        // There are as many decode steps as draws here, because the last token is fed back too
        // although no draw follows. Positions 768 to 2046 are 1279 steps. A run stopped by the end
        // token has one step fewer than draws.
        ASSERT_EQ(static_cast<std::int64_t>(decodes.size()), row.draws);
        EXPECT_EQ(neuSynthValues(decodes, decodes.size() - 1, "cur_len"), std::vector<double>{2046});
        // Both rows stay under 2,000 codes, so the codec receives every code; the cut itself is
        // tested next.
        EXPECT_EQ(rig.codec->recordedPredictions()[0].inputs.at("codes").shape,
                  (std::vector<std::int64_t>{1, std::min<std::int64_t>(row.draws, 2000)}));
    }
}

TEST(NeuTtsSynthesizer, TheCodecTakesTheFirst2000Codes) {
    NeuSynthScript script;
    script.referenceText = "";
    script.referenceCodes = {};
    script.prefillEos = 0;
    // Draw n + 2 uses the logits of step n: draw 2002 is the end.
    script.eosAt = [](std::int64_t step) { return step == 2000 ? 10.0f : 0.0f; };
    NeuSynthRig rig(script);
    const auto result = rig.run("");
    // Three special ids plus the space that joins two empty texts. The limit is then 2043 draws,
    // which leaves room for the 2002 needed here.
    EXPECT_EQ(rig.promptCount, 4);
    EXPECT_EQ(result.generatedTokenCount, 2002);
    // The code count reports what was generated, before the cut. The samples come from the first
    // 2,000 codes alone.
    EXPECT_EQ(result.codeCount, 2001);
    EXPECT_EQ(rig.codec->recordedPredictions()[0].inputs.at("codes").shape, (std::vector<std::int64_t>{1, 2000}));
    EXPECT_EQ(result.samples.size(), 2000u * 480u);
}

TEST(NeuTtsSynthesizer, OutputFaultsAreNamed) {
    struct Row {
        const char* what;
        std::function<void(NeuSynthScript&)> change;
        std::string message;
    };
    // A missing prefill output is reported under all three names together. Where both caches are
    // wrong, the message names kv_k, so the keys are checked before the values. For audio of a
    // wrong type, the type's raw value stands in the place of the output name.
    const std::vector<Row> rows = {
        {"prefill kv_v missing", [](NeuSynthScript& s) { s.missing.insert("prefill.kv_v"); },
         "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type"},
        {"logits_last missing", [](NeuSynthScript& s) { s.missing.insert("prefill.logits_last"); },
         "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type"},
        {"decode logits renamed", [](NeuSynthScript& s) { s.missing.insert("decode.logits"); },
         "Model output 'logits' missing or has unexpected type"},
        {"codec audio missing", [](NeuSynthScript& s) { s.missing.insert("codec.audio"); },
         "Model output 'audio' missing or has unexpected type"},
        {"double-precision audio", [](NeuSynthScript& s) { s.audioType = MLMultiArrayDataType::float64; },
         "Model output 'unexpected dataType 65600' missing or has unexpected type"},
        {"int32 caches", [](NeuSynthScript& s) { s.cacheType = MLMultiArrayDataType::int32; },
         "Model output 'kv_k' missing or has unexpected type"},
        {"short caches", [](NeuSynthScript& s) { s.shortCache = true; },
         "Model output 'kv_k' missing or has unexpected type"},
        {"float32 state", [](NeuSynthScript& s) { s.stateType = MLMultiArrayDataType::float32; },
         "Model output 'kv_k_0' missing or has unexpected type"},
    };
    for (const auto& row : rows) {
        NeuSynthScript script;
        row.change(script);
        NeuSynthRig rig(script);
        EXPECT_EQ(neuSynthFailure<Error>([&] { rig.run(); }), row.message) << row.what;
        // The label decides the expectation: the codec runs just in the rows whose text contains
        // "audio", and the other faults must stop the synthesis before it. Rewording a label can
        // therefore change what is tested.
        EXPECT_EQ(rig.codec->predictionCount() > 0, std::string(row.what).find("audio") != std::string::npos)
            << row.what;
    }
}

TEST(NeuTtsSynthesizer, ArgumentsAreCheckedBeforeAnyModelRuns) {
    NeuSynthRig rig;
    EXPECT_EQ(neuSynthFailure<Error>([&] { rig.run("x", 0); }), "topK must be at least 1, got 0");
    // Speaker and emotion names are case-sensitive. The emotion check below uses a valid speaker
    // so that its own error is the one reached.
    EXPECT_EQ(neuSynthFailure<NeuTtsPrompt::PromptError>([&] { rig.run("x", 1, "Preset1"); }),
              "Unknown speaker 'Preset1'. Available: preset1, preset2, preset3, preset4");
    EXPECT_EQ(neuSynthFailure<NeuTtsPrompt::PromptError>([&] { rig.run("x", 1, "preset2", "Happy"); }),
              "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    // None of the three calls got as far as prefill, so bad arguments cost no model time.
    EXPECT_EQ(rig.prefill->predictionCount(), 0);
}

TEST(NeuTtsSynthesizer, TextTokensAndTheEndAreNoSpeech) {
    // Speech scores below the rest: the first 50 draws are token 0 (text), the 51st the end.
    NeuSynthScript script;
    // At -1 speech falls below the many zeros, and a top-1 draw takes the first index among
    // equals, token 0. On draw 51 the end wins with 10.
    script.speech = -1;
    NeuSynthRig rig(script);
    EXPECT_EQ(neuSynthFailure<Error>([&] { rig.run(); }), "The language model produced no speech tokens");
    EXPECT_EQ(rig.decode->predictionCount(), 50);
    // The error comes after the loop but before the codec, which would otherwise be given an empty
    // code list.
    EXPECT_EQ(rig.codec->predictionCount(), 0);
}

TEST(NeuTtsSampleTopK, SlotsAndTheDraw) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // k = 1: the first index of the largest logit, the excluded one aside, whatever temperature and seed.
    for (const std::uint64_t seed : {0ULL, 1ULL, 99ULL}) {
        for (const float temperature : {0.0f, 0.5f, 1.0f, 100.0f}) {
            SplitMix64 rng(seed);
            // The value 9 stands at indexes 1, 3 and 4. Index 1 wins the tie, and with 1 excluded
            // the next one, 3, does.
            const std::vector<float> logits{1, 9, 3, 9, 9};
            EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1, temperature, std::nullopt, rng), 1);
            EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1, temperature, 1, rng), 3);
        }
    }
    // k = 2 over 1, 5, 3, 5: slots (5, index 3), (5, index 1); u ≤ 0.5 gives 3.
    for (std::uint64_t seed = 0; seed < 32; ++seed) {
        SplitMix64 rng(seed), copy(seed);
        // A second generator with the same seed foretells the draw. Equal logits share the
        // probability as 0.5 each, so u up to 0.5 falls in the first slot. The cast matters at the
        // boundary, since the comparison is in single precision.
        const auto u = static_cast<float>(copy.uniform());
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{1, 5, 3, 5}, 2, 1.0f, std::nullopt, rng),
                  u <= 0.5f ? 3 : 1)
            << seed;
        // Equal states prove that a call consumes exactly one random number, which keeps a seeded
        // sequence reproducible.
        EXPECT_EQ(rng.state, copy.state);
    }
    // Temperature 0 acts as 1e-6: the larger of two close logits wins.
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        SplitMix64 a(seed);
        // The gap of about 0.001 divided by 1e-6 is about 1000, so the smaller logit's share
        // vanishes and no seed can pick it.
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{1.0f, 1.001f}, 2, 0.0f, std::nullopt, a), 1);
    }
    // A NaN never enters; k above the count never gives -1.
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        SplitMix64 rng(seed);
        // Index 1 is the sole usable logit, so 49 of the 50 slots stay empty and must not be
        // drawn.
        const auto token = NeuTtsSynthesizer::sampleTopK(std::vector<float>{nan, 2, nan}, 50, 1.0f, std::nullopt, rng);
        EXPECT_EQ(token, 1) << seed;
        SplitMix64 other(seed);
        EXPECT_GE(NeuTtsSynthesizer::sampleTopK(std::vector<float>{0, 0, 0}, 1000, 1.0f, 2, other), 0);
    }
    SplitMix64 rng(3);
    // With no usable logit at all, -1 is the answer, so it means that nothing could be drawn.
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{nan, nan}, 5, 1.0f, std::nullopt, rng), -1);
}

TEST(NeuTtsFloatBuffer, ReadsThroughStridesAndRefusesOtherTypes) {
    // A transposed [2, 3] view: element (r, c) at offset r + 2c.
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        // Values are set in logical order but stored as 1, 4, 2, 5, 3, 6. Reading the memory
        // straight through would give that order instead of 1 to 6.
        auto strided = coreml::test::makeStridedArray({2, 3}, type, {1, 2});
        for (std::int64_t k = 0; k < 6; ++k) strided->setValue(k, static_cast<double>(k + 1));
        EXPECT_EQ(NeuTtsSynthesizer::floatBuffer(*strided), (std::vector<float>{1, 2, 3, 4, 5, 6}));
        // Rows lie 5 elements apart, so the four values sit at offsets 0, 1, 5 and 6, and the gap
        // between the rows has to be skipped.
        auto padded = coreml::test::makeStridedArray({2, 2}, type, {5, 1});
        for (std::int64_t k = 0; k < 4; ++k) padded->setValue(k, static_cast<double>(10 * k));
        EXPECT_EQ(NeuTtsSynthesizer::floatBuffer(*padded), (std::vector<float>{0, 10, 20, 30}));
    }
    const auto ints = MLMultiArray::make({2}, MLMultiArrayDataType::int32);
    EXPECT_EQ(neuSynthFailure<Error>([&] { NeuTtsSynthesizer::floatBuffer(*ints); }),
              "Model output 'unexpected dataType 131104' missing or has unexpected type");
}

TEST(NeuTtsSeedState, CopiesEveryLayerThroughStridesAsHalves) {
    // A small check at full size: layer n of the keys holds n + 0.5, of the values -(n + 0.5).
    auto keys = coreml::test::makeStridedArray({28, 4, 2048, 128}, MLMultiArrayDataType::float32, {128, 0, 0, 1});
    auto values = coreml::test::makeStridedArray({28, 4, 2048, 128}, MLMultiArrayDataType::float16, {128, 0, 0, 1});
    for (std::int64_t layer = 0; layer < 28; ++layer) {
        for (std::int64_t k = 0; k < 128; ++k) {
            // Writing by storage offset sets each stored element once; going through logical
            // indexes would repeat it for every head and position. Steps of 0.5 up to 27.5 are
            // exact in half precision, and the sign tells values from keys.
            keys->setValueAtOffset(layer * 128 + k, static_cast<double>(layer) + 0.5);
            values->setValueAtOffset(layer * 128 + k, -(static_cast<double>(layer) + 0.5));
        }
    }
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (int layer = 0; layer < 28; ++layer) {
        for (const std::string prefix : {"kv_k_", "kv_v_"}) {
            buffers[prefix + std::to_string(layer)] =
                coreml::test::makeStridedArray({4, 2048, 128}, MLMultiArrayDataType::float16, {0, 0, 1});
        }
    }
    // The state shares the buffers through their pointers, so the test can read the result from
    // its own map.
    coreml::MLState state(buffers);
    NeuTtsSynthesizer::seedState(state, *keys, *values);
    // First, middle and last layer: a wrong layer offset would show up as another layer's number.
    for (const int layer : {0, 13, 27}) {
        EXPECT_EQ(buffers.at("kv_k_" + std::to_string(layer))->value(127), layer + 0.5);
        EXPECT_EQ(buffers.at("kv_v_" + std::to_string(layer))->value(5), -(layer + 0.5));
    }
    // Removes the last buffer of the last layer, so the check has to reach the end of the layers
    // to name it.
    buffers.erase("kv_v_27");
    coreml::MLState partial(buffers);
    EXPECT_EQ(neuSynthFailure<Error>([&] { NeuTtsSynthesizer::seedState(partial, *keys, *values); }),
              "Model output 'kv_v_27' missing or has unexpected type");
}

class NeuTtsManagerLog : public ::testing::Test {
protected:
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Members are built in the order of their declaration, so the sink has to stand above the
    // scope that takes it.
    ScopedLogSink scope_{sink_};
};

TEST_F(NeuTtsManagerLog, LoadsOnceAndLogsEachSynthesis) {
    NeuSynthRig rig;
    int loads = 0;
    NeuTtsManager manager([&](const DownloadProgressHandler&) {
        ++loads;
        return rig.models;
    });
    // No initialize() came before this, so synthesize loads the models itself. The later
    // initialize() must find them and not call the loader again.
    const auto audio = manager.synthesize("Bye.", "preset1", "neutral", 1.0f, 1, 9);
    manager.initialize();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(audio.samples.size(), 24000u);
    const auto lines = sink_->messages("NeuTtsManager");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "NeuTTS-2E models ready");
    // The times differ from run to run, so only their format is checked; the length of 1.00s and
    // the 50 codes are fixed by the script. regex_match must cover the whole line.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(Synthesized 1\.00s \(50 codes\): prefill \d+ms, decode \d+\.\dms/token, codec \d+ms)")))
        << lines[1];

    EXPECT_THROW(manager.synthesize("Bye.", "nobody"), NeuTtsPrompt::PromptError);
    // Still two lines: a synthesis that fails writes no timing line.
    EXPECT_EQ(sink_->messages("NeuTtsManager").size(), 2u);
}

TEST_F(NeuTtsManagerLog, AFailedLoadIsTriedAgain) {
    NeuSynthRig rig;
    int loads = 0;
    NeuTtsManager manager([&](const DownloadProgressHandler&) -> NeuTtsModels {
        // The first load fails as a lost connection would. The manager must not keep that failure,
        // so the next initialize() calls the loader again.
        if (++loads == 1) throw std::runtime_error("offline");
        return rig.models;
    });
    EXPECT_THROW(manager.initialize(), std::runtime_error);
    EXPECT_FALSE(manager.isLoaded());
    manager.initialize();
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_EQ(loads, 2);
}

TEST(NeuTtsManagerTiming, PerTokenDividesByAtLeastOne) {
    NeuTtsSynthesizer::Result result;
    // 84480 samples at 24 kHz are 3.52 seconds, and 176 codes of 480 samples each.
    result.samples.assign(84480, 0.0f);
    result.codeCount = 176;
    result.prefillSeconds = 0.0851;
    result.decodeSeconds = 3.7664;
    result.codecSeconds = 0.1409;
    // 3766.4 ms over 176 tokens are 21.4 ms per token. Whole milliseconds are cut and not rounded:
    // 140.9 is printed as 140.
    result.generatedTokenCount = 176;
    EXPECT_EQ(NeuTtsManager::timingLine(result),
              "Synthesized 3.52s (176 codes): prefill 85ms, decode 21.4ms/token, codec 140ms");
    // With no tokens the divisor becomes 1, so the full decode time is printed and there is no
    // division by zero.
    result.generatedTokenCount = 0;
    EXPECT_EQ(NeuTtsManager::timingLine(result),
              "Synthesized 3.52s (176 codes): prefill 85ms, decode 3766.4ms/token, codec 140ms");
}

}  // namespace
}  // namespace velora
