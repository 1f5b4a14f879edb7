/*
 * Owns the recogniser's models and vocabulary, and builds the inputs and reads the outputs of
 * model calls. Models arrive through the constructor or a later load, are replaced together under
 * one mutex, and are read back through getters or a snapshot that take the same mutex. Work on the
 * shared array cache, such as warming and clearing, is queued in the background so that callers do
 * not wait for it. The feature helpers at the end use no manager state.
 */
#include "velora/asr/parakeet/AsrManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/coreml/MLFeatureValue.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/ASRConstants.h"
#include "velora/shared/MLArrayCache.h"

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Built once on first use and then shared by managers. It stands in until models are adopted, when
// the ids derived from their vocabulary replace it.
std::shared_ptr<const std::set<int>> standardPunctuationTokenIds() {
    static const auto ids = std::make_shared<const std::set<int>>(ASRConstants::punctuationTokens.begin(),
                                                                  ASRConstants::punctuationTokens.end());
    return ids;
}

}  // namespace

// ---- Construction and models -------------------------------------------------

std::shared_ptr<AsrManager> AsrManager::create(ASRConfig config, std::optional<AsrModels> models) {
    // Ownership by a shared_ptr matters: progressReporter() uses weak_from_this(), which yields an
    // empty pointer for an object no shared_ptr owns, and progress would then be lost.
    return std::make_shared<AsrManager>(Passkey(), std::move(config), std::move(models));
}

AsrManager::AsrManager(Passkey, ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)),
      vocabulary_(std::make_shared<const Vocabulary>()),
      punctuationTokenIds_(standardPunctuationTokenIds()) {
    if (models) adoptModels(*models);
    // One full window of audio, one audio length and a two-layer decoder
    // state, so the first transcriptions already find their arrays.
    runInBackground([] {
        // The shapes have to equal those requested later for the warmed arrays to be of use: the
        // signal is asked for as {1, count}, and count is maxModelSamples for a padded window.
        sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
                                      {{1}, MLMultiArrayDataType::int32},
                                      {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32}});
    });
    // A progress session is open from the start; its stream is picked up later.
    progressEmitter_.ensureSession();
}

AsrManager::~AsrManager() = default;

void AsrManager::runInBackground(std::function<void()> work) {
    // Warming or emptying the array cache only saves time later: a failure
    // of it is no failure of the recogniser (the queue drops it).
    background_.async(std::move(work));
}

// The vocabulary and punctuation ids are built before the lock is taken, so readers wait just for
// the assignments. All fields change under one lock, so a snapshot cannot mix two loads.
void AsrManager::adoptModels(const AsrModels& models) {
    auto vocabulary = std::make_shared<const Vocabulary>(models.vocabulary);
    auto punctuation = std::make_shared<const std::set<int>>(ASRConstants::punctuationTokenIds(*vocabulary));
    std::lock_guard lock(stateMutex_);
    asrModels_ = models;
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
    vocabulary_ = std::move(vocabulary);
    punctuationTokenIds_ = std::move(punctuation);
}

// May be called again to switch models. A holder of an earlier snapshot keeps the former models
// and vocabulary alive through its shared pointers.
void AsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading AsrManager with provided models");
    adoptModels(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

// Empties the array cache and nothing else: the models stay loaded and the manager stays
// available. The call returns without waiting for the clearing.
void AsrManager::reset() {
    runInBackground([] { sharedMLArrayCache().clear(); });
}

// Releases this manager's hold on the models, after which isAvailable() is false until models are
// loaded again. The vocabulary and punctuation ids are kept, so their getters still work.
void AsrManager::cleanup() {
    {
        std::lock_guard lock(stateMutex_);
        asrModels_.reset();
        preprocessorModel_.reset();
        encoderModel_.reset();
        decoderModel_.reset();
        jointModel_.reset();
    }
    runInBackground([] { sharedMLArrayCache().clear(); });
    logger_.info("AsrManager resources cleaned up");
}

// The clone gets the same configuration and model bundle but has a mutex, background queue and
// progress emitter of its own. Without a model bundle there is nothing to clone and the result is
// null.
std::shared_ptr<ChunkRecognizer> AsrManager::makeWorkerClone() const {
    std::optional<AsrModels> models = asrModels();
    if (!models) return nullptr;
    return create(config_, std::move(models));
}

// ---- State -------------------------------------------------------------------

AsrManager::ModelSnapshot AsrManager::snapshot() const {
    // Taking everything under one lock is the point: separate getter calls could straddle a load
    // and pair one model's encoder with another's decoder.
    std::lock_guard lock(stateMutex_);
    return {preprocessorModel_,
            encoderModel_,
            decoderModel_,
            jointModel_,
            asrModels_ ? std::optional<AsrModelVersion>(asrModels_->version) : std::nullopt,
            vocabulary_,
            punctuationTokenIds_};
}

std::shared_ptr<const AsrManager::Vocabulary> AsrManager::vocabularySnapshot() const {
    std::lock_guard lock(stateMutex_);
    // Hands out the shared pointer, so no table is copied and the vocabulary stays valid after a
    // reload.
    return vocabulary_;
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(stateMutex_);
    if (!decoderModel_ || !jointModel_ || !preprocessorModel_) return false;
    // A missing encoder is accepted for tdtCtc110m, or when no bundle is recorded. The
    // preprocessor was already required above, so an empty manager is still unavailable.
    const bool encoderInsidePreprocessor = !asrModels_ || asrModels_->version == AsrModelVersion::tdtCtc110m;
    return encoderModel_ || encoderInsidePreprocessor;
}

int64_t AsrManager::decoderLayerCount() const {
    const auto version = modelVersion();
    // Falls back to two layers when no models are loaded, the same depth as the decoder arrays
    // warmed in the constructor.
    return version ? version->decoderLayers() : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(stateMutex_);
    if (!asrModels_) return std::nullopt;
    return asrModels_->version;
}

// The configured override wins, even when it is false. Otherwise the context is on, including when
// no version is known, except for the V3 family.
bool AsrManager::melChunkContext() const {
    if (const auto override = config_.melChunkContextOverride()) return *override;
    const auto version = modelVersion();
    return !version || !version->isV3Family();
}

std::optional<AsrModels> AsrManager::asrModels() const {
    std::lock_guard lock(stateMutex_);
    return asrModels_;
}

std::shared_ptr<coreml::MLModel> AsrManager::preprocessorModel() const {
    std::lock_guard lock(stateMutex_);
    return preprocessorModel_;
}

std::shared_ptr<coreml::MLModel> AsrManager::encoderModel() const {
    std::lock_guard lock(stateMutex_);
    return encoderModel_;
}

std::shared_ptr<coreml::MLModel> AsrManager::decoderModel() const {
    std::lock_guard lock(stateMutex_);
    return decoderModel_;
}

std::shared_ptr<coreml::MLModel> AsrManager::jointModel() const {
    std::lock_guard lock(stateMutex_);
    return jointModel_;
}

// Copies the whole table; code that just reads it can use vocabularySnapshot() instead.
AsrManager::Vocabulary AsrManager::vocabulary() const { return *vocabularySnapshot(); }

std::set<int> AsrManager::punctuationTokenIds() const {
    std::lock_guard lock(stateMutex_);
    return *punctuationTokenIds_;
}

// Returns the stream of the session that ensureSession() provides, the same call that opens a
// session before long input.
std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return progressEmitter_.ensureSession(); }

// ---- Preprocessor input and feature helpers -----------------------------------

std::shared_ptr<coreml::MLFeatureProvider> AsrManager::preparePreprocessorInput(
    const std::vector<float>& samples, std::optional<int64_t> actualLength) const {
    const auto count = static_cast<int64_t>(samples.size());
    // The array is borrowed from the shared cache. On success it stays referenced by the returned
    // provider and is not given back here; on an exception it is returned below.
    std::shared_ptr<MLMultiArray> signal = sharedMLArrayCache().getArray({1, count}, MLMultiArrayDataType::float32);
    try {
        // A reused array keeps its last user's samples; all `count` are overwritten.
        if (count > 0) std::memcpy(signal->dataPointer(), samples.data(), samples.size() * sizeof(float));
        // The length may be smaller than the array: a window zero-filled from 100 to 240 samples
        // can still declare 100. Without a given length the full count is used.
        auto length = createScalarArray(actualLength.value_or(count), {1}, MLMultiArrayDataType::int32);
        // The signal is copied into the list, not moved, so the handler below still holds it if
        // building the provider throws.
        return createFeatureProvider({{"audio_signal", signal}, {"audio_length", std::move(length)}});
    } catch (...) {
        sharedMLArrayCache().returnArray(std::move(signal));
        throw;
    }
}

std::shared_ptr<coreml::MLFeatureProvider> AsrManager::createFeatureProvider(const FeatureList& features) {
    std::map<std::string, coreml::MLFeatureValue> dictionary;
    // If a name occurs twice, the later array replaces the earlier one.
    for (const auto& [name, array] : features) dictionary.insert_or_assign(name, coreml::MLFeatureValue(array));
    return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::shared_ptr<MLMultiArray> AsrManager::createScalarArray(int64_t value, const std::vector<int64_t>& shape,
                                                            MLMultiArrayDataType dataType) {
    auto array = MLMultiArray::make(shape, dataType);
    // Writes just element 0, so the shape should hold a single element, such as {1}. The value
    // passes through double, which is exact for integers up to 2^53.
    array->setValue(0, static_cast<double>(value));
    return array;
}

std::shared_ptr<MLMultiArray> AsrManager::extractFeatureValue(const coreml::MLFeatureProvider& provider,
                                                              const std::string& key, const std::string& errorMessage) {
    const auto value = provider.featureValue(key);
    // A missing output becomes a processing error carrying the caller's text, so the message can
    // name the model stage that failed.
    if (!value) throw ASRError::processingFailed(errorMessage);
    return value->multiArrayValue();
}

// Each pair holds a feature name and the end of its error message: "encoder output" becomes
// "Invalid encoder output". The first missing feature throws, so a caller never gets a partial
// map.
std::map<std::string, std::shared_ptr<MLMultiArray>> AsrManager::extractFeatureValues(
    const coreml::MLFeatureProvider& provider, const std::vector<std::pair<std::string, std::string>>& keys) {
    std::map<std::string, std::shared_ptr<MLMultiArray>> values;
    for (const auto& [key, errorSuffix] : keys)
        values[key] = extractFeatureValue(provider, key, "Invalid " + errorSuffix);
    return values;
}

}  // namespace velora
