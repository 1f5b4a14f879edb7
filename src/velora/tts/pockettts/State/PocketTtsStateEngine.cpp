/*
 * Runs a prefill model and a generate model over one shared Core ML state that holds a key and a
 * value buffer per layer. A caller loads a starting state with reset or resetToZero, feeds
 * conditioning rows through prefill, then calls generateFrame once per frame; captureSnapshot
 * copies the buffers out so that a later reset can return to that point. position_ belongs with
 * the buffers: it is saved and restored with them and goes into each prediction. These operations
 * lock mutex_ at entry, and the helpers that touch the state or position_ count on the lock being
 * held.
 */
#include "velora/tts/pockettts/State/PocketTtsStateEngine.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/dsp/HalfPrecision.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsFloatArrays.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t width = PocketTtsConstants::transformerDim;
// Row count of the prefill input's fixed shape; longer conditioning is split into several calls.
constexpr std::int64_t prefillRows = PocketTtsConstants::condPrefillMaxTokens;
constexpr std::int64_t latentValues = PocketTtsConstants::latentDim;

std::string keyBuffer(std::int64_t layer) { return "k_cache" + std::to_string(layer); }
std::string valueBuffer(std::int64_t layer) { return "v_cache" + std::to_string(layer); }

// Copies as many floats as both sides can hold: a longer span is cut off, and a shorter one leaves
// the rest of the array as make() returned it.
std::shared_ptr<MLMultiArray> floatArray(std::vector<std::int64_t> shape, std::span<const float> values) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    const auto count = std::min(values.size(), static_cast<std::size_t>(array->count()));
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (count) std::memcpy(array->dataPointer(), values.data(), count * sizeof(float));
    return array;
}

// The span points at the parameter, which is enough because floatArray copies it before returning.
std::shared_ptr<MLMultiArray> scalar(float value) { return floatArray({1}, std::span<const float>(&value, 1)); }

void validateBuffer(const MLMultiArray& array, const std::string& name, std::int64_t expectedCount) {
    // The type is checked before anything else because the callers go on to access the memory as
    // raw 16-bit values.
    if (array.dataType() != MLMultiArrayDataType::float16) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    if (array.count() != expectedCount) {
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, array.count());
    }
}

// Calls visit(k, offset) for the k-th element in C order of a 4-D layout.
template <typename Visit>
void stridedVisit(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides, Visit visit) {
    // k counts elements without gaps while the offset follows the strides. For shape {1, 2, 1, 3}
    // and strides {8, 4, 4, 1}, k 0 to 2 visits offsets 0 to 2 and k 3 to 5 visits offsets 4 to 6,
    // skipping the padding at 3.
    std::int64_t k = 0;
    for (std::int64_t i0 = 0; i0 < shape[0]; ++i0) {
        for (std::int64_t i1 = 0; i1 < shape[1]; ++i1) {
            for (std::int64_t i2 = 0; i2 < shape[2]; ++i2) {
                const std::int64_t base = i0 * strides[0] + i1 * strides[1] + i2 * strides[2];
                for (std::int64_t i3 = 0; i3 < shape[3]; ++i3) visit(k++, base + i3 * strides[3]);
            }
        }
    }
}

}  // namespace

PocketTtsStateEngine::StateError::StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual,
                                             const std::string& what)
    : std::runtime_error(what), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    // Composed first because the return below moves name away.
    const std::string what = "PocketTTS state buffer '" + name + "' holds " + std::to_string(actual) +
                             " elements, expected " + std::to_string(expected);
    return {Kind::stateBufferMismatch, std::move(name), expected, actual, what};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    const std::string what = "PocketTTS state buffer '" + name + "' has an unsupported layout";
    // The two counts mean nothing for this kind of error and are left at 0.
    return {Kind::unsupportedStateLayout, std::move(name), 0, 0, what};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
    const std::string what = "PocketTTS state model output '" + name + "' is missing";
    return {Kind::missingOutput, std::move(name), 0, 0, what};
}

// The state is made by the generate model and later handed to the prefill model too, which is how
// conditioning reaches the frames. models_ must be declared before state_, and generate must not
// be null; PocketTtsSession::stateEngine checks both models first.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers)
    : models_(std::move(models)), state_(models_.generate->makeState()), layers_(layers) {}

float PocketTtsStateEngine::position() const {
    const std::lock_guard lock(mutex_);
    return position_;
}

std::int64_t PocketTtsStateEngine::currentPosition() const {
    // Beyond the integer range the conversion would be undefined; within it
    // the capacity check judges the value.
    if (!(std::abs(position_) < 1.0e15f)) {
        // The test is written as a negated "less than" so that NaN ends up here too: any
        // comparison with NaN is false, and a plain ">=" would let it pass.
        throw PocketTTSError::processingFailed("PocketTTS state position " + std::to_string(position_) +
                                               " is not a number of positions");
    }
    return static_cast<std::int64_t>(position_);
}

// The size of values serves as the expected element count, so a caller must pass exactly one full
// buffer. A shorter one is refused, not padded.
void PocketTtsStateEngine::writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name) {
    state_->withMultiArray(name, [&](MLMultiArray& array) {
        validateBuffer(array, name, static_cast<std::int64_t>(values.size()));
        auto* data = array.data<std::uint16_t>();
        // Without gaps in the layout, logical and memory order are the same and one copy will do.
        // Otherwise each element has to be placed by its strides.
        if (isContiguous(array.shape(), array.strides())) {
            if (!values.empty()) std::memcpy(data, values.data(), values.size_bytes());
            return;
        }
        // stridedVisit indexes four dimensions without checking, so other ranks must be turned
        // away here.
        if (array.shape().size() != 4) throw StateError::unsupportedStateLayout(name);
        stridedVisit(array.shape(), array.strides(),
                     [&](std::int64_t k, std::int64_t offset) { data[offset] = values[static_cast<std::size_t>(k)]; });
    });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) {
    std::vector<std::uint16_t> values;
    state_->withMultiArray(name, [&](MLMultiArray& array) {
        // The array's own count is passed as the expectation, so only the float16 check can fail
        // here.
        validateBuffer(array, name, array.count());
        values.resize(static_cast<std::size_t>(array.count()));
        const auto* data = array.data<const std::uint16_t>();
        if (isContiguous(array.shape(), array.strides())) {
            if (!values.empty()) std::memcpy(values.data(), data, values.size() * sizeof(std::uint16_t));
            return;
        }
        if (array.shape().size() != 4) throw StateError::unsupportedStateLayout(name);
        // Gathers the elements in logical order without the padding, the same order
        // writeStateBuffer expects when the snapshot is written back.
        stridedVisit(array.shape(), array.strides(),
                     [&](std::int64_t k, std::int64_t offset) { values[static_cast<std::size_t>(k)] = data[offset]; });
    });
    return values;
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    const std::lock_guard lock(mutex_);
    // A snapshot short of layers is refused before anything is written.
    const auto missing = [&](const std::vector<std::vector<std::uint16_t>>& buffers, auto bufferName) {
        if (static_cast<std::int64_t>(buffers.size()) < layers_) {
            // Names the first layer that has no buffer: with 4 buffers for 6 layers the error
            // speaks of k_cache4 and an actual count of 0.
            throw StateError::stateBufferMismatch(bufferName(static_cast<std::int64_t>(buffers.size())),
                                                  bufferElements, 0);
        }
    };
    missing(snapshot.kBuffers, keyBuffer);
    missing(snapshot.vBuffers, valueBuffer);
    for (std::int64_t i = 0; i < layers_; ++i) {
        writeStateBuffer(snapshot.kBuffers[static_cast<std::size_t>(i)], keyBuffer(i));
        writeStateBuffer(snapshot.vBuffers[static_cast<std::size_t>(i)], valueBuffer(i));
    }
    // Set last, so the position changes only after every buffer has been written.
    position_ = snapshot.position;
}

void PocketTtsStateEngine::resetToZero() {
    const std::lock_guard lock(mutex_);
    // One zero buffer serves all keys and values, which works only while each state buffer holds
    // exactly bufferElements values; writeStateBuffer refuses any other size.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(bufferElements), 0);
    for (std::int64_t i = 0; i < layers_; ++i) {
        writeStateBuffer(zeros, keyBuffer(i));
        writeStateBuffer(zeros, valueBuffer(i));
    }
    position_ = 0;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    const std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (std::int64_t i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(keyBuffer(i)));
        snapshot.vBuffers.push_back(readStateBuffer(valueBuffer(i)));
    }
    // Taken under the same lock as the buffers, so the position matches their contents.
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsStateEngine::prefill(std::span<const float> flatConditioning, std::int64_t tokenCount) {
    const std::lock_guard lock(mutex_);
    // No rows is a valid request, such as a text that normalises to nothing, and leaves state and
    // position as they were.
    if (tokenCount < 1) return;
    // Checks the whole request before the first call, so conditioning that does not fit is refused
    // before any of it enters the state.
    PocketTtsSynthesizer::validateKVCacheCapacity(currentPosition(), tokenCount);
    for (std::int64_t done = 0; done < tokenCount;) {
        // Takes full batches and then the remainder: with batches of N rows, 2N + 3 rows run as N,
        // N and 3.
        const std::int64_t rows = std::min(tokenCount - done, prefillRows);
        // Both clamps keep the subspan inside the input, since a range past its end would be
        // undefined. If the caller gives fewer floats than tokenCount needs, the later rows are
        // simply not filled.
        const auto start = std::min(static_cast<std::size_t>(done * width), flatConditioning.size());
        const auto available = std::min(static_cast<std::size_t>(rows * width), flatConditioning.size() - start);
        std::map<std::string, coreml::MLFeatureValue> inputs;
        inputs.insert_or_assign("conditioning", coreml::MLFeatureValue(floatArray(
                                                    {1, prefillRows, width}, flatConditioning.subspan(start, available))));
        // The array keeps its full shape even for a short last batch, so the model is told
        // separately how many rows count.
        inputs.insert_or_assign("valid_len", coreml::MLFeatureValue(scalar(static_cast<float>(rows))));
        inputs.insert_or_assign("position", coreml::MLFeatureValue(scalar(position_)));
        const auto outputs = models_.prefill->prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)), *state_);
        const auto next = outputs->featureValue("new_position");
        if (next && next->multiArrayValue() && next->multiArrayValue()->count() > 0) {
            // The model's own position wins when it reports one. It is taken over inside the loop
            // because the next batch must start from it.
            position_ = static_cast<float>(next->multiArrayValue()->value(0));
        } else {
            // Without that output the position moves on by the rows just fed, not by the full
            // batch size.
            position_ += static_cast<float>(rows);
        }
        done += rows;
    }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(std::span<const float> sequence,
                                                                std::span<const float> noise) {
    const std::lock_guard lock(mutex_);
    // A frame takes one position, so a full cache is refused before the model runs.
    PocketTtsSynthesizer::validateKVCacheCapacity(currentPosition(), 1);
    std::map<std::string, coreml::MLFeatureValue> inputs;
    inputs.insert_or_assign("sequence", coreml::MLFeatureValue(floatArray({1, 1, latentValues}, sequence)));
    inputs.insert_or_assign("latent_init", coreml::MLFeatureValue(floatArray({1, latentValues}, noise)));
    inputs.insert_or_assign("position", coreml::MLFeatureValue(scalar(position_)));
    // Uses the same state_ as prefill, so the frame builds on the conditioning and on the frames
    // generated before it.
    const auto outputs = models_.generate->prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)), *state_);
    const auto latent = outputs->featureValue("latent_final");
    if (!latent || !latent->multiArrayValue()) throw StateError::missingOutput("latent_final");
    const auto eos = outputs->featureValue("is_eos");
    // The count is checked as well because value(0) is read from this array below.
    if (!eos || !eos->multiArrayValue() || eos->multiArrayValue()->count() < 1) {
        throw StateError::missingOutput("is_eos");
    }
    Frame frame;
    frame.latent = PocketTtsSynthesizer::readFloatArray(*latent->multiArrayValue(), latentValues, "latent_final");
    frame.eosLogit = static_cast<float>(eos->multiArrayValue()->value(0));
    // Moves on only after both outputs were read, so a missing output throws with the position
    // unchanged.
    position_ += 1;
    return frame;
}

// Converts a stored float32 voice cache into the full-size half-precision buffers that reset()
// writes. It touches no engine state, and its layer count must match the model's exactly.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& voice,
                                                                       std::int64_t layers) {
    const auto voiceLayers = static_cast<std::int64_t>(voice.layers.size());
    if (voiceLayers != layers) {
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(voiceLayers) +
                                               " != model layer count " + std::to_string(layers));
    }
    const std::int64_t seqLen = voice.cacheSeqLen;
    if (seqLen > capacity) {
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds capacity " +
                                               std::to_string(capacity));
    }
    // Floats in the keys or in the values of one layer. A cache holds all its keys first and then
    // all its values, so with seqLen 125 the values begin at float 125 * width.
    const std::int64_t half = seqLen * width;
    Fp16Snapshot snapshot;
    for (std::size_t i = 0; i < voice.layers.size(); ++i) {
        const auto& cache = voice.layers[i].cache;
        // A negative seqLen is refused here, before half is turned into an unsigned size below.
        if (seqLen < 0 || static_cast<std::int64_t>(cache.size()) != 2 * half) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(cache.size()) + " floats, expected " +
                                                   std::to_string(2 * half));
        }
        const auto halfCount = static_cast<std::size_t>(half);
        // Buffers are made at full size and start as zeros, so positions past seqLen stay zero and
        // the size matches what writeStateBuffer demands.
        std::vector<std::uint16_t> keys(static_cast<std::size_t>(bufferElements), 0);
        std::vector<std::uint16_t> values(static_cast<std::size_t>(bufferElements), 0);
        const std::span<const float> floats(cache);
        platform::dsp::convertFloat32ToFloat16(floats.first(halfCount), std::span(keys).first(halfCount));
        platform::dsp::convertFloat32ToFloat16(floats.subspan(halfCount), std::span(values).first(halfCount));
        snapshot.kBuffers.push_back(std::move(keys));
        snapshot.vBuffers.push_back(std::move(values));
    }
    // Taken from the first layer alone; the offsets of the other layers are not compared with it.
    snapshot.position = voice.layers.empty() ? 0 : static_cast<float>(voice.layers.front().offset);
    return snapshot;
}

bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape,
                                        const std::vector<std::int64_t>& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    // Walks from the last dimension outwards, where each stride must equal the product of the
    // sizes after it. Shape {1, 2, 1, 3} needs strides {6, 3, 3, 1}; {8, 4, 4, 1} fails at the
    // third, where 3 is expected. A dimension of size 1 is held to this too, so an odd stride
    // there merely sends a 4-D buffer down the slower path.
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

}  // namespace velora
