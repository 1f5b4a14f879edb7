// Finding the cache, position, transformer, EOS and Mimi state names in
// scripted model descriptions.

#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/pockettts/Models/PocketTtsLayerKeys.h"
#include "velora/tts/pockettts/Models/PocketTtsMimiKeys.h"

#include <gtest/gtest.h>

#include <limits>

namespace velora {
namespace {

using coreml::test::arrayFeature;
using ModelKind = PocketTtsLayerKeys::ModelKind;
using Names = std::vector<std::string>;
using FeatureShape = std::vector<std::int64_t>;

// The shape an output needs to count as a cache. Discovery goes by all five dimensions, so the 511
// near miss added in modelKeysOutputs is left out although its name looks right.
const FeatureShape modelKeysCacheShape = {2, 1, 512, 16, 64};

// A scripted model with these outputs (and one input); its script is never run.
std::shared_ptr<coreml::test::ScriptedModel> modelKeysModel(
    const std::vector<std::pair<std::string, FeatureShape>>& outputs,
    const std::vector<std::pair<std::string, FeatureShape>>& inputs = {{"sequence", {1, 1, 1024}}}) {
    // Both description tables are keyed by name, so a name listed twice keeps only its last shape.
    coreml::MLModelDescription description;
    for (const auto& [name, shape] : inputs) description.inputDescriptionsByName[name] = arrayFeature(name, shape);
    for (const auto& [name, shape] : outputs) description.outputDescriptionsByName[name] = arrayFeature(name, shape);
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [](const coreml::MLFeatureProvider&, coreml::MLState*) -> coreml::test::ScriptedModel::Outputs {
            // Discovery may read the description only. A prediction would throw here, and the
            // tests of the layer keys also check that the prediction count stays zero.
            throw std::logic_error("discovery must not run the model");
        });
}

// Outputs of a model with these cache and position names, plus extras.
std::vector<std::pair<std::string, FeatureShape>> modelKeysOutputs(const Names& caches, const Names& positions,
                                                                   bool transformer, bool eos) {
    // Names go in just as the caller orders them, so a scrambled list tests the sorting in
    // discover.
    std::vector<std::pair<std::string, FeatureShape>> outputs;
    for (const auto& name : caches) outputs.emplace_back(name, modelKeysCacheShape);
    for (const auto& name : positions) outputs.emplace_back(name, FeatureShape{1});
    // The name says nothing about the role, so this output can be recognised only by its shape of
    // 1, 1, 1024.
    if (transformer) outputs.emplace_back("var_999", FeatureShape{1, 1, 1024});
    if (eos) outputs.emplace_back("logits", FeatureShape{1, 1, 1});
    // Never a role: near-miss shapes.
    outputs.emplace_back("new_cache_0_short", FeatureShape{2, 1, 511, 16, 64});
    // Has a single element like a position output, but two dimensions instead of one. If it were
    // accepted, the position count would be one too high.
    outputs.emplace_back("var_scalar", FeatureShape{1, 1});
    // One wider than the transformer output. Cases built without a transformer output still expect
    // it to be reported missing, so this one must not stand in.
    outputs.emplace_back("var_wide", FeatureShape{1, 1, 1025});
    return outputs;
}

// Scrambled on purpose. Sorting as text would put var_11 between var_1 and var_3; the sorted list
// below has it last because 11 is compared as a number.
const Names modelKeysSixPositions = {"var_11", "var_3", "var_5", "var_1", "var_9", "var_7"};
const Names modelKeysSixPositionsSorted = {"var_1", "var_3", "var_5", "var_7", "var_9", "var_11"};

// Each case scripts a model from loose name lists and compares the whole key set, so a wrong
// order, an extra key or a missing key fails alike.
TEST(PocketTtsLayerKeysTests, DiscoversAndOrdersOutputsByShape) {
    struct Case {
        const char* name;
        Names caches;
        Names positions;
        bool transformer;
        bool eos;
        ModelKind kind;
        std::int64_t layers;
        // Filled in the order cache keys, separate v cache keys, position keys, transformer
        // output, EOS output. Discovered models leave the second one empty; only the fixed Neural
        // Engine names set it.
        PocketTtsLayerKeys expected;
    };
    // As text, new_cache_11_x comes before new_cache_1_x because the digit 1 is lower than the
    // underscore. The expected order has 11 last, which needs a numeric comparison.
    const Names sixCaches = {"new_cache_11_x", "new_cache_1_x", "new_cache_3_x",
                             "new_cache_5_x",  "new_cache_7_x", "new_cache_9_x"};
    const Names sixCachesSorted = {"new_cache_1_x", "new_cache_3_x", "new_cache_5_x",
                                   "new_cache_7_x", "new_cache_9_x", "new_cache_11_x"};
    // In the signed case plain text order would put +3 before the negative name, as plus is lower
    // than minus. The expected order therefore holds only if the smallest 64-bit value is read as
    // a number. The twenty nines do not fit in 64 bits and must sort late without failing the
    // discovery.
    const Case cases[] = {
        {"flow LM, caches by layer number", sixCaches, modelKeysSixPositions, true, true, ModelKind::flowlm, 6,
         {sixCachesSorted, std::nullopt, modelKeysSixPositionsSorted, "var_999", "logits"}},
        {"conditioner never gets transformer or EOS keys", sixCaches, modelKeysSixPositions, true, true,
         ModelKind::cond, 6, {sixCachesSorted, std::nullopt, modelKeysSixPositionsSorted, std::nullopt, std::nullopt}},
        // Two graph nodes per layer: 9 and 10 are both layer 4, ordered by name.
        {"names without a layer index sort last, by name",
         {"present_cache", "new_cache_12", "new_cache_9_b", "new_cache_10_a", "new_cache_1_k"},
         {"var_120", "pos", "var_7", "state_2", "var_0"},
         false, false, ModelKind::cond, 5,
         {{"new_cache_1_k", "new_cache_10_a", "new_cache_9_b", "new_cache_12", "present_cache"}, std::nullopt,
          {"var_0", "state_2", "var_7", "var_120", "pos"}, std::nullopt, std::nullopt}},
        {"signed and extreme layer numbers",
         {"new_cache_-9223372036854775808_k", "new_cache_+3_k", "new_cache_99999999999999999999_k", "new_cache__k"},
         {"p1", "p2", "p3", "p4"},
         false, false, ModelKind::cond, 4,
         {{"new_cache_-9223372036854775808_k", "new_cache_+3_k", "new_cache_99999999999999999999_k", "new_cache__k"},
          std::nullopt, {"p1", "p2", "p3", "p4"}, std::nullopt, std::nullopt}},
        {"no layers", {}, {}, true, true, ModelKind::flowlm, 0, {{}, std::nullopt, {}, "var_999", "logits"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = modelKeysModel(modelKeysOutputs(c.caches, c.positions, c.transformer, c.eos));
        // The model name is used for error texts, so passing the same one for conditioner cases
        // does not affect the result.
        EXPECT_EQ(PocketTtsLayerKeys::discover(*model, c.kind, c.layers, "flowlm_step"), c.expected);
        EXPECT_EQ(model->predictionCount(), 0);
    }
}

// Covers the three ways discovery refuses a model, and pins the full message, since the counts in
// it are what tells a reader which model was wrong.
TEST(PocketTtsLayerKeysTests, MismatchedModelsAreRefusedWithTheirCounts) {
    using Kind = PocketTtsLayerKeys::DiscoveryError::Kind;
    const Names sixCaches = {"new_cache_1_x", "new_cache_3_x", "new_cache_5_x",
                             "new_cache_7_x", "new_cache_9_x", "new_cache_11_x"};
    // Drops the last name, var_7, leaving five positions against six caches.
    const Names fivePositions(modelKeysSixPositions.begin(), modelKeysSixPositions.end() - 1);
    struct Case {
        const char* modelName;
        Names positions;
        bool transformer;
        bool eos;
        ModelKind kind;
        std::int64_t layers;
        Kind errorKind;
        // A std::string, so that comparing it with what() compares characters and not two
        // pointers.
        std::string text;
    };
    // The count found is 6 although seven outputs have names starting with new_cache: the near
    // miss is not counted. Likewise five positions stay five in spite of var_scalar.
    const Case cases[] = {
        {"flowlm_step", modelKeysSixPositions, true, true, ModelKind::flowlm, 24, Kind::shapeMismatch,
         "PocketTTS layer-key discovery on flowlm_step: expected 24 cache outputs, found 6"},
        // The cache count is checked first.
        {"flowlm_step", fivePositions, true, true, ModelKind::flowlm, 24, Kind::shapeMismatch,
         "PocketTTS layer-key discovery on flowlm_step: expected 24 cache outputs, found 6"},
        {"cond_prefill", fivePositions, false, false, ModelKind::cond, 6, Kind::positionMismatch,
         "PocketTTS layer-key discovery on cond_prefill: 6 cache outputs but 5 position outputs"},
        {"flowlm_step", modelKeysSixPositions, true, false, ModelKind::flowlm, 6, Kind::missingFlowLMOutputs,
         "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)"},
        {"flowlm_step", modelKeysSixPositions, false, true, ModelKind::flowlm, 6, Kind::missingFlowLMOutputs,
         "PocketTTS flowlm_step missing flowlm outputs (transformer=false, eos=true)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto model = modelKeysModel(modelKeysOutputs(sixCaches, c.positions, c.transformer, c.eos));
        try {
            PocketTtsLayerKeys::discover(*model, c.kind, c.layers, c.modelName);
            // Reached only if discover returns. Without it, a model that was wrongly accepted
            // would pass the test unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const PocketTtsLayerKeys::DiscoveryError& error) {
            EXPECT_EQ(error.kind(), c.errorKind);
            EXPECT_EQ(error.what(), c.text);
            EXPECT_EQ(error.modelName(), c.modelName);
        }
    }
}

// These keys come from the layer count and model kind alone, with no model to inspect. Layers are
// numbered from 0, so 24 layers end at 23.
TEST(PocketTtsLayerKeysTests, NeuralEngineModelsHaveFixedNames) {
    EXPECT_EQ(PocketTtsLayerKeys::aneKeys(2, ModelKind::cond),
              (PocketTtsLayerKeys{{"new_k_cache0", "new_k_cache1"},
                                  Names{"new_v_cache0", "new_v_cache1"},
                                  {"new_position0", "new_position1"},
                                  std::nullopt,
                                  std::nullopt}));
    // The flow LM kind also gets names for the transformer and EOS outputs, which the conditioner
    // above leaves empty.
    const auto flowLM = PocketTtsLayerKeys::aneKeys(24, ModelKind::flowlm);
    EXPECT_EQ(flowLM.cacheKeys.size(), 24u);
    EXPECT_EQ(flowLM.cacheKeys.back(), "new_k_cache23");
    EXPECT_EQ(flowLM.vCacheKeys->at(10), "new_v_cache10");
    EXPECT_EQ(flowLM.positionKeys.back(), "new_position23");
    EXPECT_EQ(flowLM.transformerOut, "transformer_out");
    EXPECT_EQ(flowLM.eosLogit, "is_eos");
    // Zero layers give a v cache list that is present but empty, which is not the same as no list
    // at all.
    EXPECT_EQ(PocketTtsLayerKeys::aneKeys(0, ModelKind::cond),
              (PocketTtsLayerKeys{{}, Names{}, {}, std::nullopt, std::nullopt}));
}

// The number is the run of digits at the very end of the name. A sign is not part of it, so x-5
// gives 5, and v2_ gives nothing because it ends in an underscore.
TEST(PocketTtsLayerKeysTests, TrailingNumbers) {
    // The largest value that still parses. The case one above it must give no value rather than
    // wrap to a negative number.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"var_120", 120},
        {"7", 7},
        {"x007", 7},
        {"x-5", 5},
        {"cache_9223372036854775807", max},
        {"pos", std::nullopt},
        {"", std::nullopt},
        {"v2_", std::nullopt},
        {"cache_9223372036854775808", std::nullopt},
        {"cache_123456789012345678901234567890", std::nullopt},
        {"var_\u0663", std::nullopt},        // ARABIC-INDIC DIGIT THREE
        {"var_1\u0663", std::nullopt},       // a mixed run does not parse either
        {"var_\u00BD", std::nullopt},        // ½
        {"var_\u0663x12", 12},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(name), expected) << name;
}

// The 24 state inputs of the decoder, in their canonical order, with shapes.
std::vector<std::pair<std::string, FeatureShape>> mimiKeysStateInputs() {
    // This order matters: discover returns its state pairs in it, and hands out outputs of equal
    // shape by it.
    const Names names = {"upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",
                         "attn1_offset",     "conv0_prev",       "conv0_first",      "convtr0_partial",
                         "res0_conv0_prev",  "res0_conv0_first", "res0_conv1_prev",  "res0_conv1_first",
                         "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first", "res1_conv1_prev",
                         "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
                         "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};
    std::vector<std::pair<std::string, FeatureShape>> inputs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The middle dimension cycles through 1, 9, 17, 25 and 33, so every fifth state has the
        // same shape: upsample_partial and conv0_prev are both 1, 1, 2. Shape alone cannot pair
        // them, which makes the match by name necessary.
        inputs.emplace_back(names[i], FeatureShape{1, static_cast<std::int64_t>(8 * (i % 5) + 1), 2});
    }
    return inputs;
}

TEST(PocketTtsMimiKeysTests, SameNamedOutputsCarryTheirOwnState) {
    auto inputs = mimiKeysStateInputs();
    // Copied before latent is appended, so the model has latent as an input only.
    std::vector<std::pair<std::string, FeatureShape>> outputs = inputs;
    outputs.emplace_back("audio", FeatureShape{1, 1, 1920});
    // Appended last so that the first 24 entries stay the states, which the loop below indexes.
    inputs.emplace_back("latent", FeatureShape{1, 32});
    const auto keys = PocketTtsMimiKeys::discover(*modelKeysModel(outputs, inputs));
    EXPECT_EQ(keys.audioOutput, "audio");
    // Stops the test on a wrong size, since the loop would otherwise read past the end.
    ASSERT_EQ(keys.stateMapping.size(), 24u);
    for (std::size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(keys.stateMapping[i].input, inputs[i].first);
        EXPECT_EQ(keys.stateMapping[i].output, inputs[i].first);
        EXPECT_EQ(keys.stateShapes.at(inputs[i].first), inputs[i].second);
    }
    // Together with the next check this shows that latent, an ordinary input, is not recorded as
    // state.
    EXPECT_EQ(keys.stateShapes.size(), 24u);
    EXPECT_FALSE(keys.stateShapes.contains("latent"));
}

// Output names carry no state name here, so pairing falls back to shape. Outputs are taken by
// number, 90 before 210 before 1000, where text order would be the reverse.
TEST(PocketTtsMimiKeysTests, OutputsOfOneShapeGoToInputsInCanonicalOrder) {
    const auto model = modelKeysModel(
        {{"var_500", {1, 1, 1920}},
         {"var_210", {1, 128, 2}},
         {"var_90", {1, 128, 2}},
         {"var_1000", {1, 128, 2}},  // one too many: ignored
         {"attn0_offset", {1}},
         {"var_33", {1, 512, 64}}},
        {{"latent", {1, 32}},
         {"res1_conv0_prev", {1, 128, 2}},
         {"res0_conv0_prev", {1, 128, 2}},
         {"attn0_offset", {1}},
         {"speaker_bias", {1, 512, 64}}});  // not a decoder state: shape kept, never paired
    const auto keys = PocketTtsMimiKeys::discover(*model);
    EXPECT_EQ(keys.audioOutput, "var_500");
    // The pairs follow the canonical order, not the order of the inputs above: res0_conv0_prev
    // comes before res1_conv0_prev and so takes the lowest number, var_90. The offset is matched
    // by its name.
    EXPECT_EQ(keys.stateMapping, (std::vector<PocketTtsMimiKeys::StatePair>{{"attn0_offset", "attn0_offset"},
                                                                           {"res0_conv0_prev", "var_90"},
                                                                           {"res1_conv0_prev", "var_210"}}));
    EXPECT_EQ(keys.stateShapes.at("speaker_bias"), (FeatureShape{1, 512, 64}));
    // Two conv states, the offset and speaker_bias; latent is left out.
    EXPECT_EQ(keys.stateShapes.size(), 4u);
}

TEST(PocketTtsMimiKeysTests, MissingOutputsAreNamed) {
    using Kind = PocketTtsMimiKeys::DiscoveryError::Kind;
    struct Case {
        const char* fault;
        std::vector<std::pair<std::string, FeatureShape>> outputs;
        Kind kind;
        std::string text;
    };
    // In the first case neither state has an output, and the error names conv0_prev, the earlier
    // one in canonical order. In the last case conv_final_prev has no partner either, yet the
    // audio output is reported, so that check comes first.
    const Case cases[] = {
        {"no output for a state", {{"audio", {1, 1, 1920}}, {"var_4", {1, 128, 3}}}, Kind::unmatchedStateInput,
         "PocketTTS Mimi decoder: no output of shape [1, 128, 2] for state input 'conv0_prev'"},
        // The audio output is never a state's partner.
        {"only the audio output has the state's shape", {{"audio", {1, 1, 1920}}, {"var_4", {1, 128, 2}}},
         Kind::unmatchedStateInput,
         "PocketTTS Mimi decoder: no output of shape [1, 1, 1920] for state input 'conv_final_prev'"},
        {"no audio output", {{"audio", {1, 1920}}, {"var_4", {1, 128, 2}}}, Kind::missingAudioOutput,
         "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // All cases share these inputs. One state has the very shape of the audio output, which
        // lets the second case tempt discovery into using it.
        const auto model = modelKeysModel(
            c.outputs, {{"latent", {1, 32}}, {"conv0_prev", {1, 128, 2}}, {"conv_final_prev", {1, 1, 1920}}});
        try {
            PocketTtsMimiKeys::discover(*model);
            ADD_FAILURE() << "no error";
        } catch (const PocketTtsMimiKeys::DiscoveryError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.what(), c.text);
        }
    }
}

}  // namespace
}  // namespace velora
