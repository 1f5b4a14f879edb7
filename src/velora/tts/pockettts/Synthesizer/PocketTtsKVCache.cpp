/*
 * Builds, checks and advances the key-value cache that the conditioning and flow-LM models read
 * and write. A state starts empty or from a voice snapshot; each prediction then takes its arrays
 * and counters as inputs, and the output arrays replace them. Whether vCaches is set fixes the
 * layout (keys and values apart or in one array), and it has to match the layer keys of the model
 * being run. The position is held only in the per-layer counters, which are checked against the
 * capacity before a prediction, so steps on one state must run one after another.
 */
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCache.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/text/NumberFormat.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCacheBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace velora::PocketTtsSynthesizer {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t width = PocketTtsConstants::transformerDim;
// Fixed row count of the batched model's conditioning input; a shorter batch is padded to it and
// its real length is sent as valid_len.
constexpr std::int64_t prefillRows = PocketTtsConstants::condPrefillMaxTokens;
// Values of one position of keys (or values): 16 heads of 64.
constexpr std::int64_t positionValues = 16 * 64;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

PocketTTSError failure(const std::string& text) { return PocketTTSError::processingFailed(text); }

// The joined layout has a leading dimension of 2, with keys at index 0 and values at index 1, so
// the values begin capacity * positionValues floats into the array.
std::vector<std::int64_t> cacheShape(bool splitKV) {
    return splitKV ? std::vector<std::int64_t>{1, capacity, 16, 64} : std::vector<std::int64_t>{2, 1, capacity, 16, 64};
}

ArrayRef zeroArray(const std::vector<std::int64_t>& shape) {
    return MLMultiArray::make(shape, MLMultiArrayDataType::float32);
}

// Wraps a number in a one-element float array, the form in which the models take both layer
// positions and valid_len.
ArrayRef counter(double value) {
    auto array = zeroArray({1});
    array->data<float>()[0] = static_cast<float>(value);
    return array;
}

// A dense array of the same shape and type holding the same values. A dense
// source is one block copy into memory that is not zeroed first.
ArrayRef copyOf(const MLMultiArray& source) {
    // A source with gaps in its strides cannot be block-copied; its elements are copied one by one
    // into a dense array.
    if (!source.isDense()) {
        auto copy = MLMultiArray::make(source.shape(), source.dataType());
        coreml::copyElements(source, *copy);
        return copy;
    }
    const std::size_t bytes = source.byteExtent();
    // aligned_alloc needs a size that is a multiple of the alignment, so the byte count is rounded
    // up to 64: 100 bytes become (100 + 63) / 64 * 64 = 128. An empty array allocates nothing and
    // keeps a null pointer.
    void* memory = bytes ? std::aligned_alloc(64, (bytes + 63) / 64 * 64) : nullptr;
    if (bytes && !memory) throw std::bad_alloc();
    ArrayRef copy;
    try {
        // On success the array owns the block and its deleter frees it. If make throws, no array
        // exists to do so, and the catch block frees the memory before passing the error on.
        copy = MLMultiArray::make(memory, source.shape(), source.dataType(), MLMultiArray::denseStrides(source.shape()),
                                  [](void* pointer) { std::free(pointer); });
    } catch (...) {
        std::free(memory);
        throw;
    }
    if (bytes) std::memcpy(memory, source.dataPointer(), bytes);
    return copy;
}

std::vector<ArrayRef> copiesOf(const std::vector<ArrayRef>& arrays) {
    std::vector<ArrayRef> copies;
    copies.reserve(arrays.size());
    for (const auto& array : arrays) copies.push_back(copyOf(*array));
    return copies;
}

ArrayRef requiredOutput(const coreml::MLFeatureProvider& outputs, const std::string& name, const std::string& missing) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw failure(missing + name);
    return value->multiArrayValue();
}

ArrayRef requiredOutput(const coreml::MLFeatureProvider& outputs, const std::optional<std::string>& name,
                        const std::string& text) {
    // The name is dereferenced without a check, so the caller must have made sure it is set, as
    // runFlowLMStep does before it predicts.
    const auto value = outputs.featureValue(*name);
    if (!value || !value->multiArrayValue()) throw failure(text);
    return value->multiArrayValue();
}

std::shared_ptr<coreml::MLFeatureProvider> predict(const coreml::MLModel& model,
                                                   std::map<std::string, coreml::MLFeatureValue> inputs) {
    return model.prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)));
}

// Prompt and text rows must hold what the prefill will read.
void checkConditioningData(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                           bool usesPrompt) {
    // Later code copies exactly width floats from each row without looking at its size, so a
    // shorter row would be read past its end. Longer rows are accepted and their extra values
    // ignored.
    for (std::size_t row = 0; row < textEmbeddings.size(); ++row) {
        if (static_cast<std::int64_t>(textEmbeddings[row].size()) < width) {
            throw failure("text embedding row " + std::to_string(row) + " has " +
                          std::to_string(textEmbeddings[row].size()) + " floats, expected " + std::to_string(width));
        }
    }
    if (!usesPrompt) return;
    // Only complete rows count, since the division rounds down: with a width of 1024, 2500 floats
    // are 2 rows, and a promptLength of 3 is refused.
    const auto available = static_cast<std::int64_t>(voiceData.audioPrompt.size()) / width;
    if (voiceData.promptLength > available) {
        throw failure("voice prompt has " + std::to_string(voiceData.audioPrompt.size()) + " floats, expected " +
                      std::to_string(voiceData.promptLength) + " rows of " + std::to_string(width));
    }
}

// Layer 0's counter for the log line, whatever it holds.
std::string layerZeroPosition(const KVCacheState& state) {
    const double value = !state.positions.empty() && state.positions[0]->count() > 0 ? state.positions[0]->value(0) : 0;
    // Written as a negated comparison so that NaN takes this branch too. Converting NaN or a value
    // beyond the 64-bit range to an integer is undefined, so those are printed as floating point.
    if (!(std::abs(value) < 9.0e18)) return platform::text::formatFixed(value, 6);
    return std::to_string(static_cast<std::int64_t>(static_cast<float>(value)));
}

// Puts the start row directly ahead of the prompt rows, so one batched run sees them in the same
// order as the single steps would.
std::vector<float> joinedRows(const std::vector<float>& first, std::span<const float> rest) {
    std::vector<float> flat;
    flat.reserve(first.size() + rest.size());
    flat.insert(flat.end(), first.begin(), first.end());
    flat.insert(flat.end(), rest.begin(), rest.end());
    return flat;
}

// Whether outputs `caches` and `values` (empty when the model keeps keys and
// values together) replace every cache array `state` holds.
bool handsBackNoneOf(const KVCacheState& state, const std::vector<ArrayRef>& caches,
                     const std::vector<ArrayRef>& values) {
    // A different number of arrays means some of the state's arrays would stay in place, so the
    // answer is no.
    if (state.caches.size() != caches.size()) return false;
    if (state.vCaches && state.vCaches->size() != values.size()) return false;
    for (std::size_t i = 0; i < caches.size(); ++i) {
        // This compares the references, not the contents: a model that returns its input array as
        // its output has written to it in place.
        if (caches[i] == state.caches[i]) return false;
        if (state.vCaches && values[i] == (*state.vCaches)[i]) return false;
    }
    return true;
}

// The largest of the state's counters; none when one cannot be read.
std::optional<std::int64_t> highestCounter(const KVCacheState& state) {
    std::optional<std::int64_t> highest;
    for (const auto& position : state.positions) {
        const double value = position->count() > 0 ? position->value(0) : std::nan("");
        // The negated range test also rejects NaN, which stands for an empty counter here. One
        // unreadable layer voids the whole result, because a maximum over the others could be too
        // low.
        if (!(value >= 0 && value <= static_cast<double>(capacity))) return std::nullopt;
        // Rounds up so that a fractional counter still covers the position it reaches into: 125.5
        // gives 126.
        highest = std::max(highest.value_or(0), static_cast<std::int64_t>(std::ceil(value)));
    }
    return highest;
}

}  // namespace

KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV) {
    KVCacheState state;
    // Creating the vector, even with no layers in it, is what marks the state as split for
    // addCacheInputs and extractCacheOutputs.
    if (splitKV) state.vCaches.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        state.caches.push_back(detail::zeroedArray(cacheShape(splitKV), MLMultiArrayDataType::float32));
        if (splitKV) state.vCaches->push_back(detail::zeroedArray(cacheShape(true), MLMultiArrayDataType::float32));
        state.positions.push_back(counter(0));
    }
    // Nothing has been written yet, so the zeros begin at position 0.
    state.zeroFrom = 0;
    return state;
}

KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers, bool splitKV) {
    // Must come first: the copies below rely on each layer holding exactly two halves and on the
    // sequence fitting the capacity.
    detail::checkVoiceSnapshot(snapshot, layers);
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    // Each layer's floats hold all keys and then all values. With cacheSeqLen 125, half is 125 *
    // 1024 = 128000, so keys are floats 0 to 127999 and values start at 128000.
    const std::int64_t half = snapshot.cacheSeqLen * positionValues;
    const auto halfBytes = static_cast<std::size_t>(half) * sizeof(float);
    for (const auto& layer : snapshot.layers) {
        auto keys = detail::zeroedArray(cacheShape(splitKV), MLMultiArrayDataType::float32);
        std::memcpy(keys->data<float>(), layer.cache.data(), halfBytes);
        if (splitKV) {
            auto values = detail::zeroedArray(cacheShape(true), MLMultiArrayDataType::float32);
            std::memcpy(values->data<float>(), layer.cache.data() + half, halfBytes);
            state.vCaches->push_back(std::move(values));
        } else {
            // In the joined array the values start after the full capacity of keys, not after the
            // snapshot's shorter run, so source and target offsets differ.
            std::memcpy(keys->data<float>() + capacity * positionValues, layer.cache.data() + half, halfBytes);
        }
        state.caches.push_back(std::move(keys));
        // The counter comes from the layer's own offset, not from cacheSeqLen. The two are not
        // compared here; kvCachePosition later requires the counters to agree across layers.
        state.positions.push_back(counter(static_cast<double>(layer.offset)));
    }
    // Only the first cacheSeqLen positions were filled; those from there on are still zero in
    // every layer.
    state.zeroFrom = snapshot.cacheSeqLen;
    return state;
}

// Copies the arrays themselves, so steps on the copy cannot change the original. leftAloneFrom is
// not carried over: the copy has arrays of its own, and extractCacheOutputs records a value for
// them.
KVCacheState cloneKVCacheState(const KVCacheState& state) {
    KVCacheState copy;
    copy.caches = copiesOf(state.caches);
    if (state.vCaches) copy.vCaches = copiesOf(*state.vCaches);
    copy.positions = copiesOf(state.positions);
    copy.zeroFrom = state.zeroFrom;
    return copy;
}

std::int64_t kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty()) throw failure("PocketTTS KV cache state has no position counters");
    std::optional<std::int64_t> first;
    for (std::size_t i = 0; i < state.positions.size(); ++i) {
        const auto& array = *state.positions[i];
        // An empty counter becomes NaN, which fails the range test below and is reported like any
        // other bad position.
        const double value = array.count() > 0 ? array.value(0) : std::nan("");
        // Compared before the conversion, which is undefined outside the integer range.
        if (!(value > -1 && value < static_cast<double>(capacity + 1))) {
            throw failure("PocketTTS KV cache layer " + std::to_string(i) + " position is not within 0 to " +
                          std::to_string(capacity));
        }
        // The fraction is dropped, so 125.5 reads as 125 and -0.5 as 0, which is why the range
        // test admits values just above -1 and just below capacity + 1.
        const auto position = static_cast<std::int64_t>(static_cast<float>(value));
        if (!first) first = position;
        // One number can stand for the whole cache only if all layers agree, so any difference is
        // an error.
        if (position != *first) throw failure("PocketTTS KV cache layer positions are inconsistent");
    }
    return *first;
}

void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    // Subtracting from the capacity avoids the overflow that adding two large counts could cause.
    // With a capacity of 512, position 500 accepts 12 more positions and refuses 13; a request for
    // 0 passes even when the cache is full.
    if (currentPosition >= 0 && currentPosition <= capacity && additionalPositions >= 0 &&
        capacity - currentPosition >= additionalPositions) {
        return;
    }
    throw failure("PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) + ", requested " +
                  std::to_string(additionalPositions) + " additional position(s), capacity " +
                  std::to_string(capacity));
}

namespace detail {

void checkVoiceSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers) {
    const auto snapshotLayers = static_cast<std::int64_t>(snapshot.layers.size());
    if (snapshotLayers != layers) {
        throw failure("voice snapshot layer count " + std::to_string(snapshotLayers) + " != model layer count " +
                      std::to_string(layers));
    }
    const std::int64_t seqLen = snapshot.cacheSeqLen;
    // An overlong snapshot is refused before its length is multiplied, and before any copy could
    // run past the end of a cache array.
    if (seqLen > capacity) {
        throw failure("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds model capacity " +
                      std::to_string(capacity));
    }
    const std::int64_t half = seqLen * positionValues;
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        const auto& layer = snapshot.layers[i];
        // The size must match exactly, because the values are located by the half-way offset. A
        // negative length is refused here, though only if the snapshot has layers.
        if (seqLen < 0 || static_cast<std::int64_t>(layer.cache.size()) != 2 * half) {
            throw failure("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(layer.cache.size()) +
                          " floats, expected " + std::to_string(2 * half));
        }
    }
}

ArrayRef zeroedArray(const std::vector<std::int64_t>& shape, coreml::MLMultiArrayDataType dataType) {
    return MLMultiArray::makeOnZeroPages(shape, dataType);
}

// Copies dim floats starting at offset without a bounds check, so the caller must supply at least
// offset + dim values.
ArrayRef createConditioningToken(std::span<const float> values, std::size_t offset, std::int64_t dim) {
    auto token = zeroArray({1, 1, dim});
    std::memcpy(token->data<float>(), values.data() + offset, static_cast<std::size_t>(dim) * sizeof(float));
    return token;
}

void addCacheInputs(std::map<std::string, coreml::MLFeatureValue>& inputs, const KVCacheState& state,
                    std::int64_t layers) {
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        const auto layer = static_cast<std::size_t>(i);
        // The input names follow the state's layout, not the model's keys, so a state built for
        // the other layout would offer names the model does not expect. The state must hold at
        // least `layers` arrays and counters.
        if (state.vCaches) {
            inputs.insert_or_assign("k_cache" + index, coreml::MLFeatureValue(state.caches[layer]));
            inputs.insert_or_assign("v_cache" + index, coreml::MLFeatureValue((*state.vCaches)[layer]));
        } else {
            inputs.insert_or_assign("cache" + index, coreml::MLFeatureValue(state.caches[layer]));
        }
        inputs.insert_or_assign("position" + index, coreml::MLFeatureValue(state.positions[layer]));
    }
}

void extractCacheOutputs(const coreml::MLFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel) {
    // Every output is found before any replaces its input, so a missing one
    // leaves the state as it was rather than half a step ahead.
    const std::size_t layers = layerKeys.cacheKeys.size();
    std::vector<ArrayRef> caches(layers);
    std::vector<ArrayRef> positions(layers);
    std::vector<ArrayRef> values(layerKeys.vCacheKeys ? layers : 0);
    for (std::size_t i = 0; i < layers; ++i) {
        caches[i] = requiredOutput(outputs, layerKeys.cacheKeys[i], "Missing " + modelLabel + " cache output: ");
        positions[i] =
            requiredOutput(outputs, layerKeys.positionKeys.at(i), "Missing " + modelLabel + " position output: ");
        if (layerKeys.vCacheKeys) {
            values[i] =
                requiredOutput(outputs, layerKeys.vCacheKeys->at(i), "Missing " + modelLabel + " v-cache output: ");
        }
    }
    // The model may have written at any position, so the earlier statement about where the zeros
    // begin no longer holds.
    state.zeroFrom.reset();
    // Has to run before the swap below, since it compares the outputs with the old arrays and
    // reads the old counters. It keeps the first value recorded: after that step the state holds
    // the model's arrays, and later counters would say nothing about the ones it started with.
    if (!state.leftAloneFrom && handsBackNoneOf(state, caches, values)) state.leftAloneFrom = highestCounter(state);
    for (std::size_t i = 0; i < layers; ++i) {
        state.caches.at(i) = std::move(caches[i]);
        state.positions.at(i) = std::move(positions[i]);
        if (layerKeys.vCacheKeys && state.vCaches) state.vCaches->at(i) = std::move(values[i]);
    }
}

void runCondStep(std::span<const float> row, KVCacheState& state, const coreml::MLModel& model,
                 const PocketTtsLayerKeys& layerKeys) {
    // The check comes before the prediction, so a full cache throws with the state unchanged.
    validateKVCacheCapacity(kvCachePosition(state), 1);
    std::map<std::string, coreml::MLFeatureValue> inputs;
    // Only the first width floats are used, which lets the prompt loop pass everything that
    // remains of the prompt as its row.
    inputs.insert_or_assign("conditioning", coreml::MLFeatureValue(createConditioningToken(row, 0, width)));
    addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
    const auto outputs = predict(model, std::move(inputs));
    // The counters are not incremented here; the new position is whatever the model returns in its
    // position outputs.
    extractCacheOutputs(*outputs, state, layerKeys, "cond_step");
}

}  // namespace detail

void runCondPrefill(std::span<const float> flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    if (tokenCount < 1) return;
    // Checks the whole request at once, so that a text too long for the cache fails before its
    // first batch rather than after some of it has been written.
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    for (std::int64_t done = 0; done < tokenCount;) {
        // A request of prefillRows + 10 tokens makes two runs, one full and one with 10 valid
        // rows.
        const std::int64_t rows = std::min(tokenCount - done, prefillRows);
        auto conditioning = zeroArray({1, prefillRows, width});
        const auto start = static_cast<std::size_t>(done * width);
        // Input shorter than tokenCount rows is allowed: only the floats that exist are copied,
        // and the remainder stays as zeroArray made it.
        if (start < flatConditioning.size()) {
            const std::size_t count = std::min(static_cast<std::size_t>(rows * width), flatConditioning.size() - start);
            std::memcpy(conditioning->data<float>(), flatConditioning.data() + start, count * sizeof(float));
        }
        std::map<std::string, coreml::MLFeatureValue> inputs;
        inputs.insert_or_assign("conditioning", coreml::MLFeatureValue(std::move(conditioning)));
        inputs.insert_or_assign("valid_len", coreml::MLFeatureValue(counter(static_cast<double>(rows))));
        detail::addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
        const auto outputs = predict(model, std::move(inputs));
        // The state moves on after every batch, so if a later batch fails, the earlier ones remain
        // in it.
        detail::extractCacheOutputs(*outputs, state, layerKeys, "cond_prefill");
        done += rows;
    }
}

FlowLMStepResult runFlowLMStep(const ArrayRef& sequence, const ArrayRef& bosEmb, KVCacheState& state,
                               const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    // Both names are dereferenced after the prediction, so they are required before it runs.
    if (!layerKeys.transformerOut || !layerKeys.eosLogit) {
        throw failure("flowlm_step layer keys missing transformer/eos outputs");
    }
    std::map<std::string, coreml::MLFeatureValue> inputs;
    inputs.insert_or_assign("sequence", coreml::MLFeatureValue(sequence));
    // Only the joined-cache model gets bos_emb; a model with split caches receives the start
    // embedding as its first sequence instead.
    if (!layerKeys.vCacheKeys) inputs.insert_or_assign("bos_emb", coreml::MLFeatureValue(bosEmb));
    detail::addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
    const auto outputs = predict(model, std::move(inputs));
    auto transformerOut = requiredOutput(*outputs, layerKeys.transformerOut, "Missing flowlm_step transformer output");
    const auto eos = requiredOutput(*outputs, layerKeys.eosLogit, "Missing flowlm_step EOS logit");
    // An empty logit array is as good as none.
    if (eos->count() < 1) throw failure("Missing flowlm_step EOS logit");
    const auto eosLogit = static_cast<float>(eos->value(0));
    // Runs last, so a missing transformer output or logit throws while the state still stands at
    // the previous step and has not moved ahead of the frames.
    detail::extractCacheOutputs(*outputs, state, layerKeys, "flowlm_step");
    return {std::move(transformerOut), eosLogit};
}

KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const coreml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const coreml::MLModel* prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill,
                            KVCacheBuffers* buffers) {
    const auto layers = static_cast<std::int64_t>(layerKeys.cacheKeys.size());
    const bool split = layerKeys.vCacheKeys.has_value();
    // The choice covers prompt and text alike. Without the model or its keys, both fall back to
    // one prediction per row.
    const bool fast = useFastPrefill && prefillModel && prefillLayerKeys;
    // A snapshot takes precedence: its cache already contains the voice, so the raw prompt is
    // ignored and no start row is needed.
    const bool usesPrompt = !voiceData.cacheSnapshot && voiceData.promptLength >= 1;

    KVCacheState state;
    // With buffers given, the state comes from them; otherwise its arrays are newly allocated. The
    // steps below are the same for both.
    if (buffers) {
        state = voiceData.cacheSnapshot ? buffers->restore(*voiceData.cacheSnapshot, layers, split)
                                        : buffers->restoreEmpty(layers, split);
    } else {
        state = voiceData.cacheSnapshot ? kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split)
                                        : emptyKVCacheState(layers, split);
    }
    if (usesPrompt) {
        if (!bosBeforeVoice) {
            throw failure(
                "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
                "to get constants_bin/bos_before_voice.bin (added in the Velora #592 fix).");
        }
        if (static_cast<std::int64_t>(bosBeforeVoice->size()) != width) {
            throw failure("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected " +
                          std::to_string(width));
        }
    }
    // Runs before the span below is formed over promptLength * width floats, and before any
    // prediction is spent on data that would fail later.
    checkConditioningData(voiceData, textEmbeddings, usesPrompt);

    if (usesPrompt) {
        const std::span<const float> prompt(voiceData.audioPrompt.data(),
                                            static_cast<std::size_t>(voiceData.promptLength * width));
        if (fast) {
            const auto flat = joinedRows(*bosBeforeVoice, prompt);
            // The extra token is the start row joined in front of the prompt, so a prompt of 125
            // rows takes 126 positions.
            runCondPrefill(flat, voiceData.promptLength + 1, state, *prefillModel, *prefillLayerKeys);
        } else {
            // The start row goes in first, then the prompt, then the text; each row takes the next
            // position, so the order decides what the model sees.
            detail::runCondStep(*bosBeforeVoice, state, model, layerKeys);
            for (std::int64_t row = 0; row < voiceData.promptLength; ++row) {
                detail::runCondStep(prompt.subspan(static_cast<std::size_t>(row * width)), state, model, layerKeys);
            }
        }
    }

    if (fast && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(width));
        for (const auto& row : textEmbeddings) flat.insert(flat.end(), row.begin(), row.begin() + width);
        runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), state, *prefillModel,
                       *prefillLayerKeys);
    } else {
        // Also taken on the fast path when there is no text, where the loop simply does nothing.
        for (const auto& row : textEmbeddings) detail::runCondStep(row, state, model, layerKeys);
    }

    logger().info("KV cache prefilled to position " + layerZeroPosition(state));
    return state;
}

}  // namespace velora::PocketTtsSynthesizer
