/*
 * Supplies the steps that the generation paths share: finding the thread's model store, drawing
 * noise and decoding it with a transformer output into a latent, fitting token limits to the
 * cache, and shaping embeddings and latents into model inputs. The bound store is the only
 * changing state kept here; randomness comes from the caller's generator, whose position advances
 * with each draw. Inputs that are too short and missing model outputs become PocketTTSError.
 */
#include "velora/tts/pockettts/Synthesizer/PocketTtsSynthesizer.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsFloatArrays.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velora::PocketTtsSynthesizer {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr std::int64_t synthLatentDim = PocketTtsConstants::latentDim;
constexpr std::int64_t synthTransformerDim = PocketTtsConstants::transformerDim;
constexpr std::int64_t synthEmbeddingDim = PocketTtsConstants::embeddingDim;
constexpr std::int64_t synthCacheCapacity = PocketTtsConstants::kvCacheMaxLen;
// Audio frames per second of speech.
constexpr double synthFramesPerSecond = 12.5;

// One slot per thread: a store bound on one thread is not visible on another, so a new thread
// needs its own ModelStoreBinding.
thread_local std::shared_ptr<PocketTtsModelStore> boundModelStore;

const AppLogger& synthLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// Copies the first `count` values and ignores the rest. `count` must equal the product of `shape`,
// because the copy checks only the source length.
std::shared_ptr<MLMultiArray> synthFloatArray(const std::vector<std::int64_t>& shape, std::span<const float> values,
                                              std::size_t count, const char* what) {
    if (values.size() < count) {
        throw PocketTTSError::processingFailed(std::string(what) + " has " + std::to_string(values.size()) +
                                               " values, expected " + std::to_string(count));
    }
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    std::memcpy(array->dataPointer(), values.data(), count * sizeof(float));
    return array;
}

// Pieces of `text` between separators, empty pieces not counted.
template <class IsSeparator>
int synthWordCount(std::string_view text, IsSeparator isSeparator) {
    // Counts the step from separator to non-separator, so "a  b" with two spaces is two words and
    // leading or trailing separators add none.
    int words = 0;
    bool inWord = false;
    for (const char32_t c : platform::text::unicodeScalars(text)) {
        if (isSeparator(c)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

}  // namespace

// Keeps the store that was bound before, so bindings can nest.
ModelStoreBinding::ModelStoreBinding(std::shared_ptr<PocketTtsModelStore> store)
    : previous_(std::exchange(boundModelStore, std::move(store))) {}

// Puts the earlier store back, so bindings must end on the thread that made them and in reverse
// order.
ModelStoreBinding::~ModelStoreBinding() { boundModelStore = std::move(previous_); }

std::shared_ptr<PocketTtsModelStore> currentModelStore() { return boundModelStore; }

std::shared_ptr<PocketTtsModelStore> requireModelStore() {
    if (!boundModelStore) {
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    }
    return boundModelStore;
}

void validateTemperature(float temperature) {
    // A negative temperature has no real deviation; NaN noise would pass silently into the audio.
    if (!std::isfinite(temperature) || temperature < 0) {
        throw PocketTTSError::processingFailed("PocketTTS temperature must be a finite number of at least 0");
    }
}

// Uses the Box-Muller transform and keeps only the cosine half, so every value costs two unit
// draws. The temperature is the variance: 0.25 gives a deviation of 0.5. Zero gives zero noise but
// still consumes the draws.
std::vector<float> drawNoise(float temperature, SeededRNG& rng) {
    validateTemperature(temperature);
    const float deviation = std::sqrt(temperature);
    std::vector<float> noise(static_cast<std::size_t>(synthLatentDim));
    for (auto& value : noise) {
        // Offset so the logarithm never sees zero; 1 stays 1.
        const float u1 = rng.nextUnitFloat() + std::numeric_limits<float>::denorm_min();
        const float u2 = rng.nextUnitFloat();
        // A u1 of 1 gives zero. The smallest u1, 2^-149, has a logarithm near -103.3, so a value
        // stays within about 14.4 deviations.
        value = deviation * std::sqrt(-2.0f * std::log(u1)) * std::cos(6.283185f * u2);
    }
    return noise;
}

std::vector<float> flowDecode(const coreml::MLMultiArray& transformerOut, float temperature,
                              const coreml::MLModel& model, SeededRNG& rng) {
    const auto noise = drawNoise(temperature, rng);
    const auto hidden = readFloatArray(transformerOut, synthTransformerDim, "flowlm_step transformer output");
    std::map<std::string, coreml::MLFeatureValue> inputs;
    inputs.insert_or_assign("transformer_out",
                            coreml::MLFeatureValue(synthFloatArray({1, synthTransformerDim}, hidden, hidden.size(),
                                                                   "transformer output")));
    inputs.insert_or_assign("latent_init",
                            coreml::MLFeatureValue(synthFloatArray({1, synthLatentDim}, noise, noise.size(), "noise")));
    const auto outputs = model.prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    // Falls back to the first listed output if the expected name is absent; the check below then
    // catches both no output and one that is not an array.
    auto value = outputs->featureValue("latent_final");
    if (!value) {
        const auto names = outputs->featureNames();
        if (!names.empty()) value = outputs->featureValue(*names.begin());
    }
    if (!value || !value->multiArrayValue()) {
        throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    }
    return readFloatArray(*value->multiArrayValue(), synthLatentDim, "flow decoder latent_final output");
}

// Keeps one cache position free beyond the voice and the tokens. At the highest accepted voice
// position, capacity - 2, exactly one token still fits.
int effectiveMaxTokensPerChunk(int requested, std::int64_t voiceCachePosition) {
    if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0) {
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    }
    if (voiceCachePosition > synthCacheCapacity - 2) {
        throw PocketTTSError::processingFailed(
            "PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) + " of " +
            std::to_string(synthCacheCapacity) + " cache positions, leaving too little room for generation");
    }
    return static_cast<int>(std::min<std::int64_t>(requested, synthCacheCapacity - 1 - voiceCachePosition));
}

// Layers of a snapshot may differ in offset, and the largest counts because it leaves the least
// room. Without a snapshot, a prompt of 125 takes 126 positions, and an empty one takes none.
std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice) {
    if (voice.cacheSnapshot) {
        const auto& layers = voice.cacheSnapshot->layers;
        if (layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
        std::int64_t largest = layers.front().offset;
        for (const auto& layer : layers) largest = std::max(largest, layer.offset);
        return largest;
    }
    return voice.promptLength <= 0 ? 0 : voice.promptLength + 1;
}

// Three words give (3 + 2) * 12.5 = 62.5, cut to 62. Only the plain space separates words here, so
// a line break does not.
int estimateMaxFrames(std::string_view text) {
    const int words = synthWordCount(text, [](char32_t c) { return c == U' '; });
    return static_cast<int>((words + 2) * synthFramesPerSecond);
}

// Allows half a second per word plus two seconds, rounded up: three words give 43.75, so 44. All
// white space separates words, unlike in estimateMaxFrames.
int estimateRequiredCacheFrames(std::string_view text) {
    const int words = synthWordCount(text, [](char32_t c) { return platform::text::isWhiteSpace(c); });
    return std::max(1, static_cast<int>(std::ceil((words * 0.5 + 2) * synthFramesPerSecond)));
}

std::vector<std::vector<float>> embedTokens(std::span<const int> tokenIds, const PocketTtsConstantsBundle& constants) {
    const auto& table = constants.textEmbedTable;
    // The table is flat, one row after another; the division drops an incomplete last row.
    const auto rows = static_cast<std::int64_t>(table.size()) / synthEmbeddingDim;
    std::vector<std::vector<float>> embeddings;
    // Returns before the table is checked, so text without tokens works even with an empty table.
    if (tokenIds.empty()) return embeddings;
    if (rows < 1) {
        throw PocketTTSError::processingFailed("PocketTTS text embedding table has " + std::to_string(table.size()) +
                                               " values, less than one row of " + std::to_string(synthEmbeddingDim));
    }
    embeddings.reserve(tokenIds.size());
    for (const int id : tokenIds) {
        if (id < 0 || id >= rows) {
            synthLogger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                                  "), clamping");
        }
        // Out-of-range ids are logged and moved to the nearest row: with 4000 rows, id 4000 reads
        // row 3999 and -1 reads row 0.
        const auto row = std::clamp<std::int64_t>(id, 0, rows - 1);
        const auto start = table.begin() + row * synthEmbeddingDim;
        embeddings.emplace_back(start, start + synthEmbeddingDim);
    }
    return embeddings;
}

std::shared_ptr<coreml::MLMultiArray> createSequenceFromLatent(std::span<const float> latent) {
    return synthFloatArray({1, 1, synthLatentDim}, latent, synthLatentDim, "latent");
}

// Has the same shape as createSequenceFromLatent, so it fits the same model input, but no finite
// latent can equal it.
std::shared_ptr<coreml::MLMultiArray> createNaNSequence() {
    const std::vector<float> nans(synthLatentDim, std::numeric_limits<float>::quiet_NaN());
    return synthFloatArray({1, 1, synthLatentDim}, nans, synthLatentDim, "latent");
}

// One-dimensional, without the two leading axes of the latent sequences.
std::shared_ptr<coreml::MLMultiArray> createBosEmbedding(std::span<const float> embedding) {
    return synthFloatArray({synthLatentDim}, embedding, synthLatentDim, "start embedding");
}

}  // namespace velora::PocketTtsSynthesizer
