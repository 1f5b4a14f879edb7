/*
 * Turns token ids and a style vector into audio by passing arrays through a chain of Core ML
 * models. synthesize() checks the input, takes the lock and creates a Run, which holds the arrays
 * and timings of that one call. Text encoding, durations, alignment and prosody come first; the
 * summed durations give the frame count T. If a decoder bucket can hold T frames, the computed
 * harmonic source, that decoder and the generator make the audio; otherwise the base noise,
 * vocoder and tail models do. The constructors fill the model map and the sorted bucket lists that
 * these choices depend on.
 */
#include "velora/tts/rorudivur/V3/RorudiVurV3Pipeline.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/text/UUID.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Arrays.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Error.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

namespace velora {

namespace fs = std::filesystem;

namespace {

using V3PipelineUnits = coreml::MLComputeUnits;

// The key is the name Run::predict() looks up in models_; the stem is the file name on disk
// without its extension.
struct V3PipelineTableEntry {
    std::string_view key;
    std::string_view stem;
    V3PipelineUnits units;
};

// The flexible-shape base models, in the order they are opened. All of them
// may accumulate in low precision on the GPU.
constexpr V3PipelineTableEntry v3PipelineBaseModels[] = {
    {"Albert", "KokoroAlbert", V3PipelineUnits::cpuAndNeuralEngine},
    {"PostAlbert", "KokoroPostAlbert", V3PipelineUnits::cpuAndNeuralEngine},
    {"Alignment", "KokoroAlignment", V3PipelineUnits::cpuAndNeuralEngine},
    {"Prosody", "KokoroProsody_v2", V3PipelineUnits::cpuAndNeuralEngine},
    {"Noise", "KokoroNoise_v2", V3PipelineUnits::cpuAndGPU},
    {"Vocoder", "KokoroVocoder", V3PipelineUnits::cpuAndNeuralEngine},
    {"Tail", "KokoroTail_v2", V3PipelineUnits::cpuAndGPU},
};

// Stems name files and keys name entries of models_. A bucket number is appended to the prefixes
// ending in an underscore, so the file "KokoroAlbert_64" is stored under "Albert_64".
constexpr std::string_view v3PipelineAlbertStem = "KokoroAlbert_";
constexpr std::string_view v3PipelineDecoderStem = "KokoroDecoderPre_";
constexpr std::string_view v3PipelineAlbertKey = "Albert_";
constexpr std::string_view v3PipelineDecoderKey = "Decoder_";
constexpr std::string_view v3PipelineGeneratorKey = "SourceGenerator";
constexpr std::string_view v3PipelineGeneratorStem = "KokoroSourceGenerator";

// Bounds for the speed, which is sent as float16: this is the smallest positive half and the next
// constant the largest finite one, so an accepted speed turns into neither zero nor infinity.
constexpr float v3PipelineSmallestHalf = 5.9604645e-8f;  // 2^-24
constexpr float v3PipelineLargestHalf = 65504.0f;
// A power of two, hence exact in the float16 arrays that generatorInputs() fills with it.
constexpr float v3PipelineGeneratorWeight = 0.0009765625f;  // 1/1024
// Limit for a single token's duration. It keeps the conversion to int32 in range, and 512 tokens
// at the limit add up to 1,024,000, far from overflow.
constexpr double v3PipelineMaxDuration = 2000.0;
constexpr std::int64_t v3PipelineStyleHalf = 128;  // timbre values, then as many prosody values

// "123" as 123; none for anything but decimal digits, or a number too large.
std::optional<int> v3PipelineBucketNumber(std::string_view text) {
    // from_chars would accept a leading minus sign, so the digits are checked first.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Sorting serves two purposes: std::unique removes only adjacent duplicates, and
// v3PipelineBucketFor() relies on ascending order. Duplicates arise when a folder holds both the
// package and the compiled form of one bucket.
std::vector<int> v3PipelineSortedUnique(std::vector<int> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// The first (smallest) bucket that holds `size`.
std::optional<int> v3PipelineBucketFor(const std::vector<int>& buckets, std::int64_t size) {
    // With buckets 32, 64 and 128, size 40 gives 64, size 64 also gives 64, and size 129 gives
    // none.
    const auto found = std::find_if(buckets.begin(), buckets.end(), [&](int bucket) { return bucket >= size; });
    if (found == buckets.end()) return std::nullopt;
    return *found;
}

// Removes the folders it holds when it goes, ignoring failures.
struct V3PipelineTemporaries {
    std::vector<fs::path> paths;
    ~V3PipelineTemporaries() {
        for (const auto& path : paths) {
            // The error_code overload keeps a failed removal from throwing out of a destructor. A
            // path that has already been renamed away is simply not found.
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

// Runs before the lock is taken or any model is called. Later code relies on these checks: run()
// splits the style at its middle, and the token count becomes an array dimension.
bool v3PipelineValidInput(const std::vector<std::int32_t>& ids, const std::vector<float>& style, float speed) {
    if (ids.size() < RorudiVurV3Pipeline::minTokens || ids.size() > RorudiVurV3Pipeline::maxTokens) return false;
    for (const auto id : ids) {
        if (id < 0 || id > RorudiVurV3Pipeline::maxTokenId) return false;
    }
    if (style.size() != RorudiVurV3Pipeline::styleSize) return false;
    if (!std::all_of(style.begin(), style.end(), [](float value) { return std::isfinite(value); })) return false;
    return std::isfinite(speed) && speed >= v3PipelineSmallestHalf && speed <= v3PipelineLargestHalf;
}

// Turns an absent output into an error carrying its name, so stages can dereference the result of
// the lookup without their own check.
std::shared_ptr<coreml::MLMultiArray> v3PipelineOutput(const coreml::MLFeatureProvider& outputs,
                                                       const std::string& name) {
    auto value = outputs.featureValue(name);
    if (!value) throw RorudiVurV3Error::missingOutput(name);
    return value->multiArrayValue();
}

std::shared_ptr<coreml::MLMultiArray> v3PipelineHalf(const coreml::MLMultiArray& array) {
    return RorudiVurV3Arrays::float16Array(array.shape(), array);
}

std::shared_ptr<coreml::MLMultiArray> v3PipelineSingle(const coreml::MLMultiArray& array) {
    return RorudiVurV3Arrays::float32Array(array.shape(), array);
}

// `count` ones followed by zeros up to `size`.
std::vector<float> v3PipelineMask(std::int64_t count, std::int64_t size) {
    std::vector<float> mask(static_cast<std::size_t>(size), 0.0f);
    // The min keeps the fill inside the vector if count exceeds size.
    std::fill_n(mask.begin(), std::min(count, size), 1.0f);
    return mask;
}

// All ones because the generator receives features already cut to the true length, with no filler
// left to mask.
std::shared_ptr<coreml::MLMultiArray> v3PipelineOnes(std::int64_t length) {
    return RorudiVurV3Arrays::float32Array({1, 1, length}, std::vector<float>(static_cast<std::size_t>(length), 1.0f));
}

// Milliseconds on the steady clock, which wall-clock changes do not affect; only differences
// between two calls have a meaning.
double v3PipelineNow() {
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(nanoseconds.count()) / 1e6;
}

}  // namespace

// One synthesis call's state: the timings and the stage sequence.
struct RorudiVurV3Pipeline::Run {
    using Inputs = std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>;
    using Array = std::shared_ptr<coreml::MLMultiArray>;

    explicit Run(const RorudiVurV3Pipeline& owner) : pipeline(owner) {}

    // A plain reference, so a Run must not outlive its pipeline; run() keeps it on the stack.
    const RorudiVurV3Pipeline& pipeline;
    // Milliseconds by model key, plus "NativeSource" for the computed source. No key runs twice
    // within one call, so no entry is overwritten.
    std::map<std::string, double> timings;

    // A null entry counts as missing, which matters for the constructor that takes a ready-made
    // map.
    const coreml::MLModel& model(const std::string& key) const {
        const auto found = pipeline.models_.find(key);
        if (found == pipeline.models_.end() || !found->second) throw RorudiVurV3Error::missingModel(key);
        return *found->second;
    }

    // Runs one model with its inputs in the element types it declares, and times it.
    std::shared_ptr<coreml::MLFeatureProvider> predict(const std::string& key, Inputs inputs) {
        // Looked up before the clock starts, so a missing model throws before any input is
        // converted.
        const coreml::MLModel& stage = model(key);
        const double start = v3PipelineNow();
        const auto& declared = stage.modelDescription().inputDescriptionsByName;
        std::map<std::string, coreml::MLFeatureValue> features;
        // Stages may pass either float type, as the model's own description decides. Only inputs
        // declared float16 or float32 are converted; integer arrays and names the model does not
        // declare go through unchanged.
        for (auto& [name, array] : inputs) {
            const auto found = declared.find(name);
            if (found != declared.end() && found->second.type == coreml::MLFeatureType::multiArray) {
                const auto type = found->second.dataType;
                if (type == coreml::MLMultiArrayDataType::float16 && array->dataType() != type) {
                    array = v3PipelineHalf(*array);
                } else if (type == coreml::MLMultiArrayDataType::float32 && array->dataType() != type) {
                    array = v3PipelineSingle(*array);
                }
            }
            features.emplace(name, coreml::MLFeatureValue(array));
        }
        // Checked before each prediction, so a cancelled call stops between stages; this code does
        // not interrupt a prediction already under way.
        platform::dispatch::CancellationToken::current().throwIfCancelled();
        auto outputs = stage.prediction(coreml::MLDictionaryFeatureProvider(std::move(features)));
        // The time includes the conversion of the inputs as well as the prediction.
        timings[key] = v3PipelineNow() - start;
        return outputs;
    }

    // Values shared by the stages of one call.
    std::int64_t n = 0;
    // Set at the start of run(), before the first stage reads them. styleTimbre and timbreValues
    // hold the same 128 numbers; the plain floats let baseChainAudio() build a float32 array
    // without a detour through float16.
    Array inputIds, attentionMask, styleS, styleTimbre, speed;
    std::vector<float> timbreValues;

    // Uses the smallest fixed-size encoder that holds n tokens, padding the ids and trimming the
    // result, or the flexible one if no bucket is large enough. Either way PostAlbert receives a
    // float16 array, for n positions and not for the bucket size.
    Array textEncoder(const std::vector<std::int32_t>& ids) {
        const auto bucket = v3PipelineBucketFor(pipeline.albertBuckets_, n);
        if (!bucket) {
            const auto outputs = predict("Albert", {{"input_ids", inputIds}, {"attention_mask", attentionMask}});
            return v3PipelineHalf(*v3PipelineOutput(*outputs, "bert_dur"));
        }
        std::vector<std::int32_t> padded(ids);
        // Filler ids are zero, and the mask below is 1 for the n real tokens and 0 for the filler.
        padded.resize(static_cast<std::size_t>(*bucket), 0);
        std::vector<std::int32_t> mask(static_cast<std::size_t>(*bucket), 0);
        std::fill_n(mask.begin(), n, 1);
        const auto outputs = predict(std::string(v3PipelineAlbertKey) + std::to_string(*bucket),
                                     {{"input_ids", RorudiVurV3Arrays::int32Array({1, *bucket}, padded)},
                                      {"attention_mask", RorudiVurV3Arrays::int32Array({1, *bucket}, mask)}});
        auto values = RorudiVurV3Arrays::readFloats(*v3PipelineOutput(*outputs, "bert_dur"));
        // Values are laid out position by position, so the real tokens come first. For n = 40 in a
        // bucket of 64, the first 40 x hiddenSize values stay and the last 24 positions are
        // dropped.
        const auto kept = n * hiddenSize;
        if (static_cast<std::int64_t>(values.size()) < kept) {
            throw RorudiVurV3Error::invalidInput("Unexpected size of 'bert_dur'");
        }
        values.resize(static_cast<std::size_t>(kept));  // the filler positions go
        return RorudiVurV3Arrays::float16Array({1, n, hiddenSize}, values);
    }

    static std::vector<std::int32_t> roundedDurations(const std::vector<float>& values) {
        std::vector<std::int32_t> durations;
        durations.reserve(values.size());
        for (const float value : values) {
            // The range is tested before the cast, since converting NaN or an out-of-range float
            // to an integer is undefined behaviour.
            if (!std::isfinite(value) || value < 0.0f || value > v3PipelineMaxDuration) {
                throw RorudiVurV3Error::invalidInput("Invalid predicted durations");
            }
            // Rounds to the nearest whole frame, halves away from zero, and gives every token at
            // least one frame: 0.2 becomes 1 and 2.5 becomes 3.
            durations.push_back(std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(value))));
        }
        return durations;
    }

    Result run(const std::vector<std::int32_t>& ids, const std::vector<float>& style, float speedValue);
    std::vector<float> nativeSource(const coreml::MLMultiArray& f0, std::int64_t frames);
    Array decoderFeatures(int bucket, std::int64_t frames, const Array& asr, const Array& f0, const Array& noise);
    Inputs generatorInputs(const Array& features, const Array& har, const std::vector<float>& style,
                           std::int64_t frames) const;
    std::vector<float> generatorAudio(const coreml::MLFeatureProvider& outputs);
    std::vector<float> baseChainAudio(const Array& rawF0, const Array& asr, const Array& f0, const Array& noise);
    std::vector<float> tailAudio(const coreml::MLMultiArray& xPre);
};

RorudiVurV3Pipeline::Result RorudiVurV3Pipeline::Run::run(const std::vector<std::int32_t>& ids,
                                                          const std::vector<float>& style, float speedValue) {
    n = static_cast<std::int64_t>(ids.size());
    // The first half of the style is timbre and the second half prosody; styleS below takes the
    // second.
    timbreValues.assign(style.begin(), style.begin() + styleHalf);
    inputIds = RorudiVurV3Arrays::int32Array({1, n}, ids);
    attentionMask = RorudiVurV3Arrays::int32Array({1, n}, std::vector<std::int32_t>(ids.size(), 1));
    styleS = RorudiVurV3Arrays::float16Array({1, v3PipelineStyleHalf},
                                            std::vector<float>(style.begin() + styleHalf, style.end()));
    styleTimbre = RorudiVurV3Arrays::float16Array({1, v3PipelineStyleHalf}, timbreValues);
    speed = RorudiVurV3Arrays::float16Array({1}, {speedValue});

    // The stages from here depend on each other's outputs and must stay in this order.
    const auto bertDur = textEncoder(ids);
    const auto durationOutputs = predict("PostAlbert", {{"bert_dur", bertDur},
                                                        {"input_ids", inputIds},
                                                        {"attention_mask", attentionMask},
                                                        {"style_s", styleS},
                                                        {"speed", speed}});
    const auto durationValues = RorudiVurV3Arrays::readFloats(*v3PipelineOutput(*durationOutputs, "duration"));
    // Exactly one duration per token is needed, because the durations are passed on as a 1 x n
    // array.
    if (static_cast<std::int64_t>(durationValues.size()) != n) {
        throw RorudiVurV3Error::invalidInput("Unexpected size of 'duration'");
    }
    Result result;
    result.predictedDurations = roundedDurations(durationValues);
    std::int64_t frames = 0;
    for (const auto duration : result.predictedDurations) frames += duration;
    // T is limited before the later arrays are sized from it. The harmonic source takes at most
    // 4000 pitch frames and gets two per acoustic frame, so 2000 frames just fit.
    if (result.predictedDurations.empty() || frames < 2 || frames > maxFrames) {
        throw RorudiVurV3Error::invalidInput("Audio exceeds 2000-frame limit");
    }

    const auto aligned = predict("Alignment", {{"pred_dur", RorudiVurV3Arrays::int32Array({1, n}, result.predictedDurations)},
                                               {"d", v3PipelineHalf(*v3PipelineOutput(*durationOutputs, "d"))},
                                               {"t_en", v3PipelineHalf(*v3PipelineOutput(*durationOutputs, "t_en"))}});
    const auto asr = v3PipelineHalf(*v3PipelineOutput(*aligned, "asr"));
    const auto en = v3PipelineHalf(*v3PipelineOutput(*aligned, "en"));

    const auto prosody = predict("Prosody", {{"en", en}, {"style_s", styleS}});
    // The pitch is kept in the model's own element type for the harmonic source and the Noise
    // model, while the decoder and the vocoder use the half-precision copy below. resizeTime()
    // accepts float16 only.
    const auto rawF0 = v3PipelineOutput(*prosody, "F0");
    const auto f0 = v3PipelineHalf(*rawF0);
    const auto noise = v3PipelineHalf(*v3PipelineOutput(*prosody, "N"));

    // T, not the token count, selects the path, so a short text with long durations can still end
    // up on the base chain.
    const auto bucket = v3PipelineBucketFor(pipeline.decoderBuckets_, frames);
    result.usedFastVocoder = bucket.has_value();
    if (bucket) {
        const double start = v3PipelineNow();
        // Two pitch frames of 300 samples per acoustic frame and a hop of 5 give 600T / 5 + 1 =
        // 120T + 1 columns. For T = 100 that is 12,001 columns and 264,022 values in 22 rows.
        const auto har = RorudiVurV3Arrays::float32ArrayAdopting({1, 22, 120 * frames + 1}, nativeSource(*rawF0, frames));
        timings["NativeSource"] = v3PipelineNow() - start;
        const auto features = decoderFeatures(*bucket, frames, asr, f0, noise);
        const auto outputs = predict(std::string(v3PipelineGeneratorKey), generatorInputs(features, har, style, frames));
        result.samples = generatorAudio(*outputs);
    } else {
        result.samples = baseChainAudio(rawF0, asr, f0, noise);
    }

    // Both paths end here, so a model that returns the wrong length, NaN or infinity causes an
    // error and no partial result is returned.
    if (static_cast<std::int64_t>(result.samples.size()) != samplesPerFrame * frames ||
        !std::all_of(result.samples.begin(), result.samples.end(), [](float value) { return std::isfinite(value); })) {
        throw RorudiVurV3Error::invalidInput("Invalid audio output");
    }
    result.acousticFrames = static_cast<int>(frames);
    result.timings = timings;
    return result;
}

// The harmonic source's spectrum for the first 2T pitch frames, 22 x (120T + 1) values.
std::vector<float> RorudiVurV3Pipeline::Run::nativeSource(const coreml::MLMultiArray& f0, std::int64_t frames) {
    auto pitch = RorudiVurV3Arrays::readFloats(f0);
    if (static_cast<std::int64_t>(pitch.size()) < 2 * frames) {
        throw RorudiVurV3Error::invalidInput("Unexpected size of 'F0'");
    }
    // Extra pitch values at the end are dropped; too few were refused above. The exact length is
    // what makes the spectrum 120T + 1 columns wide.
    pitch.resize(static_cast<std::size_t>(2 * frames));
    auto spectrum = pipeline.source_.spectrum(pipeline.source_.waveform(pitch));
    // Guards the array built from this vector, whose shape is computed separately by the caller.
    if (static_cast<std::int64_t>(spectrum.size()) != 22 * (120 * frames + 1)) {
        throw RorudiVurV3Error::invalidInput("Unexpected size of 'har'");
    }
    return spectrum;
}

// Fits the inputs to the fixed-size decoder and cuts its output back to the true length. For T =
// 100 and a bucket of 128, asr is resized to 128 steps, pitch and noise to 256, the mask has 100
// ones and 28 zeros, and the features return to 200 steps.
RorudiVurV3Pipeline::Run::Array RorudiVurV3Pipeline::Run::decoderFeatures(int bucket, std::int64_t frames,
                                                                          const Array& asr, const Array& f0,
                                                                          const Array& noise) {
    const std::int64_t d = bucket;
    const auto outputs = predict(std::string(v3PipelineDecoderKey) + std::to_string(bucket),
                                 {{"asr", resizeTime(*asr, d)},
                                  {"F0_curve", resizeTime(*f0, 2 * d)},
                                  {"N_pred", resizeTime(*noise, 2 * d)},
                                  {"style_timbre", styleTimbre},
                                  {"mask", RorudiVurV3Arrays::float16Array({1, 1, d}, v3PipelineMask(frames, d))}});
    auto features = v3PipelineOutput(*outputs, "features");
    // A decoder answering in single precision is resized like a half-precision one.
    if (features->dataType() == coreml::MLMultiArrayDataType::float32) features = v3PipelineHalf(*features);
    return resizeTime(*features, 2 * frames);
}

// Builds the inputs for whichever interface the loaded generator declares. The presence of "ref_s"
// separates the two forms, and the weights are added to either one if the model asks for them.
RorudiVurV3Pipeline::Run::Inputs RorudiVurV3Pipeline::Run::generatorInputs(const Array& features, const Array& har,
                                                                           const std::vector<float>& style,
                                                                           std::int64_t frames) const {
    const auto& declared = model(std::string(v3PipelineGeneratorKey)).modelDescription().inputDescriptionsByName;
    Inputs inputs;
    if (declared.contains("ref_s")) {
        // This form takes all 256 style values and one mask per time resolution. For T = 100 the
        // masks are 200, 2000 and 12,001 long, the last matching the columns of "har".
        inputs = {{"x_pre", features},
                  {"har", har},
                  {"ref_s", RorudiVurV3Arrays::float32Array({1, 2 * v3PipelineStyleHalf}, style)},
                  {"mask", v3PipelineOnes(2 * frames)},
                  {"mask_x10", v3PipelineOnes(20 * frames)},
                  {"mask_x60", v3PipelineOnes(120 * frames + 1)}};
    } else {
        inputs = {{"features", features}, {"har", har}, {"style_timbre", styleTimbre}};
    }
    const auto weights = declared.find("weights_x10");
    if (weights != declared.end()) {
        const auto& shape = weights->second.shape;
        // The second dimension of "weights_x10" tells the layouts apart: 1 means 1 x 1 x length,
        // anything else 1 x length x 1. "weights_x60" is given the same layout.
        const bool channelFirst = shape.size() >= 2 && shape[1] == 1;
        for (const auto& [name, length] : {std::pair<std::string, std::int64_t>{"weights_x10", 20 * frames},
                                           std::pair<std::string, std::int64_t>{"weights_x60", 120 * frames + 1}}) {
            const RorudiVurV3Arrays::Shape weightShape = channelFirst ? RorudiVurV3Arrays::Shape{1, 1, length}
                                                                      : RorudiVurV3Arrays::Shape{1, length, 1};
            inputs[name] = RorudiVurV3Arrays::float16Array(
                weightShape, std::vector<float>(static_cast<std::size_t>(length), v3PipelineGeneratorWeight));
        }
    }
    return inputs;
}

std::vector<float> RorudiVurV3Pipeline::Run::generatorAudio(const coreml::MLFeatureProvider& outputs) {
    // Finished audio is taken under either name, "audio" first; if neither is present, "x_pre"
    // must be, or the call fails with a missing output.
    for (const char* name : {"audio", "waveform"}) {
        if (const auto value = outputs.featureValue(name)) return RorudiVurV3Arrays::readFloats(*value->multiArrayValue());
    }
    // A generator that stops before the last layers leaves them to the tail.
    return tailAudio(*v3PipelineOutput(outputs, "x_pre"));
}

// The path for a T above the largest decoder bucket. These models take arrays of the true length,
// so nothing is resized or masked here.
std::vector<float> RorudiVurV3Pipeline::Run::baseChainAudio(const Array& rawF0, const Array& asr, const Array& f0,
                                                            const Array& noise) {
    // The Noise model starts from the unrounded pitch and timbre in single precision; its two
    // outputs are turned into halves for the vocoder.
    const auto sources = predict("Noise", {{"F0_curve", v3PipelineSingle(*rawF0)},
                                           {"style_timbre", RorudiVurV3Arrays::float32Array({1, v3PipelineStyleHalf}, timbreValues)}});
    const auto vocoded = predict("Vocoder", {{"asr", asr},
                                             {"F0_curve", f0},
                                             {"N_pred", noise},
                                             {"style_timbre", styleTimbre},
                                             {"x_source_0", v3PipelineHalf(*v3PipelineOutput(*sources, "x_source_0"))},
                                             {"x_source_1", v3PipelineHalf(*v3PipelineOutput(*sources, "x_source_1"))}});
    return tailAudio(*v3PipelineOutput(*vocoded, "x_pre"));
}

// Shared by the base chain and by generators that return "x_pre"; the result is checked for length
// at the end of run().
std::vector<float> RorudiVurV3Pipeline::Run::tailAudio(const coreml::MLMultiArray& xPre) {
    const auto outputs = predict("Tail", {{"x_pre", v3PipelineSingle(xPre)}});
    return RorudiVurV3Arrays::readFloats(*v3PipelineOutput(*outputs, "audio"));
}

// The parameters and bucket lists are read in the initialisers, so a missing file or folder fails
// before any model is opened. Every model is then opened here, which means that packages without a
// compiled form are compiled during construction.
RorudiVurV3Pipeline::RorudiVurV3Pipeline(const fs::path& baseDirectory, const fs::path& fastDirectory,
                                         const fs::path& decoderDirectory, ModelFiles files)
    : source_(fastDirectory / "native-source.json"),
      albertBuckets_(buckets(fastDirectory, v3PipelineAlbertStem)),
      decoderBuckets_(buckets(decoderDirectory, v3PipelineDecoderStem)) {
    // At least one bucket of each kind is required, even though the base models could handle every
    // size.
    if (albertBuckets_.empty() || decoderBuckets_.empty()) throw RorudiVurV3Error::missingModel("Static buckets");
    for (const auto& entry : v3PipelineBaseModels) {
        models_[std::string(entry.key)] = open(baseDirectory, std::string(entry.stem), entry.units, true, files);
    }
    for (const int bucket : albertBuckets_) {
        models_[std::string(v3PipelineAlbertKey) + std::to_string(bucket)] =
            open(fastDirectory, std::string(v3PipelineAlbertStem) + std::to_string(bucket),
                 V3PipelineUnits::cpuAndNeuralEngine, false, files);
    }
    for (const int bucket : decoderBuckets_) {
        models_[std::string(v3PipelineDecoderKey) + std::to_string(bucket)] =
            open(decoderDirectory, std::string(v3PipelineDecoderStem) + std::to_string(bucket),
                 V3PipelineUnits::cpuAndNeuralEngine, false, files);
    }
    // One generator serves all decoder buckets, because decoderFeatures() has already cut the
    // features to the true length.
    models_[std::string(v3PipelineGeneratorKey)] =
        open(fastDirectory, std::string(v3PipelineGeneratorStem), V3PipelineUnits::cpuAndGPU, false, files);
}

// The bucket lists are taken from the member models_, since the argument has been moved from.
// Members are initialised in declaration order, so models_ must stay declared before both lists.
RorudiVurV3Pipeline::RorudiVurV3Pipeline(Models models, RorudiVurV3NativeSource source)
    : source_(std::move(source)),
      models_(std::move(models)),
      albertBuckets_(bucketsFromKeys(models_, v3PipelineAlbertKey)),
      decoderBuckets_(bucketsFromKeys(models_, v3PipelineDecoderKey)) {
    if (albertBuckets_.empty() || decoderBuckets_.empty()) throw RorudiVurV3Error::missingModel("Static buckets");
}

std::vector<int> RorudiVurV3Pipeline::bucketsFromKeys(const Models& models, std::string_view prefix) {
    std::vector<int> numbers;
    for (const auto& [key, model] : models) {
        // The underscore in the prefix keeps the flexible "Albert" model out of the list.
        if (!key.starts_with(prefix)) continue;
        if (const auto number = v3PipelineBucketNumber(std::string_view(key).substr(prefix.size()))) {
            numbers.push_back(*number);
        }
    }
    return v3PipelineSortedUnique(std::move(numbers));
}

std::vector<int> RorudiVurV3Pipeline::buckets(const fs::path& folder, std::string_view prefix) {
    std::vector<int> numbers;
    // A folder that cannot be opened throws a filesystem error from here; an empty one gives an
    // empty list, which the constructor refuses.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto& path = entry.path();
        const auto extension = path.extension();
        // Either form counts, so a folder with packages only still yields its buckets. A leftover
        // copy from open(), named "….mlmodelc.<UUID>", has the UUID as its extension and is
        // skipped.
        if (extension != ".mlpackage" && extension != ".mlmodelc") continue;
        const auto stem = path.stem().string();
        if (!stem.starts_with(prefix)) continue;
        if (const auto number = v3PipelineBucketNumber(std::string_view(stem).substr(prefix.size()))) {
            numbers.push_back(*number);
        }
    }
    return v3PipelineSortedUnique(std::move(numbers));
}

// Loads the compiled model if it is there; otherwise compiles the package, stores the result
// beside it for later runs and loads that. With neither form present, the error names the stem.
std::shared_ptr<coreml::MLModel> RorudiVurV3Pipeline::open(const fs::path& folder, const std::string& stem,
                                                           coreml::MLComputeUnits computeUnits, bool lowPrecision,
                                                           const ModelFiles& files) {
    const fs::path compiled = folder / (stem + ".mlmodelc");
    const fs::path package = folder / (stem + ".mlpackage");
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;
    // Loads from the compiled path in every case, whether this call or another opener put the
    // folder there. A loader supplied in files replaces the Core ML one, and a null model from
    // either is an error.
    const auto load = [&] {
        auto model = files.load ? files.load(compiled, configuration) : coreml::MLModel::load(compiled, configuration);
        if (!model) throw RorudiVurV3Error::missingModel(stem);
        return model;
    };
    if (fs::exists(compiled)) return load();
    if (!fs::exists(package)) throw RorudiVurV3Error::missingModel(stem);

    // Removes the compiler's output and the working copy on every way out, exceptions included.
    V3PipelineTemporaries temporaries;
    const fs::path output = files.compile ? files.compile(package) : coreml::MLModel::compileModel(package);
    temporaries.paths.push_back(output);
    // The copy gets a name no other opener uses and reaches the compiled name
    // in one rename, so that name never holds a partial folder.
    const fs::path temporary = compiled.string() + "." + platform::text::UUID::random().uuidString();
    // Registered before the copy starts, so a copy that fails halfway is removed too.
    temporaries.paths.push_back(temporary);
    // The copy is made in the destination folder because a rename works only within one file
    // system, and the compiler's output may lie on another.
    fs::copy(output, temporary, fs::copy_options::recursive);
    std::error_code moveError;
    fs::rename(temporary, compiled, moveError);
    // The rename fails if another opener has already put its non-empty folder there. That folder
    // is then used and this copy discarded; the failure counts only when no compiled model exists.
    if (moveError && !fs::exists(compiled)) {
        throw fs::filesystem_error("Cannot move the compiled model into place", temporary, compiled, moveError);
    }
    return load();
}

RorudiVurV3Pipeline::Result RorudiVurV3Pipeline::synthesize(const std::vector<std::int32_t>& inputIds,
                                                            const std::vector<float>& style, float speed) {
    if (!v3PipelineValidInput(inputIds, style, speed)) {
        throw RorudiVurV3Error::invalidInput(
            "Expected 2...512 valid tokens, finite 256-value style and positive speed");
    }
    // Taken after the input check, so bad input is refused without waiting. It is held for the
    // whole synthesis, so calls on one pipeline run one after another.
    std::lock_guard guard(lock_);
    return run(inputIds, style, speed);
}

RorudiVurV3Pipeline::Result RorudiVurV3Pipeline::run(const std::vector<std::int32_t>& inputIds,
                                                     const std::vector<float>& style, float speed) const {
    // A new Run for each call, so arrays and timings never carry over from an earlier one.
    Run stages(*this);
    return stages.run(inputIds, style, speed);
}

// Cuts or lengthens the last axis, which is time, and leaves the other axes alone. Halves are
// moved as raw 16-bit values, so no precision is lost.
std::shared_ptr<coreml::MLMultiArray> RorudiVurV3Pipeline::resizeTime(const coreml::MLMultiArray& array,
                                                                      std::int64_t length) {
    const auto& shape = array.shape();
    // Accepts 1 x time or 1 x channels x time in float16; the 16-bit pointers below would misread
    // any other element type.
    if ((shape.size() != 2 && shape.size() != 3) || shape[0] != 1 ||
        array.dataType() != coreml::MLMultiArrayDataType::float16 || length <= 0) {
        throw RorudiVurV3Error::invalidInput("Invalid resize shape");
    }
    auto resizedShape = shape;
    resizedShape.back() = length;
    auto resized = coreml::MLMultiArray::make(resizedShape, coreml::MLMultiArrayDataType::float16);
    // A two-dimensional array is treated as a single channel, for which the channel stride is
    // never needed.
    const std::int64_t channels = shape.size() == 3 ? shape[1] : 1;
    // The source is read through its strides, as rows of a Core ML array may be padded. The result
    // is written as rows of exactly `length` values, one after another.
    const std::int64_t channelStride = shape.size() == 3 ? array.strides()[1] : 0;
    const std::int64_t timeStride = array.strides().back();
    // The number of steps copied per channel: shortening 256 steps to 200 copies 200, lengthening
    // 100 to 128 copies 100.
    const std::int64_t kept = std::min(shape.back(), length);
    const auto* from = array.data<const std::uint16_t>();
    auto* to = resized->data<std::uint16_t>();
    for (std::int64_t c = 0; c < channels; ++c) {
        const auto* row = from + c * channelStride;
        // Adjacent time steps allow a whole row to be copied at once; otherwise the loop below
        // picks them out one by one.
        if (timeStride == 1) {
            std::memcpy(to + c * length, row, static_cast<std::size_t>(kept) * sizeof(std::uint16_t));
            continue;
        }
        for (std::int64_t t = 0; t < kept; ++t) to[c * length + t] = row[t * timeStride];
    }
    return resized;
}

}  // namespace velora
