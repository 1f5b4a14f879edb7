/*
 * Drives the transcription pipeline with scripted models, so that each array handed to the encoder
 * and the decoder can be inspected. The scripted encoder writes the feature length into the first
 * element of its output, and the decoder records that marker, its masks and its caches at each
 * step, which lets a test follow data from audio to text. Tests then read the shared call lists
 * after the run. A second fixture writes small model bundles to a temporary folder to exercise
 * loading, and the last group calls the static helpers directly with literal inputs.
 */
#include "velora/asr/cohere/CoherePipeline.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/dsp/HalfPrecision.h"
#include "platform/error/FileError.h"
#include "velora/asr/cohere/CohereAsrError.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::test::arrayFeature;
using Language = CohereAsrConfig::Language;
using Variant = CoherePipeline::DecoderVariant;
using Scores = std::map<int, float>;

// The 128 mel rows and the hop of 160 fit the encoder's input of [1, 128, 3500]; a test further
// down changes the row count to provoke the refusal.
CohereMelSpectrogram::Config pipelineMelConfig() { return {16000, 400, 160, 128, 0, 8000, 0.97, 2, 1e-6, 1e-5}; }

// The phase (200 + 20t) * t has the derivative 200 + 40t, so the pitch climbs from 200 Hz to 1600
// Hz after 35 s.
std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A sweep, so that every window of long audio has features of its own.
        const double t = double(i) / 16000.0;
        samples[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (200 + 20 * t) * t));
    }
    return samples;
}

// ---- Scripted encoder: "hidden_states" [1, S, width] whose first element is the feature length.

struct EncoderCall {
    int featureLength = 0;
    // The value for mel row m and frame t is at m * 3500 + t.
    std::vector<float> features;  // [128][3500], C order
};

// Defaults describe a well-formed encoder; the two flags each break the output in one way, for the
// error tests. With rankOne the array has the single dimension seqLen, and width is ignored.
struct EncoderScript {
    int seqLen = 438;
    int width = 1024;
    bool withHiddenStates = true;
    bool rankOne = false;
};

struct ScriptedEncoder {
    std::shared_ptr<coreml::test::ScriptedModel> model;
    // Shared with the closure inside the model, so a test sees calls made after this struct was
    // copied. Empty it with clear(); putting a new vector here would cut the link to the model.
    std::shared_ptr<std::vector<EncoderCall>> calls = std::make_shared<std::vector<EncoderCall>>();
};

ScriptedEncoder scriptedEncoder(EncoderScript script = {}) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["input_features"] = arrayFeature("input_features", {1, 128, 3500});
    description.inputDescriptionsByName["feature_length"] = arrayFeature("feature_length", {1}, MLMultiArrayDataType::int32);
    ScriptedEncoder encoder;
    auto calls = encoder.calls;
    coreml::test::ScriptedModel::Options options;
    options.strict = true;
    encoder.model = std::make_shared<coreml::test::ScriptedModel>(
        description,
        [script, calls](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const auto features = inputs.featureValue("input_features")->multiArrayValue();
            EncoderCall call;
            call.featureLength = static_cast<int>(inputs.featureValue("feature_length")->multiArrayValue()->value(0));
            // Copies count() floats straight from the buffer, which is right for a packed Float32
            // array and would mix up values in a strided one.
            call.features.assign(features->data<float>(), features->data<float>() + features->count());
            calls->push_back(std::move(call));
            coreml::test::ScriptedModel::Outputs outputs;
            // The call is already recorded at this point, so a run that fails on the missing
            // output still shows what the encoder was given.
            if (!script.withHiddenStates) return outputs;
            auto hidden = script.rankOne ? MLMultiArray::make({script.seqLen}, MLMultiArrayDataType::float32)
                                         : MLMultiArray::make({1, script.seqLen, script.width}, MLMultiArrayDataType::float32);
            // Carries the feature length through to the decoder, where it tells the windows of
            // long audio apart.
            hidden->setValue(0, calls->back().featureLength);
            outputs["hidden_states"] = hidden;
            return outputs;
        },
        options);
    return encoder;
}

// ---- Scripted decoder: answers by step; every cache output marks the step that made it.

struct DecoderStep {
    // What the decoder saw in one prediction, copied out of the input arrays for checks after the
    // run.
    int inputId = 0;
    int position = 0;
    double encoderMarker = 0;
    MLMultiArrayDataType selfMaskType{};
    std::vector<std::int64_t> selfMaskShape;
    std::vector<double> selfMask;
    MLMultiArrayDataType crossMaskType{};
    std::vector<double> crossMask;
    std::vector<std::pair<MLMultiArrayDataType, std::vector<std::int64_t>>> caches;  // k0, v0, k1, ...
    double cacheMarker = 0;                                                        // k_cache_0[0]
};

// Defaults describe a static-mask decoder with Float16 caches that answers with the end token, 3,
// at once. Each test changes just the fields it is about.
struct DecoderScript {
    MLMultiArrayDataType cacheType = MLMultiArrayDataType::float16;
    bool declareCache = true;
    bool staticMask = true;
    bool withLogits = true;
    // A layer from 0 to 7 whose value cache is left out of the outputs; -1 matches no layer.
    int withoutValueCacheOfLayer = -1;
    bool freshCaches = true;  // new output arrays each step, else the inputs handed back
    MLMultiArrayDataType logitsType = MLMultiArrayDataType::float32;
    // Scores of the step (every other id scores 0).
    std::function<Scores(const DecoderStep&)> scores = [](const DecoderStep&) { return Scores{{3, 1}}; };
};

struct ScriptedDecoder {
    std::shared_ptr<coreml::test::ScriptedModel> model;
    std::shared_ptr<std::vector<DecoderStep>> steps = std::make_shared<std::vector<DecoderStep>>();
};

std::string layerName(const char* kind, int layer) { return std::string(kind) + "_cache_" + std::to_string(layer); }

ScriptedDecoder scriptedDecoder(DecoderScript script) {
    coreml::MLModelDescription description;
    auto& in = description.inputDescriptionsByName;
    in["input_id"] = arrayFeature("input_id", {1, 1}, MLMultiArrayDataType::int32);
    in["position_id"] = arrayFeature("position_id", {1, 1}, MLMultiArrayDataType::int32);
    in["encoder_hidden_states"] = arrayFeature("encoder_hidden_states", {});
    // Masks take the cache's type, Float16 when the cache declares none.
    const auto maskType = script.declareCache ? script.cacheType : MLMultiArrayDataType::float16;
    in["cross_attention_mask"] = arrayFeature("cross_attention_mask", {}, maskType);
    // The static form has a fixed width of 108, the length of the cache. An empty shape leaves the
    // width open for a mask that grows with the step.
    in["attention_mask"] = arrayFeature("attention_mask", script.staticMask ? std::vector<std::int64_t>{1, 1, 1, 108}
                                                                            : std::vector<std::int64_t>{},
                                        maskType);
    if (script.declareCache) {
        // Eight layers with a key and a value cache each make 16 inputs.
        for (int i = 0; i < 8; ++i) {
            for (const char* kind : {"k", "v"}) {
                in[layerName(kind, i)] = arrayFeature(layerName(kind, i), {1, 8, 108, 128}, script.cacheType);
            }
        }
    }
    ScriptedDecoder decoder;
    // The closure holds its own reference to the list, so recording goes on when the
    // ScriptedDecoder is copied or moved.
    auto steps = decoder.steps;
    coreml::test::ScriptedModel::Options options;
    options.strict = true;
    decoder.model = std::make_shared<coreml::test::ScriptedModel>(
        description,
        [script, steps](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            auto array = [&](const std::string& name) { return inputs.featureValue(name)->multiArrayValue(); };
            DecoderStep step;
            step.inputId = static_cast<int>(array("input_id")->value(0));
            step.position = static_cast<int>(array("position_id")->value(0));
            step.encoderMarker = array("encoder_hidden_states")->value(0);
            const auto self = array("attention_mask");
            step.selfMaskType = self->dataType();
            step.selfMaskShape = self->shape();
            step.selfMask = coreml::test::elements(*self);
            step.crossMaskType = array("cross_attention_mask")->dataType();
            step.crossMask = coreml::test::elements(*array("cross_attention_mask"));
            for (int i = 0; i < 8; ++i) {
                for (const char* kind : {"k", "v"}) {
                    const auto cache = array(layerName(kind, i));
                    step.caches.emplace_back(cache->dataType(), cache->shape());
                }
            }
            step.cacheMarker = array("k_cache_0")->value(0);
            steps->push_back(step);

            coreml::test::ScriptedModel::Outputs outputs;
            if (script.withLogits) {
                auto logits = MLMultiArray::make({1, 1, 16384}, script.logitsType);
                // The ids index the last dimension directly, because both leading dimensions are
                // 1.
                for (const auto& [id, score] : script.scores(step)) logits->setValue(id, score);
                outputs["logits"] = logits;
            }
            for (int i = 0; i < 8; ++i) {
                for (const char* kind : {"k", "v"}) {
                    // Drops the value cache alone, so the pipeline has to check both halves of a
                    // layer and not just the key.
                    if (i == script.withoutValueCacheOfLayer && kind[0] == 'v') continue;
                    auto cache = array(layerName(kind, i));
                    if (script.freshCaches) {
                        // Only the marker is written: untouched pages cost nothing.
                        cache = MLMultiArray::makeOnZeroPages(cache->shape(), cache->dataType());
                        // The first step should receive caches starting with 0 and returns them
                        // marked 1. Step s must therefore see the marker s, and any other number
                        // means stale or skipped caches. Step 0 is checked by the same rule, with
                        // its zeroed initial caches.
                        cache->setValue(0, step.position + 1);
                    }
                    // Output names are the input names with "_out" added; the pipeline feeds each
                    // one back under the plain name at the next step.
                    outputs[layerName(kind, i) + "_out"] = cache;
                }
            }
            return outputs;
        },
        options);
    return decoder;
}

// Answers `tokens[step]` where given, the end token elsewhere.
std::function<Scores(const DecoderStep&)> answers(std::map<int, int> tokens) {
    // Keys are positions, not counts of new tokens. The prompt takes positions 0 to 9, so the
    // answer at 9 is the first generated token, and answers to earlier prompt positions are
    // ignored. The map is captured by value because the function outlives the call.
    return [tokens](const DecoderStep& step) {
        const auto found = tokens.find(step.position);
        return Scores{{found == tokens.end() ? 3 : found->second, 1}};
    };
}

// Runs the body and hands back the error it threw. If nothing is thrown, the test is marked as
// failed and a placeholder error is returned, so the caller can go on with its checks. Exceptions
// of other types pass through to the test framework.
template <class Body>
CohereAsrError cohereError(Body body) {
    try {
        body();
    } catch (const CohereAsrError& error) {
        return error;
    }
    ADD_FAILURE() << "no CohereAsrError";
    return CohereAsrError::generationFailed("<none>");
}

class CoherePipelineDecode : public ::testing::Test {
protected:
    CoherePipeline::LoadedModels models(const ScriptedEncoder& encoder, const ScriptedDecoder& decoder,
                                        Variant variant = Variant::v2) {
        return {encoder.model, decoder.model, vocabulary_, variant};
    }

    CoherePipeline::TranscriptionResult run(DecoderScript script, int maxNewTokens = 100, float penalty = 1.0f,
                                            int ngram = 0, std::size_t samples = 16000) {
        // Assigned to the member before the call, so that the steps stay reachable once the
        // pipeline returns or throws.
        decoder_ = scriptedDecoder(std::move(script));
        return pipeline_.transcribe(tone(samples), models(encoder_, decoder_), Language::german, maxNewTokens, penalty,
                                    ngram);
    }

    CoherePipeline pipeline_{CohereMelSpectrogram(pipelineMelConfig())};
    ScriptedEncoder encoder_ = scriptedEncoder();
    ScriptedDecoder decoder_;
    // The bytes E2 96 81 are U+2581, the word-start mark. It becomes a space in the text, and the
    // space at the very front is trimmed, so 100 and 101 read "hallo".
    CoherePipeline::Vocabulary vocabulary_{{100, "\xE2\x96\x81hal"}, {101, "lo"}};
};

TEST_F(CoherePipelineDecode, germanOneSecondEndToEnd) {
    DecoderScript script;
    // Position 9 gives 100, position 10 gives 101 and position 11 the end token. The end token is
    // neither returned nor fed, which makes 10 prompt steps plus 2.
    script.scores = answers({{9, 100}, {10, 101}, {11, 3}});
    const auto audio = tone(16000);
    const auto result =
        pipeline_.transcribe(audio, models(encoder_, decoder_ = scriptedDecoder(script)), Language::german, 100, 1.0f, 0);

    EXPECT_EQ(result.text, "hallo");
    EXPECT_EQ(result.tokenIds, (std::vector<int>{100, 101}));
    // The total also covers the mel extraction, so it can exceed the sum of both models but not
    // fall below it.
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);

    // The encoder gets the fitted features of the extractor.
    ASSERT_EQ(encoder_.calls->size(), 1u);
    const auto& call = encoder_.calls->front();
    EXPECT_EQ(call.featureLength, 100);
    const auto expected = pipeline_.melExtractor().compute(audio);
    for (std::size_t m : {0u, 63u, 127u}) {
        // Frame 99 is the last valid one, 100 is the extractor's zeroed frame, and 3499 lies in
        // the padding added by the fit.
        for (std::size_t t : {0u, 50u, 99u, 100u, 3499u}) {
            const float want = t < expected.mel[m].size() ? expected.mel[m][t] : 0.0f;
            EXPECT_EQ(call.features[m * 3500 + t], want) << m << "," << t;
        }
    }

    const auto& steps = *decoder_.steps;
    ASSERT_EQ(steps.size(), 12u);
    // The ten prompt tokens with German, 76, in both language slots, then the two generated
    // tokens.
    const std::vector<int> fed{13764, 7, 4, 16, 76, 76, 5, 9, 11, 13, 100, 101};
    for (std::size_t s = 0; s < steps.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(steps[s].inputId, fed[s]);
        EXPECT_EQ(steps[s].position, static_cast<int>(s));
        EXPECT_EQ(steps[s].encoderMarker, 100.0);
        // Caches are the previous step's outputs.
        EXPECT_EQ(steps[s].cacheMarker, static_cast<double>(s));
        ASSERT_EQ(steps[s].caches.size(), 16u);
        for (const auto& [type, shape] : steps[s].caches) {
            EXPECT_EQ(type, MLMultiArrayDataType::float16);
            EXPECT_EQ(shape, (std::vector<std::int64_t>{1, 8, 108, 128}));
        }
        ASSERT_EQ(steps[s].crossMask.size(), 438u);
        // 100 of 3500 mel frames cover 100 * 438 / 3500 = 12.5 encoder frames, rounded up to 13
        // open positions. The rest of the 438 is padding and is blocked.
        for (std::size_t i = 0; i < 438; ++i) EXPECT_EQ(steps[s].crossMask[i], i < 13 ? 0.0 : -10000.0) << i;
    }
    const auto& mask = steps[4].selfMask;
    ASSERT_EQ(mask.size(), 108u);
    // Step 4 may look at positions 0 to 4, itself included. The later cache slots are not filled
    // yet and must stay blocked.
    for (std::size_t i = 0; i < 108; ++i) EXPECT_EQ(mask[i], i <= 4 ? 0.0 : -10000.0) << i;
}

TEST_F(CoherePipelineDecode, cacheAndMaskTypeFollowTheDeclaredCache) {
    struct Case {
        const char* name;
        MLMultiArrayDataType declared;
        bool declare;
        MLMultiArrayDataType used;
    };
    // In the last case the declared type is set but never published in the description, so the
    // pipeline has to fall back to Float16 instead of using Float32.
    const std::vector<Case> cases{
        {"Float16", MLMultiArrayDataType::float16, true, MLMultiArrayDataType::float16},
        {"Float32", MLMultiArrayDataType::float32, true, MLMultiArrayDataType::float32},
        {"not declared", MLMultiArrayDataType::float32, false, MLMultiArrayDataType::float16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderScript script;
        script.cacheType = c.declared;
        script.declareCache = c.declare;
        script.scores = answers({{9, 100}});
        run(script);
        // Ten prompt steps and one for token 100; the end token answered at position 10 stops the
        // loop.
        ASSERT_EQ(decoder_.steps->size(), 11u);
        for (const auto& step : *decoder_.steps) {
            EXPECT_EQ(step.selfMaskType, c.used);
            EXPECT_EQ(step.crossMaskType, c.used);
            for (const auto& cache : step.caches) EXPECT_EQ(cache.first, c.used);
            // The last encoder position is padding for one second of audio, so it shows the
            // blocked value; -10000 is exact in Float16 as well.
            EXPECT_EQ(step.crossMask.back(), -10000.0);
        }
    }
}

TEST_F(CoherePipelineDecode, v1GrowsAnOpenSelfMask) {
    DecoderScript script;
    script.staticMask = false;
    script.scores = answers({{9, 100}, {10, 101}});
    decoder_ = scriptedDecoder(script);
    const auto result = pipeline_.transcribe(tone(16000), models(encoder_, decoder_, Variant::v1), Language::german,
                                             100, 1.0f, 0);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{100, 101}));
    for (const auto& step : *decoder_.steps) {
        // At position p the mask is p + 1 wide with nothing blocked: it spans just the tokens fed
        // so far, so no unfilled slot needs hiding.
        EXPECT_EQ(step.selfMaskShape, (std::vector<std::int64_t>{1, 1, 1, step.position + 1}));
        EXPECT_EQ(std::count(step.selfMask.begin(), step.selfMask.end(), 0.0), step.position + 1);
    }
}

TEST_F(CoherePipelineDecode, tokenBudget) {
    struct Case {
        int maxNewTokens;
        std::size_t tokens;
        std::size_t predictions;
    };
    // Predictions are 10 + maxNewTokens, held between 0 and 108, and tokens are the predictions
    // beyond the first nine. With 5 that is 15 predictions and 6 tokens; with -1 it is 9
    // predictions, which end before the prompt's last step, and no token. The cache length caps
    // the loop at 108, so 98 and 200 behave alike. For INT_MAX the plain int sum would overflow,
    // so these rows also guard how the limit is computed.
    const std::vector<Case> cases{{0, 1, 10},   {5, 6, 15},    {97, 98, 107},     {98, 99, 108},   {200, 99, 108},
                                  {INT_MAX, 99, 108}, {-1, 0, 9},  {-9, 0, 1},  {-10, 0, 0}, {-11, 0, 0},
                                  {INT_MIN, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxNewTokens);
        DecoderScript script;
        // Handing the input caches back avoids 16 new arrays per step, in runs of up to 108 steps;
        // the markers are not checked here.
        script.freshCaches = false;
        // Never answers with the end token, so the budget alone ends the loop.
        script.scores = [](const DecoderStep&) { return Scores{{100, 1}}; };
        const auto result = run(script, c.maxNewTokens);
        EXPECT_EQ(result.tokenIds, std::vector<int>(c.tokens, 100));
        EXPECT_EQ(decoder_.steps->size(), c.predictions);
    }
}

TEST_F(CoherePipelineDecode, endTokenFirstGivesNothing) {
    const auto result = run(DecoderScript{});
    EXPECT_EQ(result.text, "");
    EXPECT_TRUE(result.tokenIds.empty());
    // The whole prompt is fed before the first answer counts, so stopping at once still takes ten
    // predictions.
    EXPECT_EQ(decoder_.steps->size(), 10u);
}

TEST_F(CoherePipelineDecode, scoreRulesSeeOnlyTheTokensFedBefore) {
    // Step 9 feeds 13; banning history ids must not ban it at step 9 yet.
    DecoderScript script;
    script.scores = [](const DecoderStep&) { return Scores{{13, 5}, {500, 4}, {3, 3}}; };
    // Step 9 picks 13, which is being fed but is not in the history yet. Step 10 bans it and picks
    // 500, step 11 feeds 500 and may pick it again, and step 12 bans both, leaving the end token.
    // Adding the current token to the history too early would shorten this list.
    EXPECT_EQ(run(script, 100, 1.0f, 1).tokenIds, (std::vector<int>{13, 500, 500}));
    // The penalty halves 13's score once it was fed; 5 / 2 stays above 2.
    script.scores = [](const DecoderStep&) { return Scores{{13, 5}, {500, 2}, {3, 1}}; };
    // A budget of 3 allows four tokens. By step 11 the history holds 13 twice, so a penalty
    // applied per occurrence would leave 5 / 4 = 1.25 and let 500 win with 2.
    EXPECT_EQ(run(script, 3, 2.0f, 0).tokenIds, (std::vector<int>{13, 13, 13, 13}));
}

TEST_F(CoherePipelineDecode, bestScoreIsTheFirstLargestAndNeverNaN) {
    struct Case {
        const char* name;
        Scores scores;
        int token;
    };
    // Unlisted ids score 0. In the last case the NaN at 100 is passed over and -1 is below the
    // zeros, so the first zero, id 0, is taken. In the second case a search that starts from the
    // score of id 0 would compare with NaN forever and never move on.
    const std::vector<Case> cases{
        {"tie", {{101, 1}, {100, 1}, {3, 0.5f}}, 100},
        {"NaN first", {{0, NAN}, {100, 1}}, 100},
        {"NaN above the rest", {{100, NAN}, {101, -1}}, 0},
    };
    for (const auto& c : cases) {
        DecoderScript script;
        script.freshCaches = false;
        script.scores = [c](const DecoderStep&) { return c.scores; };
        // A budget of 0 allows exactly one token, enough to show which id was chosen.
        EXPECT_EQ(run(script, 0).tokenIds, std::vector<int>{c.token}) << c.name;
    }
}

TEST_F(CoherePipelineDecode, float16LogitsAreRead) {
    DecoderScript script;
    script.logitsType = MLMultiArrayDataType::float16;
    // Both scores are exact in half precision. If the 16-bit values were read as Float32, the
    // largest score would fall on the wrong id.
    script.scores = [](const DecoderStep& step) { return step.position < 10 ? Scores{{101, 0.5f}} : Scores{{3, 0.25f}}; };
    EXPECT_EQ(run(script).tokenIds, (std::vector<int>{101}));
}

TEST_F(CoherePipelineDecode, shortestAudioHasOneValidEncoderFrame) {
    DecoderScript script;
    // 160 samples are one hop, the least that yields a valid mel frame.
    run(script, 100, 1.0f, 0, 160);
    ASSERT_EQ(encoder_.calls->size(), 1u);
    EXPECT_EQ(encoder_.calls->front().featureLength, 1);
    const auto& mask = decoder_.steps->front().crossMask;
    EXPECT_EQ(mask[0], 0.0);
    // One mel frame maps to 438 / 3500 of an encoder frame, rounded up to 1, so 437 of 438
    // positions are blocked. Rounding down would leave the decoder nothing to attend to.
    EXPECT_EQ(std::count(mask.begin(), mask.end(), -10000.0), 437);
}

TEST_F(CoherePipelineDecode, failuresNameWhatIsMissing) {
    struct Case {
        const char* name;
        EncoderScript encoder;
        DecoderScript decoder;
        std::size_t samples;
        std::string text;
    };
    DecoderScript noLogits;
    noLogits.withLogits = false;
    DecoderScript noValueCache;
    noValueCache.withoutValueCacheOfLayer = 3;
    EncoderScript noHidden;
    noHidden.withHiddenStates = false;
    EncoderScript rankOne;
    rankOne.rankOne = true;
    const std::vector<Case> cases{
        {"too short", {}, {}, 159, "Invalid input: Audio too short to extract mel features"},
        {"empty", {}, {}, 0, "Invalid input: Audio too short to extract mel features"},
        {"no hidden states", noHidden, {}, 16000, "Encoding failed: Encoder output missing 'hidden_states'"},
        {"hidden states of rank 1", rankOne, {}, 16000,
         "Encoding failed: Encoder output 'hidden_states' has rank 1, expected at least 2"},
        {"no logits", {}, noLogits, 16000, "Decoding failed: Decoder output missing 'logits'"},
        {"no value cache", {}, noValueCache, 16000, "Decoding failed: Missing updated cache for layer 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure must read the same through both entry points, so splitting into windows may
        // not add to or replace the message.
        for (bool longEntry : {false, true}) {
            // New models per pass, so the prediction count below starts from zero.
            auto encoder = scriptedEncoder(c.encoder);
            auto decoder = scriptedDecoder(c.decoder);
            const auto loaded = models(encoder, decoder);
            const auto error = cohereError([&] {
                if (longEntry) {
                    pipeline_.transcribeLong(tone(c.samples), loaded, Language::english, 10, 1.0f, 0);
                } else {
                    pipeline_.transcribe(tone(c.samples), loaded, Language::english, 10, 1.0f, 0);
                }
            });
            EXPECT_EQ(std::string(error.what()), c.text);
            if (c.samples < 160) {
                // Audio without a valid frame has to be refused before any model runs.
                EXPECT_EQ(encoder.model->predictionCount(), 0);
            }
        }
    }
    // Models that were never loaded.
    const auto unloaded = cohereError([&] {
        pipeline_.transcribe(tone(16000), CoherePipeline::LoadedModels{}, Language::english, 10, 1.0f, 0);
    });
    EXPECT_EQ(std::string(unloaded.what()),
              "Model not found: The encoder and the decoder must be loaded before transcribing");
    // The pipeline serves the next call after a failure.
    DecoderScript script;
    script.scores = answers({{9, 101}});
    // Both model pointers and the pipeline are those of the fixture, so leftovers of a failed call
    // would show up in this text.
    EXPECT_EQ(run(script).text, "lo");
}

TEST_F(CoherePipelineDecode, featuresOfTooFewMelRowsAreRefused) {
    auto config = pipelineMelConfig();
    config.nMels = 80;
    CoherePipeline pipeline{CohereMelSpectrogram(config)};
    decoder_ = scriptedDecoder({});
    const auto error = cohereError(
        [&] { pipeline.transcribe(tone(16000), models(encoder_, decoder_), Language::english, 10, 1.0f, 0); });
    EXPECT_EQ(error.kind(), CohereAsrError::Kind::invalidInput);
    EXPECT_EQ(error.message(), "Features must have 128 mel rows of at least 3500 frames (got 80 rows)");
    // The row count is checked before the features are copied into the encoder's input, so the
    // encoder never runs.
    EXPECT_EQ(encoder_.model->predictionCount(), 0);
}

TEST_F(CoherePipelineDecode, fortySecondsAreCutToTheFirstWindow) {
    // 640000 samples make 4000 valid frames, 500 more than the encoder takes.
    const auto audio = tone(640000);
    decoder_ = scriptedDecoder({});
    EXPECT_NO_THROW(pipeline_.transcribe(audio, models(encoder_, decoder_), Language::english, 10, 1.0f, 0));
    ASSERT_EQ(encoder_.calls->size(), 1u);
    EXPECT_EQ(encoder_.calls->front().featureLength, 3500);
    const auto all = pipeline_.melExtractor().compute(audio);
    // The expected value comes from features of the full 40 s. The mean and deviation therefore
    // cover all 4000 frames and the cut to 3500 follows; cutting the audio first would change the
    // numbers.
    EXPECT_EQ(encoder_.calls->front().features[5 * 3500 + 3499], all.mel[5][3499]);
}

TEST_F(CoherePipelineDecode, longAudioGoesInOverlappingWindowsMergedOnSharedTokens) {
    // Window 1 (feature length 3500) says 105..110, window 2 (500 frames) 107..112.
    DecoderScript script;
    script.scores = [](const DecoderStep& step) {
        // The marker in the encoder output is the window's feature length, the sole sign by which
        // this decoder can tell which window it is decoding.
        const int first = step.encoderMarker == 3500 ? 105 : 107;
        const int index = step.position - 9;
        // Six tokens from position 9 on, then the end token. The windows share 107 to 110, a run
        // of four, so the merge keeps those once and appends 111 and 112.
        return Scores{{index >= 0 && index < 6 ? first + index : 3, 1}};
    };
    decoder_ = scriptedDecoder(script);
    for (int id = 105; id <= 112; ++id) vocabulary_[id] = "\xE2\x96\x81w" + std::to_string(id);
    // One sample more than 35 s, which is enough to need a second window. That window starts at 30
    // s, sample 480000, and its 80001 samples hold 500 valid frames.
    const auto audio = tone(560001);
    const auto result =
        pipeline_.transcribeLong(audio, models(encoder_, decoder_), Language::english, 100, 1.0f, 0);

    EXPECT_EQ(result.tokenIds, (std::vector<int>{105, 106, 107, 108, 109, 110, 111, 112}));
    EXPECT_EQ(result.text, "w105 w106 w107 w108 w109 w110 w111 w112");
    ASSERT_EQ(encoder_.calls->size(), 2u);
    EXPECT_EQ((*encoder_.calls)[0].featureLength, 3500);
    EXPECT_EQ((*encoder_.calls)[1].featureLength, 500);
    // Each window's features are those of its own samples: [0, 560000) and [480000, 560001).
    const std::span<const float> all(audio);
    const auto first = pipeline_.melExtractor().compute(all.first(560000));
    const auto second = pipeline_.melExtractor().compute(all.subspan(480000));
    for (std::size_t t : {0u, 250u, 499u, 3499u}) {
        EXPECT_EQ((*encoder_.calls)[0].features[9 * 3500 + t], first.mel[9][t]) << t;
        // The second window's features end after 501 frames, so index 3499 has to be padding. Each
        // window is also normalised on its own, hence the separate compute calls.
        EXPECT_EQ((*encoder_.calls)[1].features[9 * 3500 + t], t < second.mel[9].size() ? second.mel[9][t] : 0.0f) << t;
    }

    // Exactly 35 s is one window.
    encoder_.calls->clear();
    pipeline_.transcribeLong(all.first(560000), models(encoder_, decoder_), Language::english, 100, 1.0f, 0);
    EXPECT_EQ(encoder_.calls->size(), 1u);
}

// ---- Loading from bundles.

class CoherePipelineLoad : public ::testing::Test {
protected:
    fs::path encoderDir() const { return folder_.path() / "encoder"; }
    fs::path decoderDir() const { return folder_.path() / "decoder"; }
    fs::path vocabDir() const { return folder_.path() / "vocab"; }

    // Writes a minimal encoder that copies feature_length to hidden_states; loading needs a bundle
    // that can be opened, not a working network.
    void writeEncoder() {
        coreml::testing::writeBundle(encoderDir() / "cohere_encoder.mlmodelc",
                                     coreml::testing::passThroughBundle({{"feature_length", coreml::mil::DType::int32, {1}}},
                                                                        {{"hidden_states", "feature_length", coreml::mil::DType::fp32}}));
    }
    // With withCache off the single input is named input_id, which makes a loadable decoder that
    // lacks the external cache. The logits are then copied from that same input.
    void writeDecoder(Variant variant, bool withCache = true) {
        const std::string input = withCache ? "k_cache_0" : "input_id";
        coreml::testing::writeBundle(
            decoderDir() / CoherePipeline::compiledFileName(variant),
            coreml::testing::passThroughBundle({{input, coreml::mil::DType::fp16, {1, 8, 108, 128}}},
                                               {{"logits", input, coreml::mil::DType::fp16}}));
    }
    void writeVocabulary(std::string_view text) {
        fs::create_directories(vocabDir());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a load reads it. A second call replaces the earlier content.
        std::ofstream(vocabDir() / "vocab.json") << text;
    }
    CoherePipeline::LoadedModels load(Variant variant = Variant::v2) {
        return CoherePipeline::loadModels(encoderDir(), decoderDir(), vocabDir(), variant,
                                          coreml::MLComputeUnits::cpuAndNeuralEngine);
    }

    coreml::testing::TemporaryFolder folder_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Declared after sink_, since members are initialised in this order and the scope needs the
    // sink. Destruction runs backwards, so the scope ends before the fixture lets go of the sink.
    ScopedLogSink scope_{sink_};
};

TEST_F(CoherePipelineLoad, loadsEitherVariantWithItsVocabulary) {
    writeEncoder();
    writeDecoder(Variant::v2);
    writeDecoder(Variant::v1);
    // Keys are read as whole signed integers: "-1" and "+7" count, while "abc" and the empty key
    // are skipped without an error. That leaves four entries, the number in the log line below.
    writeVocabulary(R"({"3": "</s>", "100": "\u2581hal", "-1": "minus", "+7": "seven", "abc": "skipped", "": "empty"})");
    for (auto variant : {Variant::v2, Variant::v1}) {
        SCOPED_TRACE(CoherePipeline::variantName(variant));
        // Both variants log to the same sink and the messages are compared as a complete list, so
        // the first pass must not leak into the second.
        sink_->clear();
        const auto models = load(variant);
        EXPECT_EQ(models.decoderVariant, variant);
        ASSERT_TRUE(models.encoder && models.decoder);
        EXPECT_EQ(models.decoder->configuration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0"));
        EXPECT_EQ(models.vocabulary,
                  (CoherePipeline::Vocabulary{{3, "</s>"}, {100, "\xE2\x96\x81hal"}, {-1, "minus"}, {7, "seven"}}));
        const auto decoderPath = decoderDir() / CoherePipeline::compiledFileName(variant);
        EXPECT_EQ(sink_->messages("CoherePipeline"),
                  (std::vector<std::string>{"Loading encoder from " + (encoderDir() / "cohere_encoder.mlmodelc").string(),
                                            "Loading decoder from " + decoderPath.string(),
                                            "Loaded vocabulary with 4 tokens"}));
    }
    EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v2), "cohere_decoder_cache_external_v2.mlmodelc");
    EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v1), "cohere_decoder_cache_external.mlmodelc");
    EXPECT_TRUE(CoherePipeline::usesStaticSelfMask(Variant::v2));
    EXPECT_FALSE(CoherePipeline::usesStaticSelfMask(Variant::v1));
}

TEST_F(CoherePipelineLoad, missingDecoderIsReportedBeforeAnyLoad) {
    // The v2 decoder is there to show that the check looks for the requested variant and does not
    // settle for the other one.
    writeDecoder(Variant::v2);  // no encoder, and no v1 decoder
    const auto error = cohereError([&] { load(Variant::v1); });
    EXPECT_EQ(error.kind(), CohereAsrError::Kind::modelNotFound);
    EXPECT_EQ(std::string(error.what()), "Model not found: Decoder not found at " +
                                             (decoderDir() / "cohere_decoder_cache_external.mlmodelc").string() +
                                             " (variant: v1).");
    // No loading message at all: the decoder's path is tested before the encoder load is
    // announced.
    EXPECT_TRUE(sink_->messages("CoherePipeline").empty());
    // With the decoder present, the missing encoder fails in its load.
    writeVocabulary("{}");
    EXPECT_THROW(load(Variant::v2), coreml::MLModelError);
}

TEST_F(CoherePipelineLoad, decoderWithoutExternalCacheIsRefused) {
    writeEncoder();
    // The bundle itself opens without trouble; the refusal comes from looking for k_cache_0 among
    // the decoder's inputs after the load.
    writeDecoder(Variant::v2, false);
    writeVocabulary("{}");
    const auto error = cohereError([&] { load(); });
    EXPECT_EQ(std::string(error.what()), "Decoding failed: Decoder at " +
                                             (decoderDir() / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                             " is not cache-external (missing k_cache_0).");
}

TEST_F(CoherePipelineLoad, vocabularyMustBeAnObjectOfStrings) {
    writeEncoder();
    writeDecoder(Variant::v2);
    // An array, an object with one number among its strings, a null value and a bare number. A
    // single wrong value rejects the whole vocabulary, unlike a key that is not a number, which is
    // skipped.
    for (std::string_view text : {R"(["a", "b"])", R"({"5": "a", "6": 7})", R"({"5": null})", "5"}) {
        writeVocabulary(text);
        const auto error = cohereError([&] { load(); });
        EXPECT_EQ(std::string(error.what()), "Model not found: Invalid vocab.json format") << text;
    }
    // Text that is not JSON at all surfaces as the parser's own exception, and a missing file as
    // FileError; neither is turned into a CohereAsrError, so callers have to expect all three
    // types.
    writeVocabulary("{\"5\": ");
    EXPECT_THROW(load(), nlohmann::json::parse_error);
    fs::remove(vocabDir() / "vocab.json");
    EXPECT_THROW(load(), platform::FileError);
}

// ---- The type-level operations.

TEST(CoherePipelineOps, encoderValidFrames) {
    struct Case {
        int featureLength, seqLen, melFrames, encoderFrames, expected;
    };
    // The result is featureLength * encoderFrames / melFrames, rounded up and held between 1 and
    // seqLen. 8 * 438 / 3500 is just above 1 and gives 2, while a seqLen of 10 cuts 438 to 10.
    // With melFrames at 0 there is nothing to divide by and seqLen is returned, and a seqLen of 0
    // still gives 1. The INT_MAX row fails if the product is formed in 32 bits.
    const std::vector<Case> cases{{3500, 500, 3500, 438, 438}, {100, 500, 3500, 438, 13}, {1, 500, 3500, 438, 1},
                                  {3500, 10, 3500, 438, 10},  {0, 500, 3500, 438, 1},    {8, 500, 3500, 438, 2},
                                  {100, 500, 0, 438, 500},     {100, 0, 3500, 438, 1},    {INT_MAX, 438, 3500, 438, 438}};
    for (const auto& c : cases) {
        EXPECT_EQ(CoherePipeline::encoderValidFrames(c.featureLength, c.seqLen, c.melFrames, c.encoderFrames), c.expected)
            << c.featureLength << " of " << c.melFrames << ", S " << c.seqLen;
    }
}

TEST(CoherePipelineOps, repetitionPenalty) {
    struct Case {
        const char* name;
        std::vector<int> history;
        float penalty;
        std::vector<float> expected;
    };
    const std::vector<float> scores{4.0f, -4.0f, 0.0f, 1.0f};
    // Positive scores are divided and negative ones multiplied, so both get worse: 4 / 2 = 2 and
    // -4 * 2 = -8. Dividing -4 would raise it to -2 and favour the repeated id. Ids in the history
    // that have no score are passed over.
    const std::vector<Case> cases{
        {"penalty 2", {0, 1, 2}, 2.0f, {2.0f, -8.0f, 0.0f, 1.0f}},
        {"each id once", {0, 0, 1, 1}, 2.0f, {2.0f, -8.0f, 0.0f, 1.0f}},
        {"penalty 1", {0, 1}, 1.0f, scores},
        {"empty history", {}, 2.0f, scores},
        {"ids outside the scores", {-1, 4, 99}, 2.0f, scores},
    };
    for (const auto& c : cases) {
        auto values = scores;
        CoherePipeline::applyRepetitionPenalty(values, c.history, c.penalty);
        EXPECT_EQ(values, c.expected) << c.name;
    }
}

TEST(CoherePipelineOps, noRepeatNgram) {
    // Compared with == below, so it must be the very Float32 value that the function writes.
    constexpr float banned = -1e9f;
    struct Case {
        const char* name;
        std::vector<int> history;
        int n;
        std::vector<int> bannedIds;
    };
    // The last n - 1 tokens form a prefix, and each id that followed the same prefix earlier is
    // banned. In 5 6 7 5 6 with n = 3 the prefix 5 6 was followed by 7; in 1 2 1 3 1 with n = 2
    // the prefix 1 was followed by 2 and by 3. With n = 1 the prefix is empty and matches
    // everywhere, so the whole history is banned. In the last row the follower, 40, lies outside
    // the ten scores.
    const std::vector<Case> cases{
        {"trigram 5 6 -> 7", {5, 6, 7, 5, 6}, 3, {7}},
        {"two earlier matches", {1, 2, 1, 3, 1}, 2, {2, 3}},
        {"unigram bans the history", {1, 4, 9}, 1, {1, 4, 9}},
        {"history of n - 1", {5, 6}, 3, {}},
        {"history shorter", {5}, 3, {}},
        {"n of 0", {5, 6, 5}, 0, {}},
        {"n negative", {5, 6, 5}, -2, {}},
        {"no earlier prefix", {1, 2, 3, 4}, 2, {}},
        {"ids outside the scores", {-1, 40, -1, 40, -1}, 2, {}},
    };
    for (const auto& c : cases) {
        std::vector<float> scores(10, 1.0f);
        CoherePipeline::applyNoRepeatNgram(scores, c.history, c.n);
        std::vector<int> got;
        for (int i = 0; i < 10; ++i) {
            if (scores[static_cast<std::size_t>(i)] == banned) got.push_back(i);
        }
        EXPECT_EQ(got, c.bannedIds) << c.name;
        // Scores that are not banned must keep their value, so a ban may not shift or rescale the
        // others.
        EXPECT_EQ(std::count(scores.begin(), scores.end(), 1.0f), 10 - static_cast<long>(got.size())) << c.name;
    }
}

TEST(CoherePipelineOps, byteFallbackPieces) {
    // Valid pieces have exactly six characters: "<0x" with a small x, two hex digits of either
    // case and ">". "<0x+F>" is listed because common number parsers accept a sign. The optional
    // keeps byte 0 apart from no match.
    const std::vector<std::pair<std::string_view, std::optional<std::uint8_t>>> cases{
        {"<0x41>", 65}, {"<0xe9>", 233}, {"<0xE9>", 233}, {"<0x00>", 0}, {"<0xFF>", 255},
        {"<0xZZ>", std::nullopt}, {"<0x4>", std::nullopt}, {"<0x410>", std::nullopt}, {"<0X41>", std::nullopt},
        {"<0x+F>", std::nullopt}, {"<0x41]", std::nullopt}, {"", std::nullopt}, {"A", std::nullopt},
    };
    for (const auto& [piece, byte] : cases) EXPECT_EQ(CoherePipeline::parseByteFallback(piece), byte) << piece;
}

TEST(CoherePipelineOps, tokensToText) {
    // Ids 7 to 9 spell the UTF-8 bytes of the euro sign and 11 and 12 those of an accented e. Id
    // 18 is a no-break space.
    const CoherePipeline::Vocabulary vocabulary{
        {2, "<pad>"},      {4, "start"},      {5, "\xE2\x96\x81he"}, {6, "llo"},     {7, "<0xE2>"},  {8, "<0x82>"},
        {9, "<0xAC>"},     {10, "<|x|>"},     {11, "<0xC3>"},         {12, "<0xA9>"}, {13, "<0xZZ>"}, {14, ""},
        {15, "\xE2\x96\x81world"}, {16, "\n"}, {17, "\t"},           {18, "\xC2\xA0"},
    };
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    // Runs of byte pieces are gathered and decoded together, so 11 and 12 make one letter. Byte C3
    // alone, or cut short by an ordinary piece, becomes U+FFFD. "<0xZZ>" is not a byte and stays
    // as text. Pieces of the "<|x|>" form, ids 2 and 4, empty pieces and ids missing from the
    // vocabulary add nothing. Trimming at the ends removes tabs and no-break spaces but keeps the
    // newline of id 16.
    const std::vector<Case> cases{
        {{}, ""},
        {{5, 6, 7, 8, 9, 10}, "hello\xE2\x82\xAC"},
        {{11}, "\xEF\xBF\xBD"},
        {{11, 12}, "\xC3\xA9"},
        {{11, 6}, "\xEF\xBF\xBDllo"},
        {{13}, "<0xZZ>"},
        {{2, 4, 99, 14, 5, -3}, "he"},
        {{5, 15, 16}, "he world\n"},
        {{17, 18, 5, 17}, "he"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoherePipeline::convertTokensToText(c.ids, vocabulary), c.text) << ::testing::PrintToString(c.ids);
    }
    EXPECT_EQ(CoherePipeline::convertTokensToText(std::vector<int>{5, 6}, {}), "");
}

TEST(CoherePipelineOps, mergeTokenStreams) {
    struct Case {
        const char* name;
        std::vector<int> prefix, suffix;
        int minMatch;
        std::vector<int> expected;
    };
    // Places 1 2 3 4 ahead of 32 other ids, just beyond the 32 tokens searched at the end of the
    // prefix.
    std::vector<int> farPrefix{1, 2, 3, 4};
    for (int id = 100; id < 132; ++id) farPrefix.push_back(id);
    std::vector<int> farMerged = farPrefix;
    // The run is not found, so the suffix is appended whole. A wider search would match it and add
    // 200 alone.
    farMerged.insert(farMerged.end(), {1, 2, 3, 4, 200});
    // The whole prefix is kept, and the suffix is added from the end of the longest shared run on;
    // a run below minMatch counts as none. In the tie, 1 2 3 4 ends earlier in the prefix than 5 6
    // 7 8. It closes the suffix, so nothing is left to append; choosing the other run would add 0
    // 1 2 3 4.
    const std::vector<Case> cases{
        {"overlap of 4", {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"run of 2 is too short", {1, 2, 3, 4, 5, 6}, {5, 6, 7}, 4, {1, 2, 3, 4, 5, 6, 5, 6, 7}},
        {"empty prefix", {}, {1, 2}, 4, {1, 2}},
        {"empty suffix", {1, 2}, {}, 4, {1, 2}},
        {"first-ending run wins a tie", {1, 2, 3, 4, 9, 5, 6, 7, 8}, {5, 6, 7, 8, 0, 1, 2, 3, 4}, 4,
         {1, 2, 3, 4, 9, 5, 6, 7, 8}},
        {"run outside the window", farPrefix, {1, 2, 3, 4, 200}, 4, farMerged},
    };
    for (const auto& c : cases) {
        // The literal 32 is the search window that the farPrefix row is built around, so the two
        // must change together.
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(c.prefix, c.suffix, 32, c.minMatch), c.expected) << c.name;
    }
}

TEST(CoherePipelineOps, masksAndZeroFillByType) {
    struct Case {
        MLMultiArrayDataType type;
        double blocked;
    };
    const std::vector<Case> cases{{MLMultiArrayDataType::float16, -10000.0},
                                  {MLMultiArrayDataType::float32, -10000.0},
                                  {MLMultiArrayDataType::int32, -10000.0},
                                  {MLMultiArrayDataType::float64, -10000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(coreml::dataTypeName(c.type)));
        const auto cross = CoherePipeline::buildCrossAttentionMask(20, 13, c.type);
        EXPECT_EQ(cross->shape(), (std::vector<std::int64_t>{1, 1, 1, 20}));
        EXPECT_EQ(cross->dataType(), c.type);
        auto values = coreml::test::elements(*cross);
        EXPECT_EQ(std::count(values.begin(), values.begin() + 13, 0.0), 13);
        EXPECT_EQ(std::count(values.begin() + 13, values.end(), c.blocked), 7);
        if (c.type == MLMultiArrayDataType::float16) {
            // Compares the stored bits, so the check does not depend on the reader that elements()
            // uses.
            EXPECT_EQ(cross->data<std::uint16_t>()[19], platform::dsp::float32ToFloat16Bits(-10000.0f));
        }

        const auto self = CoherePipeline::buildSelfAttentionMask(4, true, c.type);
        values = coreml::test::elements(*self);
        ASSERT_EQ(values.size(), 108u);
        EXPECT_EQ(std::count(values.begin(), values.begin() + 5, 0.0), 5);
        // Step 4 opens positions 0 to 4, which leaves 108 - 5 = 103 blocked.
        EXPECT_EQ(std::count(values.begin() + 5, values.end(), c.blocked), 103);

        auto filled = coreml::test::makeArray({2, 3}, {7, 7, 7, 7, 7, 7}, c.type);
        CoherePipeline::zeroFill(*filled);
        EXPECT_EQ(coreml::test::elements(*filled), std::vector<double>(6, 0.0));
    }
    // Nothing blocked once the mask or the valid frames reach the end.
    for (int step : {107, 200}) {
        const auto self = CoherePipeline::buildSelfAttentionMask(step, true, MLMultiArrayDataType::float32);
        EXPECT_EQ(coreml::test::elements(*self), std::vector<double>(108, 0.0)) << step;
    }
    // A valid count above the length opens everything, and one below zero blocks everything, so
    // the count is limited to the array on both sides.
    EXPECT_EQ(coreml::test::elements(*CoherePipeline::buildCrossAttentionMask(5, 9, MLMultiArrayDataType::float32)),
              std::vector<double>(5, 0.0));
    EXPECT_EQ(coreml::test::elements(*CoherePipeline::buildCrossAttentionMask(3, -2, MLMultiArrayDataType::float32)),
              std::vector<double>(3, -10000.0));
    const auto open = CoherePipeline::buildSelfAttentionMask(4, false, MLMultiArrayDataType::float16);
    EXPECT_EQ(open->shape(), (std::vector<std::int64_t>{1, 1, 1, 5}));
    EXPECT_EQ(coreml::test::elements(*open), std::vector<double>(5, 0.0));

    // A strided array is cleared element by element, leaving its gaps alone.
    auto strided = coreml::test::makeStridedArray({2, 2}, MLMultiArrayDataType::float32, {4, 1});
    for (std::int64_t i = 0; i < strided->extent(); ++i) strided->data<float>()[i] = 7.0f;
    CoherePipeline::zeroFill(*strided);
    EXPECT_EQ(coreml::test::elements(*strided), std::vector<double>(4, 0.0));
    // Would read 0 if the buffer were cleared as one block.
    EXPECT_EQ(strided->data<float>()[2], 7.0f);
}

TEST(CoherePipelineOps, logitsAreReadThroughTheirLayout) {
    const std::vector<double> values{1.5, -2.0, 0.25, 8.0};
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::int32}) {
        const auto array = coreml::test::makeArray({1, 4}, values, type);
        // The integer array cannot hold fractions, so 1.5 arrives as 1 and 0.25 as 0.
        const auto expected = type == MLMultiArrayDataType::int32 ? std::vector<float>{1, -2, 0, 8}
                                                                  : std::vector<float>{1.5f, -2.0f, 0.25f, 8.0f};
        EXPECT_EQ(CoherePipeline::copyLogitsFloat32(*array), expected) << coreml::dataTypeName(type);
    }
    auto strided = coreml::test::makeStridedArray({2, 2}, MLMultiArrayDataType::float16, {1, 2});  // column-major
    strided->setValue(std::vector<std::int64_t>{0, 1}, 3.0);
    strided->setValue(std::vector<std::int64_t>{1, 0}, -1.0);
    // Element [i, j] lies at offset i + 2j. Reading memory straight through would give 0, -1, 3,
    // 0, while the logical row order is 0, 3, -1, 0.
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(*strided), (std::vector<float>{0, 3, -1, 0}));
}

TEST(CohereAsrErrorTexts, prefixes) {
    // Each factory adds its own prefix to the text. Here what() belongs to a temporary that lives
    // until the comparison is done, so the pointer must not be stored for later.
    EXPECT_STREQ(CohereAsrError::modelNotFound("m").what(), "Model not found: m");
    EXPECT_STREQ(CohereAsrError::encodingFailed("m").what(), "Encoding failed: m");
    EXPECT_STREQ(CohereAsrError::decodingFailed("m").what(), "Decoding failed: m");
    EXPECT_STREQ(CohereAsrError::invalidInput("m").what(), "Invalid input: m");
    EXPECT_STREQ(CohereAsrError::generationFailed("m").what(), "Generation failed: m");
}

}  // namespace
}  // namespace velora
