/*
 * Resolves the repository folder, opens its model bundles through one opener, and hands them out
 * as shared pointers. loadIfNeeded comes first: it sets the folder that later opens depend on,
 * reads the configuration, and opens everything except bucketed vector estimators, which wait
 * until vectorEstimator is asked for a length. Public operations take the mutex, while loadModel
 * and the methods ending in Locked rely on the caller already holding it.
 */
#include "velora/tts/supertonic3/Supertonic3ModelStore.h"

#include "platform/text/NumberFormat.h"
#include "velora/models/ModelNames.h"
#include "velora/tts/supertonic3/Supertonic3Error.h"
#include "velora/tts/supertonic3/Supertonic3ResourceDownloader.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>

namespace velora {

namespace {

// Used only in the error text. The bucket itself is picked from
// ModelNames::Supertonic3::aneBuckets(), so a change to that list has to be matched here.
constexpr std::int64_t supertonic3LargestBucket = 512;

// Throws on a file that cannot be opened or read; readConfigLocked catches this together with
// decode errors. An empty file gives an empty string.
std::string supertonic3StoreReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    return bytes.str();
}

std::string supertonic3QuantizationText(const Supertonic3VectorEstimator& option) {
    return option.quantization() ? std::string(rawValue(*option.quantization())) : std::string();
}

}  // namespace

// A null opener is replaced here, so loadModel can call opener_ without testing it.
Supertonic3ModelStore::Supertonic3ModelStore(std::optional<std::filesystem::path> directory,
                                             coreml::MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator, ModelOpener opener)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator),
      opener_(opener ? std::move(opener) : ModelOpener([](const std::filesystem::path& bundle,
                                                         const coreml::MLModelConfiguration& configuration) {
          return coreml::MLModel::load(bundle, configuration);
      })) {}

// A CPU-only store stays on the CPU; any other setting is replaced, not intersected, by
// `otherwise`. A store built with `all` therefore opens its dynamic estimator with cpuAndGPU.
coreml::MLComputeUnits Supertonic3ModelStore::restrictedUnits(coreml::MLComputeUnits otherwise) const {
    return computeUnits_ == coreml::MLComputeUnits::cpuOnly ? coreml::MLComputeUnits::cpuOnly : otherwise;
}

// The caller holds mutex_. The bucketed option counts as loaded with no vector estimator open,
// since its models arrive later through vectorEstimator.
bool Supertonic3ModelStore::loadedLocked() const {
    if (!textEncoderModel_ || !durationPredictorModel_ || !vocoderModel_) return false;
    return veOption_.kind() == Supertonic3VectorEstimator::Kind::aneBucketed || vectorEstimatorModel_ != nullptr;
}

void Supertonic3ModelStore::readConfigLocked(const std::filesystem::path& repoDirectory) {
    const std::filesystem::path file = repoDirectory / ModelNames::Supertonic3::configFile;
    // A missing file is not an error and is not logged; config_ keeps its current value.
    if (!std::filesystem::exists(file)) return;
    try {
        // The assignment happens only once decode has returned, so a throw leaves config_
        // untouched.
        config_ = Supertonic3Config::decode(supertonic3StoreReadFile(file));
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to decode tts.json (") + error.what() + "); using compile-time defaults");
    }
}

void Supertonic3ModelStore::loadIfNeeded(const DownloadProgressHandler& progressHandler) {
    // Held through the download and all the opens: a second caller waits and then finds the models
    // loaded, but the accessors also block for that long.
    std::lock_guard lock(mutex_);
    if (loadedLocked()) return;
    const std::filesystem::path repoDirectory =
        Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), progressHandler);
    // Stored before any model opens, so the folder stays known even if a later step throws.
    repoDirectory_ = repoDirectory;
    readConfigLocked(repoDirectory);
    logger_.info("Loading Supertonic-3 CoreML models from " + repoDirectory.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    // Each member is set as soon as its model opens. If a later open throws, the earlier ones
    // stay, loadedLocked still reports false, and the next call opens them all again.
    textEncoderModel_ = loadModel(repoDirectory, std::string(ModelNames::Supertonic3::textEncoderFile), computeUnits_);
    durationPredictorModel_ =
        loadModel(repoDirectory, std::string(ModelNames::Supertonic3::durationPredictorFile), computeUnits_);
    vocoderModel_ = loadModel(repoDirectory, std::string(ModelNames::Supertonic3::vocoderFile), computeUnits_);
    // The dynamic kind goes through restrictedUnits, so it leaves the neural engine out, while
    // fp16Dynamic runs on the store's own units.
    switch (veOption_.kind()) {
        case Supertonic3VectorEstimator::Kind::dynamic:
            vectorEstimatorModel_ = loadModel(
                repoDirectory,
                ModelNames::Supertonic3::vectorEstimatorFileFor(supertonic3QuantizationText(veOption_), std::nullopt),
                restrictedUnits(coreml::MLComputeUnits::cpuAndGPU));
            break;
        case Supertonic3VectorEstimator::Kind::fp16Dynamic:
            vectorEstimatorModel_ =
                loadModel(repoDirectory, std::string(ModelNames::Supertonic3::vectorEstimatorFile), computeUnits_);
            break;
        case Supertonic3VectorEstimator::Kind::aneBucketed: break;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    logger_.info("Supertonic-3 models loaded in " + platform::text::formatFixed(elapsed.count(), 2) + "s");
}

// The caller gets its own shared reference, so a model in use outlives a concurrent unload().
std::shared_ptr<coreml::MLModel> Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw Supertonic3Error::notInitialized();
    return textEncoderModel_;
}

std::shared_ptr<coreml::MLModel> Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    if (!durationPredictorModel_) throw Supertonic3Error::notInitialized();
    return durationPredictorModel_;
}

std::shared_ptr<coreml::MLModel> Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    if (!vocoderModel_) throw Supertonic3Error::notInitialized();
    return vocoderModel_;
}

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t forLatentLength) {
    std::lock_guard lock(mutex_);
    // One model serves every length here, so the requested length comes back unpadded.
    if (veOption_.kind() != Supertonic3VectorEstimator::Kind::aneBucketed) {
        if (!vectorEstimatorModel_) throw Supertonic3Error::notInitialized();
        return {vectorEstimatorModel_, forLatentLength};
    }
    std::optional<std::int64_t> bucket;
    // Taking the first fit gives the smallest bucket only while aneBuckets() is in ascending
    // order. Length 128 gets bucket 128, 129 gets 256, and 513 finds none and throws below.
    for (const int candidate : ModelNames::Supertonic3::aneBuckets()) {
        if (candidate >= forLatentLength) {
            bucket = candidate;
            break;
        }
    }
    if (!bucket) {
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator", "latent length " + std::to_string(forLatentLength) + " exceeds largest ANE bucket " +
                                    std::to_string(supertonic3LargestBucket) + "; use a dynamic VectorEstimator");
    }
    // The caller must pad to the returned bucket length, not to the length it asked for.
    if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) return {found->second, *bucket};
    // unload() keeps the folder, so a bucket can be reopened afterwards without another
    // loadIfNeeded, unlike the text encoder, duration predictor and vocoder.
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    auto model = loadModel(*repoDirectory_,
                           ModelNames::Supertonic3::vectorEstimatorFileFor(supertonic3QuantizationText(veOption_),
                                                                           static_cast<int>(*bucket)),
                           restrictedUnits(coreml::MLComputeUnits::cpuAndNeuralEngine));
    // Reached only after a successful open, so a failed bucket is tried again on the next request.
    // The lock spans lookup and insertion, which keeps two callers from opening the same bucket
    // twice.
    bucketModels_.emplace(*bucket, model);
    return {model, *bucket};
}

std::filesystem::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

// Takes no lock of its own: repoDir() locks mutex_, which is not recursive, so locking here as
// well would deadlock.
std::filesystem::path Supertonic3ModelStore::unicodeIndexerURL() const {
    return repoDir() / ModelNames::Supertonic3::unicodeIndexerFile;
}

// Unlike repoDir(), reports a store that has no folder yet as nullopt instead of throwing.
std::optional<std::filesystem::path> Supertonic3ModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

// Drops only the store's references; models already handed out live until their holders release
// them. Afterwards loadedLocked is false, so loadIfNeeded does its full work again.
void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
    vocoderModel_.reset();
}

std::shared_ptr<coreml::MLModel> Supertonic3ModelStore::loadModel(const std::filesystem::path& repoDirectory,
                                                                  const std::string& fileName,
                                                                  coreml::MLComputeUnits units) const {
    const std::filesystem::path path = repoDirectory / fileName;
    std::error_code code;
    // With the error_code overload a failing file system query does not throw; it counts as a
    // missing file.
    if (!std::filesystem::exists(path, code)) throw Supertonic3Error::modelFileNotFound(fileName);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    std::shared_ptr<coreml::MLModel> model;
    try {
        model = opener_(path, configuration);
    } catch (const std::exception& error) {
        throw Supertonic3Error::corruptedModel(fileName, error.what());
    }
    // An opener may return null without throwing. Turning that into an error means callers never
    // receive or store a null model.
    if (!model) throw Supertonic3Error::corruptedModel(fileName, "no model was opened");
    logger_.info("Loaded " + fileName);
    return model;
}

}  // namespace velora
