/*
 * Turns one chunk of phoneme ids into samples by running two CoreML models with plain arithmetic
 * in between. synthesizeChunk leads: it checks the arguments, runs the text model, turns durations
 * into frame counts, writes the expanded features and the noise straight into the acoustic model's
 * inputs, and runs that model. The public expand, noise and readChannelsByTime wrap the same
 * helpers but return vectors. Output arrays are read through their strides, since a model need not
 * return dense rows.
 */
#include "velora/tts/moravo/Pipeline/MoravoSynthesizer.h"

#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/error/CancellationError.h"
#include "velora/tts/moravo/MoravoConstants.h"
#include "velora/tts/moravo/MoravoError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <span>

namespace velora::MoravoSynthesizer {

namespace {

constexpr std::uint64_t moravoGolden = 0x9E3779B97F4A7C15ULL;
// The id limit is the phoneme limit plus two further ids, 512 in all.
constexpr int moravoMaxIds = MoravoConstants::maxPhonemeLength + 2;

std::string moravoShapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// T must have the size of one element of `type`, and `values` must hold exactly as many elements
// as `shape` spans, because the bytes are copied without conversion or a check.
template <typename T>
std::shared_ptr<coreml::MLMultiArray> moravoMultiArray(const std::vector<T>& values, std::vector<std::int64_t> shape,
                                                       coreml::MLMultiArrayDataType type) {
    auto array = coreml::MLMultiArray::make(std::move(shape), type);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

// Runs a model and reports failures as predictionFailed. The two specific handlers must stay ahead
// of the general one, which could otherwise wrap a cancellation as a failed prediction, or wrap a
// MoravoError, including the one thrown just above, a second time.
std::shared_ptr<coreml::MLFeatureProvider> moravoPredict(
    coreml::MLModel& model, const std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>& inputs) {
    try {
        std::map<std::string, coreml::MLFeatureValue> features;
        for (const auto& [name, array] : inputs) features.emplace(name, coreml::MLFeatureValue::make(array));
        auto outputs = model.prediction(coreml::MLDictionaryFeatureProvider(std::move(features)));
        if (!outputs) throw MoravoError::predictionFailed("the model returned no outputs");
        return outputs;
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const MoravoError&) {
        throw;
    } catch (const std::exception& error) {
        throw MoravoError::predictionFailed(error.what());
    }
}

// Sums the counts but stops at the largest 64-bit value instead of overflowing, so an absurd total
// still fails the frame limit. Counts must not be negative, or the subtraction in the test could
// itself overflow.
std::int64_t moravoTotalFrames(const std::vector<std::int64_t>& counts) {
    std::int64_t total = 0;
    for (const std::int64_t count : counts) {
        // With a total of max - 5, a count of 5 still fits, while 6 returns max.
        if (count > std::numeric_limits<std::int64_t>::max() - total) return std::numeric_limits<std::int64_t>::max();
        total += count;
    }
    return total;
}

// Advances the state by a fixed odd step and mixes a copy of it. The mixed value is never fed
// back, so the sequence depends on the starting state alone.
std::uint64_t moravoNextDraw(std::uint64_t& state) {
    state += moravoGolden;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

float moravoUniform(std::uint64_t& state) {
    // The top 24 bits plus one give 1 to 2^24, each exact in a float, so the result lies in (0,
    // 1]. Zero cannot occur, which keeps the logarithm in moravoNoiseInto finite.
    return static_cast<float>((moravoNextDraw(state) >> 40) + 1) * 0x1p-24F;
}

// Channel-major floats as an output holds them: row c starts at
// data + c * channelStride, its values timeStride apart.
struct MoravoChannelRows {
    const float* data = nullptr;
    std::int64_t channelStride = 0;
    std::int64_t timeStride = 1;
};

// Writes channels × sum(counts) floats densely to `out`, which must have that much room. With two
// channels, rows [a, b] and [c, d] and counts {2, 1}, it writes a a b c c d.
void moravoExpandInto(MoravoChannelRows features, std::int64_t channels, const std::vector<std::int64_t>& counts,
                      float* out) {
    const auto phonemes = static_cast<std::int64_t>(counts.size());
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* row = features.data + c * features.channelStride;
        for (std::int64_t k = 0; k < phonemes; ++k) {
            // fill_n returns the position after the run, so `out` carries on through phonemes and
            // channels without an index.
            out = std::fill_n(out, counts[static_cast<std::size_t>(k)], row[k * features.timeStride]);
        }
    }
}

// Fills the span from the seed alone, so equal seeds give equal noise, and a shorter span gets the
// beginning of what a longer one would get.
void moravoNoiseInto(std::uint64_t seed, std::span<float> values) {
    const std::size_t count = values.size();
    // Seed 0 and the constant itself therefore give the same noise.
    std::uint64_t state = seed == 0 ? moravoGolden : seed;
    for (std::size_t i = 0; i < count; i += 2) {
        // The two draws are separate statements because their order decides the values: the first
        // sets the radius, the second the angle.
        const float u1 = moravoUniform(state);
        const float u2 = moravoUniform(state);
        const float r = std::sqrt(-2.0F * std::log(u1));
        const float a = u2 * 6.283185F;
        values[i] = r * std::cos(a);
        // An odd count leaves the last sine unused; with 3 values, the second pair supplies only
        // its cosine.
        if (i + 1 < count) values[i + 1] = r * std::sin(a);
    }
}

// The named output, checked to be float32 channels × time.
std::shared_ptr<coreml::MLMultiArray> moravoCheckedOutput(const coreml::MLFeatureProvider& outputs,
                                                          const std::string& name, std::int64_t channels,
                                                          std::int64_t time) {
    const auto feature = outputs.featureValue(name);
    auto array = feature ? feature->multiArrayValue() : nullptr;
    if (!array) throw MoravoError::predictionFailed("missing output '" + name + "'");
    if (array->dataType() != coreml::MLMultiArrayDataType::float32) {
        throw MoravoError::predictionFailed("output '" + name + "' is not float32");
    }
    const auto& shape = array->shape();
    // The time axis must be last, and the total must match whatever leading axes there are. For 4
    // channels and 10 steps, {1, 4, 10} and {4, 10} pass, while {1, 10, 4} has the same count but
    // is refused.
    if (shape.empty() || shape.back() != time || array->count() != channels * time) {
        throw MoravoError::predictionFailed("output '" + name + "' has shape " + moravoShapeText(shape) +
                                            ", expected " + std::to_string(channels) + "\u00D7" +
                                            std::to_string(time));
    }
    return array;
}

MoravoChannelRows moravoRows(const coreml::MLMultiArray& array) {
    const auto& strides = array.strides();
    // Strides count floats, not bytes. A one-axis output has no channel axis; the shape check
    // admits it only for a single channel, so a stride of 0 is never multiplied by more than row
    // 0.
    return {array.data<float>(), strides.size() > 1 ? strides[strides.size() - 2] : 0, strides.back()};
}

void moravoCopyRows(MoravoChannelRows rows, std::int64_t channels, std::int64_t time, float* out) {
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* row = rows.data + c * rows.channelStride;
        // Dense rows are copied as a block; otherwise each value is fetched at its own stride.
        if (rows.timeStride == 1) {
            out = std::copy_n(row, time, out);
        } else {
            for (std::int64_t t = 0; t < time; ++t) *out++ = row[t * rows.timeStride];
        }
    }
}

// A float32 model input written whole by the caller, laid out as a model's
// own arrays are (64-byte aligned, zeroed to the next 64 bytes), in a kept
// block of `pool` when there is one.
std::shared_ptr<coreml::MLMultiArray> moravoInputArray(const std::shared_ptr<TtsBufferPool>& pool,
                                                       const std::vector<std::int64_t>& shape) {
    constexpr std::size_t granule = 64;
    std::size_t bytes = sizeof(float);
    for (const auto extent : shape) bytes *= static_cast<std::size_t>(extent);
    // Rounds up to whole granules, and to at least one. Shape {1, 1, 600} needs 2400 bytes, which
    // become 2432, so 32 trailing bytes are requested.
    const std::size_t padded = std::max(granule, (bytes + granule - 1) / granule * granule);
    return TtsBufferPool::makeArray(pool, shape, coreml::MLMultiArrayDataType::float32, TtsBufferPool::Fill::byCaller,
                                    {.alignment = granule, .trailingBytes = padded - bytes});
}

}  // namespace

std::string describeSpeed(float speed) {
    // Answered first because to_chars may spell a NaN with a sign or a payload.
    if (std::isnan(speed)) return "nan";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), speed);
    std::string text(buffer, result.ptr);
    // Makes whole numbers read as floats: 1 becomes "1.0", while "1e+20" and "inf" stay as they
    // are.
    if (std::isfinite(speed) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::vector<std::int64_t> frameCounts(const std::vector<float>& durations, float speed) {
    std::vector<std::int64_t> counts;
    counts.reserve(durations.size());
    for (const float duration : durations) {
        // In the default rounding mode 2.5 gives 2 and 3.5 gives 4. The range test below must
        // precede the cast, as converting a float outside the 64-bit range is undefined; -2^63
        // itself fits and is let through.
        const float rounded = std::nearbyint(duration / speed);
        // 2^63 is the first float beyond the signed 64-bit range.
        if (!std::isfinite(rounded) || rounded >= 0x1p63F || rounded < -0x1p63F) {
            throw MoravoError::predictionFailed("output 'duration' holds " + describeSpeed(duration) +
                                                ", which gives no frame count at speed " + describeSpeed(speed));
        }
        // A phoneme always keeps one frame: 0.3 rounds to 0 and a negative duration stays below 1,
        // yet both give 1.
        counts.push_back(std::max<std::int64_t>(static_cast<std::int64_t>(rounded), 1));
    }
    return counts;
}

std::vector<float> expand(const std::vector<float>& features, int channels, const std::vector<std::int64_t>& counts) {
    const auto phonemes = static_cast<std::int64_t>(counts.size());
    const auto total = static_cast<std::size_t>(moravoTotalFrames(counts));
    std::vector<float> expanded(static_cast<std::size_t>(channels) * total);
    // The input is dense, so rows lie one phoneme count apart; `features` must hold channels ×
    // counts.size() values.
    moravoExpandInto({features.data(), phonemes, 1}, channels, counts, expanded.data());
    return expanded;
}

std::vector<float> noise(std::uint64_t seed, std::size_t count) {
    std::vector<float> values(count);
    moravoNoiseInto(seed, values);
    return values;
}

std::vector<float> readChannelsByTime(const coreml::MLFeatureProvider& outputs, const std::string& name,
                                      std::int64_t channels, std::int64_t time) {
    const auto array = moravoCheckedOutput(outputs, name, channels, time);
    std::vector<float> values(static_cast<std::size_t>(channels * time));
    moravoCopyRows(moravoRows(*array), channels, time, values.data());
    return values;
}

ChunkAudio synthesizeChunk(const std::vector<std::int32_t>& inputIds, float speed, std::uint64_t noiseSeed,
                           coreml::MLModel& text, coreml::MLModel& acoustic,
                           const std::shared_ptr<TtsBufferPool>& pool) {
    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    if (tokens < 3 || tokens > moravoMaxIds) {
        throw MoravoError::inputProcessingFailed("token count " + std::to_string(tokens) + " out of range (3..." +
                                                 std::to_string(moravoMaxIds) + ")");
    }
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(speed > 0.0F)) throw MoravoError::inputProcessingFailed("speed must be > 0, got " + describeSpeed(speed));

    const auto textOutputs = moravoPredict(
        text, {{"input_ids", moravoMultiArray(inputIds, {1, tokens}, coreml::MLMultiArrayDataType::int32)}});
    const auto durations = readChannelsByTime(*textOutputs, "duration", 1, tokens);
    // These two stay in the text model's own arrays and are expanded from there, without an
    // intermediate copy.
    const auto prosody = moravoCheckedOutput(*textOutputs, "d", MoravoConstants::prosodyChannels, tokens);
    const auto textFeatures = moravoCheckedOutput(*textOutputs, "asr_tok", MoravoConstants::textChannels, tokens);

    const auto counts = frameCounts(durations, speed);
    const std::int64_t frames = moravoTotalFrames(counts);
    // Must come before the sample count and the arrays, since frames may be as large as the
    // saturated total. At 600 samples a frame, the limit of 4000 frames gives 2,400,000 samples.
    if (frames > MoravoConstants::maxFrames) throw MoravoError::durationOverflow(frames, MoravoConstants::maxFrames);
    const std::int64_t samples = frames * MoravoConstants::samplesPerFrame;

    // The frame-sized inputs are written whole, straight from the text
    // model's outputs, into kept memory: a chunk touches no fresh pages for them.
    const auto en = moravoInputArray(pool, {1, MoravoConstants::prosodyChannels, frames});
    moravoExpandInto(moravoRows(*prosody), MoravoConstants::prosodyChannels, counts, en->data<float>());
    const auto asr = moravoInputArray(pool, {1, MoravoConstants::textChannels, frames});
    moravoExpandInto(moravoRows(*textFeatures), MoravoConstants::textChannels, counts, asr->data<float>());
    const auto noiseInput = moravoInputArray(pool, {1, 1, samples});
    moravoNoiseInto(noiseSeed, {noiseInput->data<float>(), static_cast<std::size_t>(samples)});

    const auto acousticOutputs =
        moravoPredict(acoustic, {{"en", en}, {"asr", asr}, {"noise", noiseInput}});
    const auto audio = moravoCheckedOutput(*acousticOutputs, "audio", 1, samples);
    const auto rows = moravoRows(*audio);
    // A dense output is returned as a view, with its provider and array kept alongside so the
    // memory outlives this call.
    if (rows.timeStride == 1) return {acousticOutputs, audio, {rows.data, static_cast<std::size_t>(samples)}};
    auto copy = moravoInputArray(pool, {samples});
    moravoCopyRows(rows, 1, samples, copy->data<float>());
    // The span is taken before `copy` is moved from. The samples now live in the copy, so the
    // provider is not kept.
    const std::span<const float> copied(copy->data<float>(), static_cast<std::size_t>(samples));
    return {nullptr, std::move(copy), copied};
}

std::vector<float> synthesize(const std::vector<std::int32_t>& inputIds, float speed, std::uint64_t noiseSeed,
                              coreml::MLModel& text, coreml::MLModel& acoustic) {
    const auto chunk = synthesizeChunk(inputIds, speed, noiseSeed, text, acoustic, nullptr);
    // The samples are copied out before `chunk` and the arrays it owns are released.
    return {chunk.samples.begin(), chunk.samples.end()};
}

}  // namespace velora::MoravoSynthesizer
