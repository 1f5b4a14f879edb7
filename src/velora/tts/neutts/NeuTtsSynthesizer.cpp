// The NeuTTS synthesis pipeline.
#include "velora/tts/neutts/NeuTtsSynthesizer.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "velora/tts/chatterbox/ChatterboxMLSupport.h"
#include "velora/tts/neutts/NeuTtsConstants.h"
#include "velora/tts/neutts/NeuTtsPrompt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

namespace velora {

namespace constants = NeuTtsConstants;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

using NeuTtsClock = std::chrono::steady_clock;
using NeuTtsError = NeuTtsSynthesizer::SynthesisError;

// The steady clock is used so that adjustments of the system time cannot distort a duration.
double neuTtsSecondsSince(NeuTtsClock::time_point start) {
    return std::chrono::duration<double>(NeuTtsClock::now() - start).count();
}

coreml::MLDictionaryFeatureProvider neuTtsFeatures(
    const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays) {
    std::map<std::string, coreml::MLFeatureValue> values;
    for (const auto& [name, array] : arrays) values.emplace(name, coreml::MLFeatureValue::make(array));
    return coreml::MLDictionaryFeatureProvider(std::move(values));
}

std::shared_ptr<MLMultiArray> neuTtsOutput(const std::shared_ptr<coreml::MLFeatureProvider>& outputs,
                                           const std::string& name) {
    // An absent result and an absent feature both end as null, so callers need a single test per
    // output.
    if (!outputs) return nullptr;
    const auto value = outputs->featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

bool neuTtsFloatType(MLMultiArrayDataType type) {
    return type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32;
}

bool neuTtsInnermostContiguous(const MLMultiArray& array) {
    return !array.strides().empty() && array.strides().back() == 1;
}

// The array itself when its innermost dimension is contiguous, else a dense copy of it.
const MLMultiArray& neuTtsRunReadable(const MLMultiArray& array, std::shared_ptr<MLMultiArray>& holder) {
    if (neuTtsInnermostContiguous(array)) return array;
    // The copy belongs to the caller's holder, so the returned reference is valid only while both
    // the array and the holder live.
    holder = MLMultiArray::make(array.shape(), array.dataType());
    coreml::copyElements(array, *holder);
    return *holder;
}

void neuTtsRequireCache(const MLMultiArray& cache, const std::string& name) {
    // The cache has to cover all layers: 28 times 1,048,576 elements, or 29,360,128. A larger one
    // is accepted, unlike the state buffers, whose size must match exactly.
    if (!neuTtsFloatType(cache.dataType()) ||
        cache.count() < std::int64_t{constants::layerCount} * constants::layerCacheElements) {
        throw NeuTtsError::missingOutput(name);
    }
}

// Checks the key and value buffer of each of the 28 layers before anything is written to them. The
// state's lock is held while the buffers are inspected and released on return.
void neuTtsRequireBuffers(coreml::MLState& state) {
    const auto names = state.stateNames();
    const auto lock = state.lock();
    for (int layer = 0; layer < constants::layerCount; ++layer) {
        for (const char* prefix : {"kv_k_", "kv_v_"}) {
            const std::string name = prefix + std::to_string(layer);
            // The name is tested first because the buffer is dereferenced on the next line.
            if (names.count(name) == 0) throw NeuTtsError::missingOutput(name);
            const MLMultiArray& buffer = *state.buffer(name);
            // A buffer without a data pointer is passed over; type, size and layout are checked
            // for the others.
            if (buffer.dataPointer() == nullptr) continue;
            if (buffer.dataType() != MLMultiArrayDataType::float16 ||
                buffer.count() != constants::layerCacheElements || !neuTtsInnermostContiguous(buffer)) {
                throw NeuTtsError::missingOutput(name);
            }
        }
    }
}

// NeuTtsSynthesizer::floatBuffer into `values`: the decode loop keeps one
// buffer of logits (a vocabulary of some 200,000, near a MiB) for all its steps.
void neuTtsFloatsInto(const MLMultiArray& array, std::vector<float>& values) {
    if (!neuTtsFloatType(array.dataType())) {
        throw NeuTtsError::missingOutput("unexpected dataType " + std::to_string(coreml::dataTypeCode(array.dataType())));
    }
    std::shared_ptr<MLMultiArray> holder;
    ChatterboxMLSupport::floatBufferInto(neuTtsRunReadable(array, holder), values);
}

std::shared_ptr<MLMultiArray> neuTtsInt32Array(std::vector<std::int64_t> shape) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    // The zeros matter for the prefill input, where the slots behind a short prompt are never
    // written again.
    std::fill_n(array->data<std::int32_t>(), array->count(), 0);
    return array;
}

}  // namespace

NeuTtsSynthesizer::SynthesisError::SynthesisError(Kind kind, std::string name, std::string description)
    : kind_(kind), name_(std::move(name)), description_(std::move(description)) {}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::missingOutput(std::string name) {
    // The description is composed before the name is moved into the error; the other order would
    // print an empty name.
    std::string description = "Model output '" + name + "' missing or has unexpected type";
    return {Kind::missingOutput, std::move(name), std::move(description)};
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::noSpeechGenerated() {
    return {Kind::noSpeechGenerated, {}, "The language model produced no speech tokens"};
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::invalidTopK(std::int64_t topK) {
    return {Kind::invalidTopK, {}, "topK must be at least 1, got " + std::to_string(topK)};
}

NeuTtsSynthesizer::NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

// Keeps the k largest logits in unsorted slots, turns them into probabilities and draws one with a
// single random number. With logits 1, 3, 2 and k = 2 the slots end as 2 and 3, weighing about
// 0.27 and 0.73 at temperature 1. A draw of 0.5 leaves 0.23 after the first slot and so picks the
// second, index 1. Returns -1 when nothing can be drawn.
std::int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                           std::optional<std::int64_t> excluding, SplitMix64& rng) {
    // Slots past the number of logits never fill and weigh nothing, so they are left out.
    const auto slotCount = static_cast<std::size_t>(
        std::clamp<std::int64_t>(k, 1, std::max<std::int64_t>(1, static_cast<std::int64_t>(logits.size()))));
    // Negative infinity marks a free slot, so any finite logit displaces it.
    std::vector<float> values(slotCount, -std::numeric_limits<float>::infinity());
    std::vector<std::int64_t> indices(slotCount, -1);
    std::size_t minimum = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (excluding && static_cast<std::int64_t>(i) == *excluding) continue;
        // Written as a negation so that NaN is skipped as well. A logit equal to the current
        // minimum does not replace it, so the earlier index wins a tie.
        if (!(logits[i] > values[minimum])) continue;
        values[minimum] = logits[i];
        indices[minimum] = static_cast<std::int64_t>(i);
        // The smallest slot is searched again only after a replacement, which keeps the common
        // case of a rejected logit down to one comparison.
        minimum = 0;
        for (std::size_t slot = 1; slot < slotCount; ++slot) {
            if (values[slot] < values[minimum]) minimum = slot;
        }
    }
    // Slot 0 is the first to be filled, so if it is empty, all of them are.
    if (indices[0] < 0) return -1;

    const auto best = static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
    const float peak = values[best];
    // The floor keeps a zero or negative temperature from dividing by zero or reversing the order.
    // At 1e-6 a gap of 0.001 becomes an exponent of about -1000, so the draw is practically the
    // largest logit.
    const float inverse = 1.0f / std::max(temperature, 1e-6f);
    std::vector<float> weights(slotCount);
    float sum = 0;
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        // Subtracting the peak makes the largest finite logit weigh exactly 1, so the exponential
        // cannot overflow. Free slots hold negative infinity and weigh 0.
        weights[slot] = std::exp((values[slot] - peak) * inverse);
        sum += weights[slot];
    }
    // An infinite peak makes its own difference NaN and with it the sum, which the negated test
    // also catches. Slot 0 is known to be filled, so its index is valid.
    if (!(sum > 0)) return indices[0];
    for (float& weight : weights) weight /= sum;

    auto u = static_cast<float>(rng.uniform());
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        u -= weights[slot];
        if (u <= 0) return indices[slot];
    }
    // Rounding can leave u slightly above zero after the last weight. The last slot is then used,
    // unless it stayed empty because there were fewer candidates than slots, in which case the
    // best one is.
    return indices.back() >= 0 ? indices.back() : indices[best];
}

std::vector<float> NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array) {
    std::vector<float> values;
    neuTtsFloatsInto(array, values);
    return values;
}

void NeuTtsSynthesizer::seedState(coreml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV) {
    // All checks come before the first write, so a cache or buffer that fails them leaves the
    // state as it was.
    neuTtsRequireCache(kvK, "kv_k");
    neuTtsRequireCache(kvV, "kv_v");
    neuTtsRequireBuffers(state);
    // The holders own any dense copies and have to outlive the seeding call below.
    std::shared_ptr<MLMultiArray> keyHolder;
    std::shared_ptr<MLMultiArray> valueHolder;
    const MLMultiArray& keys = neuTtsRunReadable(kvK, keyHolder);
    const MLMultiArray& values = neuTtsRunReadable(kvV, valueHolder);
    ChatterboxMLSupport::seedState(state, keys, values, constants::layerCount, constants::layerCacheElements);
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker,
                                                        std::string_view emotion, float temperature,
                                                        std::int64_t topK, std::uint64_t seed) const {
    // Cheap argument checks come before the reference file is read and any model runs.
    if (topK < 1) throw SynthesisError::invalidTopK(topK);
    // The speaker becomes part of a file name, so it has to be one of the presets before the path
    // is built.
    if (!constants::isSpeaker(speaker)) throw NeuTtsPrompt::PromptError::unknownSpeaker(std::string(speaker));
    const auto reference =
        NeuTtsPrompt::SpeakerReference::load(models_.repoDir / NeuTtsModels::referencePath(speaker));
    const auto& tokenizer = *models_.tokenizer;
    const auto ids = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
    // Looked up before prefill so that a tokenizer without this token fails before any model work.
    const auto endOfSpeech = NeuTtsPrompt::specialTokenId(tokenizer, "<|SPEECH_GENERATION_END|>");
    const auto promptCount = static_cast<std::int64_t>(ids.size());

    Result result;
    const auto prefillStart = NeuTtsClock::now();
    // The input always has the full window of 768; input_length tells the model how much of it is
    // prompt. buildIds never returns more ids than that, so the copy fits.
    auto inputIds = neuTtsInt32Array({1, constants::prefillLength});
    std::transform(ids.begin(), ids.end(), inputIds->data<std::int32_t>(),
                   [](std::int64_t id) { return static_cast<std::int32_t>(id); });
    auto inputLength = neuTtsInt32Array({1});
    inputLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(promptCount);
    const auto prefillOutputs =
        models_.prefill->prediction(neuTtsFeatures({{"input_ids", inputIds}, {"input_length", inputLength}}));
    const auto logitsLast = neuTtsOutput(prefillOutputs, "logits_last");
    const auto kvK = neuTtsOutput(prefillOutputs, "kv_k");
    const auto kvV = neuTtsOutput(prefillOutputs, "kv_v");
    if (!logitsLast || !kvK || !kvV) throw SynthesisError::missingOutput("logits_last/kv_k/kv_v");
    result.prefillSeconds = neuTtsSecondsSince(prefillStart);

    // Each call gets its own state, since the decode steps change it. This is what lets several
    // syntheses share one decode model.
    auto state = models_.decode->makeState();
    seedState(*state, *kvK, *kvV);

    // Creating and seeding the state falls between the two timers and is counted in neither.
    const auto decodeStart = NeuTtsClock::now();
    // The generator is local and starts from the seed, so the same logits and seed give the same
    // tokens.
    SplitMix64 rng(seed);
    auto logits = floatBuffer(*logitsLast);
    // Remembers which output the current logits came from, so that an error on unusable scores
    // names the right one.
    std::string logitsName = "logits_last";
    std::vector<std::int64_t> generated;
    auto stepId = neuTtsInt32Array({1, 1});
    auto position = neuTtsInt32Array({1});
    const std::int64_t lastPosition = constants::maxContext - 1;
    // The prompt takes positions 0 to promptCount - 1, so the first new token goes to position
    // promptCount. A prompt of 700 allows at most 1347 tokens, at positions 700 to 2046.
    for (std::int64_t at = promptCount; at < lastPosition; ++at) {
        // The first 50 draws leave out the end token, so the 51st is the earliest that can stop
        // the loop.
        const auto excluded = static_cast<std::int64_t>(generated.size()) < constants::minNewTokens
                                  ? std::optional<std::int64_t>(endOfSpeech)
                                  : std::nullopt;
        const auto token = sampleTopK(logits, topK, temperature, excluded, rng);
        // No logit could be drawn (empty, all NaN): the scores are unusable.
        if (token < 0) throw SynthesisError::missingOutput(logitsName);
        // Stored before the end test, so the end token is included in generatedTokenCount.
        generated.push_back(token);
        if (token == endOfSpeech) break;

        stepId->data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
        position->data<std::int32_t>()[0] = static_cast<std::int32_t>(at);
        // The step carries just one token; what came before reaches the model through the state,
        // so steps must run in order and on this same state.
        const auto outputs =
            models_.decode->prediction(neuTtsFeatures({{"input_ids", stepId}, {"cur_len", position}}), *state);
        const auto stepLogits = neuTtsOutput(outputs, "logits");
        if (!stepLogits) throw SynthesisError::missingOutput("logits");
        // The buffer is overwritten in place, and the next turn of the loop samples from it.
        neuTtsFloatsInto(*stepLogits, logits);
        logitsName = "logits";
    }
    result.decodeSeconds = neuTtsSecondsSince(decodeStart);
    result.generatedTokenCount = static_cast<std::int64_t>(generated.size());

    // Generated ids that are not speech tokens drop out here, so codeCount can be smaller than
    // generatedTokenCount, and reaching the loop's end does not guarantee any speech.
    const auto codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    if (codes.empty()) throw SynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<std::int64_t>(codes.size());

    const auto codecStart = NeuTtsClock::now();
    result.samples = decodeCodes(codes);
    result.codecSeconds = neuTtsSecondsSince(codecStart);
    return result;
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<std::int64_t>& codes) const {
    // Codes past the first 2000 are not decoded. At 480 samples per code that caps the audio at
    // 960,000 samples, or 40 seconds. The codeCount set by synthesize() is taken before this cap.
    const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(codes.size()), constants::maxCodecCodes);
    // The codec input is sized to the codes at hand, unlike the fixed prefill window, so no
    // padding is decoded. synthesize() has already ruled out an empty list.
    auto input = neuTtsInt32Array({1, count});
    std::transform(codes.begin(), codes.begin() + count, input->data<std::int32_t>(),
                   [](std::int64_t code) { return static_cast<std::int32_t>(code); });
    const auto outputs = models_.codec->prediction(neuTtsFeatures({{"codes", input}}));
    const auto audio = neuTtsOutput(outputs, "audio");
    if (!audio) throw SynthesisError::missingOutput("audio");
    return floatBuffer(*audio);
}

}  // namespace velora
