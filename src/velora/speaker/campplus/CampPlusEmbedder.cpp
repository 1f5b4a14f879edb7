/*
 * Turns audio into a unit-length voice vector in two model passes. A file is first resampled, then
 * takes the same path as raw samples: scaled into a waveform array, run through the preprocessor,
 * and its features passed to the embedding network. The result is copied out and normalised here.
 * The mutex covers everything from building the waveform to the return.
 */
#include "velora/speaker/campplus/CampPlusEmbedder.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace velora {

namespace {

// Samples in [-1, 1] reach the preprocessor on the 16-bit integer scale.
constexpr float sampleScale = 32768.0f;

// Null stands both for a missing output and for one that holds no array, so callers need one
// check.
std::shared_ptr<coreml::MLMultiArray> outputArray(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) return nullptr;
    return value->multiArrayValue();
}

std::vector<float> elementsOf(const coreml::MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (values.empty()) return values;
    // A raw copy is right only when the elements are already 32-bit floats without gaps; other
    // types or strided layouts are read and converted one by one below.
    if (array.dataType() == coreml::MLMultiArrayDataType::float32 && array.isDense()) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
        return values;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    return values;
}

}  // namespace

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
    // Conversion happens before the lock is taken, so a long file does not hold up other callers
    // while it is resampled.
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
    return embed(samples);
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    // No sound gives no voice: a unit vector made from nothing would match speakers.
    if (audio.empty()) throw ASRError::invalidAudioData();
    std::lock_guard lock(mutex_);
    // One row holding the whole clip: 16000 samples give the shape {1, 16000}.
    auto waveform = coreml::MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())},
                                               coreml::MLMultiArrayDataType::float32);
    float* destination = waveform->data<float>();
    // A sample of 0.5 becomes 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) destination[i] = audio[i] * sampleScale;

    const auto preprocessed =
        models_.preprocessor->prediction(coreml::MLDictionaryFeatureProvider({{"waveform", coreml::MLFeatureValue(waveform)}}));
    auto features = outputArray(*preprocessed, "features");
    if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");

    const auto embedded =
        models_.model->prediction(coreml::MLDictionaryFeatureProvider({{"feats", coreml::MLFeatureValue(features)}}));
    const auto embeddingArray = outputArray(*embedded, "embedding");
    if (!embeddingArray) throw ASRError::processingFailed("CAM++ produced no `embedding`");

    std::vector<float> embedding = elementsOf(*embeddingArray);
    // Squares are summed in double to limit rounding. The floor of 1e-9 on the norm prevents
    // division by zero. For values 3 and 4 the sum is 25 and the scale 0.2, giving 0.6 and 0.8.
    double squares = 0;
    for (float value : embedding) squares += static_cast<double>(value) * value;
    const float scale = static_cast<float>(1.0 / std::max(std::sqrt(squares), 1e-9));
    for (float& value : embedding) value *= scale;
    return embedding;
}

CampPlusEmbedder CampPlusEmbedder::load(const DownloadProgressHandler& progressHandler) {
    // The mutex member makes the embedder neither copyable nor movable. Returning the temporary
    // directly builds it in the caller's storage; returning a named local would not compile.
    return CampPlusEmbedder(CampPlusModels::load(CampPlusModels::download(false, progressHandler)));
}

// Nothing is divided by the norms here, so inputs of other lengths give a plain dot product: {2,
// 0} and {3, 0} yield 6, not 1.
float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    const std::size_t count = std::min(a.size(), b.size());
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(a[i]) * b[i];
    return static_cast<float>(sum);
}

}  // namespace velora
