/*
 * Opens the models and the token table from the repository folder and hands them out under one
 * lock. loadIfNeeded comes first: it finds or downloads the folder and remembers it, and vocoder
 * later opens from that remembered folder on demand. Models go out as shared pointers and the
 * tokenizer as a copy, so a caller's item outlives unload.
 */
#include "velora/tts/luxtts/LuxTtsModelStore.h"

#include "platform/text/NumberFormat.h"
#include "velora/models/ModelNames.h"
#include "velora/tts/luxtts/LuxTtsError.h"
#include "velora/tts/luxtts/LuxTtsResourceDownloader.h"

#include <chrono>
#include <exception>
#include <utility>

namespace velora {

LuxTtsModelStore::LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                                   std::optional<coreml::MLComputeUnits> computeUnitsOverride, ModelOpener opener)
    : directory_(std::move(directory)), computeUnitsOverride_(computeUnitsOverride), variant_(std::move(variant)),
      opener_(opener ? std::move(opener) : ModelOpener([](const std::filesystem::path& bundle,
                                                         const coreml::MLModelConfiguration& configuration) {
          // Stands in for an empty opener, so loadModel can call opener_ without a check.
          return coreml::MLModel::load(bundle, configuration);
      })) {}

// The override wins; otherwise the ane variant gets the Neural Engine and any other string the
// GPU. It takes no lock, since it reads only fields set in the constructor, and loadIfNeeded calls
// it with the non-recursive mutex_ already held.
coreml::MLComputeUnits LuxTtsModelStore::mainComputeUnits() const {
    if (computeUnitsOverride_) return *computeUnitsOverride_;
    return variant_ == ModelNames::LuxTts::aneVariant ? coreml::MLComputeUnits::cpuAndNeuralEngine
                                                      : coreml::MLComputeUnits::cpuAndGPU;
}

// Ignores the variant: without an override, vocoders run on CPU and GPU even for ane.
coreml::MLComputeUnits LuxTtsModelStore::vocoderComputeUnits() const {
    return computeUnitsOverride_.value_or(coreml::MLComputeUnits::cpuAndGPU);
}

void LuxTtsModelStore::loadIfNeeded(const DownloadProgressHandler& progressHandler) {
    // Held through the download and the loading, so a second caller waits and then returns at the
    // check below. The getters wait just as long.
    std::lock_guard lock(mutex_);
    if (textEncoderModel_ && fmDecoderModel_ && loadedTokenizer_) return;
    const std::filesystem::path repoDirectory =
        LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler);
    // Set before the models are opened, so vocoder can work even if a later step here throws.
    repoDirectory_ = repoDirectory;
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repoDirectory.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = mainComputeUnits();
    // Each member is set as soon as its item is open. If the decoder fails, the encoder stays, but
    // the check above still finds a gap and the next call opens all three again.
    textEncoderModel_ = loadModel(repoDirectory, ModelNames::LuxTts::textEncoderFile(variant_), configuration);
    fmDecoderModel_ = loadModel(repoDirectory, ModelNames::LuxTts::fmDecoderFile(variant_), configuration);
    loadedTokenizer_.emplace(repoDirectory / ModelNames::LuxTts::tokensFile);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    logger_.info("LuxTTS models loaded in " + platform::text::formatFixed(elapsed.count(), 2) + "s");
}

std::shared_ptr<coreml::MLModel> LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

std::shared_ptr<coreml::MLModel> LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

LuxTtsTokenizer LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
    return *loadedTokenizer_;
}

std::shared_ptr<coreml::MLModel> LuxTtsModelStore::vocoder(int bucket) {
    std::lock_guard lock(mutex_);
    // Looking up and opening under the same lock keeps two threads from opening one bucket twice.
    if (const auto found = vocoderModels_.find(bucket); found != vocoderModels_.end()) return found->second;
    if (!repoDirectory_) throw LuxTtsError::notInitialized();
    const std::string fileName(bucket == 282 ? ModelNames::LuxTts::vocoder282File
                                             : ModelNames::LuxTts::vocoder555File);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = vocoderComputeUnits();
    auto model = loadModel(*repoDirectory_, fileName, configuration);
    // Reached only after a successful open, as loadModel throws instead of returning null.
    vocoderModels_.emplace(bucket, model);
    return model;
}

// Drops only the store's references; memory is freed once callers release theirs. repoDirectory_
// is kept, so vocoder can still open a model afterwards, while the other getters throw until the
// next load.
void LuxTtsModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    vocoderModels_.clear();
    loadedTokenizer_.reset();
}

std::shared_ptr<coreml::MLModel> LuxTtsModelStore::loadModel(const std::filesystem::path& repoDirectory,
                                                             const std::string& fileName,
                                                             const coreml::MLModelConfiguration& configuration) const {
    const std::filesystem::path path = repoDirectory / fileName;
    std::error_code code;
    // The error_code overload does not throw on a file system error, so a path that cannot be
    // examined is reported as not found as well.
    if (!std::filesystem::exists(path, code)) throw LuxTtsError::modelFileNotFound(fileName);
    std::shared_ptr<coreml::MLModel> model;
    try {
        model = opener_(path, configuration);
    } catch (const std::exception& error) {
        throw LuxTtsError::corruptedModel(fileName, error.what());
    }
    // An opener may report failure by returning null instead of throwing; both end as
    // corruptedModel, so callers handle one error type.
    if (!model) throw LuxTtsError::corruptedModel(fileName, "no model was opened");
    logger_.info("Loaded " + fileName);
    return model;
}

}  // namespace velora
