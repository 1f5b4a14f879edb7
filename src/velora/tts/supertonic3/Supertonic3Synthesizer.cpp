/*
 * Speaks one chunk of text by running four Core ML models in sequence. infer only wraps
 * inferAppending, which encodes the text, predicts and scales the durations, embeds the text,
 * draws noise sized by those durations, refines it step by step and hands the result to the
 * vocoder. The id, mask and style features are built once and shared by the models that take them.
 * The helpers turn exceptions from tensor creation and prediction into Supertonic3Error, so a
 * failure names its stage or shape. The caller's sample vector is touched only by the last call,
 * so an earlier failure leaves it unchanged.
 */
#include "velora/tts/supertonic3/Supertonic3Synthesizer.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "velora/tts/supertonic3/Supertonic3Error.h"
#include "velora/tts/supertonic3/Supertonic3MultiArray.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace velora {

namespace {

using Supertonic3Features = std::map<std::string, coreml::MLFeatureValue>;
using Supertonic3Array = std::shared_ptr<coreml::MLMultiArray>;

// Serves twice in supertonic3ScaledDurations: as the smallest divisor for the speed and as the
// smallest duration in seconds.
constexpr float supertonic3ShortestDuration = 0.05f;

// Runs one model and returns its outputs, never null, so callers dereference the result without a
// check. Each failure on the way is rethrown with the stage name in front of the original message.
std::shared_ptr<coreml::MLFeatureProvider> supertonic3Predict(const std::string& stage, const coreml::MLModel& model,
                                                              Supertonic3Features inputs) {
    // Declared outside the try block because the prediction below still needs it; the two separate
    // blocks let the message tell a rejected input from a failed prediction.
    std::unique_ptr<coreml::MLDictionaryFeatureProvider> provider;
    try {
        provider = std::make_unique<coreml::MLDictionaryFeatureProvider>(std::move(inputs));
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + error.what());
    }
    std::shared_ptr<coreml::MLFeatureProvider> outputs;
    try {
        outputs = model.prediction(*provider);
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, error.what());
    }
    if (!outputs) throw Supertonic3Error::inferenceFailed(stage, "no outputs");
    return outputs;
}

Supertonic3Array supertonic3Output(const coreml::MLFeatureProvider& outputs, const std::string& name,
                                   const std::string& stage) {
    const auto value = outputs.featureValue(name);
    // An absent feature and one that holds no array are treated alike, so the pointer returned
    // below is not null.
    if (!value || !value->multiArrayValue()) throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    return value->multiArrayValue();
}

// Calls make and rewrites whatever it throws as invalidTensorShape, adding the requested shape and
// the number of values. The two wrappers below differ only in the element type they pass through
// here.
template <typename T, typename Make>
Supertonic3Array supertonic3Tensor(const std::vector<T>& values, const std::vector<std::int64_t>& shape, Make&& make) {
    try {
        return make(values, shape);
    } catch (const std::exception& error) {
        throw Supertonic3Error::invalidTensorShape(
            "tensor", Supertonic3Error::formatList(shape),
            "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

Supertonic3Array supertonic3Floats(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    return supertonic3Tensor(values, shape, [](const std::vector<float>& v, const std::vector<std::int64_t>& s) {
        return Supertonic3MultiArray::makeFloat32(v, s);
    });
}

Supertonic3Array supertonic3Ints(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    return supertonic3Tensor(values, shape, [](const std::vector<std::int32_t>& v, const std::vector<std::int64_t>& s) {
        return Supertonic3MultiArray::makeInt32(v, s);
    });
}

// [1] followed by the style's dims without their first entry.
std::vector<std::int64_t> supertonic3StyleShape(const std::vector<std::int64_t>& dims) {
    // Dims of [4, 50, 256] give [1, 50, 256], and empty dims give [1]. The size check matters
    // because begin() + 1 is not valid on an empty vector.
    std::vector<std::int64_t> shape{1};
    if (dims.size() > 1) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

// The predicted durations in seconds at `speed`; each must give a sample count.
std::vector<float> supertonic3ScaledDurations(const std::vector<float>& predicted, float speed,
                                              std::int64_t sampleRate) {
    // Zero and negative speeds end up at the floor, so the division below cannot be by zero. A NaN
    // speed fails the comparison, stays the divisor and is caught by the finiteness check. A
    // prediction of 2.1 s at speed 1.05 gives 2 s.
    const float divisor = speed <= supertonic3ShortestDuration ? supertonic3ShortestDuration : speed;
    std::vector<float> scaled;
    scaled.reserve(predicted.size());
    for (const float duration : predicted) {
        const float seconds = duration / divisor;
        const double samples = static_cast<double>(seconds) * static_cast<double>(sampleRate);
        // The int64 maximum rounds up to 2^63 as a double, which no longer fits an int64, hence >=
        // and not >. Passing this test is what makes the cast to a sample count in inferAppending
        // well defined.
        if (!std::isfinite(seconds) || !std::isfinite(samples) ||
            samples >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
            throw Supertonic3Error::inferenceFailed("duration_predictor", "predicted duration " +
                                                                              std::to_string(duration) +
                                                                              " s has no sample count");
        }
        // Raised to the floor only after the check, since std::max would hand a NaN in first place
        // straight through. Zero and negative predictions become 0.05 s.
        scaled.push_back(std::max(seconds, supertonic3ShortestDuration));
    }
    return scaled;
}

// Rows of `from` values laid out `to` apart (the rest zero), or cut back.
std::vector<float> supertonic3Relayout(const std::vector<float>& values, std::int64_t rows, std::int64_t from,
                                       std::int64_t to) {
    // With 2 rows, from 3 and to 4, the values 1 2 3 4 5 6 become 1 2 3 0 4 5 6 0; with to 2 they
    // become 1 2 4 5. The input must hold at least rows * from values.
    std::vector<float> result(static_cast<std::size_t>(rows * to), 0.0f);
    const std::int64_t kept = std::min(from, to);
    for (std::int64_t row = 0; row < rows; ++row) {
        std::copy_n(values.begin() + row * from, kept, result.begin() + row * to);
    }
    return result;
}

}  // namespace

// The store must not be null, as inferAppending dereferences it without a check. A caller that
// passes its own rng decides the numbers the starting noise is drawn from.
Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3LatentSampler::UniformSource rng)
    : store_(std::move(store)), processor_(std::move(processor)),
      rng_(rng ? std::move(rng) : Supertonic3LatentSampler::systemUniformSource()) {}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(std::string_view text, std::string_view language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed) const {
    Result result;
    result.duration = inferAppending(text, language, style, totalSteps, speed, result.samples);
    return result;
}

float Supertonic3Synthesizer::inferAppending(std::string_view text, std::string_view language,
                                             const Supertonic3VoiceStyle& style, int totalSteps, float speed,
                                             std::vector<float>& samples) const {
    // Checked before any model runs. Zero is allowed and means that the denoising loop is skipped.
    if (totalSteps < 0) {
        throw Supertonic3Error::inferenceFailed("vector_estimator",
                                                "totalSteps must not be negative, got " + std::to_string(totalSteps));
    }
    const auto encoded = processor_.encode({std::string(text)}, {std::string(language)});
    // These checks are what make the front() calls on the ids and the mask below valid.
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty()) throw Supertonic3Error::emptyText();

    const auto& ids = encoded.ids.front();
    std::vector<std::int32_t> clampedIds;
    clampedIds.reserve(ids.size());
    for (const auto id : ids) {
        // Clamped rather than merely cast, so an id beyond the int32 range stays at the limit
        // instead of turning into an unrelated id: 3000000000 becomes 2147483647. The -1 that
        // encode gives an unknown scalar passes unchanged.
        clampedIds.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(
            id, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
    }
    const auto idCount = static_cast<std::int64_t>(clampedIds.size());
    const auto textIds = coreml::MLFeatureValue(supertonic3Ints(clampedIds, {1, idCount}));
    // The mask is nested as text, single channel, position; with one text, the first row of the
    // first entry is all there is.
    const auto textMask = coreml::MLFeatureValue(supertonic3Floats(encoded.mask.front().front(), {1, 1, idCount}));
    const auto styleTtl = coreml::MLFeatureValue(supertonic3Floats(style.ttlValues, supertonic3StyleShape(style.ttlDims)));
    const auto styleDp = coreml::MLFeatureValue(supertonic3Floats(style.dpValues, supertonic3StyleShape(style.dpDims)));

    const auto durationPredictor = store_->durationPredictor();
    const auto durationOutputs = supertonic3Predict(
        "duration_predictor", *durationPredictor, {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    const auto predicted =
        Supertonic3MultiArray::extractFloats(*supertonic3Output(*durationOutputs, "duration", "duration_predictor"));
    // Held by value, so the duration scaling, the noise and the final cut all use the same sample
    // rate and sizes.
    const Supertonic3Config config = store_->config();
    const std::vector<float> durations = supertonic3ScaledDurations(predicted, speed, config.ae.sampleRate);

    const auto textEncoder = store_->textEncoder();
    const auto encoderOutputs = supertonic3Predict(
        "text_encoder", *textEncoder, {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const coreml::MLFeatureValue textEmb(supertonic3Output(*encoderOutputs, "text_emb", "text_encoder"));

    Supertonic3LatentSampler::NoisyLatent noise;
    try {
        noise = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                            config.ttl.chunkCompressFactor, config.ttl.latentDim, rng_);
    } catch (const std::invalid_argument& error) {
        throw Supertonic3Error::inferenceFailed("vector_estimator", error.what());
    }
    const std::int64_t batch = noise.bsz;
    const std::int64_t channels = noise.channels;
    const std::int64_t length = noise.length;

    // The store picks the model by latent length and says how many frames that model takes, which
    // may be more than there are.
    const auto choice = store_->vectorEstimator(length);
    const std::int64_t padded = choice.paddedLength;
    // A shorter padded length would make the relayout below drop frames from each row.
    if (padded < length) {
        throw Supertonic3Error::inferenceFailed("vector_estimator", "padded length " + std::to_string(padded) +
                                                                        " is below latent length " +
                                                                        std::to_string(length));
    }
    if (padded > length) {
        // Each channel is a row of its own, so the zeros go after every channel; adding them once
        // at the end of the flat vector would shift all channels but the first. The mask has one
        // row per batch entry, and the added frames get 0 there.
        noise.noisyLatent = supertonic3Relayout(noise.noisyLatent, batch * channels, length, padded);
        noise.latentMask = supertonic3Relayout(noise.latentMask, batch, length, padded);
    }
    const std::vector<std::int64_t> latentShape{batch, channels, padded};
    Supertonic3Array latent = supertonic3Floats(noise.noisyLatent, latentShape);
    const coreml::MLFeatureValue latentMask(supertonic3Floats(noise.latentMask, {batch, 1, padded}));
    const coreml::MLFeatureValue totalStep(supertonic3Floats({static_cast<float>(totalSteps)}, {1}));

    // Each pass feeds the previous result back in as noisy_latent. With 8 steps, current_step runs
    // from 0 to 7 while total_step stays 8. With 0 steps the noise itself goes on to the vocoder.
    for (int step = 0; step < totalSteps; ++step) {
        const auto outputs = supertonic3Predict("vector_estimator", *choice.model,
                                                {{"noisy_latent", coreml::MLFeatureValue(latent)},
                                                 {"text_emb", textEmb},
                                                 {"style_ttl", styleTtl},
                                                 {"latent_mask", latentMask},
                                                 {"text_mask", textMask},
                                                 {"current_step", coreml::MLFeatureValue(supertonic3Floats(
                                                                      {static_cast<float>(step)}, {1}))},
                                                 {"total_step", totalStep}});
        // Brings the output to float32 in the shape the next pass expects, and throws if the model
        // returned another number of elements.
        latent = reshape(supertonic3Output(*outputs, "denoised_latent", "vector_estimator"), latentShape);
    }
    // Undoes the padding row by row, so the vocoder sees only the real frames.
    if (padded != length) {
        latent = supertonic3Floats(
            supertonic3Relayout(Supertonic3MultiArray::extractFloats(*latent), batch * channels, padded, length),
            {batch, channels, length});
    }

    const auto vocoder = store_->vocoder();
    const auto vocoderOutputs = supertonic3Predict("vocoder", *vocoder, {{"latent", coreml::MLFeatureValue(latent)}});
    const auto wav = supertonic3Output(*vocoderOutputs, "wav", "vocoder");

    const float duration = durations.empty() ? 0.0f : durations.front();
    // The fraction is dropped: 1.5 s at a rate of 24000 gives 36000 samples. Only the first
    // duration counts, as there is one text.
    const auto wanted = static_cast<std::int64_t>(static_cast<double>(duration) *
                                                  static_cast<double>(config.ae.sampleRate));
    const std::int64_t count = std::max<std::int64_t>(wav->count(), 0);
    const std::int64_t kept = std::min(count, wanted);
    // With 36000 wanted, an output of 40000 samples is cut to 36000 and one of 30000 is kept
    // whole. If nothing is wanted, as when no duration was predicted, the whole output is kept
    // too. This must stay the last step that can fail, so that callers never see half a result.
    Supertonic3MultiArray::appendFloats(*wav, kept >= 1 ? kept : count, samples);
    return duration;
}

Supertonic3Array Supertonic3Synthesizer::reshape(const Supertonic3Array& array, const std::vector<std::int64_t>& shape) {
    std::int64_t product = 1;
    bool fits = true;
    // Once a product overflows, fits stays false and the multiplying stops, so a wrapped product
    // can't match the count by accident. An empty shape counts as one element.
    for (const auto dim : shape) fits = fits && !__builtin_mul_overflow(product, dim, &product);
    if (!fits || product != array->count()) {
        throw Supertonic3Error::invalidTensorShape("vector_estimator", Supertonic3Error::formatList(shape),
                                                   "count=" + std::to_string(array->count()));
    }
    // No copy is made here, so the result may be the same object as the argument, and a write to
    // one shows in the other. In the other case the values go into a new array.
    if (array->shape() == shape && array->dataType() == coreml::MLMultiArrayDataType::float32) return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(*array), shape);
}

}  // namespace velora
