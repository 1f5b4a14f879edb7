// The synthesizer's shared pieces: the seeded generator, flow decoding with
// its noise, token and frame budgets, text embeddings, the flow LM's input
// arrays and the model-store binding.

#include "support/coreml_models/ScriptedModel.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/pockettts/Models/PocketTtsModelStore.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsSynthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace velora {
namespace {

namespace synth = PocketTtsSynthesizer;
using coreml::test::arrayFeature;
using coreml::test::ScriptedModel;

// Checks the free functions around the flow LM one by one, with exact expected numbers. Flow
// decoding runs against a scripted decoder that keeps a copy of its inputs, so the noise drawn
// from a seeded generator can be compared from call to call. Budgets, positions and frame
// estimates are checked through tables of cases. Failures go through one helper that returns the
// message, or an empty string on success, so good and bad cases can share a table. The model-store
// tests follow a binding through nesting, another thread and an exception.
std::string synthBlocksFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const PocketTTSError& error) {
        // Checked here once, so the tests that follow need to compare just the text.
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.text();
    }
    return "";
}

// A fused flow decoder that records "latent_init" and "transformer_out" and
// answers with `outputName` holding latent_init + transformer_out[0]; no
// output at all when `outputName` is empty.
struct SynthBlocksDecoder {
    // The two lists below are shared pointers because the scripted model writes to them while the
    // test reads them. Copies of this struct see the same records.
    std::shared_ptr<ScriptedModel> model;
    std::shared_ptr<std::vector<std::vector<float>>> noise = std::make_shared<std::vector<std::vector<float>>>();
    std::shared_ptr<std::vector<std::vector<float>>> hidden = std::make_shared<std::vector<std::vector<float>>>();
};

SynthBlocksDecoder synthBlocksDecoder(const std::string& outputName = "latent_final", std::int64_t outputCount = 32) {
    SynthBlocksDecoder decoder;
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["transformer_out"] = arrayFeature("transformer_out", {1, 1024});
    description.inputDescriptionsByName["latent_init"] = arrayFeature("latent_init", {1, 32});
    // The lambda copies these two pointers, so it does not depend on the local struct that is
    // returned.
    auto noise = decoder.noise;
    auto hidden = decoder.hidden;
    decoder.model = std::make_shared<ScriptedModel>(
        description, [=](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const auto init = inputs.featureValue("latent_init")->multiArrayValue();
            const auto out = inputs.featureValue("transformer_out")->multiArrayValue();
            // Copies the values out. The raw pointer range assumes a dense float32 input.
            noise->emplace_back(init->data<float>(), init->data<float>() + init->count());
            hidden->emplace_back(out->data<float>(), out->data<float>() + out->count());
            ScriptedModel::Outputs outputs;
            // Comes after the recording, so a decoder without output still logs what it was given.
            if (outputName.empty()) return outputs;
            auto latent = coreml::MLMultiArray::make({1, outputCount}, coreml::MLMultiArrayDataType::float32);
            // Bounded by both lengths, so an output of 31 values can be made without writing past
            // its end.
            for (std::int64_t i = 0; i < std::min<std::int64_t>(outputCount, 32); ++i) {
                // With transformer_out[0] at zero the answer is the noise itself, which the tests
                // below rely on.
                latent->data<float>()[i] = init->data<float>()[i] + out->data<float>()[0];
            }
            outputs[outputName] = latent;
            return outputs;
        });
    return decoder;
}

TEST(PocketTtsSynthesizerBlocksTests, SeededGeneratorSequence) {
    // Seed 0 is expanded into four state words, the splitmix64 sequence started from 0. They are
    // read before the first draw, because drawing changes the state.
    synth::SeededRNG rng(0);
    const std::array<std::uint64_t, 4> words = {0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL,
                                                0xF88BB8A8724C81ECULL};
    EXPECT_EQ(rng.state(), words);
    // Follows from the second word by the xoshiro256** output step: multiply by 5, rotate left by
    // 7, multiply by 9, modulo 2^64.
    EXPECT_EQ(rng.next(), 0x99EC5F36CB75F2B4ULL);

    synth::SeededRNG bounded(0);
    // A fresh generator, so this is again the first draw. Exact values pin the way a raw draw is
    // reduced to the bound, and a range check would not notice a change there. Any such change
    // alters the noise for a given seed.
    EXPECT_EQ(bounded.nextBounded((1ULL << 24) + 1), 13334003u);
    EXPECT_EQ(bounded.nextBounded((1ULL << 24) + 1), 4806213u);

    // Same seed, same sequence; another seed, another.
    synth::SeededRNG a(7), b(7), c(8);
    for (int i = 0; i < 100; ++i) {
        const auto value = a.next();
        EXPECT_EQ(value, b.next());
        EXPECT_NE(value, c.next());
    }
    // Unit floats stay within [0, 1].
    synth::SeededRNG unit(3);
    for (int i = 0; i < 10000; ++i) {
        // One is allowed as well as zero, so code that uses this value has to cope with both ends.
        const float u = unit.nextUnitFloat();
        ASSERT_GE(u, 0.0f);
        ASSERT_LE(u, 1.0f);
    }
}

TEST(PocketTtsSynthesizerBlocksTests, FlowDecodingDrawsSeededNoise) {
    const auto decoder = synthBlocksDecoder();
    auto transformerOut = coreml::MLMultiArray::make({1, 1, 1024}, coreml::MLMultiArrayDataType::float32);
    // A ramp: element 0 is zero, so the decoder returns its noise unchanged, and element 1023
    // shows whether the whole row arrived.
    for (int i = 0; i < 1024; ++i) transformerOut->data<float>()[i] = static_cast<float>(i);

    synth::SeededRNG rng(0);
    const auto latent = synth::flowDecode(*transformerOut, 1.0f, *decoder.model, rng);
    ASSERT_EQ(decoder.noise->size(), 1u);
    // The first normal draw for seed 0 at temperature 1. It depends on the generator and on the
    // way draws become normal values, so it guards both.
    EXPECT_NEAR(decoder.noise->at(0)[0], -0.15397f, 1e-5f);
    // The transformer output goes in flat, all 1024 values.
    EXPECT_EQ(decoder.hidden->at(0).size(), 1024u);
    EXPECT_EQ(decoder.hidden->at(0)[1023], 1023.0f);
    ASSERT_EQ(latent.size(), 32u);
    EXPECT_EQ(latent[5], decoder.noise->at(0)[5]);

    // The same seed draws the same noise again; a second frame draws new noise.
    synth::SeededRNG again(0);
    synth::flowDecode(*transformerOut, 1.0f, *decoder.model, again);
    // Record 0 came from rng and record 1 from again, two generators with the same seed.
    EXPECT_EQ(decoder.noise->at(1), decoder.noise->at(0));
    // Uses the same generator without reseeding, so its state has moved on and the noise must
    // differ.
    synth::flowDecode(*transformerOut, 1.0f, *decoder.model, again);
    EXPECT_NE(decoder.noise->at(2), decoder.noise->at(0));

    // Temperature scales the deviation: 0.25 halves it, 0 removes it.
    synth::SeededRNG quarter(0);
    synth::flowDecode(*transformerOut, 0.25f, *decoder.model, quarter);
    // The deviation is the square root of the temperature: sqrt(0.25) = 0.5, which gives about
    // -0.07699 for the same first draw.
    EXPECT_NEAR(decoder.noise->back()[0], -0.15397f / 2, 1e-5f);
    synth::SeededRNG cold(0);
    synth::flowDecode(*transformerOut, 0.0f, *decoder.model, cold);
    // A negative draw scaled by zero may give -0.0, which still compares equal to 0.0.
    EXPECT_EQ(decoder.noise->back(), std::vector<float>(32, 0.0f));
}

TEST(PocketTtsSynthesizerBlocksTests, FlowDecodingFaults) {
    // The zeros expected from the renamed decoder below depend on this array starting out as
    // zeros.
    const auto transformerOut = coreml::MLMultiArray::make({1, 1, 1024}, coreml::MLMultiArrayDataType::float32);
    const auto decoder = synthBlocksDecoder();
    synth::SeededRNG rng(1);
    // NaN is listed because it passes a plain test for less than zero, and infinity because it is
    // not negative. Both need the finite check.
    for (const float temperature : {-0.1f, std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(synthBlocksFailure([&] { synth::flowDecode(*transformerOut, temperature, *decoder.model, rng); }),
                  "PocketTTS temperature must be a finite number of at least 0");
    }
    // The temperature is checked before the decoder is called, so nothing was recorded.
    EXPECT_TRUE(decoder.noise->empty());

    // Another output name is read when "latent_final" is absent.
    const auto renamed = synthBlocksDecoder("var_99");
    EXPECT_EQ(synth::flowDecode(*transformerOut, 0.0f, *renamed.model, rng), std::vector<float>(32, 0.0f));

    // No output at all, and an output one value short. The fallback to another name cannot help in
    // the first case because there is nothing to read.
    const std::pair<SynthBlocksDecoder, std::string> cases[] = {
        {synthBlocksDecoder(""), "Missing fused flow decoder latent_final output"},
        {synthBlocksDecoder("latent_final", 31), "flow decoder latent_final output has 31 values, expected 32"},
    };
    for (const auto& [model, text] : cases) {
        EXPECT_EQ(synthBlocksFailure([&] { synth::flowDecode(*transformerOut, 0.0f, *model.model, rng); }), text);
    }
    // The hidden row must hold 1024 values. This error is about the flow LM's output, so the
    // message names that step and not the decoder.
    const auto shortOut = coreml::MLMultiArray::make({1, 1, 1000}, coreml::MLMultiArrayDataType::float32);
    EXPECT_EQ(synthBlocksFailure([&] { synth::flowDecode(*shortOut, 0.0f, *decoder.model, rng); }),
              "flowlm_step transformer output has 1000 values, expected 1024");
}

// The budget is the smaller of the request and 512 - position - 1. At position 200 that leaves
// 311, so a request for 512 is cut and one for 100 is kept.
TEST(PocketTtsSynthesizerBlocksTests, TokenBudgetLeavesOnePositionFree) {
    struct Case {
        int requested;
        std::int64_t position;
        int budget;  // 0: fails with `failure`
        std::string failure;
    };
    // Position 510 still leaves one token and 511 leaves none, which is an error and not a budget
    // of zero. The rows with two bad arguments fix the order of the checks: the requested count is
    // looked at before the position.
    const Case cases[] = {
        {512, 200, 311, ""},
        {100, 200, 100, ""},
        {512, 510, 1, ""},
        {512, 0, 511, ""},
        {512, 511, 0,
         "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation"},
        {0, 511, 0, "PocketTTS maxTokensPerChunk must be greater than zero"},
        {0, -4, 0, "PocketTTS maxTokensPerChunk must be greater than zero"},
        {5, -1, 0, "PocketTTS voice cache position cannot be negative"},
    };
    for (const auto& c : cases) {
        // Stays zero when the call throws, which is what the failing rows expect.
        int budget = 0;
        EXPECT_EQ(synthBlocksFailure([&] { budget = synth::effectiveMaxTokensPerChunk(c.requested, c.position); }),
                  c.failure)
            << c.requested << " at " << c.position;
        EXPECT_EQ(budget, c.budget) << c.requested << " at " << c.position;
    }
}

TEST(PocketTtsSynthesizerBlocksTests, VoiceCachePositions) {
    PocketTtsVoiceData cloned;
    EXPECT_EQ(synth::voiceCachePosition(cloned), 0);
    cloned.promptLength = 125;
    // A prompt of 125 takes one position more than its length.
    EXPECT_EQ(synth::voiceCachePosition(cloned), 126);
    cloned.promptLength = -3;
    // A negative length counts as no prompt, so the result is 0 and not -3 + 1 = -2.
    EXPECT_EQ(synth::voiceCachePosition(cloned), 0);

    PocketTtsVoiceData preset;
    preset.promptLength = 50;  // the snapshot wins
    preset.cacheSnapshot.emplace();
    preset.cacheSnapshot->cacheSeqLen = 9;
    // With no layers listed, the position falls back to the snapshot's sequence length.
    EXPECT_EQ(synth::voiceCachePosition(preset), 9);
    preset.cacheSnapshot->layers = {{{}, 40}, {{}, 466}, {{}, 12}};
    // Once there are layers, the largest offset is used, wherever it stands in the list, and not
    // the sequence length of 9.
    EXPECT_EQ(synth::voiceCachePosition(preset), 466);
}

TEST(PocketTtsSynthesizerBlocksTests, FrameEstimates) {
    struct Case {
        std::string text;
        int maxFrames;
        int cacheFrames;
    };
    // The frame limits fit 12.5 * (words + 2) rounded down: seven words give 112.5, so 112. The
    // cache estimates fit 25 + 6.25 * words rounded up: seven words give 68.75, so 69. Repeated,
    // leading and trailing spaces add no words, and empty text still gets 25 of both.
    const Case cases[] = {
        {"two words", 50, 38},
        {"", 25, 25},
        {"two  words", 50, 38},
        {"one two three four five six seven", 112, 69},
        {"tab\tseparated words", 50, 44},  // a tab splits only for the cache estimate
        {" padded ", 37, 32},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(synth::estimateMaxFrames(c.text), c.maxFrames) << c.text;
        EXPECT_EQ(synth::estimateRequiredCacheFrames(c.text), c.cacheFrames) << c.text;
    }
}

TEST(PocketTtsSynthesizerBlocksTests, EmbeddingRowsAndClamping) {
    auto sink = std::make_shared<CapturingLogSink>();
    // Must be in place before embedTokens runs, or the warnings checked below would not reach this
    // sink.
    ScopedLogSink scoped(sink);
    // Just the embedding table matters here. The tokenizer is built from no bytes and is not used,
    // since the ids are given directly.
    PocketTtsConstantsBundle constants{{}, {}, SentencePieceTokenizer(std::span<const std::byte>()), std::nullopt};
    // Row r is filled with r + 0.5, so a returned row tells which table row it came from.
    for (int row = 0; row < 3; ++row) constants.textEmbedTable.insert(constants.textEmbedTable.end(), 1024, row + 0.5f);
    constants.textEmbedTable.push_back(99);  // a stray value is no row

    // Two ids in range and one beyond either end: -3 is moved to row 0 and 3 to row 2. The order
    // of the ids is kept, and one warning is logged for each moved id.
    const std::vector<int> ids = {1, -3, 3, 2};
    const auto rows = synth::embedTokens(ids, constants);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], std::vector<float>(1024, 1.5f));
    EXPECT_EQ(rows[1], std::vector<float>(1024, 0.5f));
    EXPECT_EQ(rows[2], std::vector<float>(1024, 2.5f));
    EXPECT_EQ(rows[3], std::vector<float>(1024, 2.5f));
    EXPECT_EQ(sink->messages("PocketTtsSynthesizer"),
              (std::vector<std::string>{"Token ID -3 out of range [0, 3), clamping",
                                        "Token ID 3 out of range [0, 3), clamping"}));
    EXPECT_TRUE(synth::embedTokens({}, constants).empty());

    // One value less than a row leaves no row to clamp to, so this has to be an error.
    constants.textEmbedTable.resize(1023);
    EXPECT_EQ(synthBlocksFailure([&] { synth::embedTokens(ids, constants); }),
              "PocketTTS text embedding table has 1023 values, less than one row of 1024");
}

TEST(PocketTtsSynthesizerBlocksTests, FlowLMInputArrays) {
    std::vector<float> latent(32);
    // Values run from -4 to 27, so the first and last elements show both order and completeness.
    for (int i = 0; i < 32; ++i) latent[static_cast<std::size_t>(i)] = static_cast<float>(i) - 4;
    const auto sequence = synth::createSequenceFromLatent(latent);
    EXPECT_EQ(sequence->shape(), (std::vector<std::int64_t>{1, 1, 32}));
    EXPECT_EQ(sequence->dataType(), coreml::MLMultiArrayDataType::float32);
    EXPECT_EQ(coreml::test::elements(*sequence)[31], 27);
    const auto bos = synth::createBosEmbedding(latent);
    // The start embedding is a flat array of 32, while the sequence made from the same values has
    // two leading dimensions of 1.
    EXPECT_EQ(bos->shape(), (std::vector<std::int64_t>{32}));
    EXPECT_EQ(coreml::test::elements(*bos)[0], -4);
    const auto nans = synth::createNaNSequence();
    EXPECT_EQ(nans->shape(), (std::vector<std::int64_t>{1, 1, 32}));
    // NaN is not equal to itself, so the elements need isnan and not a comparison.
    for (const double value : coreml::test::elements(*nans)) EXPECT_TRUE(std::isnan(value));

    // Both builders check the length, and each message names its own argument.
    latent.pop_back();
    EXPECT_EQ(synthBlocksFailure([&] { synth::createSequenceFromLatent(latent); }), "latent has 31 values, expected 32");
    EXPECT_EQ(synthBlocksFailure([&] { synth::createBosEmbedding(latent); }),
              "start embedding has 31 values, expected 32");
}

TEST(PocketTtsSynthesizerBlocksTests, ModelStoreContextIsPerThreadAndScoped) {
    EXPECT_EQ(synthBlocksFailure([] { synth::requireModelStore(); }),
              "PocketTtsSynthesizer requires a model store context.");
    // A store that loads nothing: only its binding matters here.
    const auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, std::nullopt,
                                                             PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    // withModelStore hands back what the callable returns, so the store seen inside can be
    // compared after the binding has ended.
    const auto seen = synth::withModelStore(store, [&] {
        EXPECT_EQ(synth::requireModelStore(), store);
        // Nested bindings restore the outer one.
        synth::withModelStore(nullptr, [] { EXPECT_EQ(synth::currentModelStore(), nullptr); });
        EXPECT_EQ(synth::currentModelStore(), store);
        // Another thread sees nothing until it binds what it was handed.
        std::thread([&] {
            EXPECT_EQ(synth::currentModelStore(), nullptr);
            // Ends with the thread function's scope. It belongs to that thread and leaves the
            // outer binding on the calling thread alone.
            synth::ModelStoreBinding binding(store);
            EXPECT_EQ(synth::requireModelStore(), store);
        }).join();
        return synth::currentModelStore();
    });
    EXPECT_EQ(seen, store);
    EXPECT_EQ(synth::currentModelStore(), nullptr);
    // An error leaves no binding behind.
    EXPECT_THROW(synth::withModelStore(store, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    // The binding is undone while the exception unwinds, so later work on this thread does not
    // pick up a stale store.
    EXPECT_EQ(synth::currentModelStore(), nullptr);
}

}  // namespace
}  // namespace velora
