/*
 * Runs one synthesis pass in a fixed order: check the inputs, level the prompt and take its mel
 * frames, estimate the length, encode the tokens, carry noise to features through the decoder,
 * render the generated frames with a vocoder, and undo the level boost. Limits on tokens, frames
 * and bucket are tested before a model is fetched, so oversized input fails before any prediction.
 * The work is done in plain float vectors; model arrays are filled from them and read back through
 * copyRows, which checks the layout. Prompt data comes first and generated data after it in the
 * token ids, conditions and state alike.
 */
#include "velora/tts/luxtts/LuxTtsSynthesizer.h"

#include "platform/error/CancellationError.h"
#include "velora/tts/luxtts/LuxTtsConstants.h"
#include "velora/tts/luxtts/LuxTtsError.h"
#include "velora/tts/luxtts/LuxTtsMelExtractor.h"
#include "velora/tts/luxtts/LuxTtsSolver.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

namespace velora {

namespace {

namespace C = LuxTtsConstants;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// ln(1e-7): the log-mel floor that pads the vocoder input past the generated frames.
constexpr float luxSynthMelPad = -16.118095F;
constexpr std::uint64_t luxSynthZeroSeed = 0xDEADBEEFCAFEBABEULL;

// Seeded source of normal values. Each value spends exactly two draws and drops the sine half, so
// value i depends on the seed and on draws 2i and 2i + 1 alone; another order or number of draws
// would change the speech of a given seed.
class LuxSynthNoise {
public:
    explicit LuxSynthNoise(std::uint64_t seed) noexcept : state_(seed == 0 ? luxSynthZeroSeed : seed) {}

    float next() noexcept {
        // Separate statements fix which draw sets the radius and which the angle; inside one
        // expression the order of the two calls would be unspecified.
        const double u1 = uniform();
        const double u2 = uniform();
        return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
    }

private:
    std::uint64_t draw() noexcept {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // In (0, 1): a zero draw becomes the smallest normal double so the logarithm stays finite.
    double uniform() noexcept {
        // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so the largest result is
        // 1 - 2^-53 and never 1.
        const double u = static_cast<double>(draw() >> 11) * 0x1.0p-53;
        return u == 0.0 ? 0x1.0p-1022 : u;
    }

    std::uint64_t state_;
};

std::string luxSynthIntegerList(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

std::shared_ptr<MLMultiArray> luxSynthOutput(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

// NaN becomes silence; infinities the nearest full scale.
float luxSynthClip(float sample) noexcept {
    if (std::isnan(sample)) return 0.0F;
    return std::clamp(sample, -1.0F, 1.0F);
}

// Takes the first bucket that holds the frames, so the list must ascend for that to be the
// tightest fit and for the last entry to be the limit the message names.
int luxSynthBucket(std::int64_t generatedFrames) {
    for (const int bucket : C::vocoderBuckets) {
        if (bucket >= generatedFrames) return bucket;
    }
    throw LuxTtsError::inputTooLong("generated frames " + std::to_string(generatedFrames) +
                                    " exceed the largest vocoder bucket (" + std::to_string(C::vocoderBuckets.back()) +
                                    ")");
}

void luxSynthCheckInputs(const std::vector<std::int64_t>& promptTokenIds, const std::vector<std::int64_t>& textTokenIds,
                         std::span<const float> promptAudio24k, float speed) {
    if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    // The negated test also rejects NaN. An infinite speed passes here, gives an estimate of zero
    // generated frames and is refused later in synthesize.
    if (!(speed > 0.0F)) {
        throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + LuxTtsSynthesizer::speedText(speed) + ")");
    }
}

// The prompt's level before any boost; the samples are raised to 0.1 when quieter.
float luxSynthLevelPrompt(std::vector<float>& prompt) {
    double sum = 0.0;
    for (const float sample : prompt) sum += static_cast<double>(sample) * sample;
    const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(prompt.size())));
    if (!(rms > 0.0F)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    if (rms < C::targetRms) {
        // A prompt at 0.05 gets a gain of 2; synthesize uses the returned 0.05 to scale the speech
        // back by 0.05 / 0.1 = 0.5.
        const float gain = C::targetRms / rms;
        for (float& sample : prompt) sample *= gain;
    }
    return rms;
}

// Adds the time since the last lap to one field of the host times, when asked for.
class LuxSynthStopwatch {
public:
    explicit LuxSynthStopwatch(LuxTtsSynthesizer::HostTimes* times) : times_(times) { restart(); }
    void restart() {
        if (times_) last_ = std::chrono::steady_clock::now();
    }
    // Adds instead of assigning, so one field can gather several stretches of a pass; time between
    // a lap and the next restart is dropped, which is how model predictions stay out of the
    // totals.
    void lap(double LuxTtsSynthesizer::HostTimes::*field) {
        if (!times_) return;
        const auto now = std::chrono::steady_clock::now();
        times_->*field += std::chrono::duration<double, std::milli>(now - last_).count();
        last_ = now;
    }

private:
    LuxTtsSynthesizer::HostTimes* times_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

std::vector<float> LuxTtsSynthesizer::noise(std::uint64_t seed, std::size_t count) {
    LuxSynthNoise generator(seed);
    std::vector<float> values(count);
    for (float& value : values) value = generator.next();
    return values;
}

std::string LuxTtsSynthesizer::speedText(float speed) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, speed);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // A text of digits and minus signs only is a whole number: "2" becomes "2.0", while "1e+10",
    // "1.5" and "nan" hold other characters and stay as they are.
    const bool wholeNumber = !text.empty() && text.find_first_not_of("-0123456789") == std::string::npos;
    return wholeNumber ? text + ".0" : text;
}

void LuxTtsSynthesizer::copyRows(const MLMultiArray& array, std::vector<float>& destination, std::int64_t rowCount,
                                 std::int64_t rowLength, const std::string& stage) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const std::size_t rank = shape.size();
    // The order of the tests matters: the rank is known to be 2 or more before the last two axes
    // are indexed, and the counts are known not to be negative before their product is cast to an
    // unsigned size.
    const bool accepted = array.dataType() == MLMultiArrayDataType::float32 && rank >= 2 &&
                          std::all_of(shape.begin(), shape.end(), [](std::int64_t size) { return size >= 1; }) &&
                          strides[rank - 1] == 1 && shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount &&
                          rowCount >= 0 && rowLength >= 0 &&
                          destination.size() >= static_cast<std::size_t>(rowCount * rowLength);
    if (!accepted) {
        throw LuxTtsError::inferenceFailed(stage, "unexpected output layout: shape " + luxSynthIntegerList(shape) +
                                                      " strides " + luxSynthIntegerList(strides) + " dtype " +
                                                      std::to_string(coreml::dataTypeCode(array.dataType())) +
                                                      " for " + std::to_string(rowCount) + "\u00d7" +
                                                      std::to_string(rowLength) + " read");
    }
    const float* source = array.data<float>();
    // Rows may be padded in the source but are packed in the destination: rows of 100 floats with
    // a stride of 128 are read from 0, 128, 256 and written to 0, 100, 200. Axes before the last
    // two are read at index 0 only.
    const std::int64_t rowStride = strides[rank - 2];
    for (std::int64_t row = 0; row < rowCount; ++row) {
        std::copy_n(source + row * rowStride, rowLength, destination.begin() + row * rowLength);
    }
}

std::shared_ptr<MLMultiArray> LuxTtsSynthesizer::makeArray(const std::vector<std::int64_t>& shape,
                                                           MLMultiArrayDataType dataType) const {
    try {
        return MLMultiArray::make(shape, dataType);
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed("allocation", error.what());
    }
}

std::shared_ptr<coreml::MLFeatureProvider> LuxTtsSynthesizer::predict(
    const std::string& stage, const coreml::MLModel& model,
    const std::map<std::string, coreml::MLFeatureValue>& inputs) const {
    try {
        const coreml::MLDictionaryFeatureProvider provider(inputs);
        auto outputs = model.prediction(provider);
        if (!outputs) throw LuxTtsError::inferenceFailed(stage, "no outputs");
        return outputs;
    } catch (const platform::CancellationError&) {
        // Cancellation passes through unwrapped, so a stopped request is not reported as a failed
        // model.
        throw;
    } catch (const LuxTtsError&) {
        throw;
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed(stage, error.what());
    }
}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed, HostTimes* hostTimes) const {
    // Comes first because the level divides by the sample count and the length estimate by the
    // prompt token count.
    luxSynthCheckInputs(promptTokenIds, textTokenIds, promptAudio24k, speed);
    using Times = HostTimes;
    LuxSynthStopwatch stopwatch(hostTimes);

    // A copy, since levelling changes the samples in place; audio past maxPromptSamples is
    // ignored.
    std::vector<float> prompt(promptAudio24k.begin(),
                              promptAudio24k.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                           promptAudio24k.size(), C::maxPromptSamples)));
    const float rms = luxSynthLevelPrompt(prompt);

    LuxTtsMelExtractor extractor;
    const auto promptMel = extractor.extract(prompt);
    const auto promptFrames = static_cast<std::int64_t>(promptMel.size());
    if (promptFrames == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");
    stopwatch.lap(&Times::mel);

    // Prompt tokens go first, matching the frame order, where the prompt's frames lead and the
    // generated ones follow.
    std::vector<std::int64_t> ids = promptTokenIds;
    ids.insert(ids.end(), textTokenIds.begin(), textTokenIds.end());
    const auto n = static_cast<std::int64_t>(ids.size());
    // Equality fails too, because the encoder row after the last token is read as the pad slot's
    // embedding.
    if (n >= C::maxTokens) {
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(n) + " + pad slot > " +
                                        std::to_string(C::maxTokens));
    }

    const std::int64_t featuresLength =
        LuxTtsSolver::featuresLength(promptFrames, static_cast<std::int64_t>(promptTokenIds.size()),
                                     static_cast<std::int64_t>(textTokenIds.size()), static_cast<double>(speed));
    if (featuresLength > C::maxFrames) {
        throw LuxTtsError::inputTooLong("features length " + std::to_string(featuresLength) + " > " +
                                        std::to_string(C::maxFrames) +
                                        " frames (shorter text or shorter prompt required)");
    }
    // With 281 prompt frames, 30 prompt tokens, 40 text tokens and speed 1, the length is 656 and
    // 375 frames are generated.
    const std::int64_t generatedFrames = featuresLength - promptFrames;
    // The output holds at most (generatedFrames - 1) hops, so a single frame would give no
    // samples.
    if (generatedFrames <= 1) {
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(generatedFrames) +
                                           " generated frames \u2014 text too short");
    }
    const int bucket = luxSynthBucket(generatedFrames);

    // Text encoder: every token id must fit the model's 32-bit input as it is.
    for (const std::int64_t id : ids) {
        if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
            throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " does not fit 32 bits");
        }
    }
    const auto tokens = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
    const auto tokenMask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
    // Each slot writes one of the two arrays: ids leave the mask at 0 and padding leaves the token
    // at 0, so this needs makeArray to hand out zeroed arrays. A mask value of 1 marks a padding
    // slot.
    for (std::int64_t slot = 0; slot < C::maxTokens; ++slot) {
        if (slot < n) {
            tokens->data<std::int32_t>()[slot] = static_cast<std::int32_t>(ids[static_cast<std::size_t>(slot)]);
        } else {
            tokenMask->data<float>()[slot] = 1.0F;
        }
    }
    stopwatch.lap(&Times::conditions);
    const auto textEncoder = store_->textEncoder();
    const auto encoded = predict("TextEncoder", *textEncoder,
                                 {{"tokens", coreml::MLFeatureValue(tokens)},
                                  {"padding_mask", coreml::MLFeatureValue(tokenMask)}});
    const auto embeds = luxSynthOutput(*encoded, "token_embeds");
    if (!embeds) throw LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds");
    stopwatch.restart();
    // One row more than there are tokens: row n is the pad slot that tokensIndex gives to leftover
    // frames.
    std::vector<float> embedRows(static_cast<std::size_t>((n + 1) * C::featDim));
    copyRows(*embeds, embedRows, n + 1, C::featDim, "TextEncoder");

    // Decoder conditions, built once for the four steps.
    const auto frameToToken = LuxTtsSolver::tokensIndex(n, featuresLength);
    const auto textCondition = makeArray({1, C::maxFrames, C::featDim}, MLMultiArrayDataType::float32);
    const auto speechCondition = makeArray({1, C::maxFrames, C::featDim}, MLMultiArrayDataType::float32);
    const auto frameMask = makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
    float* textRows = textCondition->data<float>();
    float* speechRows = speechCondition->data<float>();
    for (std::int64_t frame = 0; frame < featuresLength; ++frame) {
        const float* row = embedRows.data() + frameToToken[static_cast<std::size_t>(frame)] * C::featDim;
        std::copy_n(row, C::featDim, textRows + frame * C::featDim);
    }
    // Only prompt frames carry speech features; the generated ones keep the array's initial
    // values. The featScale factor is divided out again before the vocoder.
    for (std::int64_t frame = 0; frame < promptFrames && frame < C::maxFrames; ++frame) {
        const auto& mel = promptMel[static_cast<std::size_t>(frame)];
        for (int c = 0; c < C::featDim; ++c) speechRows[frame * C::featDim + c] = mel[static_cast<std::size_t>(c)] * C::featScale;
    }
    std::fill(frameMask->data<float>() + featuresLength, frameMask->data<float>() + C::maxFrames, 1.0F);

    stopwatch.lap(&Times::conditions);
    const auto stateSize = static_cast<std::size_t>(featuresLength * C::featDim);
    // Noise covers the prompt frames as well; the prompt reaches the decoder through the speech
    // condition, not through the starting state.
    std::vector<float> state = noise(seed, stateSize);
    std::vector<float> velocity(stateSize);
    stopwatch.lap(&Times::noise);

    const auto x = makeArray({1, C::maxFrames, C::featDim}, MLMultiArrayDataType::float32);
    const auto t = makeArray({1}, MLMultiArrayDataType::float32);
    const auto guidance = makeArray({1}, MLMultiArrayDataType::float32);
    guidance->data<float>()[0] = C::guidanceScale;
    const auto grid = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
    stopwatch.lap(&Times::conditions);

    const auto decoder = store_->fmDecoder();
    // Steps count from 1 so that grid[step - 1] and grid[step] are the ends of the interval; stage
    // names count from 0.
    for (int step = 1; step <= C::numSteps; ++step) {
        const std::string stage = "FmDecoder step " + std::to_string(step - 1);
        const auto tCur = static_cast<float>(grid[static_cast<std::size_t>(step - 1)]);
        const auto tNext = static_cast<float>(grid[static_cast<std::size_t>(step)]);
        stopwatch.restart();
        t->data<float>()[0] = tCur;
        std::copy(state.begin(), state.end(), x->data<float>());
        stopwatch.lap(&Times::updates);
        const auto outputs = predict(stage, *decoder,
                                     {{"t", coreml::MLFeatureValue(t)},
                                      {"x", coreml::MLFeatureValue(x)},
                                      {"text_condition", coreml::MLFeatureValue(textCondition)},
                                      {"speech_condition", coreml::MLFeatureValue(speechCondition)},
                                      {"guidance_scale", coreml::MLFeatureValue(guidance)},
                                      {"padding_mask", coreml::MLFeatureValue(frameMask)}});
        const auto v = luxSynthOutput(*outputs, "v");
        if (!v) throw LuxTtsError::inferenceFailed(stage, "no v output");
        stopwatch.restart();
        copyRows(*v, velocity, featuresLength, C::featDim, stage);
        const bool isLast = step == C::numSteps;
        const float toEnd = 1.0F - tCur;
        for (std::size_t i = 0; i < stateSize; ++i) {
            // x1 is taken from the old state, so it must be computed before the write below. At
            // state 0.2, velocity 1, tCur 0.5 and tNext 0.75, x1 is 0.7 and the estimate at time 0
            // is -0.3, giving 0.25 x -0.3 + 0.75 x 0.7 = 0.45. This is the rule of
            // LuxTtsSolver::anchorEulerUpdate in float and in place; keep the two in step.
            const float x1 = state[i] + toEnd * velocity[i];
            state[i] = isLast ? x1 : (1.0F - tNext) * (state[i] - tCur * velocity[i]) + tNext * x1;
        }
        stopwatch.lap(&Times::updates);
    }

    // Vocoder input: channel-major generated frames back on the log-mel scale, floor-padded.
    const auto mel = makeArray({1, C::featDim, bucket}, MLMultiArrayDataType::float32);
    float* melValues = mel->data<float>();
    for (int c = 0; c < C::featDim; ++c) {
        float* channel = melValues + static_cast<std::ptrdiff_t>(c) * bucket;
        for (std::int64_t j = 0; j < bucket; ++j) {
            // The state is stored frame by frame and the mel channel by channel, so this
            // transposes. Adding promptFrames skips the prompt, whose frames are not rendered.
            channel[j] = j < generatedFrames
                             ? state[static_cast<std::size_t>((promptFrames + j) * C::featDim + c)] / C::featScale
                             : luxSynthMelPad;
        }
    }
    stopwatch.lap(&Times::vocoderInput);
    const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
    const auto vocoder = store_->vocoder(bucket);
    const auto rendered = predict(vocoderStage, *vocoder, {{"mel", coreml::MLFeatureValue(mel)}});
    const auto audio = luxSynthOutput(*rendered, "audio");
    if (!audio) throw LuxTtsError::inferenceFailed(vocoderStage, "no audio output");
    const std::int64_t available = audio->shape().empty() ? audio->count() : audio->shape().back();
    // 375 generated frames give at most 374 x 512 = 191488 samples, about 4 seconds; cutting there
    // drops the audio rendered from the bucket's padding. A shorter model output lowers the count.
    const std::int64_t count = std::min(available, (generatedFrames - 1) * C::hop48k);
    stopwatch.restart();
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    copyRows(*audio, samples, 1, count, vocoderStage);

    // Only a prompt that was boosted has its speech turned down again; louder prompts leave the
    // level alone.
    const bool scaled = rms < C::targetRms;
    const float outputGain = rms / C::targetRms;
    for (float& sample : samples) {
        // Clipped before the gain, so at a gain of 0.5 the peaks stay within 0.5.
        sample = luxSynthClip(sample);
        if (scaled) sample *= outputGain;
    }
    stopwatch.lap(&Times::vocoderInput);

    logger_.info("LuxTTS synth: prompt " + std::to_string(promptFrames) + " frames, generated " +
                 std::to_string(generatedFrames) + " frames (bucket " + std::to_string(bucket) + "), " +
                 std::to_string(count) + " samples @48kHz");

    LuxTtsSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = promptFrames;
    result.generatedFrames = generatedFrames;
    result.featuresLength = featuresLength;
    return result;
}

}  // namespace velora
