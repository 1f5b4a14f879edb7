// The flow LM's attention key-value cache, kept outside the models: each
// prediction of the conditioning model or the flow-LM step takes every
// layer's cache and position counter as inputs and returns the updated ones,
// which replace the state's arrays. Holds 512 positions per layer.
//
//   auto state = PocketTtsSynthesizer::prefillKVCache(voice, textRows, constants.bosBeforeVoice, *condStep,
//                                                     condKeys, condPrefill.get(), condKeys, true);
//   auto step = PocketTtsSynthesizer::runFlowLMStep(sequence, bosEmb, state, *flowLM, flowKeys);
#pragma once

#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"
#include "velora/tts/pockettts/Models/PocketTtsLayerKeys.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora::PocketTtsSynthesizer {

using ArrayRef = std::shared_ptr<coreml::MLMultiArray>;

// Arrays are shared: copying a state shares them, cloneKVCacheState copies them.
struct KVCacheState {
    // Layer i's cache: [2, 1, 512, 16, 64] keys and values (combined layout),
    // or [1, 512, 16, 64] keys only (split layout).
    std::vector<ArrayRef> caches;
    // Split layout only: layer i's values, [1, 512, 16, 64].
    std::optional<std::vector<ArrayRef>> vCaches;
    // Layer i's count of filled positions, [1].
    std::vector<ArrayRef> positions;
    // Positions from which every cache array is known to hold zeros, when
    // known: set where the arrays are made here, dropped once a model's
    // outputs replace them.
    std::optional<std::int64_t> zeroFrom;
    // The counter at the first prediction that handed back none of the cache
    // arrays it was given, when there was one. A model leaves the arrays it
    // does not hand back as they were, so arrays the state held before that
    // prediction hold nothing a model wrote at or past this position.
    std::optional<std::int64_t> leftAloneFrom;
};

class KVCacheBuffers;

struct FlowLMStepResult {
    ArrayRef transformerOut;
    float eosLogit = 0;
};

// Zeroed 32-bit float arrays with every counter at 0.
KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV);
// A preset voice's cache in the first cacheSeqLen positions, the rest zero;
// each counter holds the layer's stored offset. Throws PocketTTSError.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers, bool splitKV);
KVCacheState cloneKVCacheState(const KVCacheState& state);
// The position every layer's counter holds. Throws PocketTTSError when there
// are none, when one is not a whole number of positions within the cache, or
// when they differ.
std::int64_t kvCachePosition(const KVCacheState& state);
// Throws PocketTTSError unless `additionalPositions` (not negative) still fit.
void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);

// Feeds `tokenCount` rows of 1024 values (missing values read as zero) to the
// conditioning model, at most 256 per prediction. Throws PocketTTSError or the
// model's error.
void runCondPrefill(std::span<const float> flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
// One flow-LM step: appends one position and returns the step's outputs.
FlowLMStepResult runFlowLMStep(const ArrayRef& sequence, const ArrayRef& bosEmb, KVCacheState& state,
                               const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
// The cache after one utterance's conditioning: the voice (its snapshot, else
// its prompt after `bosBeforeVoice`), then the text rows. With
// `useFastPrefill`, a `prefillModel` and its keys, rows go 256 to a
// prediction; otherwise one per prediction of `model`. With `buffers`, the
// cache lives in their memory (the caller reports the chunk's end to them).
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const coreml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const coreml::MLModel* prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill,
                            KVCacheBuffers* buffers = nullptr);

// Helpers shared with the streaming session's own conditioning.
namespace detail {

// Throws PocketTTSError unless the snapshot has `layers` layers of cacheSeqLen
// (at most the capacity) positions of keys then values.
void checkVoiceSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers);
// A dense zero-filled array whose untouched pages cost nothing until written.
ArrayRef zeroedArray(const std::vector<std::int64_t>& shape, coreml::MLMultiArrayDataType dataType);

// A [1, 1, dim] array of values[offset ...]; the caller keeps offset + dim within values.
ArrayRef createConditioningToken(std::span<const float> values, std::size_t offset, std::int64_t dim);
// The cache inputs of the first `layers` layers: "cache<i>" or "k_cache<i>"/"v_cache<i>", and "position<i>".
void addCacheInputs(std::map<std::string, coreml::MLFeatureValue>& inputs, const KVCacheState& state,
                    std::int64_t layers);
// Takes the updated arrays named by `layerKeys` into the state. Throws PocketTTSError.
void extractCacheOutputs(const coreml::MLFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel);
// One conditioning embedding through the single-step model.
void runCondStep(std::span<const float> row, KVCacheState& state, const coreml::MLModel& model,
                 const PocketTtsLayerKeys& layerKeys);

}  // namespace detail

}  // namespace velora::PocketTtsSynthesizer
