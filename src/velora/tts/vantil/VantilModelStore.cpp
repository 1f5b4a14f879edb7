/*
 * Fetches, opens and caches Core ML models on demand. loadIfNeeded() settles the bundle folder and
 * opens the encoder; synthesizer() needs that folder to open one model per bucket, so a first
 * loadIfNeeded() has to precede it. Both go through loadModel(), which reports opening failures as
 * VantilError. Models are handed out as shared pointers, so a caller can finish with one after
 * unload() has dropped the store's reference.
 */
#include "velora/tts/vantil/VantilModelStore.h"

#include "velora/models/ModelNames.h"
#include "velora/tts/vantil/VantilConstants.h"
#include "velora/tts/vantil/VantilError.h"
#include "velora/tts/vantil/VantilResourceDownloader.h"

#include <exception>
#include <utility>

namespace velora {

namespace fs = std::filesystem;

// An empty opener is replaced here, so loadModel() can call opener_ without a check.
VantilModelStore::VantilModelStore(VantilVariant variant, std::optional<fs::path> directory,
                                   coreml::MLComputeUnits computeUnits, ModelOpener opener)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits),
      opener_(opener ? std::move(opener)
                     : ModelOpener([](const fs::path& bundle, const coreml::MLModelConfiguration& configuration) {
                           return coreml::MLModel::load(bundle, configuration);
                       })) {}

int VantilModelStore::bucketFor(std::int64_t frames) {
    // Takes the first fit, which is the smallest only while frameBuckets stays in ascending order.
    for (int bucket : VantilConstants::frameBuckets) {
        if (bucket >= frames) return bucket;
    }
    throw VantilError::durationOverflow(frames, VantilConstants::maxFrames);
}

void VantilModelStore::loadIfNeeded() {
    // Held through the download and the opening, so concurrent callers wait and then find the
    // encoder loaded.
    std::lock_guard lock(mutex_);
    if (encoderModel_) return;
    const fs::path folder = VantilResourceDownloader::ensureModels(variant_, directory_);
    // Recorded before the encoder opens: if that throws, encoderModel_ stays null and the next
    // call tries again.
    repoDirectory_ = folder;
    encoderModel_ = loadModel(folder, std::string(ModelNames::Vantil::encoderFile));
    logger_.info("Vantil " + VantilVariants::rawValue(variant_) + " encoder loaded from " + folder.string());
}

std::shared_ptr<coreml::MLModel> VantilModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel_) throw VantilError::notInitialized();
    return encoderModel_;
}

VantilModelStore::BucketModel VantilModelStore::synthesizer(std::int64_t frames) {
    const int bucket = bucketFor(frames);
    std::lock_guard lock(mutex_);
    if (const auto found = bucketModels_.find(bucket); found != bucketModels_.end()) return {found->second, bucket};
    if (!repoDirectory_) throw VantilError::notInitialized();
    auto model = loadModel(*repoDirectory_, ModelNames::Vantil::synthesizerFile(bucket));
    // Reached only after a successful load, so a failed bucket leaves no entry and is retried on
    // the next request.
    bucketModels_[bucket] = model;
    logger_.info("Vantil " + VantilVariants::rawValue(variant_) + " synthesizer bucket f" + std::to_string(bucket) +
                 " loaded");
    return {std::move(model), bucket};
}

void VantilModelStore::unload() {
    std::lock_guard lock(mutex_);
    encoderModel_.reset();
    bucketModels_.clear();
}

std::shared_ptr<coreml::MLModel> VantilModelStore::loadModel(const fs::path& repoDir,
                                                             const std::string& fileName) const {
    const fs::path url = repoDir / fileName;
    std::error_code error;
    // With the error_code overload, a path that cannot be examined also counts as not found.
    if (!fs::exists(url, error)) throw VantilError::modelFileNotFound(fileName);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    std::shared_ptr<coreml::MLModel> model;
    try {
        model = opener_(url, configuration);
    } catch (const std::exception& failure) {
        throw VantilError::corruptedModel(fileName, failure.what());
    }
    if (!model) throw VantilError::corruptedModel(fileName, "no model was returned");
    return model;
}

}  // namespace velora
