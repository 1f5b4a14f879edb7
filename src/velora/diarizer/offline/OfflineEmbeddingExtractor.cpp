/*
 * Reads the tensor shapes out of two Core ML model descriptions once, at construction, and reuses
 * them for every input tensor built later. Samples are copied into a zeroed audio tensor, run
 * through the FBANK model in batches and recentred on the frames that carry signal. Those features
 * then go, together with a frame-weight tensor, into the embedding model, whose output comes back
 * as plain floats. The methods after the constructor are const or static and rely on the shapes
 * and counts it has fixed.
 */
#include "velora/diarizer/offline/OfflineEmbeddingExtractor.h"

#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/diarizer/offline/SilenceAwareFbank.h"
#include "velora/shared/ANEMemoryUtils.h"
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <cmath>

namespace velora {

namespace {

// Stands in for the weight length when neither of the last two dimensions of the `weights` input
// is a positive number.
constexpr int kDefaultWeightFrames = 589;

// {1, 1, 160000} becomes 1×1×160000 for the log; an empty shape gives empty text.
std::string joinedShape(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "\u00d7" : "") + std::to_string(shape[i]);
    return text;
}

// Gives null both for a missing name and for a feature of another type, so callers need one check.
// The pointer refers into the map and is valid as long as the model description is.
const coreml::MLFeatureDescription* arrayFeature(const std::map<std::string, coreml::MLFeatureDescription>& features,
                                                 const std::string& name) {
    const auto found = features.find(name);
    if (found == features.end() || found->second.type != coreml::MLFeatureType::multiArray) return nullptr;
    return &found->second;
}

std::int64_t atLeastOne(std::int64_t value) { return std::max<std::int64_t>(1, value); }

}  // namespace

// Picks a single dimension rather than the product of all: the last one if positive, else the one
// before it. {1, 80, 200} gives 200, {1, 589, -1} gives 589, and {-1} gives the fallback.
// Enumerated shapes and size ranges are not consulted here.
std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const coreml::MLFeatureDescription* constraint,
                                                            std::int64_t fallback) {
    if (!constraint || constraint->shape.empty()) return fallback;
    const auto& shape = constraint->shape;
    if (shape.back() >= 1) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
    return fallback;
}

// Finds the rank from the same sources, in the same order, as sanitizedShape, so the constructor
// can build a fallback with at least one entry per dimension. A result of 0 means the description
// says nothing about its shape.
int OfflineEmbeddingExtractor::dimensionHint(const coreml::MLFeatureDescription& constraint) {
    const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return static_cast<int>(enumerated.front().size());
    if (!constraint.shape.empty()) return static_cast<int>(constraint.shape.size());
    return static_cast<int>(constraint.shapeConstraint.sizeRangeForDimension.size());
}

// Replaces each non-positive dimension with the fallback entry at the same position and leaves
// positive ones alone, so the result can be used for allocation.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<std::int64_t>& dimensions,
                                                                    const std::vector<std::int64_t>& fallback) {
    if (dimensions.empty()) {
        std::vector<std::int64_t> shape(fallback);
        for (auto& value : shape) value = atLeastOne(value);
        return shape;
    }
    std::vector<std::int64_t> shape(dimensions);
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] >= 1) continue;
        // Positions past the end of the fallback reuse its last entry: {1, -1, -1} with fallback
        // {1, 160000} becomes {1, 160000, 160000}.
        const std::int64_t replacement = i < fallback.size() ? fallback[i] : (fallback.empty() ? 1 : fallback.back());
        shape[i] = atLeastOne(replacement);
    }
    return shape;
}

// Takes the first source that has content: the first enumerated shape, then the plain shape, then
// the size ranges, then the fallback alone. dimensionHint has to keep the same order.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const coreml::MLFeatureDescription& constraint,
                                                                    const std::vector<std::int64_t>& fallback) {
    const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return sanitizedShape(enumerated.front(), fallback);
    if (!constraint.shape.empty()) return sanitizedShape(constraint.shape, fallback);
    const auto& ranges = constraint.shapeConstraint.sizeRangeForDimension;
    if (!ranges.empty()) {
        std::vector<std::int64_t> lowerBounds;
        // The lower bound is the smallest size the model accepts in that dimension; a bound of 0
        // is later replaced from the fallback.
        for (const auto& range : ranges) lowerBounds.push_back(range.lowerBound);
        return sanitizedShape(lowerBounds, fallback);
    }
    return sanitizedShape(std::vector<std::int64_t>{}, fallback);
}

std::vector<float> OfflineEmbeddingExtractor::tiledWindow(std::span<const float> values, std::size_t length) {
    // Without this return the loop below would append nothing per round and never end.
    if (values.empty()) return std::vector<float>(length, 0.0f);
    std::vector<float> tiled;
    tiled.reserve(length);
    while (tiled.size() < length) {
        // The last round is cut to fit: 3 values tiled to length 8 are copied as 3, 3 and 2.
        const std::size_t take = std::min(values.size(), length - tiled.size());
        tiled.insert(tiled.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return tiled;
}

// Both models must be non-null, because their descriptions are read at once. Checks and shape
// derivation run in one pass, and a missing feature ends construction with an exception, so an
// existing object has usable shapes.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const coreml::MLModel> fbankModel,
                                                     std::shared_ptr<const coreml::MLModel> embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Logs the text and hands back the exception instead of throwing it, which keeps the throw
    // visible at each check.
    const auto fail = [this](const std::string& text) -> OfflineDiarizationError {
        logger_.error(text);
        return OfflineDiarizationError::processingFailed(text);
    };
    const auto& fbank = fbankModel_->modelDescription();
    const auto& embedding = embeddingModel_->modelDescription();

    const auto* audio = arrayFeature(fbank.inputDescriptionsByName, "audio");
    if (!audio) throw fail("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const std::int64_t window = windowSamples();
    // Capped at the configured window, so a model taking 160000 samples with an 80000-sample
    // window gets 80000 samples and zeros after them.
    audioSampleCount_ = std::max<std::int64_t>(1, std::min(resolveElementCount(audio, window), window));
    // The fallback is ones with the sample count last, at rank 3 or more, for example {1, 1,
    // 160000}. It fills in flexible dimensions; sizes the model fixes are kept.
    std::vector<std::int64_t> audioFallback(static_cast<std::size_t>(std::max(3, dimensionHint(*audio))), 1);
    audioFallback.back() = audioSampleCount_;
    fbankInputShape_ = sanitizedShape(*audio, audioFallback);

    if (!arrayFeature(fbank.outputDescriptionsByName, "fbank_features"))
        throw fail("FBANK model missing `fbank_features` multiarray output");
    if (!arrayFeature(embedding.inputDescriptionsByName, "fbank_features"))
        throw fail("Embedding model missing `fbank_features` multiarray input");
    const auto* weights = arrayFeature(embedding.inputDescriptionsByName, "weights");
    if (!weights) throw fail("Embedding model missing `weights` multiarray input");
    // Floored at 1 so the mask tensor and the warm-up mask have at least one frame.
    weightFrameCount_ = static_cast<int>(std::max<std::int64_t>(1, resolveElementCount(weights, kDefaultWeightFrames)));
    // Same scheme as for the audio, with a minimum rank of 2: {1, 589} for a mask of 589 frames.
    std::vector<std::int64_t> weightFallback(static_cast<std::size_t>(std::max(2, dimensionHint(*weights))), 1);
    weightFallback.back() = weightFrameCount_;
    weightInputShape_ = sanitizedShape(*weights, weightFallback);

    // Keeps the batch between 1 and 32: a configured 64 becomes 32, and 0 becomes 1.
    modelBatchLimit_ = std::max(1, std::min(config_.embedding.batchSize, 32));
    if (embedding.outputDescriptionsByName.find("embedding") == embedding.outputDescriptionsByName.end())
        throw fail("Embedding model missing `embedding` multiarray output");

    logger_.debug("Offline embedding configured with FBANK input audio[" + joinedShape(fbankInputShape_) +
                  "] \u2192 fbank_features; embedding consumes fbank_features + weights[" +
                  joinedShape(weightInputShape_) + "] (frames=" + std::to_string(weightFrameCount_) +
                  "), maxBatch=" + std::to_string(modelBatchLimit_) + ", output=embedding");
}

std::int64_t OfflineEmbeddingExtractor::windowSamples() const { return config_.samplesPerWindow(); }

// Copies the smallest of the requested length, the model's sample count and the tensor size.
// `samples` must have that many readable values; a negative length copies none.
std::shared_ptr<coreml::MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float* samples,
                                                                                  std::int64_t length) const {
    auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, coreml::MLMultiArrayDataType::float32);
    // Clearing before the copy is what pads a short window with silence: 48000 samples in a tensor
    // of 160000 leave 112000 zeros at the end.
    resetData(*array, 0);
    const std::int64_t count = std::max<std::int64_t>(0, std::min({audioSampleCount_, length, array->count()}));
    memoryOptimizer_->optimizedCopy(std::span<const float>(samples, static_cast<std::size_t>(count)), *array, 0, false);
    return array;
}

// Copies frame for frame without resampling: a longer mask is cut at weightFrameCount_, and a
// shorter one leaves the remaining frames at weight 0. The caller has to bring the mask to the
// model's length first.
std::shared_ptr<coreml::MLMultiArray> OfflineEmbeddingExtractor::prepareWeightsInput(std::span<const float> weights) const {
    auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, coreml::MLMultiArrayDataType::float32);
    resetData(*array, 0);
    const auto count = std::min<std::int64_t>({weightFrameCount_, static_cast<std::int64_t>(weights.size()), array->count()});
    memoryOptimizer_->optimizedCopy(weights.first(static_cast<std::size_t>(std::max<std::int64_t>(0, count))), *array, 0,
                                    false);
    return array;
}

// Returns one feature tensor per audio tensor, in input order, so callers can match them by index.
// A single missing output fails the whole batch.
std::vector<std::shared_ptr<coreml::MLMultiArray>> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<std::shared_ptr<coreml::MLMultiArray>>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    providers.reserve(audioArrays.size());
    for (const auto& audio : audioArrays) providers.emplace_back(std::map<std::string, coreml::MLFeatureValue>{{"audio", coreml::MLFeatureValue(audio)}});
    for (const auto& audio : audioArrays) prefetchToNeuralEngine(*audio);
    // The Core ML layer runs a batch as consecutive predictions.
    std::vector<std::shared_ptr<coreml::MLFeatureProvider>> results;
    results.reserve(providers.size());
    for (const auto& provider : providers) results.push_back(fbankModel_->prediction(provider));
    if (results.size() != audioArrays.size())
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) + " inputs");
    std::vector<std::shared_ptr<coreml::MLMultiArray>> features;
    features.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        // A null result and a result without the feature both end up as no value, and the check
        // below handles them together.
        const auto value = results[i] ? results[i]->featureValue("fbank_features") : std::nullopt;
        if (!value || !value->multiArrayValue())
            throw OfflineDiarizationError::processingFailed("FBANK model missing fbank_features output at batch index " +
                                                            std::to_string(i));
        // Changes the model's output in place before it is handed on. The index pairs each output
        // with the audio it came from, which decides what counts as silence.
        recenterOnSignal(*value->multiArrayValue(), *audioArrays[i]);
        features.push_back(value->multiArrayValue());
    }
    return features;
}

// Goes through the batch path with one element so that a single window gets the same checks and
// recentring as a batch.
std::shared_ptr<coreml::MLMultiArray> OfflineEmbeddingExtractor::runFbankModel(
    const std::shared_ptr<coreml::MLMultiArray>& audioArray) const {
    auto features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(
    const std::shared_ptr<coreml::MLMultiArray>& fbankFeatures,
    const std::shared_ptr<coreml::MLMultiArray>& weightsArray) const {
    const ZeroCopyDiarizerFeatureProvider inputs(
        {{"fbank_features", coreml::MLFeatureValue(fbankFeatures)}, {"weights", coreml::MLFeatureValue(weightsArray)}});
    const auto outputs = embeddingModel_->prediction(inputs);
    const auto value = outputs->featureValue("embedding");
    if (!value || !value->multiArrayValue())
        throw OfflineDiarizationError::processingFailed("Embedding model missing embedding output");
    const auto& array = *value->multiArrayValue();
    std::vector<float> embedding(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) embedding[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return embedding;
}

// Shifts each bin so that its mean over the non-silent frames becomes 0. Bin values 2, 4 and -10
// with the third frame silent have a signal mean of 3 and become -1, 1 and -13. Just the first
// entry of the two leading dimensions is touched.
void OfflineEmbeddingExtractor::recenterOnSignal(coreml::MLMultiArray& features, const coreml::MLMultiArray& audio) {
    using coreml::MLMultiArrayDataType;
    // Other element types or ranks pass through unchanged. The raw float pointer and the reads of
    // dimensions 2 and 3 below depend on this check.
    if (features.dataType() != MLMultiArrayDataType::float32 || audio.dataType() != MLMultiArrayDataType::float32 ||
        features.shape().size() != 4)
        return;
    const std::int64_t bins = features.shape()[2], frames = features.shape()[3];
    // Rows of a Core ML array may be padded, so elements are addressed by stride rather than by
    // assuming a dense layout.
    const std::int64_t binStride = features.strides()[2], frameStride = features.strides()[3];
    std::vector<float> samples(static_cast<std::size_t>(audio.count()));
    for (std::int64_t i = 0; i < audio.count(); ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(audio.value(i));
    const auto silent = SilenceAwareFbank::silentFrames(samples, static_cast<int>(frames));
    std::vector<std::int64_t> signal;
    for (std::int64_t k = 0; k < frames; ++k)
        if (!silent[static_cast<std::size_t>(k)]) signal.push_back(k);
    // With no signal frame the mean would divide by zero, and with no silent frame there is
    // nothing to leave out, so the features stay as the model gave them.
    if (signal.empty() || static_cast<std::int64_t>(signal.size()) == frames) return;
    float* data = features.data<float>();
    for (std::int64_t b = 0; b < bins; ++b) {
        float sum = 0;
        for (std::int64_t k : signal) sum += data[b * binStride + k * frameStride];
        const float mean = sum / static_cast<float>(signal.size());
        // Silent frames are shifted too, which preserves the differences between frames within a
        // bin.
        for (std::int64_t k = 0; k < frames; ++k) data[b * binStride + k * frameStride] -= mean;
    }
}

// Sends one zero window and an all-zero mask through both models by the same calls as real input,
// and discards the embedding. A model failure reaches the caller as an exception.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    auto audio = memoryOptimizer_->createAlignedArray(fbankInputShape_, coreml::MLMultiArrayDataType::float32);
    resetData(*audio, 0);
    const auto features = runFbankModel(audio);
    const std::vector<float> zeros(static_cast<std::size_t>(weightFrameCount_), 0.0f);
    runEmbeddingModel(features, prepareWeightsInput(zeros));
}

}  // namespace velora
