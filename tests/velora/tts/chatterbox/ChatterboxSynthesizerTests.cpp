// The Chatterbox synthesizer and manager against scripted models that record their
// inputs: the prefill and step embeddings, the decode positions, the flow
// and vocoder inputs, the trimmed and faded samples, reproducibility per
// seed, the budgets, missing and short outputs, and the sampler's filters.

#include "velora/tts/chatterbox/ChatterboxSynthesizer.h"

#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/chatterbox/ChatterboxMLSupport.h"
#include "velora/tts/chatterbox/ChatterboxManager.h"

#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/chatterbox/ChatterboxConstants.h"
#include "velora/tts/chatterbox/ChatterboxError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::test::RecordingModel;
using coreml::test::ScriptedModel;
using Ids = std::vector<std::int64_t>;

// Drives the synthesizer and its manager without real models. A rig builds four scripted models
// from one script; they answer with chosen tokens, attention, mel and audio, and can record what
// they were given. Table rows hold values that name their row, so an expected embedding is a plain
// sum, and the score peaks are high enough for sampling to follow the script. Prefill has to run
// before decode, because the decode script counts its steps from the length that prefill saw. The
// manager tests put a counting loader on top of the same rig.
constexpr std::int64_t synthTestsVocab = 8194;

// Every row of table r holds base + r, so an embedding names its sources.
ChatterboxTables::Table synthTestsTable(std::int64_t rows, float base) {
    ChatterboxTables::Table table{rows, 1024, std::vector<float>(static_cast<std::size_t>(rows * 1024))};
    for (std::int64_t r = 0; r < rows; ++r) {
        std::fill_n(table.values.begin() + r * 1024, 1024, base + static_cast<float>(r));
    }
    return table;
}

// The tables at their minimum sizes, built once and shared read-only.
std::shared_ptr<const ChatterboxTables> synthTestsTables() {
    // The bases tell the sources apart: text ids from 0, speech tokens from 20000, text positions
    // from 1000, speech positions from 100000. Text id 20 at position 1 sums to 20 + 1001 = 1021.
    // The sums are whole numbers far below 2^24, so floats hold them exactly. Together the tables
    // take nearly 49 million bytes, hence the single shared copy.
    static const auto tables = std::make_shared<const ChatterboxTables>(ChatterboxTables{
        synthTestsTable(2454, 0), synthTestsTable(8194, 20000), synthTestsTable(256, 1000),
        synthTestsTable(1024, 100000)});
    return tables;
}

// Builds a voice whose parts can be recognised in the model inputs: conditioning rows of 7, prompt
// tokens 11, 12 and so on, and an embedding from 0.5 to 191.5. The prompt features have two rows
// of 80 per prompt token, the same two-to-one ratio as mel frames to tokens.
std::shared_ptr<const ChatterboxTables::Voice> synthTestsVoice(std::int64_t promptTokens) {
    ChatterboxTables::Voice voice;
    voice.condEmb = ChatterboxTables::Table{34, 1024, std::vector<float>(34 * 1024, 7.0f)};
    for (std::int64_t k = 0; k < promptTokens; ++k) voice.promptTokens.push_back(static_cast<std::int32_t>(11 + k));
    voice.promptFeat.rows = 2 * promptTokens;
    voice.promptFeat.cols = 80;
    for (std::int64_t k = 0; k < 2 * promptTokens * 80; ++k) voice.promptFeat.values.push_back(0.25f * (k % 40));
    for (int k = 0; k < 192; ++k) voice.embedding.push_back(0.5f + k);
    return std::make_shared<const ChatterboxTables::Voice>(std::move(voice));
}

// "[en]" 20, "o" 5, "." 13 (the tokenizer lower-cases).
std::shared_ptr<const ChatterboxTokenizer> synthTestsTokenizer() {
    static const auto tokenizer = [] {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string that
        // ends in them.
        std::string pattern = (fs::temp_directory_path() / "chatterbox-synth-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        const fs::path file = fs::path(pattern) / "tokenizer.json";
        std::ofstream(file) << R"({"model": {"vocab": {"[UNK]": 1, "o": 5, ".": 13}, "merges": []},
            "added_tokens": [{"id": 20, "content": "[en]"}, {"id": 21, "content": "[fr]"},
                             {"id": 22, "content": "[SPACE]"}]})";
        auto made = std::make_shared<const ChatterboxTokenizer>(file);
        // The tokenizer has finished with the file once it is built, so the folder can go before
        // the first use.
        fs::remove_all(pattern);
        return made;
    }();
    return tokenizer;
}

// Scores of both batch rows: 30 on `token`, 0 elsewhere.
std::shared_ptr<MLMultiArray> synthTestsScores(std::int64_t token, std::int64_t count = 2 * synthTestsVocab) {
    auto array = MLMultiArray::make({count}, MLMultiArrayDataType::float32);
    // The two batch rows lie one after the other, so the second peak sits 8194 places further on.
    // The bounds checks matter for shortened arrays, where a peak may fall outside. Both rows peak
    // at the same token, so combining them does not move the peak.
    if (token < count) array->data<float>()[token] = 30;
    if (synthTestsVocab + token < count) array->data<float>()[synthTestsVocab + token] = 30;
    return array;
}

// A key or value cache of the contract's shape over one row of storage.
std::shared_ptr<MLMultiArray> synthTestsCache() {
    // Strides of 0 make the outer indices share the same 64 values. The full shape has 62914560
    // elements, about 126 million bytes as float16, for each cache. Because the elements overlap,
    // a write to one would show up in many others.
    return coreml::test::makeStridedArray({30, 2, 16, 1024, 64}, MLMultiArrayDataType::float16, {0, 0, 0, 0, 1});
}

std::int64_t synthTestsInt(const coreml::MLFeatureProvider& inputs, const std::string& name) {
    return static_cast<std::int64_t>(inputs.featureValue(name)->multiArrayValue()->value(0));
}

// What the scripted models answer; each field can drop or shorten one output.
struct SynthTestsScript {
    // Sampled from the prefill scores, so this token exists before any decode step. Together with
    // the default `nextToken` the speech is 100, 200, 300.
    std::int64_t firstToken = 100;
    // The token scored by the decode step at cache position L + s.
    std::function<std::int64_t(std::int64_t step)> nextToken = [](std::int64_t step) {
        return step == 0 ? 200 : step == 1 ? 300 : 6562;
    };
    std::set<std::string> missing;   // "prefill.kv_v", "decode.align_attn", "flow.mel", "vocoder.audio"
    std::set<std::string> shortened; // the same names: fewer values than read
    // Record the vocoder's inputs (tens of megabytes for the noise).
    bool recordVocoder = true;
};

SynthTestsScript synthTestsUnrecordedVocoder() {
    SynthTestsScript script;
    script.recordVocoder = false;
    return script;
}

// Owns the scripted models together with the set handed to the synthesizer; both point to the same
// objects, so a test can read the recordings after a run. The prefill and decode scripts capture
// `this`, so a rig must stay where it was built and outlive the use of its models.
struct SynthTestsRig {
    std::shared_ptr<RecordingModel> prefill, decode, flow;
    std::shared_ptr<ScriptedModel> vocoder;
    ChatterboxModels models;
    // Written by the prefill script and read by the decode script to turn `cur_len` into a step
    // number.
    std::int64_t contextLen = 0;

    explicit SynthTestsRig(SynthTestsScript script = {}, std::int64_t promptTokens = 2) {
        // The scripts run long after the constructor has returned, so they share ownership of this
        // copy. Changing the caller's script afterwards has no effect on the rig.
        auto shared = std::make_shared<SynthTestsScript>(std::move(script));
        auto drop = [shared](const std::string& name) { return shared->missing.count(name) > 0; };
        auto cut = [shared](const std::string& name) { return shared->shortened.count(name) > 0; };
        using coreml::test::arrayFeature;

        coreml::MLModelDescription prefillDescription;
        prefillDescription.inputDescriptionsByName["inputs_embeds"] = arrayFeature("inputs_embeds", {2, 256, 1024});
        prefillDescription.inputDescriptionsByName["input_len"] =
            arrayFeature("input_len", {1}, MLMultiArrayDataType::int32);
        prefill = std::make_shared<RecordingModel>(
            prefillDescription, [shared, drop, cut, this](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                contextLen = synthTestsInt(in, "input_len");
                ScriptedModel::Outputs out;
                if (!drop("prefill.logits")) {
                    // Two rows of 8194 scores make 16388 values; the short form lacks just the
                    // last one.
                    out["logits"] = synthTestsScores(shared->firstToken, cut("prefill.logits") ? 16387 : 16388);
                }
                if (!drop("prefill.align_attn")) {
                    // The full array has 3 x 2 x 1024 = 6144 values, the short one 3 x 2 x 100 =
                    // 600.
                    out["align_attn"] = MLMultiArray::make({1, 3, 2, cut("prefill.align_attn") ? 100 : 1024},
                                                           MLMultiArrayDataType::float32);
                }
                if (!drop("prefill.kv_k")) out["kv_k"] = synthTestsCache();
                if (!drop("prefill.kv_v")) out["kv_v"] = synthTestsCache();
                return out;
            });

        coreml::MLModelDescription decodeDescription;
        decodeDescription.inputDescriptionsByName["inputs_embeds"] = arrayFeature("inputs_embeds", {2, 1, 1024});
        decodeDescription.inputDescriptionsByName["cur_len"] = arrayFeature("cur_len", {1}, MLMultiArrayDataType::int32);
        // One key and one value state for each of the 30 layers makes 60 states, named kv_k_0 to
        // kv_v_29.
        for (int layer = 0; layer < 30; ++layer) {
            for (const std::string prefix : {"kv_k_", "kv_v_"}) {
                const std::string name = prefix + std::to_string(layer);
                decodeDescription.stateDescriptionsByName[name] =
                    coreml::test::stateFeature(name, {2, 16, 1024, 64});
            }
        }
        decode = std::make_shared<RecordingModel>(
            decodeDescription,
            [shared, drop, cut, this](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                // With a context of 41, `cur_len` 41 is step 0 and 42 is step 1. Without an
                // earlier prefill, `contextLen` would still be 0 and the step numbers wrong.
                const std::int64_t step = synthTestsInt(in, "cur_len") - contextLen;
                ScriptedModel::Outputs out;
                if (!drop("decode.logits")) out["logits"] = synthTestsScores(shared->nextToken(step));
                if (!drop("decode.align_attn")) {
                    out["align_attn"] = MLMultiArray::make({1, 3, cut("decode.align_attn") ? 600 : 1024},
                                                           MLMultiArrayDataType::float32);
                }
                return out;
            },
            [](const coreml::MLFeatureDescription&) {
                // State buffers use the same zero-stride trick as the caches: 60 full ones of 2 x
                // 16 x 1024 x 64 float16 values would need about 250 million bytes.
                return coreml::test::makeStridedArray({2, 16, 1024, 64}, MLMultiArrayDataType::float16,
                                                      {0, 0, 0, 1});
            });

        coreml::MLModelDescription flowDescription;
        flowDescription.inputDescriptionsByName["tokens"] = arrayFeature("tokens", {1, 500}, MLMultiArrayDataType::int32);
        flowDescription.inputDescriptionsByName["token_len"] =
            arrayFeature("token_len", {1}, MLMultiArrayDataType::int32);
        flowDescription.inputDescriptionsByName["prompt_len"] =
            arrayFeature("prompt_len", {1}, MLMultiArrayDataType::int32);
        flowDescription.inputDescriptionsByName["prompt_feat"] = arrayFeature("prompt_feat", {1, 1000, 80});
        flowDescription.inputDescriptionsByName["embedding"] = arrayFeature("embedding", {1, 192});
        flowDescription.inputDescriptionsByName["z"] = arrayFeature("z", {1, 80, 1000});
        flow = std::make_shared<RecordingModel>(flowDescription, [drop, cut](const coreml::MLFeatureProvider&,
                                                                            coreml::MLState*) {
            ScriptedModel::Outputs out;
            if (drop("flow.mel")) return out;
            const std::int64_t frames = cut("flow.mel") ? 10 : 1000;
            auto mel = MLMultiArray::make({1, 80, frames}, MLMultiArrayDataType::float32);
            // Each value is its own index, so frame f of band b holds b x 1000 + f, and a shifted
            // or transposed copy shows at once.
            for (std::int64_t k = 0; k < mel->count(); ++k) mel->data<float>()[k] = static_cast<float>(k);
            out["mel"] = mel;
            return out;
        });

        coreml::MLModelDescription vocoderDescription;
        vocoderDescription.inputDescriptionsByName["mel"] = arrayFeature("mel", {1, 80, 1000});
        vocoderDescription.inputDescriptionsByName["phase_vec"] = arrayFeature("phase_vec", {1, 9, 1});
        vocoderDescription.inputDescriptionsByName["noise"] = arrayFeature("noise", {1, 9, 480000});
        ScriptedModel::Options vocoderOptions;
        vocoderOptions.strict = true;
        // Read here once, when the rig is built. The noise alone has 9 x 480000 = 4320000 values,
        // so tests that don't look at the vocoder's inputs switch recording off.
        vocoderOptions.record = shared->recordVocoder;
        vocoder = std::make_shared<ScriptedModel>(vocoderDescription, [drop](const coreml::MLFeatureProvider&,
                                                                            coreml::MLState*) {
            ScriptedModel::Outputs out;
            if (drop("vocoder.audio")) return out;
            auto audio = MLMultiArray::make({1, 480000}, MLMultiArrayDataType::float32);
            // Constant ones make the output samples equal to the gain applied to them, so silence
            // and fade can be read off directly.
            std::fill_n(audio->data<float>(), audio->count(), 1.0f);
            out["audio"] = audio;
            return out;
        }, vocoderOptions);

        models.prefill = prefill;
        models.decode = decode;
        models.flow = flow;
        models.vocoder = vocoder;
        models.tokenizer = synthTestsTokenizer();
        models.tables = synthTestsTables();
        models.voice = synthTestsVoice(promptTokens);
    }

    // Builds a new synthesizer for each run, with the default sampling constants. The upper-case
    // default language means that an ordinary run also passes through the lower-casing.
    ChatterboxSynthesizer::Result run(std::string_view text = "o", std::string_view language = "EN",
                                      std::uint64_t seed = 7) const {
        namespace c = ChatterboxConstants;
        return ChatterboxSynthesizer(models).synthesize(text, language, c::cfgWeight, c::temperature,
                                                        c::repetitionPenalty, c::minP, c::topP, seed);
    }
};

const coreml::test::RecordedInput& synthTestsInput(const std::vector<coreml::test::RecordedPrediction>& predictions,
                                                   std::size_t index, const std::string& name) {
    // `at` turns an absent prediction or input name into an exception. The result refers into
    // `predictions`, so the caller has to keep that vector alive.
    return predictions.at(index).inputs.at(name);
}

ChatterboxError synthTestsFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ChatterboxError& error) {
        return error;
    }
    // Reached when the action did not throw: the test is marked as failed, and the returned error
    // merely lets the caller's remaining checks run. Exceptions of other types are not caught.
    ADD_FAILURE() << "no ChatterboxError";
    return ChatterboxError::processingFailed("none");
}

TEST(ChatterboxSynthesizer, RunsTheScriptedPipelineEndToEnd) {
    SynthTestsRig rig;
    const auto result = rig.run();

    const auto prefills = rig.prefill->recordedPredictions();
    ASSERT_EQ(prefills.size(), 1u);
    // 34 conditioning rows, 5 text ids and 2 speech-start rows make 41.
    EXPECT_EQ(synthTestsInput(prefills, 0, "input_len").values, std::vector<double>{41});
    // ids [255, 20, 5, 13, 0] after 34 conditioning rows, then two start-of-speech rows.
    const auto& embeds = synthTestsInput(prefills, 0, "inputs_embeds").values;
    // Column 5 stands for the row, since the tables and the conditioning hold one value across a
    // row. A batch row has room for 256 positions of 1024 values.
    const auto at = [&](int batch, int position) { return embeds[(batch * 256 + position) * 1024 + 5]; };
    const std::vector<double> textIds{255, 20, 5, 13, 0};
    for (int b = 0; b < 2; ++b) {
        EXPECT_EQ(at(b, 0), 7);
        EXPECT_EQ(at(b, 33), 7);
        // The second batch row carries the position part alone: at j = 1 the first holds 20 + 1001
        // = 1021 and the second 1001.
        for (int j = 0; j < 5; ++j) EXPECT_EQ(at(b, 34 + j), (b == 0 ? textIds[j] : 0) + 1000 + j) << b << " " << j;
        // Both start rows use speech position 0, so the first generated token takes position 1 in
        // the decode steps below.
        EXPECT_EQ(at(b, 39), 20000 + 6561 + 100000);
        EXPECT_EQ(at(b, 40), 20000 + 6561 + 100000);
        EXPECT_EQ(at(b, 41), 0);
    }

    const auto decodes = rig.decode->recordedPredictions();
    ASSERT_EQ(decodes.size(), 3u);
    const std::vector<double> fed{100, 200, 300};
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_TRUE(decodes[s].stateGiven);
        EXPECT_EQ(synthTestsInput(decodes, s, "cur_len").values, std::vector<double>{41.0 + s});
        const auto& step = synthTestsInput(decodes, s, "inputs_embeds").values;
        // Step s feeds token s at speech position s + 1: the second step is 20000 + 200 + 100000 +
        // 2 = 120202. The second batch row gets the same embedding, unlike in the prefill.
        EXPECT_EQ(step[0], 20000 + fed[s] + 100000 + s + 1);
        EXPECT_EQ(step[1024 + 9], step[0]);
    }
    // The count is one above the three decode calls, because the pass that meets the stop token is
    // included while its token is not.
    EXPECT_EQ(result.decodeSteps, 4);
    EXPECT_EQ(result.tokenCount, 3);

    const auto flows = rig.flow->recordedPredictions();
    ASSERT_EQ(flows.size(), 1u);
    const auto& tokens = synthTestsInput(flows, 0, "tokens").values;
    // The flow model gets the two prompt tokens ahead of the three generated ones, and zeros fill
    // the rest of its 500 places.
    EXPECT_EQ(std::vector<double>(tokens.begin(), tokens.begin() + 6), (std::vector<double>{11, 12, 100, 200, 300, 0}));
    EXPECT_EQ(synthTestsInput(flows, 0, "token_len").values, std::vector<double>{5});
    EXPECT_EQ(synthTestsInput(flows, 0, "prompt_len").values, std::vector<double>{2});
    const auto& feat = synthTestsInput(flows, 0, "prompt_feat").values;
    // Two prompt tokens have 4 rows of 80 features, so index 319 is the last real value and 320
    // the first padding.
    EXPECT_EQ(feat[319], 0.25 * (319 % 40));
    EXPECT_EQ(feat[320], 0);
    EXPECT_EQ(synthTestsInput(flows, 0, "embedding").values[191], 191.5);
    const auto& z = synthTestsInput(flows, 0, "z").values;
    for (int band : {0, 79}) {
        // Five tokens need 10 mel frames. Noise fills frames 0 to 9 of each band and the rest
        // stays 0, so the frame limit has to be applied per band and not to the flat array.
        EXPECT_NE(z[band * 1000 + 9], 0) << band;
        EXPECT_EQ(z[band * 1000 + 10], 0) << band;
    }

    const auto vocoders = rig.vocoder->recordedPredictions();
    ASSERT_EQ(vocoders.size(), 1u);
    const auto& mel = synthTestsInput(vocoders, 0, "mel").values;
    for (int band : {0, 42, 79}) {
        // The first 4 frames belong to the 2 prompt tokens and are cut, so band b starts at b x
        // 1000 + 4. The 6 frames left are the speech of 3 tokens, and padding follows.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(mel[band * 1000 + k], band * 1000 + 4 + k) << band << " " << k;
        EXPECT_EQ(mel[band * 1000 + 6], 0);
    }
    const auto& phases = synthTestsInput(vocoders, 0, "phase_vec").values;
    EXPECT_EQ(phases[0], 0);
    for (int k = 1; k < 9; ++k) EXPECT_LE(std::abs(phases[k]), 3.1415926) << k;

    // 6 frames of 480 samples are kept out of the vocoder's 480000. The first 480 are silent, the
    // next 480 rise without a step back, and the rest keep full gain. The bound at 481 also fixes
    // the shape: a straight ramp would already be near 1/480, about 0.002.
    ASSERT_EQ(result.samples.size(), 2880u);
    for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(result.samples[i], 0.0f) << i;
    EXPECT_LT(result.samples[481], 0.001f);
    EXPECT_GT(result.samples[959], 0.999f);
    for (std::size_t i = 960; i < 2880; ++i) ASSERT_EQ(result.samples[i], 1.0f) << i;
    for (std::size_t i = 481; i < 960; ++i) ASSERT_LE(result.samples[i - 1], result.samples[i]) << i;
}

TEST(ChatterboxSynthesizer, ASeedRepeatsEveryDrawAndAnotherSeedChangesThem) {
    SynthTestsRig first, second, other;
    first.run("o", "en", 99);
    second.run("o", "en", 99);
    other.run("o", "en", 100);
    // One copy of each recording: the vocoder's noise alone is millions of values.
    const auto inputs = [](const SynthTestsRig& rig) {
        auto flows = rig.flow->recordedPredictions();
        auto vocoders = rig.vocoder->recordedPredictions();
        return std::make_pair(std::move(flows.at(0).inputs), std::move(vocoders.at(0).inputs));
    };
    const auto a = inputs(first), c = inputs(other);
    // The scripted tokens are the same for any of these seeds, so what differs between seeds is
    // the drawn data: the flow noise, the phases and the vocoder noise.
    EXPECT_TRUE(a == inputs(second));
    EXPECT_NE(a.first.at("z"), c.first.at("z"));
    EXPECT_NE(a.second.at("phase_vec"), c.second.at("phase_vec"));
    EXPECT_NE(a.second.at("noise"), c.second.at("noise"));
}

TEST(ChatterboxSynthesizer, RunVocoderDrawsPhasesFromTheGeneratorFirst) {
    SynthTestsRig rig;
    auto mel = MLMultiArray::make({1, 80, 1000}, MLMultiArrayDataType::float32);
    SplitMix64 rng(0);
    const auto samples = ChatterboxSynthesizer(rig.models).runVocoder(*mel, 2, rng);
    EXPECT_EQ(samples.size(), 960u);
    const auto recorded = rig.vocoder->recordedPredictions();
    const auto& phases = recorded.at(0).inputs.at("phase_vec").values;
    // Seed 0 first gives a uniform of about 0.8833, and 0.8833 x 2 pi - pi is about 2.4084. The
    // first draw landing in phases[1] shows that the fixed zero phase uses none, and that the
    // noise is drawn afterwards.
    EXPECT_NEAR(phases[1], 2.4084125, 1e-6);
}

TEST(ChatterboxSynthesizer, LanguagesAreCheckedLowerCasedBeforeAnyModelRuns) {
    SynthTestsRig french(synthTestsUnrecordedVocoder());
    EXPECT_NO_THROW(french.run("o", "FR"));
    SynthTestsRig chinese;
    const auto error = synthTestsFailure([&] { chinese.run("o", "zh"); });
    EXPECT_EQ(error.kind(), ChatterboxError::Kind::unsupportedLanguage);
    EXPECT_EQ(error.message(), "zh");
    // The language is refused before prefill, so a bad code costs no model run.
    EXPECT_EQ(chinese.prefill->predictionCount(), 0);
}

TEST(ChatterboxSynthesizerLimits, TheTextMustFitThePrefillWindow) {
    // k letters give k + 2 ids ("[en]", the letters, "."), plus the start and
    // stop tokens. Over so long a text the analyzer holds the stop back, so the
    // scripted run may end on the flow budget; only the prefill matters here.
    SynthTestsRig fits(synthTestsUnrecordedVocoder());
    try {
        fits.run(std::string(216, 'o'));
    } catch (const ChatterboxError& error) {
        EXPECT_NE(error.kind(), ChatterboxError::Kind::textTooLong);
    }
    // 216 letters give 220 tokens with the marks, and 34 + 220 + 2 fills the window of 256
    // exactly. One letter more gives 221 against a limit of 220.
    EXPECT_EQ(fits.prefill->recordedPredictions().at(0).inputs.at("input_len").values, std::vector<double>{256});

    SynthTestsRig tooLong;
    const auto error = synthTestsFailure([&] { tooLong.run(std::string(217, 'o')); });
    EXPECT_EQ(error.kind(), ChatterboxError::Kind::textTooLong);
    EXPECT_EQ(error.tokens(), 221);
    EXPECT_EQ(error.max(), 220);
    EXPECT_EQ(tooLong.prefill->predictionCount(), 0);
}

TEST(ChatterboxSynthesizerLimits, SpeechAndThePromptMustFitTheFlowModel) {
    const auto script = [](std::int64_t speechTokens) {
        SynthTestsScript made = synthTestsUnrecordedVocoder();
        made.firstToken = 1000;
        // `firstToken` counts as one, so decode has to add speechTokens - 1 more: for 350, steps 0
        // to 348 answer 1001 to 1349 and step 349 stops. No token repeats, so a repetition penalty
        // does not touch the next peak.
        made.nextToken = [speechTokens](std::int64_t step) { return step + 1 < speechTokens ? 1001 + step : 6562; };
        return made;
    };
    // The flow model takes 500 tokens and the prompt uses 150, which leaves 350 for speech. One
    // more is an error raised before the flow model runs, not a silent cut.
    SynthTestsRig fits(script(350), 150);
    EXPECT_EQ(fits.run().tokenCount, 350);

    SynthTestsRig tooMany(script(351), 150);
    const auto error = synthTestsFailure([&] { tooMany.run(); });
    EXPECT_EQ(error.kind(), ChatterboxError::Kind::generationTooLong);
    EXPECT_EQ(error.tokens(), 351);
    EXPECT_EQ(error.max(), 350);
    EXPECT_EQ(tooMany.flow->predictionCount(), 0);
}

TEST(ChatterboxSynthesizer, AStopTokenFirstLeavesNoSpeech) {
    SynthTestsScript script;
    // The stop comes from the prefill scores, so decode is not called at all.
    script.firstToken = 6562;
    SynthTestsRig rig(script);
    const auto error = synthTestsFailure([&] { rig.run(); });
    EXPECT_STREQ(error.what(), "Chatterbox synthesis failed: no speech tokens generated");
    EXPECT_EQ(rig.decode->predictionCount(), 0);
}

TEST(ChatterboxSynthesizerLimits, MissingOrShortOutputsFailNamingTheOutput) {
    struct Case {
        std::string output;
        bool missing;
        std::string expected;
    };
    // The needed sizes follow from the layouts. For the decode attention, 2090 is 2 x 1024 + 42:
    // the third row of 1024 is read up to the 42 positions in use at the first step. The short
    // array has 3 x 600 = 1800 values and is refused before reading.
    const std::vector<Case> cases = {
        {"prefill.logits", true, "Chatterbox synthesis failed: prefill outputs missing"},
        {"prefill.kv_v", true, "Chatterbox synthesis failed: prefill outputs missing"},
        {"decode.align_attn", true, "Chatterbox synthesis failed: decode outputs missing"},
        {"flow.mel", true, "Chatterbox synthesis failed: flow output missing"},
        {"vocoder.audio", true, "Chatterbox synthesis failed: vocoder output missing"},
        {"prefill.logits", false, "Chatterbox synthesis failed: prefill output 'logits' holds 16387 values, 16388 needed"},
        {"prefill.align_attn", false,
         "Chatterbox synthesis failed: prefill output 'align_attn' holds 600 values, 6144 needed"},
        {"decode.align_attn", false,
         "Chatterbox synthesis failed: decode output 'align_attn' holds 1800 values, 2090 needed"},
        {"flow.mel", false, "Chatterbox synthesis failed: flow output 'mel' holds 800 values, 80000 needed"},
    };
    for (const auto& c : cases) {
        SynthTestsScript script = synthTestsUnrecordedVocoder();
        (c.missing ? script.missing : script.shortened).insert(c.output);
        SynthTestsRig rig(script);
        // `what` points into the returned error, a temporary that lives until the comparison is
        // done; storing the pointer for later would leave it dangling.
        EXPECT_STREQ(synthTestsFailure([&] { rig.run(); }).what(), c.expected.c_str()) << c.output;
    }
}

// Logarithms of probabilities used as scores: at temperature 1 the softmax gives the same
// probabilities back, so the filter cases can be written in plain shares.
std::vector<float> synthTestsLogs(const std::vector<double>& probabilities) {
    std::vector<float> logits;
    for (const double p : probabilities) logits.push_back(static_cast<float>(std::log(p)));
    return logits;
}

TEST(ChatterboxSynthesizer, SampleAppliesItsFiltersInOrder) {
    struct Case {
        std::string name;
        std::vector<float> logits;
        Ids generated;
        float temperature, penalty, minP, topP;
        std::vector<float> expected;
    };
    const auto softmax = [](std::vector<float> x) {
        float sum = 0;
        for (auto& v : x) sum += (v = std::exp(v));
        for (auto& v : x) v /= sum;
        return x;
    };
    // Each case leaves the other filters neutral: penalty 1, temperature 1, min-p 0, top-p 1. The
    // token that crosses the top-p limit is kept: 0.4 is below 0.5, so the second 0.4 stays and
    // both become 0.5. Min-p 0.5 with a peak of 0.5 cuts below 0.25, and 0.5 and 0.3 are divided
    // by 0.8.
    const std::vector<Case> cases = {
        {"penalty 2 halves positive and doubles negative scores", {2.0f, -1.0f, 0.5f}, {0, 1}, 1, 2, 0, 1,
         softmax({1.0f, -2.0f, 0.5f})},
        {"penalty 1 and temperature 1 leave the scores", {2.0f, -1.0f, 0.5f}, {0, 1}, 1, 1, 0, 1,
         softmax({2.0f, -1.0f, 0.5f})},
        {"temperature 0.5 doubles the scores", {1.0f, 0.0f}, {}, 0.5f, 1, 0, 1, softmax({2.0f, 0.0f})},
        {"top-p 0.5 keeps the first two of 0.4, 0.4, 0.2", synthTestsLogs({0.4, 0.4, 0.2}), {}, 1, 1, 0, 0.5f,
         {0.5f, 0.5f, 0.0f}},
        {"min-p 0.5 drops what is under half the peak", synthTestsLogs({0.5, 0.3, 0.2}), {}, 1, 1, 0.5f, 1,
         {0.625f, 0.375f, 0.0f}},
        {"top-p that is never reached keeps everything", synthTestsLogs({0.5, 0.5}), {}, 1, 1, 0, 0.9999999f,
         {0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        auto x = c.logits;
        SplitMix64 rng(0);
        // The scores are replaced in place by the final probabilities, so `x` is a copy and the
        // drawn token is ignored here.
        ChatterboxSynthesizer::sample(x, c.generated, c.temperature, c.penalty, c.minP, c.topP, rng);
        ASSERT_EQ(x.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.expected[i], 1e-6) << c.name << " " << i;
    }
}

TEST(ChatterboxSynthesizer, SampleDrawsFromTheFilteredProbabilities) {
    // The first uniform of seed 0 is 0.883...: past the first 0.5, inside the second.
    auto halves = synthTestsLogs({0.4, 0.4, 0.2});
    SplitMix64 rng(0);
    EXPECT_EQ(ChatterboxSynthesizer::sample(halves, {}, 1, 1, 0, 0.5f, rng), 1);

    // Temperature 0 acts as 1e-6: a score 1e-5 higher takes nearly everything.
    std::vector<float> close{0.0f, 1e-5f};
    SplitMix64 cold(0);
    ChatterboxSynthesizer::sample(close, {}, 0, 1, 0, 1, cold);
    // The difference becomes 1e-5 / 1e-6 = 10, and e^10 / (e^10 + 1) is about 0.99995.
    EXPECT_GT(close[1], 0.9999f);

    // Without any positive probability the draw is 0.
    std::vector<float> none(4, -std::numeric_limits<float>::infinity());
    SplitMix64 empty(0);
    EXPECT_EQ(ChatterboxSynthesizer::sample(none, {}, 1, 1, 0, 1, empty), 0);
}

// The manager over the scripted set: one load, lazy loading, the timing line.
struct ManagerTestsLoads {
    int calls = 0;
    int reports = 0;
    bool fail = false;
};

// The loader holds references, so the rig and the counters must outlive the manager; the tests
// declare them first. `fail` is read at each call, which lets a test repair the load later. A call
// is counted before it can fail.
ChatterboxManager::Loader managerTestsLoader(const SynthTestsRig& rig, ManagerTestsLoads& loads) {
    return [&rig, &loads](const DownloadProgressHandler& progress) {
        ++loads.calls;
        if (progress) {
            ++loads.reports;
            progress(DownloadProgress(0.5, DownloadPhase{}));
        }
        if (loads.fail) throw ChatterboxError::modelNotFound("scripted");
        return rig.models;
    };
}

TEST(ChatterboxManager, InitializeLoadsOnceAndASecondCallReturnsAtOnce) {
    SynthTestsRig rig;
    ManagerTestsLoads loads;
    ChatterboxManager manager(managerTestsLoader(rig, loads));
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);

    int firstReports = 0, secondReports = 0;
    manager.initialize([&](const DownloadProgress&) { ++firstReports; });
    // The second call neither loads nor reports progress, because the manager already holds its
    // models.
    manager.initialize([&](const DownloadProgress&) { ++secondReports; });
    EXPECT_EQ(loads.calls, 1);
    EXPECT_EQ(firstReports, 1);
    EXPECT_EQ(secondReports, 0);
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_TRUE(sink->contains("Chatterbox Multilingual models ready"));
}

TEST(ChatterboxManager, AFailedLoadStaysUnloadedAndTheNextCallTriesAgain) {
    SynthTestsRig rig;
    ManagerTestsLoads loads;
    loads.fail = true;
    ChatterboxManager manager(managerTestsLoader(rig, loads));
    EXPECT_THROW(manager.initialize(), ChatterboxError);
    EXPECT_FALSE(manager.isLoaded());
    loads.fail = false;
    // Synthesizing loads the models itself after the failed attempt. The failed load counts too,
    // hence two calls.
    EXPECT_EQ(manager.synthesize("o", "en").samples.size(), 2880u);
    EXPECT_EQ(loads.calls, 2);
}

TEST(ChatterboxManager, SynthesizeLoadsFirstAndLogsItsTimingLine) {
    SynthTestsRig rig;
    ManagerTestsLoads loads;
    ChatterboxManager manager(managerTestsLoader(rig, loads));
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);

    const auto audio = manager.synthesize("o", "EN");
    EXPECT_EQ(loads.calls, 1);
    // A load started by `synthesize` gets no progress handler.
    EXPECT_EQ(loads.reports, 0);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(audio.samples.size(), 2880u);
    // 2880 samples at 24000 per second are 0.12 s.
    EXPECT_TRUE(sink->contains("Synthesized 0.12s (3 tokens): prefill "));

    const auto error = synthTestsFailure([&] { manager.synthesize("o", "zh"); });
    EXPECT_EQ(error.kind(), ChatterboxError::Kind::unsupportedLanguage);
    EXPECT_EQ(loads.calls, 1);
}

TEST(ChatterboxManager, KeepsTheNoiseBufferBetweenSynthesesAndLetsItGoWithTheLastEngine) {
    SynthTestsRig rig(synthTestsUnrecordedVocoder());
    ManagerTestsLoads loads;
    auto first = std::make_unique<ChatterboxManager>(managerTestsLoader(rig, loads));
    auto second = std::make_unique<ChatterboxManager>(managerTestsLoader(rig, loads));
    first->synthesize("o", "en");

    // A weak pointer watches the pool without keeping it alive; a shared one here would make the
    // final check fail.
    const std::weak_ptr<TtsBufferPool> pool = ChatterboxMLSupport::sharedNoisePool();
    const std::size_t noiseBytes = std::size_t{9} * 480000 * sizeof(float);
    EXPECT_GE(pool.lock()->keptBytes(), noiseBytes) << "kept for the next synthesis";
    first.reset();
    // The second manager has not loaded or synthesized yet, so a manager holds the pool from its
    // construction on.
    ASSERT_FALSE(pool.expired()) << "another engine still uses it";
    second->synthesize("o", "en");
    EXPECT_GE(pool.lock()->keptBytes(), noiseBytes);
    second.reset();
    EXPECT_TRUE(pool.expired()) << "the kept buffers outlived every engine";
}

TEST(ChatterboxManager, TheTimingLineTruncatesMillisecondsAndDividesByAtLeastOneStep) {
    ChatterboxSynthesizer::Result result;
    result.samples.resize(84480);
    result.tokenCount = 88;
    result.prefillSeconds = 0.1409;
    result.decodeSeconds = 2.7456;
    result.decodeSteps = 88;
    result.flowSeconds = 0.2109;
    result.vocoderSeconds = 0.38;
    // 84480 / 24000 = 3.52 s, and 2.7456 s over 88 steps is 31.2 ms. The prefill's 140.9 ms and
    // the flow's 210.9 ms lose their fractions instead of rounding up.
    EXPECT_EQ(ChatterboxManager::timingLine(result),
              "Synthesized 3.52s (88 tokens): prefill 140ms, decode 31.2ms/token, flow 210ms, vocoder 380ms");
    // With no steps the divisor becomes 1, so 0.005 s reads as 5.0 ms rather than as a division by
    // zero.
    result.decodeSteps = 0;
    result.decodeSeconds = 0.005;
    EXPECT_NE(ChatterboxManager::timingLine(result).find("decode 5.0ms/token"), std::string::npos);
}

}  // namespace
}  // namespace velora
