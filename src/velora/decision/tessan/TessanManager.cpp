/*
 * Loads a model that scores a list of options against a context, and runs it. Each load route,
 * whether from the hub cache, a file URL or a path, ends in the constructor, which refuses a model
 * with an unexpected interface. The hub route may delete the cached model and try a second time;
 * the path route compiles a package first or opens a compiled bundle directly. score encodes the
 * texts with TessanInput, runs the prediction, checks the returned arrays and leaves the choice to
 * TessanOutput, all under one mutex.
 */
#include "velora/decision/tessan/TessanManager.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/error/ErrorChain.h"
#include "velora/decision/tessan/TessanInput.h"
#include "velora/decision/tessan/TessanOutput.h"
#include "velora/decision/tessan/TessanPackage.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/SystemInfo.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/RetryPolicy.h"

#include <cstring>
#include <stdexcept>

namespace velora {

namespace fs = std::filesystem;

namespace {

using coreml::MLMultiArrayDataType;

// These shapes serve to check the model, build its inputs and read its outputs, so the three
// cannot disagree. Their element counts must equal the array sizes in TessanInput, or makeArray
// throws: 32 option slots of 96 ids need 3072 elements.
const std::vector<std::int64_t> contextShape{1, TessanManager::contextByteLimit};
const std::vector<std::int64_t> optionShape{1, TessanManager::maximumOptions, TessanManager::optionByteLimit};
const std::vector<std::int64_t> slotShape{1, TessanManager::maximumOptions};

bool hasInterface(const coreml::MLFeatureDescription& feature, MLMultiArrayDataType type,
                  const std::vector<std::int64_t>& shape) {
    return feature.type == coreml::MLFeatureType::multiArray && feature.dataType == type && feature.shape == shape;
}

TessanError unexpectedFeature(const std::string& name) {
    return TessanError::invalidModel("Unexpected shape or type for " + name);
}

std::map<std::string, std::shared_ptr<coreml::MLModel>> loadOnce(const fs::path& root, coreml::MLComputeUnits units,
                                                                 const DownloadProgressHandler& progressHandler) {
    return ModelHub::loadModelsOnce(Repo::tessan, {std::string(ModelNames::Tessan::modelFile)}, root, units,
                                    std::nullopt, DownloadConfig::defaultConfig(), progressHandler);
}

// Offline, cancelled and transient failures keep the cache (logged); any other is worth a fresh download.
bool keepsCache(const std::exception_ptr& error) {
    const auto& logger = ModelHub::logger();
    const std::string text = platform::describeError(error);
    // Tested first, whatever the error was: with downloads blocked, deleted files could not be
    // fetched again.
    if (ModelHub::offlineMode()) {
        logger.warning("Offline mode: load failed and re-download blocked. " + text);
        return true;
    }
    if (RetryPolicy::isCancellation(error)) {
        logger.info("Load cancelled; preserving model cache. " + text);
        return true;
    }
    if (RetryPolicy::isRetryable(error)) {
        logger.warning("Load failed with transient network error; preserving model cache for resume. " + text);
        return true;
    }
    return false;
}

// Tries at most twice. The first error reaches the caller only when the cache is kept; otherwise
// it is logged, the model's folder is purged and the outcome of the second attempt stands.
std::map<std::string, std::shared_ptr<coreml::MLModel>> loadWithOneRetry(const fs::path& root,
                                                                          coreml::MLComputeUnits units,
                                                                          const DownloadProgressHandler& progress) {
    try {
        return loadOnce(root, units, progress);
    } catch (...) {
        const auto error = std::current_exception();
        // A bare throw passes on the original exception with its type, so callers can still tell a
        // cancellation from a network error.
        if (keepsCache(error)) throw;
        ModelHub::logger().warning("First load failed: " + platform::describeError(error));
    }
    ModelHub::logger().info("Deleting cache and re-downloading\u2026");
    ModelCache::purgeCorruptedCache(root / Repo(Repo::tessan).folderName());
    try {
        return loadOnce(root, units, progress);
    } catch (...) {
        // A cancellation says nothing about the files, so the size diagnosis is skipped for it.
        // The error is rethrown either way.
        if (!RetryPolicy::isCancellation(std::current_exception())) {
            auto files = ModelNames::getRequiredModelNames(Repo::tessan, std::nullopt);
            files.insert(std::string(ModelNames::Tessan::modelFile));
            ModelHub::logLoadFailureSizeDiagnosis(Repo::tessan, root, files);
        }
        throw;
    }
}

// Compiles a package and loads the result. What prepare returns is needed only while compiling, so
// it is cleaned up straight afterwards, on success and on failure alike.
std::shared_ptr<coreml::MLModel> compileAndLoad(const fs::path& package, const coreml::MLModelConfiguration& config) {
    const TessanPackage prepared = TessanPackage::prepare(package);
    fs::path compiled;
    try {
        compiled = coreml::MLModel::compileModel(prepared.url);
    } catch (...) {
        prepared.cleanup();
        throw;
    }
    prepared.cleanup();
    // The compiled bundle is ours alone: it goes once loaded, or on failure.
    struct RemoveCompiled {
        fs::path path;
        ~RemoveCompiled() {
            // With an error code, a failed removal is reported there instead of thrown; an
            // exception leaving a destructor would end the program.
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeCompiled{compiled};
    // The returned pointer is made before removeCompiled is destroyed, so the bundle is still on
    // disk while the model loads.
    return coreml::MLModel::load(compiled, config);
}

}  // namespace

TessanManager::TessanManager(std::shared_ptr<coreml::MLModel> model) : model_(std::move(model)) {
    // Must come before the description is read. score also relies on it, as it uses model_ without
    // a null test.
    if (!model_) throw std::invalid_argument("TessanManager needs a model");
    validateModel(model_->modelDescription());
}

// Falls back to the temporary directory when the usual one cannot be had, so loading can still go
// on, though the system may clear what is stored there.
fs::path TessanManager::defaultCacheDirectory() {
    try {
        return MLModelConfigurationUtils::defaultModelsDirectory();
    } catch (const std::exception&) {
        return fs::temp_directory_path() / "Velora" / "Models";
    }
}

std::unique_ptr<TessanManager> TessanManager::load(const std::optional<fs::path>& cacheDirectory,
                                                   coreml::MLComputeUnits computeUnits,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path root = cacheDirectory.value_or(defaultCacheDirectory());
    SystemInfo::logOnce(ModelHub::logger());
    auto models = loadWithOneRetry(root, computeUnits, progressHandler);
    const auto found = models.find(std::string(ModelNames::Tessan::modelFile));
    // A null entry is treated like a missing one, so the caller gets an error naming the file and
    // not the constructor's invalid_argument.
    if (found == models.end() || !found->second) {
        throw TessanError::invalidModel("Downloaded model is missing " + std::string(ModelNames::Tessan::modelFile));
    }
    return std::make_unique<TessanManager>(found->second);
}

std::unique_ptr<TessanManager> TessanManager::load(const platform::net::URL& from, coreml::MLComputeUnits computeUnits) {
    // Only the scheme is judged here; the path overload checks the extension.
    if (from.scheme() != "file") throw TessanError::invalidModel("A local file URL is required");
    return load(fs::path(from.path()), computeUnits);
}

std::unique_ptr<TessanManager> TessanManager::load(const fs::path& from, coreml::MLComputeUnits computeUnits) {
    // Models are directories, and a path such as "Tessan.mlmodelc/" has no extension until its
    // last slash is gone. Only this copy is trimmed; `from` is passed on as given. The size test
    // leaves a lone "/" intact.
    std::string text = from.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::string extension = fs::path(text).extension().string();
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    if (extension == ".mlpackage") return std::make_unique<TessanManager>(compileAndLoad(from, configuration));
    if (extension == ".mlmodelc") return std::make_unique<TessanManager>(coreml::MLModel::load(from, configuration));
    throw TessanError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
}

// Compares the model's interface with what score supplies and reads, so that a mismatch shows up
// at loading and not at the first prediction.
void TessanManager::validateModel(const coreml::MLModelDescription& description) {
    const auto& inputs = description.inputDescriptionsByName;
    const std::vector<std::pair<std::string, const std::vector<std::int64_t>*>> expected{
        {"context_ids", &contextShape}, {"option_ids", &optionShape}, {"option_mask", &slotShape}};
    // Equal counts together with each expected name being present rule out further inputs, for
    // which score would have no value. It also means that inputs.at below finds its entry.
    if (inputs.size() != expected.size() ||
        !std::all_of(expected.begin(), expected.end(), [&](const auto& e) { return inputs.count(e.first) == 1; })) {
        throw TessanError::invalidModel("Unexpected input names");
    }
    for (const auto& [name, shape] : expected) {
        if (!hasInterface(inputs.at(name), MLMultiArrayDataType::int32, *shape)) throw unexpectedFeature(name);
    }
    // Outputs are looked up by name without comparing counts, so a model may have others besides
    // these two.
    for (const std::string name : {"logits", "probabilities"}) {
        const auto found = description.outputDescriptionsByName.find(name);
        if (found == description.outputDescriptionsByName.end() ||
            !hasInterface(found->second, MLMultiArrayDataType::float32, slotShape)) {
            throw unexpectedFeature(name);
        }
    }
}

std::shared_ptr<coreml::MLMultiArray> TessanManager::makeArray(std::span<const std::int32_t> values,
                                                               const std::vector<std::int64_t>& shape) {
    auto array = coreml::MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    // The sizes must match before the raw copy: more values would overrun the array, fewer would
    // leave part of it unset.
    if (static_cast<std::size_t>(array->count()) != values.size()) {
        throw std::invalid_argument("makeArray: " + std::to_string(values.size()) + " values for " +
                                    std::to_string(array->count()) + " elements");
    }
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

std::vector<float> TessanManager::readOutput(const std::string& name, const coreml::MLFeatureProvider& provider) {
    const auto value = provider.featureValue(name);
    // A missing output and one of another type both become null here and end in the same error as
    // a wrong shape.
    const auto array = value && value->type() == coreml::MLFeatureType::multiArray ? value->multiArrayValue() : nullptr;
    if (!array || array->shape() != slotShape || array->dataType() != MLMultiArrayDataType::float32) {
        throw TessanError::invalidOutput(name + " must be float32 [1, 32]");
    }
    std::vector<float> values(static_cast<std::size_t>(maximumOptions));
    // Reading by index through the array's accessor avoids assuming how the model laid out its
    // memory. All 32 slots are returned, including those without an option.
    for (std::int64_t i = 0; i < maximumOptions; ++i) values[static_cast<std::size_t>(i)] = float(array->value(i));
    return values;
}

TessanResult TessanManager::score(std::string_view context, const std::vector<std::string>& options) const {
    // Checked before waiting for the lock, so a call that is already cancelled does not queue
    // behind a running prediction.
    platform::dispatch::CancellationToken::current().throwIfCancelled();
    std::lock_guard lock(mutex_);
    // Throws on an empty context, a bad option count or an empty option, so the model is not run
    // for such a request.
    const TessanInput input(context, options);
    const coreml::MLDictionaryFeatureProvider features({
        {"context_ids", coreml::MLFeatureValue(makeArray(input.contextIds, contextShape))},
        {"option_ids", coreml::MLFeatureValue(makeArray(input.optionIds, optionShape))},
        {"option_mask", coreml::MLFeatureValue(makeArray(input.optionMask, slotShape))},
    });
    const auto outputs = model_->prediction(features);
    const auto logits = readOutput("logits", *outputs);
    const auto raw = readOutput("probabilities", *outputs);
    // The option count, from 2 to 32 after the check in TessanInput, tells TessanOutput how many
    // of the 32 slots are in use.
    const TessanOutput output(logits, raw, static_cast<std::int64_t>(options.size()));

    TessanResult result;
    result.selectedIndex = output.selectedIndex;
    // The index refers to the caller's list, so the full text is returned even when the model saw
    // only its first 96 bytes. This relies on TessanOutput choosing an index below the count it
    // was given.
    result.selectedOption = options[static_cast<std::size_t>(output.selectedIndex)];
    result.probabilities = output.probabilities;
    result.rawProbabilities = output.rawProbabilities;
    result.logits = output.logits;
    result.contextWasTruncated = input.contextWasTruncated;
    result.truncatedOptionIndices = input.truncatedOptionIndices;
    return result;
}

}  // namespace velora
