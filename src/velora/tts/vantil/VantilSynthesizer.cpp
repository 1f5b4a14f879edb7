/*
 * Runs the two-model synthesis pipeline. synthesize() pads the ids to the encoder's fixed width,
 * turns the predicted log durations into frame counts, and lets their sum choose the synthesizer
 * bucket. expandPrior() then repeats each symbol's prior over its frames with seeded noise, and
 * the second model's audio is trimmed before finishAudio() fades it. Both models have fixed input
 * sizes, so each input travels with a mask marking its used part. The noise generator is local to
 * a call, so equal seeds draw equal noise.
 */
#include "velora/tts/vantil/VantilSynthesizer.h"

#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/vantil/VantilConstants.h"
#include "velora/tts/vantil/VantilError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// SplitMix64 with the engine's own seeding and uniform conversion.
class VantilNoise {
public:
    // Seed 0 is replaced by the increment constant, so those two seeds give the same sequence.
    explicit VantilNoise(std::uint64_t seed) noexcept : state_(seed == 0 ? 0x9E3779B97F4A7C15ULL : seed) {}

    // In (0, 1]: the top 24 bits plus one, over 2^24.
    float uniform() noexcept {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // The sum is at most 16777216, which a float holds exactly. The smallest result is 2^-24,
        // not 0, so the logarithm in expandPrior() stays finite and its radius r is at most about
        // 5.77.
        return static_cast<float>((z >> 40) + 1) / 16777216.0f;
    }

private:
    std::uint64_t state_;
};

// The copy is unchecked: the product of the shape must equal values.size(), or the copy overruns
// the array or leaves its tail unwritten.
std::shared_ptr<MLMultiArray> vantilInt32Array(const std::vector<std::int32_t>& values,
                                               std::vector<std::int64_t> shape) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::shared_ptr<MLMultiArray> vantilFloatArray(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

// Takes the inputs by value so that the arrays can be moved into the feature values. Building the
// features sits inside the try as well, so its exceptions also become predictionFailed.
std::shared_ptr<coreml::MLFeatureProvider> vantilPredict(
    const coreml::MLModel& model, std::map<std::string, std::shared_ptr<MLMultiArray>> inputs) {
    try {
        std::map<std::string, coreml::MLFeatureValue> features;
        for (auto& [name, array] : inputs) features.emplace(name, coreml::MLFeatureValue(std::move(array)));
        return model.prediction(coreml::MLDictionaryFeatureProvider(std::move(features)));
    } catch (const std::exception& error) {
        throw VantilError::predictionFailed(error.what());
    }
}

// Accepts surplus values, since the callers index only the first `count`. The check is what lets
// durations() and expandPrior() read without bounds tests of their own.
std::vector<float> vantilOutputAtLeast(const coreml::MLFeatureProvider& outputs, const std::string& name,
                                       std::size_t count) {
    auto values = VantilSynthesizer::floats(outputs, name);
    if (values.size() < count) {
        throw VantilError::predictionFailed("output '" + name + "' holds " + std::to_string(values.size()) +
                                            " values, expected at least " + std::to_string(count));
    }
    return values;
}

}  // namespace

VantilSynthesizer::VantilSynthesizer(std::shared_ptr<VantilModelStore> store, VantilVariant variant)
    : store_(std::move(store)), variant_(variant) {}

std::vector<float> VantilSynthesizer::floats(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw VantilError::predictionFailed("missing output '" + name + "'");
    const auto type = array->dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32 &&
        type != MLMultiArrayDataType::float64) {
        throw VantilError::predictionFailed("unsupported dtype for '" + name + "'");
    }
    const auto count = static_cast<std::size_t>(array->count());
    std::vector<float> result(count);
    // Only a dense float32 array has the same memory layout as the result; padded strides and
    // other types are read element by element.
    if (type == MLMultiArrayDataType::float32 && array->isDense()) {
        // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
        if (count > 0) std::memcpy(result.data(), array->dataPointer(), count * sizeof(float));
        return result;
    }
    for (std::size_t i = 0; i < count; ++i) result[i] = static_cast<float>(array->value(static_cast<std::int64_t>(i)));
    return result;
}

// Needs at least `count` values in logw. With logw 1, speed 1 gives ceil(2.718) = 3 frames and
// speed 2 gives ceil(1.359) = 2. A speed of 0 makes the reciprocal infinite and ends in the
// not-finite error.
std::vector<std::int32_t> VantilSynthesizer::durations(const std::vector<float>& logw, std::size_t count, float speed) {
    const float reciprocal = 1.0f / speed;
    std::vector<std::int32_t> result(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const float frames = std::ceil(reciprocal * std::exp(logw[i]));
        if (!std::isfinite(frames)) {
            throw VantilError::inputProcessingFailed("predicted duration at position " + std::to_string(i) +
                                                     " is not a finite number");
        }
        // This is 2^31, the first float above the 32-bit range; 2147483647 itself has no exact
        // float form.
        if (frames >= 2147483648.0f) {
            throw VantilError::inputProcessingFailed("predicted duration at position " + std::to_string(i) +
                                                     " does not fit an integer");
        }
        // Raising the value to -1 before the cast keeps a hugely negative float, possible with a
        // negative speed, from an undefined conversion. The outer max then makes it 0.
        result[i] = std::max(0, static_cast<std::int32_t>(std::max(frames, -1.0f)));
    }
    return result;
}

// Needs one prior column per duration, so at most 512 durations. Noise is drawn frame by frame
// across the channels, so a frame's noise depends on the seed and the frame's index but not on
// frameLength.
std::vector<float> VantilSynthesizer::expandPrior(const std::vector<float>& mean, const std::vector<float>& logStd,
                                                  const std::vector<std::int32_t>& durations, int channels,
                                                  int frameLength, float noiseScale, std::uint64_t noiseSeed) {
    constexpr std::size_t tokens = VantilConstants::encoderTokens;
    const auto length = static_cast<std::size_t>(frameLength);
    std::vector<float> latent(static_cast<std::size_t>(channels) * length, 0.0f);
    std::vector<float> noise(static_cast<std::size_t>(channels));
    VantilNoise generator(noiseSeed);
    std::size_t frame = 0;
    for (std::size_t j = 0; j < durations.size(); ++j) {
        // The second condition keeps writes inside the latent when the durations add up to more
        // than frameLength.
        for (std::int32_t repeat = 0; repeat < durations[j] && frame < length; ++repeat, ++frame) {
            for (int c = 0; c + 1 < channels; c += 2) {
                // Box-Muller: two uniforms give two independent normal values, one for each
                // channel of the pair. Separate statements fix the order of the draws, which the
                // repeatability of a seed depends on.
                const float u1 = generator.uniform();
                const float u2 = generator.uniform();
                const float r = std::sqrt(-2.0f * std::log(u1));
                const float theta = u2 * 6.283185f;
                noise[static_cast<std::size_t>(c)] = r * std::cos(theta);
                noise[static_cast<std::size_t>(c) + 1] = r * std::sin(theta);
            }
            for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
                // The prior has a stride of 512 and the latent one of frameLength. For channel 2,
                // symbol 3 and frame 10 in a 384-frame bucket, index 1027 is read and index 778 is
                // written.
                const std::size_t source = c * tokens + j;
                latent[c * length + frame] = mean[source] + noiseScale * (noise[c] * std::exp(logStd[source]));
            }
        }
    }
    return latent;
}

void VantilSynthesizer::finishAudio(std::vector<float>& samples) {
    const std::size_t count = samples.size();
    if (count >= 2) {
        // Half the samples is the limit, so the two ramps never overlap. Five samples give a fade
        // of 2: the outer two are multiplied by 0, the next two by 0.5, and the middle one is
        // kept.
        const std::size_t fade = count >= 240 ? 120 : count / 2;
        for (std::size_t i = 0; i < fade; ++i) {
            const float gain = static_cast<float>(i) / static_cast<float>(fade);
            samples[i] *= gain;
            samples[count - 1 - i] *= gain;
        }
    }
    // Runs after the fade, because an infinite sample times a gain of 0 is NaN. NaN is tested
    // first since clamp would not replace it.
    for (float& sample : samples) sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
}

std::vector<float> VantilSynthesizer::synthesize(const std::vector<std::int32_t>& tokens, float noiseScale,
                                                 float speed, std::uint64_t noiseSeed) const {
    constexpr std::size_t positions = VantilConstants::encoderTokens;
    const std::size_t n = tokens.size();
    if (n < 1 || n > positions) {
        throw VantilError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1...512)");
    }
    // Unused positions hold 0, which is also a valid id, so only the mask tells padding from
    // symbols.
    std::vector<std::int32_t> ids(positions, 0);
    std::copy(tokens.begin(), tokens.end(), ids.begin());
    std::vector<float> mask(positions, 0.0f);
    std::fill_n(mask.begin(), n, 1.0f);
    const auto encoder = store_->encoder();
    const std::int64_t width = VantilConstants::encoderTokens;
    const auto encoded = vantilPredict(*encoder, {{"tokens", vantilInt32Array(ids, {1, width})},
                                                  {"x_mask", vantilFloatArray(mask, {1, 1, width})}});
    const int channels = VantilConstants::interChannels(variant_);
    const std::size_t priorSize = static_cast<std::size_t>(channels) * positions;
    const auto mean = vantilOutputAtLeast(*encoded, "m_p", priorSize);
    const auto logStd = vantilOutputAtLeast(*encoded, "logs_p", priorSize);
    const auto logw = vantilOutputAtLeast(*encoded, "logw", n);

    const auto frameCounts = durations(logw, n, speed);
    // Summed in 64 bits: up to 512 counts, each as large as 2^31 - 1, could overflow 32.
    const std::int64_t frames = std::accumulate(frameCounts.begin(), frameCounts.end(), std::int64_t{0});
    if (frames < 1) throw VantilError::inputProcessingFailed("predicted zero total duration");
    if (frames > VantilConstants::maxFrames) throw VantilError::durationOverflow(frames, VantilConstants::maxFrames);

    // The local `model` shares ownership, so an unload() on another thread cannot destroy it
    // during the prediction. The bucket is at least `frames`, so expandPrior() cuts nothing off.
    const auto [model, bucket] = store_->synthesizer(frames);
    const auto latent = expandPrior(mean, logStd, frameCounts, channels, bucket, noiseScale, noiseSeed);
    std::vector<float> frameMask(static_cast<std::size_t>(bucket), 0.0f);
    // For 300 frames in the 384-frame bucket, 300 ones are followed by 84 zeros.
    std::fill_n(frameMask.begin(), frames, 1.0f);
    const auto decoded = vantilPredict(*model, {{"z_p", vantilFloatArray(latent, {1, channels, bucket})},
                                                {"y_mask", vantilFloatArray(frameMask, {1, 1, bucket})}});
    auto audio = floats(*decoded, "audio");
    const auto used = static_cast<std::size_t>(frames) * VantilConstants::hopLength;
    // Trimming has to come before finishAudio(), or the closing fade would fall on the bucket's
    // padding instead of the end of the speech. Audio that is already shorter is left as it is.
    if (audio.size() > used) audio.resize(used);
    finishAudio(audio);
    return audio;
}

}  // namespace velora
