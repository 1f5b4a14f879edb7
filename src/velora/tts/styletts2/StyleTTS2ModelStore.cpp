/*
 * Opens compiled CoreML bundles from one folder and hands them out as shared pointers. A fixed
 * table gives each stage its file and compute units; loadIfNeeded walks it and fills one slot per
 * stage, which the named accessors then read. Requests by token count go through bucketModel,
 * which picks a default slot or a map filled on demand. Loading has to come first, because it also
 * records the folder that buckets are opened from. One mutex guards the slots, the maps and that
 * folder.
 */
#include "velora/tts/styletts2/StyleTTS2ModelStore.h"

#include "platform/text/NumberFormat.h"
#include "velora/models/ModelNames.h"
#include "velora/tts/styletts2/StyleTTS2Constants.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2ResourceDownloader.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace velora {

namespace {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;


struct StyleStoreStageInfo {
    std::string file;
    MLComputeUnits units;
};

// Rows are found by the numeric value of Stage, so their order must match the enum: refEncoder is
// 2 and picks the third row, cpuAndGPU. The table is a function-local static, built once on first
// use, so the references stageFileName returns into it stay valid.
const std::array<StyleStoreStageInfo, StyleTTS2ModelStore::stageCount>& styleStoreStages() {
    namespace names = ModelNames::StyleTTS2;
    static const std::array<StyleStoreStageInfo, StyleTTS2ModelStore::stageCount> stages = {{
        {std::string(names::textEncoderFile), MLComputeUnits::cpuOnly},
        {std::string(names::bertFile), MLComputeUnits::all},
        {std::string(names::refEncoderFile), MLComputeUnits::cpuAndGPU},
        {std::string(names::fusedDiffusionSamplerFile), MLComputeUnits::all},
        {std::string(names::durationPredictorFile), MLComputeUnits::cpuOnly},
        {std::string(names::fusedF0nHarSourceFile), MLComputeUnits::cpuOnly},
        {std::string(names::decoderPreFile), MLComputeUnits::cpuAndNeuralEngine},
        {std::string(names::decoderUpsampleFile), MLComputeUnits::cpuOnly},
    }};
    return stages;
}

std::size_t styleStoreIndex(StyleTTS2ModelStore::Stage stage) { return static_cast<std::size_t>(stage); }

}  // namespace

// An empty std::function tests false and is replaced by the MLModel::load wrapper, so openModel
// can call opener_ without checking it.
StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                         ModelOpener opener)
    : directory_(std::move(directory)), computeUnits_(computeUnits),
      opener_(opener ? std::move(opener)
                     : ModelOpener([](const fs::path& bundle, const coreml::MLModelConfiguration& configuration) {
                           return coreml::MLModel::load(bundle, configuration);
                       })) {}

MLComputeUnits StyleTTS2ModelStore::stageComputeUnits(StyleTTS2ModelStore::Stage stage, MLComputeUnits storeUnits) {
    // A cpuOnly store overrides the table. Any other store setting gives way to it: with
    // cpuAndGPU, bert is still opened with all.
    if (storeUnits == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
    return styleStoreStages()[styleStoreIndex(stage)].units;
}

const std::string& StyleTTS2ModelStore::stageFileName(StyleTTS2ModelStore::Stage stage) {
    return styleStoreStages()[styleStoreIndex(stage)].file;
}

void StyleTTS2ModelStore::loadIfNeeded() {
    // The lock is held through download and loading, so a second caller waits and then finds the
    // full set instead of loading it twice. Accessors wait as well.
    std::lock_guard lock(mutex_);
    // A load that failed half way leaves some stages in place; only a complete
    // set counts as loaded.
    if (std::all_of(stages_.begin(), stages_.end(), [](const auto& model) { return model != nullptr; })) return;
    const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
    // Recorded before the first model is opened, so repoDir() already answers when a stage below
    // fails to open.
    repoDirectory_ = folder;
    logger_.info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < stageCount; ++i) {
        const auto stage = static_cast<Stage>(i);
        // A retry after a partial failure starts again at stage 0 and replaces the models already
        // in place. When openModel throws, the slot keeps its earlier value.
        stages_[i] = openModel(folder, stageFileName(stage), stageComputeUnits(stage, computeUnits_));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    logger_.info("StyleTTS2 default models loaded in " + platform::text::formatFixed(elapsed.count(), 2) + "s");
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::stage(StyleTTS2ModelStore::Stage stage) const {
    std::lock_guard lock(mutex_);
    // The pointer is copied while the lock is held, so a caller's model outlives a later unload().
    const auto& model = stages_[styleStoreIndex(stage)];
    if (!model) throw StyleTTS2Error::notInitialized();
    return model;
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::textEncoder() const { return stage(Stage::textEncoder); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::bert() const { return stage(Stage::bert); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::refEncoder() const { return stage(Stage::refEncoder); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::fusedDiffusionSampler() const {
    return stage(Stage::fusedDiffusionSampler);
}
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::durationPredictor() const {
    return stage(Stage::durationPredictor);
}
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::fusedF0nHarSource() const {
    return stage(Stage::fusedF0nHarSource);
}
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::decoderPre() const { return stage(Stage::decoderPre); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::decoderUpsample() const { return stage(Stage::decoderUpsample); }

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::bertModel(std::int64_t tokenCount) {
    return bucketModel(BucketKind::bert, tokenCount);
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::samplerModel(std::int64_t tokenCount) {
    return bucketModel(BucketKind::sampler, tokenCount);
}

int StyleTTS2ModelStore::resolveBucket(std::int64_t tokenCount) {
    // The first size that fits wins, so the sizes must be in ascending order: 64 tokens give 64,
    // and 65 give 128. The default model plays no part here, so 10 tokens also give 64.
    for (int size : StyleTTS2Constants::bucketTokenSizes()) {
        if (size >= tokenCount) return size;
    }
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::bucketModel(BucketKind kind, std::int64_t tokenCount) {
    const bool isBert = kind == BucketKind::bert;
    std::lock_guard lock(mutex_);
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) {
        // Reads the slot directly instead of calling stage(), which would lock the non-recursive
        // mutex a second time.
        const auto& model = stages_[styleStoreIndex(isBert ? Stage::bert : Stage::fusedDiffusionSampler)];
        if (!model) throw StyleTTS2Error::notInitialized();
        return model;
    }
    // An utterance that is too long throws here, before the folder is checked or anything is
    // fetched.
    const int bucket = resolveBucket(tokenCount);
    auto& models = isBert ? bucketBertModels_ : bucketSamplerModels_;
    if (const auto found = models.find(bucket); found != models.end()) return found->second;
    // unload() keeps the folder, so a bucket can be reopened after it even while the default slots
    // are empty.
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    StyleTTS2ResourceDownloader::ensureBucket(bucket, *repoDirectory_);
    const std::string size = std::to_string(bucket);
    // For 100 tokens the bucket is 128 and the BERT file is bert_fp16_t128.mlmodelc.
    const std::string fileName =
        (isBert ? "bert_fp16_t" : "fused_diffusion_sampler_fp16_t") + size + ".mlmodelc";
    // Gives the same units as the table rows of bert and fusedDiffusionSampler; a change to either
    // row has to be repeated here.
    const MLComputeUnits units =
        computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::all;
    auto model = openModel(*repoDirectory_, fileName, units);
    // Stored only once the model has opened, so a failed bucket is tried again on the next
    // request.
    models[bucket] = model;
    return model;
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    // This drops only the store's own references. With every slot null, the next loadIfNeeded
    // loads the whole set again.
    for (auto& model : stages_) model.reset();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::openModel(const fs::path& folder, const std::string& fileName,
                                                                MLComputeUnits units) const {
    const fs::path path = folder / fileName;
    std::error_code code;
    // The error_code overload returns false instead of throwing when the path can't be queried, so
    // that case is also reported as modelFileNotFound.
    if (!fs::exists(path, code)) throw StyleTTS2Error::modelFileNotFound(fileName);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    std::shared_ptr<coreml::MLModel> model;
    try {
        model = opener_(path, configuration);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::corruptedModel(fileName, error.what());
    }
    // A null slot means not loaded everywhere else in the store, so an opener that returns null
    // has to be turned into an error here.
    if (!model) throw StyleTTS2Error::corruptedModel(fileName, "no model was opened");
    logger_.info("Loaded " + fileName);
    return model;
}

}  // namespace velora
