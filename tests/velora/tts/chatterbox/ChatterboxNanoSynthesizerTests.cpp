// The Chatterbox nano synthesizer and manager against scripted models that
// record their inputs: the prefill and step embeddings, the decode positions,
// the flow and vocoder inputs, the trimmed and faded samples, reproducibility
// per seed, the text and generation budgets of both capacities, the step
// limit, short and missing outputs, and the sampler's filters and draw.

#include "velora/tts/chatterbox/ChatterboxNanoSynthesizer.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/chatterbox/ChatterboxError.h"
#include "velora/tts/chatterbox/ChatterboxNanoConstants.h"
#include "velora/tts/chatterbox/ChatterboxNanoManager.h"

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
namespace nano = ChatterboxNanoConstants;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::test::RecordedPrediction;
using coreml::test::ScriptedModel;

// Runs the synthesizer and its manager on scripted models, whose outputs are fixed in advance and
// whose inputs are recorded. A `NanoSynthScript` says which tokens the scores favour and which
// outputs are missing or short, and a `NanoSynthRig` turns it into four models plus tables,
// tokenizer and voice. Text goes through prefill, then one decode call per fed token, then flow
// and vocoder, and the test data is numbered so that a recorded value reveals where it came from.
// The sampler tests need no models: they call `sample` directly and inspect the scores it
// rewrites.
constexpr float nanoSynthInf = std::numeric_limits<float>::infinity();

// Every row r of a table holds base + r, so an embedding names its source.
ChatterboxTables::Table nanoSynthTable(std::int64_t rows, float base) {
    ChatterboxTables::Table table{rows, 768, std::vector<float>(static_cast<std::size_t>(rows * 768))};
    for (std::int64_t r = 0; r < rows; ++r) std::fill_n(table.values.begin() + r * 768, 768, base + static_cast<float>(r));
    return table;
}

// Built once and shared, as the speech table alone is 6563 × 768 floats, about 20 MB. Sixteen text
// rows are enough because the test tokenizer's ids end at 6.
std::shared_ptr<const ChatterboxTables::Nano> nanoSynthTables() {
    static const auto tables = std::make_shared<const ChatterboxTables::Nano>(
        ChatterboxTables::Nano{nanoSynthTable(16, 1000), nanoSynthTable(6563, 20000)});
    return tables;
}

// Conditioning rows are all 7, which no table row holds, so they stand out in the prefill input.
// Prompt tokens count up from 11.
std::shared_ptr<const ChatterboxTables::Voice> nanoSynthVoice(std::int64_t conditioningRows, std::int64_t promptTokens) {
    ChatterboxTables::Voice voice;
    voice.condEmb = ChatterboxTables::Table{conditioningRows, 768,
                                            std::vector<float>(static_cast<std::size_t>(conditioningRows * 768), 7.0f)};
    for (std::int64_t k = 0; k < promptTokens; ++k) voice.promptTokens.push_back(static_cast<std::int32_t>(11 + k));
    voice.promptFeat = ChatterboxTables::Table{2 * promptTokens, 80, {}};
    // Two feature rows of 80 columns per prompt token, in quarter steps that floats hold exactly,
    // so tests can compare with equality.
    for (std::int64_t k = 0; k < 2 * promptTokens * 80; ++k) voice.promptFeat.values.push_back(0.25f * (k % 40));
    for (int k = 0; k < 192; ++k) voice.embedding.push_back(0.5f + k);
    return std::make_shared<const ChatterboxTables::Voice>(std::move(voice));
}

// "X" 1, " x" 2, "." 3, "H" 4, "i" 5, "Hi" 6.
std::shared_ptr<const ChatterboxNanoTokenizer> nanoSynthTokenizer() {
    static const auto tokenizer = [] {
        coreml::testing::TemporaryFolder folder;
        std::ofstream(folder.path() / "vocab.json") << R"({"X": 1, "\u0120x": 2, ".": 3, "H": 4, "i": 5, "Hi": 6})";
        std::ofstream(folder.path() / "merges.txt") << "H i\n\u0120 x\n";
        std::ofstream(folder.path() / "added_tokens.json") << "{}";
        return std::make_shared<const ChatterboxNanoTokenizer>(
            folder.path() / "vocab.json", folder.path() / "merges.txt", folder.path() / "added_tokens.json");
    }();
    return tokenizer;
}

// Scores with 30 on `token` and 0 elsewhere.
std::shared_ptr<MLMultiArray> nanoSynthScores(std::int64_t token, std::int64_t count = nano::outputVocabSize) {
    auto array = MLMultiArray::make({1, 1, count}, MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), count, 0.0f);
    // A lead of 30 outweighs the thousands of zeros by a factor of about e^30, so the draw follows
    // the script whatever the seed. The bound matters for shortened scores: with 6562 values,
    // token 6562 has no slot.
    if (token < count) array->data<float>()[token] = 30;
    return array;
}

// Reads the first element only, which suits the one-element length and position inputs.
std::int64_t nanoSynthInt(const coreml::MLFeatureProvider& inputs, const std::string& name) {
    return static_cast<std::int64_t>(inputs.featureValue(name)->multiArrayValue()->value(0));
}

// Describes one run. A rig takes its own copy, so a test can build one rig, change the script and
// build another without disturbing the first.
struct NanoSynthScript {
    // Favoured by the prefill scores, so it is the first token drawn.
    std::int64_t firstToken = 100;
    // The token favoured by the decode step at cache position P + step.
    std::function<std::int64_t(std::int64_t step)> nextToken = [](std::int64_t step) {
        // With the first token this draws 100, 6561, 200, 6562: a start token in the middle, which
        // is fed back but not voiced, and a stop token at the end.
        return step == 0 ? 6561 : step == 1 ? 200 : 6562;
    };
    std::set<std::string> missing;    // "prefill.kv_v", "decode.logits", "flow.mel", "vocoder.audio"
    std::set<std::string> shortened;  // fewer values than read
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::int64_t conditioningRows = 4;
    std::int64_t promptTokens = 2;
    // Record the flow's and vocoder's inputs (tens of megabytes for the noise).
    bool recordAudioModels = true;
    // Kept apart from the switch above so that a test can read the flow's tokens without storing
    // the vocoder's noise.
    bool recordVocoder = true;
};

// Holds the four models both as scripted types, for reading the recordings, and inside `models`,
// which is what the synthesizer gets. The scripts of prefill and decode point back at this object,
// so a rig must stay where it was built and not be copied or moved.
struct NanoSynthRig {
    std::shared_ptr<ScriptedModel> prefill, decode, flow, vocoder;
    ChatterboxNanoModels models;
    // Set by each prefill call and read by the decode script, which needs it to turn a cache
    // position into a step number. Prefill must therefore run first.
    std::int64_t prefillCount = 0;

    explicit NanoSynthRig(NanoSynthScript given = {}) {
        // Shared ownership keeps the script alive for the model callbacks, which run long after
        // this constructor has returned.
        auto script = std::make_shared<NanoSynthScript>(std::move(given));
        const auto drop = [script](const std::string& name) { return script->missing.count(name) > 0; };
        const auto cut = [script](const std::string& name) { return script->shortened.count(name) > 0; };
        using coreml::test::arrayFeature;
        const auto int32 = MLMultiArrayDataType::int32;
        const std::int64_t tokens = flowTokenBucket(script->capacity);
        const std::int64_t frames = melFrameBucket(script->capacity);

        coreml::MLModelDescription prefillDescription;
        prefillDescription.inputDescriptionsByName["inputs_embeds"] = arrayFeature("inputs_embeds", {1, 512, 768});
        prefillDescription.inputDescriptionsByName["input_len"] = arrayFeature("input_len", {1}, int32);
        prefill = std::make_shared<coreml::test::RecordingModel>(
            prefillDescription, [script, drop, cut, this](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                prefillCount = nanoSynthInt(in, "input_len");
                ScriptedModel::Outputs out;
                if (!drop("prefill.logits")) {
                    // The shortened form is one value short, the narrowest case a length check has
                    // to catch.
                    out["logits"] = nanoSynthScores(script->firstToken, cut("prefill.logits") ? 6562 : 6563);
                }
                for (const std::string name : {"kv_k", "kv_v"}) {
                    if (drop("prefill." + name)) continue;
                    // Strides of 0, 0, 0, 1 lay every row over the same 64 elements, so the array
                    // reports its full 14155776 values without needing some 28 MB behind it. The
                    // shortened form has just 10.
                    out[name] = cut("prefill." + name)
                                    ? MLMultiArray::make({10}, MLMultiArrayDataType::float16)
                                    : coreml::test::makeStridedArray({12, 12, 1536, 64}, MLMultiArrayDataType::float16,
                                                                     {0, 0, 0, 1});
                }
                return out;
            });

        coreml::MLModelDescription decodeDescription;
        decodeDescription.inputDescriptionsByName["inputs_embeds"] = arrayFeature("inputs_embeds", {1, 1, 768});
        decodeDescription.inputDescriptionsByName["cur_len"] = arrayFeature("cur_len", {1}, int32);
        for (int layer = 0; layer < 12; ++layer) {
            for (const std::string prefix : {"kv_k_", "kv_v_"}) {
                const std::string name = prefix + std::to_string(layer);
                // Each of the 12 layers has a key state and a value state, and each state has the
                // shape of one layer of the prefill's cache output.
                decodeDescription.stateDescriptionsByName[name] = coreml::test::stateFeature(name, {12, 1536, 64});
            }
        }
        decode = std::make_shared<coreml::test::RecordingModel>(
            decodeDescription,
            [script, drop, cut, this](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                // Positions continue from the prefill: with an input length of 7, the first decode
                // call arrives at 7 and counts as step 0.
                const std::int64_t step = nanoSynthInt(in, "cur_len") - prefillCount;
                ScriptedModel::Outputs out;
                if (!drop("decode.logits")) {
                    out["logits"] = nanoSynthScores(script->nextToken(step), cut("decode.logits") ? 6562 : 6563);
                }
                return out;
            },
            [](const coreml::MLFeatureDescription&) {
                // The states overlap their rows as the prefill outputs do, which saves memory. The
                // tests can thus follow positions and the presence of state, but not the cached
                // values.
                return coreml::test::makeStridedArray({12, 1536, 64}, MLMultiArrayDataType::float16, {0, 0, 1});
            });

        ScriptedModel::Options audioOptions;
        audioOptions.strict = true;
        audioOptions.record = script->recordAudioModels;
        ScriptedModel::Options vocoderOptions = audioOptions;
        // Both switches must be on for the vocoder to record, so turning off audio recording
        // covers it as well.
        vocoderOptions.record = script->recordAudioModels && script->recordVocoder;
        coreml::MLModelDescription flowDescription;
        // Sizes follow the capacity. In the standard one the flow takes 500 tokens and 1000
        // frames, two frames to a token.
        flowDescription.inputDescriptionsByName["tokens"] = arrayFeature("tokens", {1, tokens}, int32);
        flowDescription.inputDescriptionsByName["token_len"] = arrayFeature("token_len", {1}, int32);
        flowDescription.inputDescriptionsByName["prompt_len"] = arrayFeature("prompt_len", {1}, int32);
        flowDescription.inputDescriptionsByName["prompt_feat"] = arrayFeature("prompt_feat", {1, frames, 80});
        flowDescription.inputDescriptionsByName["embedding"] = arrayFeature("embedding", {1, 192});
        flowDescription.inputDescriptionsByName["z"] = arrayFeature("z", {1, 80, frames});
        flow = std::make_shared<ScriptedModel>(
            flowDescription,
            [drop, cut, frames](const coreml::MLFeatureProvider&, coreml::MLState*) {
                ScriptedModel::Outputs out;
                if (drop("flow.mel")) return out;
                auto mel = MLMultiArray::make({1, 80, cut("flow.mel") ? 10 : frames}, MLMultiArrayDataType::float32);
                // Each value is its own flat index, so in a full mel of 1000 frames, frame f of
                // band b holds b × 1000 + f. The vocoder's input then shows which frames were cut
                // out.
                for (std::int64_t k = 0; k < mel->count(); ++k) mel->data<float>()[k] = static_cast<float>(k);
                out["mel"] = mel;
                return out;
            },
            audioOptions);

        coreml::MLModelDescription vocoderDescription;
        vocoderDescription.inputDescriptionsByName["mel"] = arrayFeature("mel", {1, 80, frames});
        vocoderDescription.inputDescriptionsByName["phase_vec"] = arrayFeature("phase_vec", {1, 9, 1});
        // The noise has 480 values per frame in each of its 9 rows, which is 4320000 values at
        // 1000 frames.
        vocoderDescription.inputDescriptionsByName["noise"] = arrayFeature("noise", {1, 9, frames * 480});
        vocoder = std::make_shared<ScriptedModel>(
            vocoderDescription,
            [drop, frames](const coreml::MLFeatureProvider&, coreml::MLState*) {
                ScriptedModel::Outputs out;
                if (drop("vocoder.audio")) return out;
                auto audio = MLMultiArray::make({1, frames * 480}, MLMultiArrayDataType::float32);
                // A constant 1 makes the final samples equal to the gain applied to them, so the
                // fade can be read off directly.
                std::fill_n(audio->data<float>(), audio->count(), 1.0f);
                out["audio"] = audio;
                return out;
            },
            vocoderOptions);

        models.prefill = prefill;
        models.decode = decode;
        models.flow = flow;
        models.vocoder = vocoder;
        models.capacity = script->capacity;
        models.tokenizer = nanoSynthTokenizer();
        models.tables = nanoSynthTables();
        models.voice = nanoSynthVoice(script->conditioningRows, script->promptTokens);
    }

    // Builds a new synthesizer per call with the default sampling settings. The recordings belong
    // to the models and grow with every run of the same rig.
    ChatterboxNanoSynthesizer::Result run(std::string_view text = "Hi", std::uint64_t seed = 3) const {
        return ChatterboxNanoSynthesizer(models).synthesize(text, nano::temperature, nano::topK, nano::topP,
                                                            nano::repetitionPenalty, seed);
    }
};

// The result refers into `predictions`, so keep that list in a local variable for as long as the
// values are used. An unknown name or index throws.
const std::vector<double>& nanoSynthValues(const std::vector<RecordedPrediction>& predictions, std::size_t index,
                                           const std::string& name) {
    return predictions.at(index).inputs.at(name).values;
}

// Hands the error back so that a test can check its kind and numbers. If nothing is thrown, the
// test is marked failed and a substitute error returned, since a fatal assertion cannot be used in
// a function that returns a value. Other exception types pass through.
ChatterboxError nanoSynthFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ChatterboxError& error) {
        return error;
    }
    ADD_FAILURE() << "no ChatterboxError";
    return ChatterboxError::processingFailed("none");
}

// "x x … x": "X", then " x" for every further word, then "." — words + 1 tokens.
std::string nanoSynthWords(int words) {
    // Capital letter and full stop are left for the synthesizer to add: "x x x" becomes tokens 1,
    // 2, 2, 3.
    std::string text = "x";
    for (int k = 1; k < words; ++k) text += " x";
    return text;
}

TEST(ChatterboxNanoSynthesizer, RunsTheScriptedPipelineEndToEnd) {
    NanoSynthRig rig;
    const auto result = rig.run();

    // "Hi." is [6, 3] after 4 conditioning rows, then the start-of-speech row: P = 7.
    const auto prefills = rig.prefill->recordedPredictions();
    ASSERT_EQ(prefills.size(), 1u);
    EXPECT_EQ(nanoSynthValues(prefills, 0, "input_len"), std::vector<double>{7});
    const auto& embeds = nanoSynthValues(prefills, 0, "inputs_embeds");
    const auto at = [&](int position, int column) { return embeds[static_cast<std::size_t>(position * 768 + column)]; };
    // First and last column show that whole rows were copied and that none is shifted.
    for (int column : {0, 767}) {
        EXPECT_EQ(at(0, column), 7);
        EXPECT_EQ(at(3, column), 7);
        EXPECT_EQ(at(4, column), 1006);
        EXPECT_EQ(at(5, column), 1003);
        EXPECT_EQ(at(6, column), 20000 + 6561);
        // Unused positions up to the fixed 512 rows must be zero.
        EXPECT_EQ(at(7, column), 0);
        EXPECT_EQ(at(511, column), 0);
    }

    // Sampled 100, 6561, 200, 6562: three decode steps at P, P + 1, P + 2.
    const auto decodes = rig.decode->recordedPredictions();
    ASSERT_EQ(decodes.size(), 3u);
    // The stop token is not fed back, while the start token 6561 is, even though it is later left
    // out of the audio.
    const std::vector<double> fed{100, 6561, 200};
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_TRUE(decodes[s].stateGiven);
        EXPECT_EQ(nanoSynthValues(decodes, s, "cur_len"), std::vector<double>{7.0 + static_cast<double>(s)});
        const auto& step = nanoSynthValues(decodes, s, "inputs_embeds");
        EXPECT_EQ(step.front(), 20000 + fed[s]);
        EXPECT_EQ(step.back(), 20000 + fed[s]);
    }
    // Counts draws, including the one that gave the stop token, which is why it is one more than
    // the three decode calls.
    EXPECT_EQ(result.decodeSteps, 4);
    // The voiced tokens 100 and 200 plus the three 4299 appended after them.
    EXPECT_EQ(result.tokenCount, 5);

    const auto flows = rig.flow->recordedPredictions();
    ASSERT_EQ(flows.size(), 1u);
    const auto& tokens = nanoSynthValues(flows, 0, "tokens");
    ASSERT_EQ(tokens.size(), 500u);
    // Prompt tokens come first, then the speech tokens without 6561, then the three 4299, then
    // zeros. The length passed along is 2 + 2 + 3 = 7.
    EXPECT_EQ(std::vector<double>(tokens.begin(), tokens.begin() + 8),
              (std::vector<double>{11, 12, 100, 200, 4299, 4299, 4299, 0}));
    EXPECT_EQ(tokens.back(), 0);
    EXPECT_EQ(nanoSynthValues(flows, 0, "token_len"), std::vector<double>{7});
    EXPECT_EQ(nanoSynthValues(flows, 0, "prompt_len"), std::vector<double>{2});
    const auto& feat = nanoSynthValues(flows, 0, "prompt_feat");
    // Two prompt tokens give 4 rows of 80, so index 319 is the last real value and 320 the first
    // zero.
    EXPECT_EQ(feat[319], 0.25 * (319 % 40));
    EXPECT_EQ(feat[320], 0);
    EXPECT_EQ(nanoSynthValues(flows, 0, "embedding")[191], 191.5);
    const auto& z = nanoSynthValues(flows, 0, "z");
    // Seven tokens make 14 frames, so every band has noise in frames 0 to 13 and zeros after that.
    // Checking the first and last band shows that the limit holds per band and not for the flat
    // array.
    for (int band : {0, 79}) {
        EXPECT_NE(z[static_cast<std::size_t>(band * 1000 + 13)], 0) << band;
        EXPECT_EQ(z[static_cast<std::size_t>(band * 1000 + 14)], 0) << band;
    }

    const auto vocoders = rig.vocoder->recordedPredictions();
    ASSERT_EQ(vocoders.size(), 1u);
    const auto& mel = nanoSynthValues(vocoders, 0, "mel");
    // The first 4 frames belong to the 2 prompt tokens and are cut. The 10 after them, two for
    // each of the 5 remaining tokens, move to the front of each band: band 42 starts with 42004.
    for (int band : {0, 42, 79}) {
        for (int k = 0; k < 10; ++k) {
            EXPECT_EQ(mel[static_cast<std::size_t>(band * 1000 + k)], band * 1000 + 4 + k) << band << " " << k;
        }
        EXPECT_EQ(mel[static_cast<std::size_t>(band * 1000 + 10)], 0);
    }
    const auto& phases = nanoSynthValues(vocoders, 0, "phase_vec");
    // The first phase is fixed at zero; the others are drawn and lie within π either way.
    EXPECT_EQ(phases[0], 0);
    for (int k = 1; k < 9; ++k) EXPECT_LE(std::abs(phases[static_cast<std::size_t>(k)]), 3.1415926) << k;
    EXPECT_EQ(vocoders[0].inputs.at("noise").shape, (std::vector<std::int64_t>{1, 9, 480000}));

    // Five tokens at 960 samples each. The first 480 samples are silent and the next 480 rise from
    // 0 at index 480 to 1 at index 959, so index 480 is still zero.
    ASSERT_EQ(result.samples.size(), 4800u);
    for (std::size_t i = 0; i < 481; ++i) ASSERT_EQ(result.samples[i], 0.0f) << i;
    for (std::size_t i = 481; i < 960; ++i) ASSERT_LT(result.samples[i - 1], result.samples[i]) << i;
    EXPECT_EQ(result.samples[959], 1.0f);
    for (std::size_t i = 960; i < 4800; ++i) ASSERT_EQ(result.samples[i], 1.0f) << i;
}

TEST(ChatterboxNanoSynthesizer, ASeedRepeatsEveryDrawAndAnotherSeedChangesThem) {
    // Separate rigs, so that each recording holds exactly one run at index 0.
    NanoSynthRig first, second, other;
    const auto a = first.run("Hi", 99);
    const auto b = second.run("Hi", 99);
    other.run("Hi", 100);
    // One copy of each recording: the vocoder's noise alone is millions of values.
    const auto inputs = [](const NanoSynthRig& rig) {
        auto flows = rig.flow->recordedPredictions();
        auto vocoders = rig.vocoder->recordedPredictions();
        return std::make_pair(std::move(flows.at(0).inputs), std::move(vocoders.at(0).inputs));
    };
    const auto x = inputs(first), y = inputs(other);
    // The scripted vocoder returns the same audio for any input, so equal samples alone would say
    // little; the comparison of all flow and vocoder inputs is what shows that the draws repeat.
    EXPECT_TRUE(x == inputs(second));
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_NE(x.first.at("z"), y.first.at("z"));
    EXPECT_NE(x.second.at("phase_vec"), y.second.at("phase_vec"));
    EXPECT_NE(x.second.at("noise"), y.second.at("noise"));
}

TEST(ChatterboxNanoSynthesizerLimits, ThePrefillWindowTakesAtMost512Positions) {
    NanoSynthScript script;
    script.conditioningRows = 10;
    script.recordAudioModels = false;
    // 500 words are 501 tokens: P = 10 + 501 + 1 = 512.
    NanoSynthRig fits(script);
    fits.run(nanoSynthWords(500));
    EXPECT_EQ(nanoSynthValues(fits.prefill->recordedPredictions(), 0, "input_len"), std::vector<double>{512});

    NanoSynthRig over(script);
    const auto error = nanoSynthFailure([&] { over.run(nanoSynthWords(501)); });
    EXPECT_EQ(error.kind(), ChatterboxError::Kind::textTooLong);
    EXPECT_EQ(error.tokens(), 502);
    // The text's share of the window is 512 − 10 conditioning rows − 1 start row = 501.
    EXPECT_EQ(error.max(), 501);
    // The length is refused before any model runs.
    EXPECT_EQ(over.prefill->predictionCount(), 0);
}

TEST(ChatterboxNanoSynthesizerLimits, TheCapacityBudgetEndsAStandardRunThatAnExtendedOneFinishes) {
    NanoSynthScript script;
    script.promptTokens = 150;
    script.recordAudioModels = false;
    // Steps 0 to 398 give token 5 and step 399 the stop, so with the first token there are 400
    // speech tokens.
    script.nextToken = [](std::int64_t step) { return step < 399 ? 5 : 6562; };

    NanoSynthRig standard(script);
    const auto error = nanoSynthFailure([&] { standard.run(); });
    // The budget is 500 − 150 prompt tokens − 3 appended tokens = 347, and at 960 samples per
    // token and 24000 per second that is 13.88 s.
    EXPECT_EQ(error.kind(), ChatterboxError::Kind::generationTooLong);
    EXPECT_STREQ(error.what(),
                 "Generated 348 speech tokens but the usable budget is 347 \u2248 13.9 s of audio (the flow bucket "
                 "minus the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended "
                 "(Nano only)");
    // The 348th token is refused as soon as it is drawn, before it is fed back, and no audio model
    // runs.
    EXPECT_EQ(standard.decode->predictionCount(), 347);
    EXPECT_EQ(standard.flow->predictionCount(), 0);

    script.capacity = ChatterboxNanoOutputCapacity::extended;
    NanoSynthRig extended(script);
    const auto result = extended.run();
    // 400 speech tokens plus 3 appended. With the 150 prompt tokens the flow gets 553, more than
    // the standard bucket of 500 could hold. The steps are 400 draws plus the stop.
    EXPECT_EQ(result.tokenCount, 403);
    EXPECT_EQ(result.decodeSteps, 401);
    EXPECT_EQ(result.samples.size(), 403u * 960u);
}

TEST(ChatterboxNanoSynthesizerLimits, TheStepLimitEndsARunOfStartTokensAndVoicesWhatCame) {
    NanoSynthScript script;
    // The stop token never comes, so only the step limit can end the run.
    script.nextToken = [](std::int64_t) { return 6561; };
    script.recordAudioModels = false;
    NanoSynthRig rig(script);
    const auto result = rig.run();
    EXPECT_EQ(result.decodeSteps, 1000);
    // Just the first token, 100, is voiced, plus the three appended. The start tokens do not count
    // against the budget either, or a run this long would have ended with an error.
    EXPECT_EQ(result.tokenCount, 4);
    EXPECT_EQ(result.samples.size(), 4u * 960u);
    const auto decodes = rig.decode->recordedPredictions();
    ASSERT_EQ(decodes.size(), 1000u);
    // The last call sits at 7 + 999 = 1006, so the position moves on for start tokens too.
    EXPECT_EQ(nanoSynthValues(decodes, 999, "cur_len"), std::vector<double>{7 + 999});
}

TEST(ChatterboxNanoSynthesizer, AFirstStopTokenGeneratesNothing) {
    NanoSynthScript script;
    script.firstToken = 6562;
    NanoSynthRig rig(script);
    EXPECT_STREQ(nanoSynthFailure([&] { rig.run(); }).what(), "Chatterbox synthesis failed: no speech tokens generated");
    // The stop is seen in the draw from the prefill scores, so neither a decode call nor the flow
    // follows.
    EXPECT_EQ(rig.decode->predictionCount(), 0);
    EXPECT_EQ(rig.flow->predictionCount(), 0);
}

TEST(ChatterboxNanoSynthesizerLimits, MissingOrShortOutputsAreNamedNeverReadPast) {
    struct Row {
        std::string output;
        bool shortened;
        std::string message;
    };
    // The needed sizes come from the models' shapes: 12 × 12 × 1536 × 64 = 14155776 for the cache
    // and 80 × 1000 = 80000 for the mel, where the shortened mel has 80 × 10 = 800.
    const std::vector<Row> rows = {
        {"prefill.logits", true, "prefill output 'logits' holds 6562 values, 6563 needed"},
        {"prefill.kv_k", true, "kv_k holds 10 values, 14155776 needed"},
        {"prefill.kv_v", true, "kv_v holds 10 values, 14155776 needed"},
        {"decode.logits", true, "decode output 'logits' holds 6562 values, 6563 needed"},
        {"flow.mel", true, "flow output 'mel' holds 800 values, 80000 needed"},
        {"prefill.logits", false, "prefill outputs missing"},
        {"prefill.kv_v", false, "prefill outputs missing"},
        {"decode.logits", false, "decode outputs missing"},
        {"flow.mel", false, "flow output missing"},
        {"vocoder.audio", false, "vocoder output missing"},
    };
    for (const auto& row : rows) {
        NanoSynthScript script;
        script.recordAudioModels = false;
        (row.shortened ? script.shortened : script.missing).insert(row.output);
        // A new rig per row, so that one damaged output cannot affect the next case.
        NanoSynthRig rig(script);
        const auto error = nanoSynthFailure([&] { rig.run(); });
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::processingFailed) << row.output;
        // `message()` is the bare text, while `what()` puts "Chatterbox synthesis failed: " in
        // front of it.
        EXPECT_EQ(error.message(), row.message) << row.output << (row.shortened ? " short" : " missing");
    }
}

TEST(ChatterboxNanoSynthesizer, TheFirstPenaltyFallsOnTheStartTokenOnly) {
    // Prefill: 6561 scores 10, token 7 scores 9; top-k 2 keeps both. A penalty
    // of 100 on 6561 leaves it at 0.1, so 7 is drawn; without it 6561 would win.
    NanoSynthScript script;
    script.nextToken = [](std::int64_t) { return 6562; };
    script.recordVocoder = false;
    NanoSynthRig rig(script);
    rig.prefill = std::make_shared<coreml::test::RecordingModel>(
        rig.prefill->modelDescription(), [&rig](const coreml::MLFeatureProvider& in, coreml::MLState*) {
            // The replacement has to store the length as the original did, or the decode script
            // would compute wrong step numbers.
            rig.prefillCount = nanoSynthInt(in, "input_len");
            auto logits = nanoSynthScores(6561);
            logits->data<float>()[6561] = 10;
            logits->data<float>()[7] = 9;
            return ScriptedModel::Outputs{
                {"logits", logits},
                {"kv_k", coreml::test::makeStridedArray({12, 12, 1536, 64}, MLMultiArrayDataType::float16, {0, 0, 0, 1})},
                {"kv_v", coreml::test::makeStridedArray({12, 12, 1536, 64}, MLMultiArrayDataType::float16, {0, 0, 0, 1})}};
        });
    // `models` holds its own pointer, so replacing the rig's member alone would leave the
    // synthesizer on the old model.
    rig.models.prefill = rig.prefill;
    // Eight seeds rule out luck. Unpenalised scores of 10 and 9 would still give token 7 in about
    // 27 of 100 draws, while 0.1 against 9 leaves the start token about one in 7000.
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        const auto result = ChatterboxNanoSynthesizer(rig.models).synthesize("Hi", 1.0f, 2, 1.0f, 100.0f, seed);
        // Token 7 and the three appended ones.
        EXPECT_EQ(result.tokenCount, 4) << seed;
    }
    const auto flows = rig.flow->recordedPredictions();
    // Index 2 is the first place after the two prompt tokens.
    for (const auto& flowCall : flows) EXPECT_EQ(flowCall.inputs.at("tokens").values[2], 7);
}

TEST(ChatterboxNanoSample, FiltersInOrderAndLeaveTheirOffSwitchesAlone) {
    // One call of `sample` with its arguments, and the scores it should leave behind; the token
    // drawn is not looked at here.
    struct Row {
        const char* what;
        std::vector<float> scores;
        std::vector<std::int64_t> generated;
        float temperature;
        std::int64_t topK;
        float topP;
        float penalty;
        std::vector<float> after;
    };
    // With top-k 2 the second highest score is 2, so both 2s stay and three scores survive. With
    // top-p 0.7 the weights are 1, 3 and nearly 0, and the middle one alone has 0.75, which is
    // enough. In the penalty row id 1 appears twice, yet 2 is halved once to 1; the negative −3 is
    // doubled to −6, so a penalty lowers either sign.
    const std::vector<Row> rows = {
        {"top-k keeps ties", {3, 1, 2, 2}, {}, 1, 2, 1, 1, {3, -nanoSynthInf, 2, 2}},
        {"top-k 0 is off", {3, 1, 2, 2}, {}, 1, 0, 1, 1, {3, 1, 2, 2}},
        {"top-k of the size is off", {3, 1, 2, 2}, {}, 1, 4, 1, 1, {3, 1, 2, 2}},
        {"temperature 2", {4, 2}, {}, 2, 0, 1, 1, {2, 1}},
        {"temperature -1 is off", {4, 2}, {}, -1, 0, 1, 1, {4, 2}},
        {"temperature 0 is off", {4, 2}, {}, 0, 0, 1, 1, {4, 2}},
        {"top-p keeps the smallest head", {0, std::log(3.0f), -50}, {}, 1, 0, 0.7f, 1, {-nanoSynthInf, std::log(3.0f), -nanoSynthInf}},
        {"top-p 1 is off", {0, 1, -50}, {}, 1, 0, 1, 1, {0, 1, -50}},
        {"penalty divides, multiplies, skips -inf", {-nanoSynthInf, 2, -3, 5}, {0, 1, 2, 1}, 1, 0, 1, 2, {-nanoSynthInf, 1, -6, 5}},
        {"penalty after top-k", {4, 3, 1}, {0, 2}, 1, 2, 1, 2, {2, 3, -nanoSynthInf}},
    };
    for (const auto& row : rows) {
        // `sample` changes the scores in place, so it works on a copy and the row stays as
        // written.
        auto scores = row.scores;
        SplitMix64 rng(1);
        ChatterboxNanoSynthesizer::sample(scores, row.generated, row.temperature, row.topK, row.topP, row.penalty, rng);
        // Compared exactly: the halved and doubled values are exact in floats, and a filter that
        // is off must not change a score at all.
        EXPECT_EQ(scores, row.after) << row.what;
    }
}

TEST(ChatterboxNanoSample, OneDrawPerCallAndTheDrawFollowsTheWeights) {
    // Weights 1 and 3: the draw gives 0 when 4u ≤ 1.
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
        SplitMix64 rng(seed);
        SplitMix64 copy(seed);
        // Taking one number from the copy predicts the draw and also moves its state on by one
        // step. Equal states afterwards show that `sample` used exactly one.
        const float u = static_cast<float>(copy.uniform());
        std::vector<float> scores{0, std::log(3.0f)};
        const auto token = ChatterboxNanoSynthesizer::sample(scores, {}, 1, 0, 1, 1, rng);
        // The weights add up to 4, so u = 0.2 gives 0.8 and token 0, while u = 0.3 gives 1.2 and
        // token 1. Single precision is used so that the boundary is rounded as a float.
        EXPECT_EQ(token, 4.0f * u <= 1.0f ? 0 : 1) << seed;
        EXPECT_EQ(rng.state, copy.state) << seed;
    }
    // Temperature 1 and -1 draw alike.
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        // Equal seeds and separate score copies, so a different token could only come from the
        // temperature.
        SplitMix64 a(seed), b(seed);
        std::vector<float> x{0.5f, 1, 0.2f, 1.5f}, y = x;
        EXPECT_EQ(ChatterboxNanoSynthesizer::sample(x, {}, 1, 0, 1, 1, a),
                  ChatterboxNanoSynthesizer::sample(y, {}, -1, 0, 1, 1, b));
    }
    // A NaN score ranks below every number under top-k and is never drawn.
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        SplitMix64 rng(seed);
        std::vector<float> scores{std::numeric_limits<float>::quiet_NaN(), 1, 2, 3};
        const auto token = ChatterboxNanoSynthesizer::sample(scores, {}, 1, 2, 1, 1, rng);
        EXPECT_TRUE(token == 2 || token == 3) << seed << " drew " << token;
        EXPECT_EQ(scores[1], -nanoSynthInf);
    }
    // Nothing finite: 0.
    SplitMix64 rng(5);
    std::vector<float> none{-nanoSynthInf, -nanoSynthInf};
    // With every score at minus infinity there is nothing to weigh, and the call falls back to
    // index 0 and does not throw.
    EXPECT_EQ(ChatterboxNanoSynthesizer::sample(none, {}, 1, 0, 1, 1, rng), 0);
}

// Captures the log while a manager test runs. The sink is declared first because the scope is
// built from it.
class ChatterboxNanoManagerLog : public ::testing::Test {
protected:
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(ChatterboxNanoManagerLog, LoadsOnceAndLogsEachSynthesis) {
    NanoSynthRig rig;
    int loads = 0;
    // Starts at the other capacity, so the check below passes only if the manager handed its own
    // on to the loader.
    ChatterboxNanoOutputCapacity asked = ChatterboxNanoOutputCapacity::extended;
    // The loader refers to the locals above, so they are declared before the manager and outlive
    // it.
    ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard,
                                  [&](ChatterboxNanoOutputCapacity capacity, const DownloadProgressHandler&) {
                                      ++loads;
                                      asked = capacity;
                                      return rig.models;
                                  });
    EXPECT_FALSE(manager.isLoaded());
    // No `initialize` before this: the first synthesis has to load the models itself, and the
    // later `initialize` must find them loaded.
    const auto audio = manager.synthesize("Hi", nano::temperature, nano::topK, nano::topP, nano::repetitionPenalty, 3);
    manager.initialize();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(asked, ChatterboxNanoOutputCapacity::standard);
    EXPECT_EQ(audio.sampleRate, 24000);
    // 4800 samples at 24000 per second are the 0.20 s in the log line.
    EXPECT_EQ(audio.samples.size(), 4800u);
    const auto lines = sink_->messages("ChatterboxNanoManager");
    // One line for the load and one for the synthesis, so the second `initialize` logged nothing.
    // The timings differ from run to run and are matched by pattern.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Chatterbox Nano models ready (standard capacity)");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Synthesized 0\.20s \(5 tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)")))
        << lines[1];
}

TEST_F(ChatterboxNanoManagerLog, AFailedLoadLeavesTheManagerUnloadedAndFailedSynthesesLogNothing) {
    NanoSynthScript script;
    // The stop token comes first, so the load succeeds but each synthesis fails.
    script.firstToken = 6562;
    NanoSynthRig rig(script);
    int loads = 0;
    ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::extended,
                                  [&](ChatterboxNanoOutputCapacity, const DownloadProgressHandler&) {
                                      // Only the first call fails, which shows that the manager
                                      // tries again instead of keeping the error.
                                      if (++loads == 1) throw ChatterboxError::modelNotFound("first try");
                                      return rig.models;
                                  });
    EXPECT_THROW(manager.initialize(), ChatterboxError);
    EXPECT_FALSE(manager.isLoaded());
    // This call loads the models and then fails for lack of speech tokens. The models stay loaded,
    // since the failure lies in the synthesis.
    EXPECT_THROW(manager.synthesize("Hi", 1, 0, 1, 1, 0), ChatterboxError);
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(manager.isLoaded());
    // Neither the failed load nor the failed synthesis adds a line.
    EXPECT_EQ(sink_->messages("ChatterboxNanoManager"),
              std::vector<std::string>{"Chatterbox Nano models ready (extended capacity)"});
}

TEST(ChatterboxNanoManagerTiming, TheDecodeRateDividesByAtLeastOne) {
    ChatterboxNanoSynthesizer::Result result;
    result.samples.assign(24000, 0.0f);
    result.tokenCount = 50;
    // Chosen to show that milliseconds are cut off and not rounded: 85.9 is printed as 85.
    result.prefillSeconds = 0.0859;
    result.decodeSeconds = 0.5;
    result.flowSeconds = 0.1401;
    result.vocoderSeconds = 1.25;
    // Zero steps would divide by zero, so the divisor is at least 1 and both cases give 500.0 ms.
    for (const std::int64_t steps : {0, 1}) {
        result.decodeSteps = steps;
        EXPECT_EQ(ChatterboxNanoManager::timingLine(result),
                  "Synthesized 1.00s (50 tokens): prefill 85ms, decode 500.0ms/token, flow 140ms, vocoder 1250ms");
    }
    // With more steps the true count divides: 500 ms over 4 steps is 125.0 ms.
    result.decodeSteps = 4;
    EXPECT_EQ(ChatterboxNanoManager::timingLine(result),
              "Synthesized 1.00s (50 tokens): prefill 85ms, decode 125.0ms/token, flow 140ms, vocoder 1250ms");
}

}  // namespace
}  // namespace velora
