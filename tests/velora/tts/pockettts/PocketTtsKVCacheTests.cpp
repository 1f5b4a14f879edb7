// The flow LM's key-value cache: starting states, capacity, conditioning
// prefill and flow-LM steps against scripted models that advance the
// position counters as the real ones do.

#include "support/coreml_models/ScriptedModel.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCache.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCacheBuffers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace velora {
namespace {

namespace synth = PocketTtsSynthesizer;
using coreml::test::arrayFeature;
using coreml::test::ScriptedModel;

// The three kinds of scripted model: one conditioning row per prediction, up to 256 rows with a
// "valid_len", and one generated frame.
enum class KvCacheModelUse { condStep, condPrefill, flowLM };

// Fills `count` positions from `start` of every half of a dense cache with 0x41 bytes.
void kvCacheWriteRows(coreml::MLMultiArray& cache, std::int64_t start, double count) {
    // A five-dimensional cache {2, 1, 512, 16, 64} holds keys and values as two halves, while a
    // four-dimensional one {1, 512, 16, 64} holds one of them. Counting dimensions from the end
    // finds the 512 positions in both, and a row of 16 x 64 32-bit floats takes 4096 bytes.
    const auto& shape = cache.shape();
    const std::int64_t halves = shape.size() == 5 ? 2 : 1;
    const std::int64_t positions = shape[shape.size() - 3];
    const auto rowBytes = static_cast<std::size_t>(shape[shape.size() - 2] * shape[shape.size() - 1]) *
                          cache.elementSize();
    auto* base = static_cast<unsigned char*>(cache.dataPointer());
    for (std::int64_t half = 0; half < halves; ++half) {
        // The second half starts 512 rows in, so position 20 of the values lies at row 532. The
        // written bytes are not zero, which makes a row that was not cleared afterwards show up in
        // a comparison.
        std::memset(base + static_cast<std::size_t>(half * positions + start) * rowBytes, 0x41,
                    static_cast<std::size_t>(count) * rowBytes);
    }
}

// What the scripted models were given, one entry per prediction.
struct KvCacheLog {
    std::vector<std::vector<float>> conditioning;  // "conditioning" as given
    std::vector<double> validLen;
    std::vector<bool> hadBosEmb;
    std::vector<std::vector<double>> positionsIn;  // every layer's counter
    // Also decides how the model behaves: the scripted prediction compares it with ownArraysFrom.
    // A test that resets it to 0 starts that sequence again.
    int predictions = 0;
};

// The log is shared with the closure inside the model, so a test reads here what the model
// recorded, even through a const KvCacheModel.
struct KvCacheModel {
    std::shared_ptr<ScriptedModel> model;
    PocketTtsLayerKeys keys;
    std::shared_ptr<KvCacheLog> log = std::make_shared<KvCacheLog>();
};

// A conditioning or flow-LM model of `layers` layers that passes the caches
// through and advances every counter by "valid_len" (prefill) or 1; with
// `skewLastLayer`, the last layer's counter one further. Outputs named in
// `dropped` are left out. With `ownArraysFrom` at 0 or more, predictions
// before that one write their new positions in place, and from it on the
// model hands back caches of its own, leaving its inputs alone.
KvCacheModel kvCacheModel(int layers, KvCacheModelUse use, bool split = false, std::set<std::string> dropped = {},
                          bool skewLastLayer = false, int ownArraysFrom = -1) {
    KvCacheModel result;
    coreml::MLModelDescription description;
    auto& in = description.inputDescriptionsByName;
    auto& out = description.outputDescriptionsByName;
    const auto input = [&](const std::string& name, std::vector<std::int64_t> shape) {
        in[name] = arrayFeature(name, std::move(shape));
    };
    const auto output = [&](const std::string& name, std::vector<std::int64_t> shape) {
        out[name] = arrayFeature(name, std::move(shape));
    };
    if (use == KvCacheModelUse::flowLM) {
        input("sequence", {1, 1, 32});
        // Only the combined layout declares the start embedding as an input, which the flow-LM
        // step test relies on when it checks who was given one.
        if (!split) input("bos_emb", {1, 32});
        output("transformer_out", {1, 1, 1024});
        output("is_eos", {1, 1, 1});
    } else {
        // The prefill form always takes a full block of 256 rows and learns from "valid_len" how
        // many of them count. The step form takes one row and needs no length.
        input("conditioning", {1, use == KvCacheModelUse::condPrefill ? 256 : 1, 1024});
        if (use == KvCacheModelUse::condPrefill) input("valid_len", {1});
    }
    const std::vector<std::int64_t> cache = split ? std::vector<std::int64_t>{1, 512, 16, 64}
                                                  : std::vector<std::int64_t>{2, 1, 512, 16, 64};
    for (int i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        if (split) {
            input("k_cache" + index, cache);
            input("v_cache" + index, cache);
        } else {
            input("cache" + index, cache);
            // Layer 0 gets new_cache_1_x and var_7, layer 1 gets new_cache_3_x and var_17. The
            // tests on missing outputs name these, so a change to the numbering must be made there
            // too.
            output("new_cache_" + std::to_string(2 * i + 1) + "_x", cache);
            output("var_" + std::to_string(7 + 10 * i), {1});
        }
        input("position" + index, {1});
    }
    const auto kind =
        use == KvCacheModelUse::flowLM ? PocketTtsLayerKeys::ModelKind::flowlm : PocketTtsLayerKeys::ModelKind::cond;
    // For the combined layout the keys are found by looking through the description's output
    // names. The split layout has fixed names that depend on the layer count and kind alone, which
    // is why no cache outputs are declared for it above.
    result.keys = split ? PocketTtsLayerKeys::aneKeys(layers, kind)
                        : PocketTtsLayerKeys::discover(description, kind, layers, "cond_prefill");
    // Local copies for the closure below, which captures by value: it must stay valid after this
    // function returns, and must share the log rather than own a second one.
    const auto keys = result.keys;
    auto log = result.log;
    // The caches handed back instead of the inputs: keys, then values, per layer.
    auto own = std::make_shared<std::vector<std::shared_ptr<coreml::MLMultiArray>>>();
    result.model = std::make_shared<ScriptedModel>(
        description, [=](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            // Both flags use the count before this prediction is added. With ownArraysFrom at 2,
            // predictions 0 and 1 write in place and 2 onwards return own arrays. At -1 both are
            // false, and the caches pass through untouched.
            const bool ownArrays = ownArraysFrom >= 0 && log->predictions >= ownArraysFrom;
            const bool writesInPlace = ownArraysFrom >= 0 && !ownArrays;
            ++log->predictions;
            ScriptedModel::Outputs outputs;
            double advance = 1;
            if (const auto conditioning = inputs.featureValue("conditioning")) {
                const auto& array = *conditioning->multiArrayValue();
                // Copies the values out of the input array, so the record stays as it was even if
                // the caller reuses that array for its next block.
                log->conditioning.emplace_back(array.data<float>(), array.data<float>() + array.count());
            }
            if (const auto validLen = inputs.featureValue("valid_len")) {
                advance = validLen->multiArrayValue()->value(0);
                log->validLen.push_back(advance);
            }
            log->hadBosEmb.push_back(inputs.featureValue("bos_emb").has_value());
            std::vector<double> positions;
            for (int i = 0; i < layers; ++i) {
                const std::string index = std::to_string(i);
                const double position = inputs.featureValue("position" + index)->multiArrayValue()->value(0);
                positions.push_back(position);
                // In the combined layout one array carries both keys and values and second stays
                // null, so the code below tests it before use.
                auto first = inputs.featureValue((split ? "k_cache" : "cache") + index)->multiArrayValue();
                auto second = split ? inputs.featureValue("v_cache" + index)->multiArrayValue() : nullptr;
                if (writesInPlace) {
                    // Writes as many rows as the counter will advance, starting at the old
                    // position: a flow-LM step at position 20 fills row 20 of the keys and of the
                    // values.
                    for (const auto& array : {first, second}) {
                        if (array) kvCacheWriteRows(*array, static_cast<std::int64_t>(position), advance);
                    }
                }
                if (ownArrays) {
                    // Grows the list to two arrays per layer at first need and keeps them, so
                    // later predictions return the same ones. Layer i owns entries 2i and 2i + 1,
                    // and the combined layout uses just the first of them.
                    while (own->size() < static_cast<std::size_t>(2 * (i + 1))) {
                        own->push_back(coreml::MLMultiArray::make(first->shape(), first->dataType()));
                    }
                    first = own->at(static_cast<std::size_t>(2 * i));
                    if (second) second = own->at(static_cast<std::size_t>(2 * i + 1));
                }
                outputs[keys.cacheKeys[i]] = first;
                if (split) outputs[keys.vCacheKeys->at(i)] = second;
                const double skew = skewLastLayer && i == layers - 1 ? 1 : 0;
                // The counter is a new array each time rather than an edit of the input. A state
                // that did not take over the outputs therefore still holds its old counters.
                outputs[keys.positionKeys[i]] = coreml::test::makeArray({1}, {position + advance + skew});
            }
            log->positionsIn.push_back(positions);
            // Only flow-LM keys name a transformer output, so conditioning models skip this. The
            // fixed logit of -3.5 is what the step test expects to get back.
            if (keys.transformerOut) {
                outputs[*keys.transformerOut] = coreml::MLMultiArray::make({1, 1, 1024}, coreml::MLMultiArrayDataType::float32);
                outputs[*keys.eosLogit] = coreml::test::makeArray({1, 1, 1}, {-3.5});
            }
            // Dropped last, after the prediction has been counted and logged, so a test can tell a
            // failure in reading the outputs from a refusal to run the model.
            for (const auto& name : dropped) outputs.erase(name);
            return outputs;
        });
    return result;
}

// The text of the PocketTTSError an action throws; empty when none.
std::string kvCacheFailure(const std::function<void()>& action) {
    // Also checks that the error is of the processing kind, as all cache failures are expected to
    // be. Exceptions of other types are not caught and fail the test themselves.
    try {
        action();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.text();
    }
    return "";
}

// Rows of 1024 values, row r holding r + 1 everywhere.
std::vector<float> kvCacheRows(int rows) {
    std::vector<float> flat;
    for (int row = 0; row < rows; ++row) flat.insert(flat.end(), 1024, static_cast<float>(row + 1));
    return flat;
}

// Row r is filled with first + r. Unlike the flat voice prompt, text embeddings are passed as one
// vector per row, so the tests need both forms.
std::vector<std::vector<float>> kvCacheRowList(int rows, float first) {
    std::vector<std::vector<float>> list;
    for (int row = 0; row < rows; ++row) list.emplace_back(1024, first + static_cast<float>(row));
    return list;
}

// Index k of a layer holds layer * 1000000 + k + 1, so no stored value is zero and a zero in the
// state means a place that was not filled. Each layer has seqLen * 2048 floats: seqLen rows of
// 1024 keys, then as many of values. The largest value used, 2048576, is still exact as a float.
PocketTtsVoiceCacheSnapshot kvCacheSnapshot(int layers, int seqLen, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = seqLen;
    for (int layer = 0; layer < layers; ++layer) {
        PocketTtsVoiceCacheSnapshot::LayerCache cache;
        cache.cache.resize(static_cast<std::size_t>(seqLen) * 2048);
        for (std::size_t k = 0; k < cache.cache.size(); ++k) cache.cache[k] = static_cast<float>(layer * 1000000 + k + 1);
        cache.offset = offset;
        snapshot.layers.push_back(std::move(cache));
    }
    return snapshot;
}

// Filling the cache to the last position is allowed: 500 + 12 fits and 500 + 13 does not. Asking
// for nothing is fine at 512 but not at 513, and a negative position or count is refused, even
// where the sum stays below the limit.
TEST(PocketTtsKVCacheTests, CapacityOfFiveHundredTwelvePositions) {
    struct Case {
        std::int64_t position;
        std::int64_t more;
        bool fits;
    };
    const Case cases[] = {{500, 12, true}, {500, 13, false}, {512, 0, true}, {513, 0, false},
                          {0, -1, false},  {-1, 0, false},   {0, 512, true}, {0, std::numeric_limits<std::int64_t>::max(), false}};
    for (const auto& c : cases) {
        const std::string text = kvCacheFailure([&] { synth::validateKVCacheCapacity(c.position, c.more); });
        if (c.fits) {
            EXPECT_EQ(text, "") << c.position << " + " << c.more;
        } else {
            EXPECT_EQ(text, "PocketTTS KV cache capacity exceeded: position " + std::to_string(c.position) +
                                ", requested " + std::to_string(c.more) + " additional position(s), capacity 512");
        }
    }
}

TEST(PocketTtsKVCacheTests, SnapshotsFillTheFirstPositions) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "combined");
        // A full-length snapshot whose offset is 40, so that length and counter cannot be confused
        // in the checks below.
        const auto state = synth::kvCacheStateFromSnapshot(kvCacheSnapshot(2, 512, 40), 2, split);
        ASSERT_EQ(state.caches.size(), 2u);
        EXPECT_EQ(state.vCaches.has_value(), split);
        const float* keys = state.caches[1]->data<float>();
        // In the combined layout the values follow the 512 key rows within the same array. In the
        // split layout they have an array of their own that starts at index 0.
        const float* values = split ? (*state.vCaches)[1]->data<float>() : keys + 512 * 1024;
        EXPECT_EQ(keys[0], 1000001.0f);
        // The last key has index k = 524287 and so holds 1524288. The first value continues the
        // count with 1524289, which shows that the two halves meet without gap or overlap.
        EXPECT_EQ(keys[512 * 1024 - 1], static_cast<float>(1000000 + 512 * 1024));
        EXPECT_EQ(values[0], static_cast<float>(1000001 + 512 * 1024));
        EXPECT_EQ(values[512 * 1024 - 1], static_cast<float>(1000000 + 2 * 512 * 1024));
        // The counter is the stored offset, not the snapshot's length.
        EXPECT_EQ(synth::kvCachePosition(state), 40);
    }
    // A short snapshot leaves the later positions zero.
    const auto shortState = synth::kvCacheStateFromSnapshot(kvCacheSnapshot(1, 3, 3), 1, false);
    // With three positions the snapshot's values begin at its index 3072, but in the state they
    // must begin at 512 * 1024. The halves therefore have to be copied separately; a single copy
    // would place values 3073 onwards in key row 3.
    const float* cache = shortState.caches[0]->data<float>();
    EXPECT_EQ(cache[3 * 1024 - 1], 3072.0f);
    EXPECT_EQ(cache[3 * 1024], 0.0f);
    EXPECT_EQ(cache[512 * 1024], 3073.0f);
    EXPECT_EQ(cache[512 * 1024 + 3 * 1024], 0.0f);

    auto wrongSize = kvCacheSnapshot(2, 2, 2);
    // Two positions need 2 x 2048 = 4096 floats, so the layer is two floats short.
    wrongSize.layers[0].cache.resize(4094);
    const std::pair<std::string, std::function<void()>> failures[] = {
        {"voice snapshot seqLen 513 exceeds model capacity 512",
         [] { synth::kvCacheStateFromSnapshot(kvCacheSnapshot(1, 513, 0), 1, false); }},
        {"voice snapshot layer count 6 != model layer count 24",
         [] { synth::kvCacheStateFromSnapshot(kvCacheSnapshot(6, 1, 0), 24, false); }},
        {"voice snapshot layer 0 has 4094 floats, expected 4096",
         [&] { synth::kvCacheStateFromSnapshot(wrongSize, 2, true); }},
    };
    for (const auto& [text, action] : failures) EXPECT_EQ(kvCacheFailure(action), text);
}

// The position is taken from the per-layer counters, which must each lie within 0 to 512 and then
// agree. Prefill makes the same check before it runs the model.
TEST(PocketTtsKVCacheTests, PositionCountersMustAgreeAndBeCounts) {
    auto state = synth::emptyKVCacheState(2, false);
    EXPECT_EQ(synth::kvCachePosition(state), 0);
    EXPECT_EQ(state.caches[0]->shape(), (std::vector<std::int64_t>{2, 1, 512, 16, 64}));
    EXPECT_FALSE(state.vCaches);
    // Half-float counters from a model read the same.
    state.positions = {coreml::test::makeArray({1}, {40}, coreml::MLMultiArrayDataType::float16),
                       coreml::test::makeArray({1}, {40.75})};
    // The counters 40 and 40.75 agree because the fraction is dropped, and their different element
    // types make no difference.
    EXPECT_EQ(synth::kvCachePosition(state), 40);

    const auto model = kvCacheModel(2, KvCacheModelUse::condPrefill);
    const auto flat = kvCacheRows(1);
    // The range error takes precedence over disagreement: {3, 1e30} names layer 1 instead of
    // calling the counters inconsistent. The range has to be settled before conversion, since
    // turning a NaN or 1e30 into an integer is undefined in C++. Two equal counters of -5 are
    // refused as well.
    const std::pair<std::vector<double>, std::string> cases[] = {
        {{40, 41}, "PocketTTS KV cache layer positions are inconsistent"},
        {{std::nan(""), 0}, "PocketTTS KV cache layer 0 position is not within 0 to 512"},
        {{3, 1e30}, "PocketTTS KV cache layer 1 position is not within 0 to 512"},
        {{-5, -5}, "PocketTTS KV cache layer 0 position is not within 0 to 512"},
    };
    for (const auto& [counters, text] : cases) {
        state.positions = {coreml::test::makeArray({1}, {counters[0]}), coreml::test::makeArray({1}, {counters[1]})};
        EXPECT_EQ(kvCacheFailure([&] { synth::kvCachePosition(state); }), text);
        EXPECT_EQ(kvCacheFailure([&] { synth::runCondPrefill(flat, 1, state, *model.model, model.keys); }), text);
    }
    // All four bad pairs were also passed to the prefill, and none of them reached the model.
    EXPECT_EQ(model.log->predictions, 0);
    state.positions.clear();
    EXPECT_EQ(kvCacheFailure([&] { synth::kvCachePosition(state); }), "PocketTTS KV cache state has no position counters");
}

TEST(PocketTtsKVCacheTests, PrefillRunsRowsInBlocksOf256) {
    const auto model = kvCacheModel(2, KvCacheModelUse::condPrefill);
    auto state = synth::emptyKVCacheState(2, false);
    // A count of zero runs nothing even though the array holds three rows: the count decides, not
    // the size of the array.
    synth::runCondPrefill(kvCacheRows(3), 0, state, *model.model, model.keys);
    EXPECT_EQ(model.log->predictions, 0);

    synth::runCondPrefill(kvCacheRows(300), 300, state, *model.model, model.keys);
    // 300 rows become a full block of 256 and one of 44. The second block still has the model's
    // fixed size, and its length input tells how much of it counts.
    EXPECT_EQ(model.log->validLen, (std::vector<double>{256, 44}));
    const auto& second = model.log->conditioning.at(1);
    ASSERT_EQ(second.size(), 256u * 1024);
    // Row r holds r + 1, so the second block opens with row 256 as 257 and its 44th row is 300.
    // The remaining 212 rows are zero padding.
    EXPECT_EQ(second[0], 257.0f);
    EXPECT_EQ(second[44 * 1024 - 1], 300.0f);
    EXPECT_EQ(second[44 * 1024], 0.0f);
    EXPECT_EQ(second.back(), 0.0f);
    // The counters are the model's, read back after each run.
    EXPECT_EQ(model.log->positionsIn.at(1), (std::vector<double>{256, 256}));
    EXPECT_EQ(synth::kvCachePosition(state), 300);

    // One check for the whole run: 213 more would pass 512, so nothing runs.
    EXPECT_EQ(kvCacheFailure([&] { synth::runCondPrefill(kvCacheRows(213), 213, state, *model.model, model.keys); }),
              "PocketTTS KV cache capacity exceeded: position 300, requested 213 additional position(s), capacity 512");
    // Still the two predictions of the 300-row run: 300 + 213 is 513, one more than the cache
    // holds, and the refusal comes before any block runs.
    EXPECT_EQ(model.log->predictions, 2);

    // Rows the flat array does not hold are zero.
    auto fresh = synth::emptyKVCacheState(2, false);
    std::vector<float> partial = kvCacheRows(2);
    // 1536 floats are one and a half rows while three are asked for. Half of row 1 and all of row
    // 2 have to be filled in as zeros, and the length given to the model is still 3.
    partial.resize(1536);
    synth::runCondPrefill(partial, 3, fresh, *model.model, model.keys);
    const auto& third = model.log->conditioning.back();
    EXPECT_EQ(third[1535], 2.0f);
    EXPECT_EQ(third[1536], 0.0f);
    EXPECT_EQ(model.log->validLen.back(), 3);
}

TEST(PocketTtsKVCacheTests, MissingOutputsAreNamed) {
    struct Case {
        std::set<std::string> dropped;
        std::string text;
    };
    // The names belong to different layers: var_7 is layer 0's counter and new_cache_3_x is layer
    // 1's cache. Outputs of the later layers are therefore checked too, each by its own name.
    const Case cases[] = {
        {{"var_7"}, "Missing cond_prefill position output: var_7"},
        {{"new_cache_3_x"}, "Missing cond_prefill cache output: new_cache_3_x"},
    };
    for (const auto& c : cases) {
        const auto model = kvCacheModel(2, KvCacheModelUse::condPrefill, false, c.dropped);
        auto state = synth::emptyKVCacheState(2, false);
        EXPECT_EQ(kvCacheFailure([&] { synth::runCondPrefill(kvCacheRows(1), 1, state, *model.model, model.keys); }),
                  c.text);
    }
    // In the split layout the values have outputs of their own, and the message says v-cache to
    // tell them from the keys.
    const auto split = kvCacheModel(1, KvCacheModelUse::condPrefill, true, {"new_v_cache0"});
    auto state = synth::emptyKVCacheState(1, true);
    EXPECT_EQ(kvCacheFailure([&] { synth::runCondPrefill(kvCacheRows(1), 1, state, *split.model, split.keys); }),
              "Missing cond_prefill v-cache output: new_v_cache0");
}

// A failed step must leave the state as it was. The cases include outputs of layer 1, because a
// state updated layer by layer would by then have taken over layer 0.
TEST(PocketTtsKVCacheTests, FlowLMMissingOutputsInBothLayouts) {
    const auto sequence = coreml::MLMultiArray::make({1, 1, 32}, coreml::MLMultiArrayDataType::float32);
    const auto bos = coreml::MLMultiArray::make({1, 32}, coreml::MLMultiArrayDataType::float32);
    struct Case {
        bool split;
        std::string dropped;
        std::string text;
    };
    const Case cases[] = {
        {false, "transformer_out", "Missing flowlm_step transformer output"},
        {false, "is_eos", "Missing flowlm_step EOS logit"},
        {false, "new_cache_3_x", "Missing flowlm_step cache output: new_cache_3_x"},
        {false, "var_17", "Missing flowlm_step position output: var_17"},
        {true, "transformer_out", "Missing flowlm_step transformer output"},
        {true, "is_eos", "Missing flowlm_step EOS logit"},
        {true, "new_k_cache1", "Missing flowlm_step cache output: new_k_cache1"},
        {true, "new_v_cache0", "Missing flowlm_step v-cache output: new_v_cache0"},
        {true, "new_position1", "Missing flowlm_step position output: new_position1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped);
        const auto model = kvCacheModel(2, KvCacheModelUse::flowLM, c.split, {c.dropped});
        auto state = synth::emptyKVCacheState(2, c.split);
        // Copies the references, not the arrays, so the comparisons below ask whether any entry
        // was replaced. The counters are the telling part: this model returns its input caches,
        // but makes new counter arrays at each prediction.
        const auto before = state;
        EXPECT_EQ(kvCacheFailure([&] { synth::runFlowLMStep(sequence, bos, state, *model.model, model.keys); }),
                  c.text);
        // The model did run; the fault is found while reading its outputs.
        EXPECT_EQ(model.log->predictions, 1);
        // No layer moved ahead of the others: the state is the one before the step.
        EXPECT_EQ(state.caches, before.caches);
        EXPECT_EQ(state.positions, before.positions);
        if (c.split) {
            EXPECT_EQ(*state.vCaches, *before.vCaches);
        }
        EXPECT_EQ(synth::kvCachePosition(state), 0);
    }
}

// Models that let one layer's counter run ahead: the next prediction is
// refused, whichever layout and whichever model runs next.
TEST(PocketTtsKVCacheTests, InconsistentCountersFromAModelStopTheNextPrediction) {
    const auto sequence = coreml::MLMultiArray::make({1, 1, 32}, coreml::MLMultiArrayDataType::float32);
    const auto bos = coreml::MLMultiArray::make({1, 32}, coreml::MLMultiArrayDataType::float32);
    const std::string inconsistent = "PocketTTS KV cache layer positions are inconsistent";
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "combined");
        // The prefill model leaves the counters at 40 and 41.
        const auto skewedPrefill = kvCacheModel(2, KvCacheModelUse::condPrefill, split, {}, true);
        auto state = synth::emptyKVCacheState(2, split);
        // Forty rows in one block leave layer 0 at 40 and layer 1 at 41. The run itself succeeds,
        // because the counters are checked before a prediction, not after it.
        synth::runCondPrefill(kvCacheRows(40), 40, state, *skewedPrefill.model, skewedPrefill.keys);
        EXPECT_EQ(state.positions[0]->value(0), 40);
        EXPECT_EQ(state.positions[1]->value(0), 41);

        // Three fresh models with logs of their own, so the sum of their predictions being 0
        // proves that each of the three entry points refused the state before running.
        const auto flow = kvCacheModel(2, KvCacheModelUse::flowLM, split);
        const auto prefill = kvCacheModel(2, KvCacheModelUse::condPrefill, split);
        const auto step = kvCacheModel(2, KvCacheModelUse::condStep, split);
        EXPECT_EQ(kvCacheFailure([&] { synth::runFlowLMStep(sequence, bos, state, *flow.model, flow.keys); }),
                  inconsistent);
        EXPECT_EQ(kvCacheFailure([&] { synth::runCondPrefill(kvCacheRows(1), 1, state, *prefill.model, prefill.keys); }),
                  inconsistent);
        EXPECT_EQ(kvCacheFailure([&] { synth::detail::runCondStep(kvCacheRows(1), state, *step.model, step.keys); }),
                  inconsistent);
        EXPECT_EQ(flow.log->predictions + prefill.log->predictions + step.log->predictions, 0);

        // A skewing flow LM: the step it ran stands, the next one is refused.
        const auto skewedFlow = kvCacheModel(2, KvCacheModelUse::flowLM, split, {}, true);
        auto fresh = synth::emptyKVCacheState(2, split);
        // Leaves the counters at 1 and 2 without an error. The second call finds them unequal, so
        // the model has run once in total.
        synth::runFlowLMStep(sequence, bos, fresh, *skewedFlow.model, skewedFlow.keys);
        EXPECT_EQ(kvCacheFailure([&] { synth::runFlowLMStep(sequence, bos, fresh, *skewedFlow.model, skewedFlow.keys); }),
                  inconsistent);
        EXPECT_EQ(skewedFlow.log->predictions, 1);

        // Row by row, a skewing conditioning model stops the prefill at its second row.
        const auto skewedStep = kvCacheModel(2, KvCacheModelUse::condStep, split, {}, true);
        // With no voice and no prefill model, the three text rows go one at a time. The first
        // leaves the counters at 1 and 2, and the second is refused before its prediction.
        EXPECT_EQ(kvCacheFailure([&] {
                      synth::prefillKVCache({}, kvCacheRowList(3, 1), std::nullopt, *skewedStep.model,
                                            skewedStep.keys, nullptr, std::nullopt, false);
                  }),
                  inconsistent);
        EXPECT_EQ(skewedStep.log->predictions, 1);
    }
}

TEST(PocketTtsKVCacheTests, FlowLMStepsAppendOnePosition) {
    const auto sequence = coreml::MLMultiArray::make({1, 1, 32}, coreml::MLMultiArrayDataType::float32);
    const auto bos = coreml::MLMultiArray::make({1, 32}, coreml::MLMultiArrayDataType::float32);
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "combined");
        const auto model = kvCacheModel(2, KvCacheModelUse::flowLM, split);
        auto state = synth::emptyKVCacheState(2, split);
        const auto result = synth::runFlowLMStep(sequence, bos, state, *model.model, model.keys);
        EXPECT_EQ(result.eosLogit, -3.5f);
        EXPECT_EQ(result.transformerOut->shape(), (std::vector<std::int64_t>{1, 1, 1024}));
        // One generated frame takes one position, in both layouts.
        EXPECT_EQ(synth::kvCachePosition(state), 1);
        // The start embedding goes to combined-layout models only.
        EXPECT_EQ(model.log->hadBosEmb, std::vector<bool>{!split});
    }

    const auto model = kvCacheModel(1, KvCacheModelUse::flowLM);
    auto full = synth::emptyKVCacheState(1, false);
    // A full cache has to be refused by the step itself, as a step needs one free position.
    full.positions[0] = coreml::test::makeArray({1}, {512});
    EXPECT_EQ(kvCacheFailure([&] { synth::runFlowLMStep(sequence, bos, full, *model.model, model.keys); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    auto keys = model.keys;
    // Keys without the logit's name are rejected before the model runs, unlike an output that is
    // named but absent. The final check of zero predictions on this model covers both this case
    // and the full cache.
    keys.eosLogit.reset();
    auto state = synth::emptyKVCacheState(1, false);
    EXPECT_EQ(kvCacheFailure([&] { synth::runFlowLMStep(sequence, bos, state, *model.model, keys); }),
              "flowlm_step layer keys missing transformer/eos outputs");
    const std::pair<std::string, std::string> missing[] = {
        {"transformer_out", "Missing flowlm_step transformer output"},
        {"is_eos", "Missing flowlm_step EOS logit"},
    };
    for (const auto& [dropped, text] : missing) {
        const auto partial = kvCacheModel(1, KvCacheModelUse::flowLM, false, {dropped});
        EXPECT_EQ(kvCacheFailure([&] { synth::runFlowLMStep(sequence, bos, state, *partial.model, partial.keys); }),
                  text);
    }
    EXPECT_EQ(model.log->predictions, 0);
}

// A clone must own its memory, keep each array's element type and read back the same values
// whatever the source's strides. Changing the original afterwards must not reach the clone.
TEST(PocketTtsKVCacheTests, ClonesAreIndependent) {
    auto state = synth::emptyKVCacheState(2, true);
    state.caches[1]->data<float>()[5] = 7;
    state.positions[0] = coreml::test::makeArray({1}, {9}, coreml::MLMultiArrayDataType::float16);
    // A model output laid out with padding.
    state.vCaches->at(0) = coreml::test::makeStridedArray({1, 512, 16, 64}, coreml::MLMultiArrayDataType::float16,
                                                          {600000, 1100, 68, 1});
    // With these strides the element lies at 3 x 1100 + 2 x 68 + 1 = 3437, while a dense array has
    // it at 3 x 1024 + 2 x 64 + 1 = 3201. A plain copy of the memory would put it in the wrong
    // place, so the value is compared by index.
    state.vCaches->at(0)->setValue(std::vector<std::int64_t>{0, 3, 2, 1}, 1.5);
    const auto copy = synth::cloneKVCacheState(state);
    state.caches[1]->data<float>()[5] = 8;
    EXPECT_EQ(copy.caches[1]->data<float>()[5], 7.0f);
    EXPECT_NE(copy.caches[1], state.caches[1]);
    EXPECT_EQ(copy.positions[0]->dataType(), coreml::MLMultiArrayDataType::float16);
    EXPECT_EQ(copy.positions[0]->value(0), 9);
    EXPECT_EQ(copy.vCaches->at(0)->value(std::vector<std::int64_t>{0, 3, 2, 1}), 1.5);
    EXPECT_EQ(copy.vCaches->at(0)->dataType(), coreml::MLMultiArrayDataType::float16);
    EXPECT_FALSE(synth::cloneKVCacheState(synth::emptyKVCacheState(1, false)).vCaches);
}

// Every array of both states holds the same bytes (both dense, as restores and clones are).
void expectSameCache(const synth::KVCacheState& actual, const synth::KVCacheState& expected) {
    // An ASSERT in the lambda leaves the lambda alone, so the other arrays are still compared.
    // Equal shape, element type and density come first, because they make byteExtent the same on
    // both sides and the memcmp meaningful.
    const auto same = [](const std::vector<synth::ArrayRef>& a, const std::vector<synth::ArrayRef>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i]->shape(), b[i]->shape()) << i;
            ASSERT_EQ(a[i]->dataType(), b[i]->dataType()) << i;
            ASSERT_TRUE(a[i]->isDense() && b[i]->isDense());
            EXPECT_EQ(std::memcmp(a[i]->dataPointer(), b[i]->dataPointer(), a[i]->byteExtent()), 0) << "array " << i;
        }
    };
    same(actual.caches, expected.caches);
    same(actual.positions, expected.positions);
    ASSERT_EQ(actual.vCaches.has_value(), expected.vCaches.has_value());
    if (actual.vCaches) same(*actual.vCaches, *expected.vCaches);
}

// What a chunk does to cache memory a model writes in place: every position
// below `upTo` overwritten, counters moved to `upTo`.
void scribbleChunk(synth::KVCacheState& state, std::int64_t upTo) {
    // Copies the references, so the writes below go to the state's own memory. Keys and values are
    // treated alike, whatever the layout.
    auto arrays = state.caches;
    if (state.vCaches) arrays.insert(arrays.end(), state.vCaches->begin(), state.vCaches->end());
    for (const auto& array : arrays) {
        const auto& shape = array->shape();
        const std::int64_t halves = shape.size() == 5 ? 2 : 1;
        const std::int64_t positions = shape[shape.size() - 3];
        const std::int64_t row = shape[shape.size() - 2] * shape[shape.size() - 1];
        const auto rowBytes = static_cast<std::size_t>(row) * array->elementSize();
        auto* base = static_cast<unsigned char*>(array->dataPointer());
        for (std::int64_t half = 0; half < halves; ++half) {
            std::memset(base + static_cast<std::size_t>(half * positions) * rowBytes, 0x41,
                        static_cast<std::size_t>(upTo) * rowBytes);
        }
    }
    // Replaces the counters as a model's outputs would, instead of editing the arrays that the
    // restore handed out.
    for (auto& position : state.positions) position = coreml::test::makeArray({1}, {static_cast<double>(upTo)});
}

// The measure throughout is a copy made from scratch: whatever the previous chunk did, a restored
// state must hold the same bytes. One set of buffers serves all sources in turn, so each also
// starts from what another source left behind.
TEST(PocketTtsKVCacheTests, KeptBuffersStartEveryChunkAsAFreshCopyWould) {
    // A voice prefix filled up to position 30 as a model might leave it, with
    // a stray value at 45; and the same as made from a snapshot, which says where its zeros start.
    const auto prefixOf = [](bool split) {
        auto prefix = synth::kvCacheStateFromSnapshot(kvCacheSnapshot(2, 30, 30), 2, split);
        // Row 45 of layer 1's keys lies past the 30 filled positions. Restoring just the rows
        // below the counter would lose this value.
        prefix.caches[1]->data<float>()[45 * 1024 + 3] = -2;
        // The stray value makes the recorded start of the zeros wrong, so it must be withdrawn.
        // Without it a restore has to allow for content in any row.
        prefix.zeroFrom.reset();
        return prefix;
    };
    const auto madePrefixOf = [](bool split) {
        auto prefix = synth::kvCacheStateFromSnapshot(kvCacheSnapshot(2, 30, 30), 2, split);
        EXPECT_EQ(prefix.zeroFrom, 30);
        return prefix;
    };
    auto oddPrefix = synth::emptyKVCacheState(2, true);
    oddPrefix.vCaches->at(0) = coreml::test::makeStridedArray({1, 512, 16, 64}, coreml::MLMultiArrayDataType::float16,
                                                             {600000, 1100, 68, 1});
    oddPrefix.vCaches->at(0)->setValue(std::vector<std::int64_t>{0, 300, 2, 1}, 1.5);
    oddPrefix.positions[0] = coreml::test::makeArray({1}, {0}, coreml::MLMultiArrayDataType::float16);
    // Row 300 was just given a value, so the claim an empty state makes about its zeros no longer
    // holds.
    oddPrefix.zeroFrom.reset();
    // The counter of 12 is below the 20 stored positions, so rows 12 to 19 hold values that must
    // be restored as well.
    const auto snapshot = kvCacheSnapshot(2, 20, 12);

    // Pairs a start made through the kept buffers with the same start built independently, which
    // serves as the reference.
    struct Source {
        const char* name;
        std::function<synth::KVCacheState(synth::KVCacheBuffers&)> restore;
        std::function<synth::KVCacheState()> fresh;
    };
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "combined");
        const auto prefix = prefixOf(split);
        const auto madePrefix = madePrefixOf(split);
        const std::vector<Source> sources = {
            {"voice prefix", [&](auto& b) { return b.restore(prefix); },
             [&] { return synth::cloneKVCacheState(prefix); }},
            {"voice prefix as made", [&](auto& b) { return b.restore(madePrefix); },
             [&] { return synth::cloneKVCacheState(madePrefix); }},
            {"voice snapshot", [&](auto& b) { return b.restore(snapshot, 2, split); },
             [&] { return synth::kvCacheStateFromSnapshot(snapshot, 2, split); }},
            {"nothing", [&](auto& b) { return b.restoreEmpty(2, split); },
             [&] { return synth::emptyKVCacheState(2, split); }},
        };
        // Chunks that end normally at a short or a long position, and one that
        // fails with every position written: the next start is exact each time.
        const std::pair<std::int64_t, bool> chunks[] = {{200, true}, {512, false}, {35, true}};
        synth::KVCacheBuffers buffers;
        const void* memory = nullptr;
        for (const auto& source : sources) {
            // Built once, before any chunk of this source writes anything, so that the scribbling
            // cannot reach the reference.
            const auto fresh = source.fresh();
            for (const auto& [upTo, ended] : chunks) {
                SCOPED_TRACE(std::string(source.name) + " after a chunk to " + std::to_string(upTo));
                auto state = source.restore(buffers);
                expectSameCache(state, fresh);
                if (memory) {
                    // The first restore of a layout has no earlier address to compare with. From
                    // then on the first cache must stay at the same address, even when the source
                    // changes.
                    EXPECT_EQ(state.caches[0]->dataPointer(), memory) << "the buffers are kept";
                }
                memory = state.caches[0]->dataPointer();
                scribbleChunk(state, upTo);
                // Left out for the chunk that fails, so the buffers get no word of how far it
                // wrote, and the next restore must still clear all 512 positions.
                if (ended) buffers.chunkEnded(state);
            }
        }
    }
    // A prefix of other layouts is copied whole into kept buffers.
    synth::KVCacheBuffers buffers;
    // The second round follows a chunk that overwrote 400 positions, row 300 with its single value
    // among them, so that value has to be copied in again.
    for (int chunk = 0; chunk < 2; ++chunk) {
        auto state = buffers.restore(oddPrefix);
        expectSameCache(state, synth::cloneKVCacheState(oddPrefix));
        scribbleChunk(state, 400);
        buffers.chunkEnded(state);
    }
    // One that pairs no values array with some keys array is copied apart
    // from the buffers: a short chunk over that copy leaves the buffers' own
    // written rows still to be cleared.
    const auto unpaired = [] {
        // Two key arrays but one value array, a shape that the kept buffers have no matching place
        // for.
        auto state = synth::emptyKVCacheState(2, true);
        state.vCaches->pop_back();
        return state;
    }();
    const auto prefix = prefixOf(true);
    // The middle start runs a chunk to 35 over memory of its own, after a chunk to 400 over the
    // buffers. If its end were recorded as the buffers' extent, rows 35 to 399 would keep their
    // old bytes and the third comparison would fail.
    for (const synth::KVCacheState* start : {&prefix, &unpaired, &prefix}) {
        auto state = buffers.restore(*start);
        expectSameCache(state, synth::cloneKVCacheState(*start));
        scribbleChunk(state, start == &unpaired ? 35 : 400);
        buffers.chunkEnded(state);
    }
    // A bad snapshot fails as the fresh copy does.
    EXPECT_EQ(kvCacheFailure([&] { buffers.restore(kvCacheSnapshot(1, 513, 0), 1, false); }),
              "voice snapshot seqLen 513 exceeds model capacity 512");
    EXPECT_EQ(kvCacheFailure([&] { buffers.restore(kvCacheSnapshot(6, 1, 0), 24, false); }),
              "voice snapshot layer count 6 != model layer count 24");
}

// Whether the page holding `address` is mapped (present or swapped); none
// when this system does not tell, or may back any large allocation with
// 2 MiB pages (one written row would then map its neighbours too).
std::optional<bool> kvCachePageMapped(const void* address) {
    // The answer is per 4096-byte page and the test checks rows of just that size, so another page
    // size gives no usable result.
    if (::sysconf(_SC_PAGESIZE) != 4096) return std::nullopt;
    // The kernel puts brackets around the mode in force, as in "always [madvise] never". If the
    // file cannot be opened the string is empty, and the check goes on as if large pages were not
    // forced.
    std::ifstream hugePages("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string hugePagesMode((std::istreambuf_iterator<char>(hugePages)), std::istreambuf_iterator<char>());
    if (hugePagesMode.find("[always]") != std::string::npos) return std::nullopt;
    const int file = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    std::uint64_t entry = 0;
    // The page map has one 64-bit entry per virtual page, so an address is divided by 4096 and
    // multiplied by 8: address 20480 is page 5, at offset 40.
    const auto offset = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / 4096 * sizeof entry);
    const bool read = ::pread(file, &entry, sizeof entry, offset) == static_cast<ssize_t>(sizeof entry);
    ::close(file);
    if (!read) return std::nullopt;
    // The top two bits of an entry say that the page is present or swapped out. The shift leaves
    // just those two, so either one counts as mapped.
    return (entry >> 62) != 0;
}

TEST(PocketTtsKVCacheTests, KeptRowsNoModelWroteAreLeftUnmapped) {
    // Chunks to position 200 over a voice snapshot of 20, whose models hand
    // back caches of their own from the first prediction, or after two that
    // wrote in place: the next chunk starts exact, clearing only rows a model
    // wrote, so rows nothing wrote never become memory of their own (a row
    // of 16 x 64 floats is one page).
    const auto sequence = coreml::MLMultiArray::make({1, 1, 32}, coreml::MLMultiArrayDataType::float32);
    const auto bos = coreml::MLMultiArray::make({1, 32}, coreml::MLMultiArrayDataType::float32);
    const auto snapshot = kvCacheSnapshot(2, 20, 20);
    for (const bool split : {false, true}) {
        for (const int inPlaceSteps : {0, 2}) {
            SCOPED_TRACE(std::string(split ? "split" : "combined") + ", in place for " + std::to_string(inPlaceSteps));
            // One model serves all three chunks. A start of 0 gives own arrays from the first
            // prediction, and 2 lets the first two write into the kept buffers.
            const auto model = kvCacheModel(2, KvCacheModelUse::flowLM, split, {}, false, inPlaceSteps);
            synth::KVCacheBuffers buffers;
            for (int chunk = 0; chunk < 3; ++chunk) {
                auto state = buffers.restore(snapshot, 2, split);
                auto arrays = state.caches;
                if (state.vCaches) arrays.insert(arrays.end(), state.vCaches->begin(), state.vCaches->end());
                // Chunk 1 is the first to start on used buffers. The check must come before the
                // comparison below, since reading an untouched page maps it, which also makes
                // later chunks useless for this.
                if (chunk == 1) {
                    // Before anything reads the rows.
                    for (const auto& array : arrays) {
                        const auto* base = static_cast<const std::byte*>(array->dataPointer());
                        // Rows below 20 hold the snapshot and the next inPlaceSteps rows were
                        // written by the model. The rest, up to 199, were passed by the counter
                        // but not written, and clearing them anyway would map them.
                        for (std::int64_t row = 20 + inPlaceSteps; row < 200; ++row) {
                            const auto mapped = kvCachePageMapped(base + row * 4096);
                            if (!mapped) GTEST_SKIP() << "this system does not tell which rows are mapped one page at a time";
                            ASSERT_FALSE(*mapped) << "row " << row;
                        }
                    }
                }
                if (chunk > 0) expectSameCache(state, synth::kvCacheStateFromSnapshot(snapshot, 2, split));
                // 180 steps take the counter from 20 to 200. After the models switch to own
                // arrays, the state refers to those and no longer to the kept buffers.
                for (int step = 0; step < 180; ++step) synth::runFlowLMStep(sequence, bos, state, *model.model, model.keys);
                // The state records where writing in place stopped, 20 or 22 here, and not its
                // counter of 200. This goes to chunkEnded with the state, which tells how little
                // there is to clear.
                EXPECT_EQ(state.leftAloneFrom, 20 + inPlaceSteps);
                buffers.chunkEnded(state);
                // Restarts the model's schedule, so each chunk again writes in place for its first
                // steps before it hands back own arrays.
                model.log->predictions = 0;
            }
        }
    }
}

// Keeps a one-row model and a block model side by side. Their separate logs show which of the two
// ways a prefill took.
class PocketTtsKVCachePrefillTests : public ::testing::Test {
protected:
    PocketTtsVoiceData clonedVoice(int frames) const {
        PocketTtsVoiceData voice;
        voice.audioPrompt = kvCacheRows(frames);
        voice.promptLength = frames;
        return voice;
    }

    KvCacheModel step_ = kvCacheModel(2, KvCacheModelUse::condStep);
    KvCacheModel prefill_ = kvCacheModel(2, KvCacheModelUse::condPrefill);
    // The value -1 occurs in none of the prompt or text rows, so the start embedding is easy to
    // find in the log.
    std::optional<std::vector<float>> bos_ = std::vector<float>(1024, -1.0f);
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scopedSink_{sink_};
};

TEST_F(PocketTtsKVCachePrefillTests, ClonedVoiceThenTextFastOrRowByRow) {
    const auto text = kvCacheRowList(30, 1000);
    // The voice and the text are prefilled as separate runs: the start embedding and 100 frames
    // make 101 rows, then come 30 of text, ending at 131. Both would have fitted in one block of
    // 256.
    const auto fast = synth::prefillKVCache(clonedVoice(100), text, bos_, *step_.model, step_.keys,
                                            prefill_.model.get(), prefill_.keys, true);
    EXPECT_EQ(prefill_.log->validLen, (std::vector<double>{101, 30}));
    EXPECT_EQ(step_.log->predictions, 0);
    EXPECT_EQ(synth::kvCachePosition(fast), 131);
    EXPECT_TRUE(sink_->contains("KV cache prefilled to position 131"));
    // The start embedding, then the prompt's frames; then the text.
    EXPECT_EQ(prefill_.log->conditioning[0][0], -1.0f);
    EXPECT_EQ(prefill_.log->conditioning[0][1024], 1.0f);
    EXPECT_EQ(prefill_.log->conditioning[0][100 * 1024], 100.0f);
    EXPECT_EQ(prefill_.log->conditioning[1][29 * 1024], 1029.0f);

    // The fast way is asked for and its model is given, but without its layer keys the prefill
    // falls back to one row per prediction, 131 in all.
    const auto slow = synth::prefillKVCache(clonedVoice(100), text, bos_, *step_.model, step_.keys,
                                            prefill_.model.get(), std::nullopt, true);
    EXPECT_EQ(step_.log->predictions, 131);
    EXPECT_EQ(synth::kvCachePosition(slow), 131);
    EXPECT_EQ(step_.log->conditioning[0], std::vector<float>(1024, -1.0f));
    // Index 0 is the start embedding, so index 100 is the hundredth frame, filled with 100, and
    // index 130 is the last text row, 1000 + 29.
    EXPECT_EQ(step_.log->conditioning[100][0], 100.0f);
    EXPECT_EQ(step_.log->conditioning[130][0], 1029.0f);
}

TEST_F(PocketTtsKVCachePrefillTests, PresetVoiceUsesItsSnapshotOnly) {
    // The voice carries a prompt as well as a snapshot. With no start embedding given, using the
    // prompt would fail, so success shows that the snapshot takes its place.
    auto voice = clonedVoice(5);
    voice.cacheSnapshot = kvCacheSnapshot(2, 4, 4);
    const auto state = synth::prefillKVCache(voice, kvCacheRowList(2, 1), std::nullopt, *step_.model, step_.keys,
                                             nullptr, std::nullopt, false);
    EXPECT_EQ(step_.log->predictions, 2);
    // The first text row already starts at position 4, where the snapshot ends; the two rows then
    // bring the counter to 6.
    EXPECT_EQ(step_.log->positionsIn[0], (std::vector<double>{4, 4}));
    EXPECT_EQ(synth::kvCachePosition(state), 6);
    EXPECT_EQ(state.caches[0]->data<float>()[0], 1.0f);
}

// All inputs are checked before the first row runs. In the last case the voice and text row 0 are
// fine and only text row 1 is short, yet neither model may have made a prediction.
TEST_F(PocketTtsKVCachePrefillTests, BadConditioningFailsBeforeAnyPrediction) {
    auto shortPrompt = clonedVoice(3);
    // One float short of three rows: 3071 instead of 3072. The declared length of three frames
    // decides how many are needed.
    shortPrompt.audioPrompt.resize(3 * 1024 - 1);
    auto shortRow = kvCacheRowList(2, 1);
    shortRow[1].resize(1000);
    struct Case {
        PocketTtsVoiceData voice;
        std::vector<std::vector<float>> text;
        std::optional<std::vector<float>> bos;
        std::string failure;
    };
    const Case cases[] = {
        {clonedVoice(2), {}, std::nullopt,
         "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
         "constants_bin/bos_before_voice.bin (added in the Velora #592 fix)."},
        {clonedVoice(2), {}, std::vector<float>(1023), "bos_before_voice has 1023 floats, expected 1024"},
        {shortPrompt, {}, bos_, "voice prompt has 3071 floats, expected 3 rows of 1024"},
        {clonedVoice(1), shortRow, bos_, "text embedding row 1 has 1000 floats, expected 1024"},
    };
    for (const auto& c : cases) {
        // Both ways must give the same message, so the checks cannot depend on which of them will
        // run.
        for (const bool fast : {false, true}) {
            EXPECT_EQ(kvCacheFailure([&] {
                          synth::prefillKVCache(c.voice, c.text, c.bos, *step_.model, step_.keys,
                                                prefill_.model.get(), prefill_.keys, fast);
                      }),
                      c.failure);
        }
    }
    EXPECT_EQ(step_.log->predictions + prefill_.log->predictions, 0);
    // A voice without prompt or snapshot adds nothing.
    const auto empty = synth::prefillKVCache({}, {}, std::nullopt, *step_.model, step_.keys, nullptr, std::nullopt,
                                             false);
    EXPECT_EQ(synth::kvCachePosition(empty), 0);
    EXPECT_TRUE(sink_->contains("KV cache prefilled to position 0"));
}

}  // namespace
}  // namespace velora
