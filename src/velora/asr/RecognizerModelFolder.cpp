/*
 * Gets a recogniser from a repository name to a prediction: find or download its folder, load a
 * model and its vocabulary from there, then build inputs and pick outputs by name. download
 * returns the folder that loadModel and loadVocabulary take as their argument. Problems with a
 * model, vocabulary or output surface as exceptions, whereas failed existence checks and a failed
 * deletion before a forced download are passed over.
 */
#include "velora/asr/RecognizerModelFolder.h"

#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/ModelHub.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velora::RecognizerModelFolder {

namespace fs = std::filesystem;

fs::path modelsRootDirectory() {
    try {
        return MLModelConfigurationUtils::defaultModelsDirectory(std::nullopt);
    } catch (const std::exception&) {
        // A failure to find the default directory is not fatal; models then live under the
        // temporary folder.
        return fs::temp_directory_path() / "Velora" / "Models";
    }
}

std::shared_ptr<const coreml::MLModel> loadModel(std::string_view name, const fs::path& folder,
                                                 const coreml::MLModelConfiguration& configuration,
                                                 std::string_view recognizer) {
    const fs::path compiled = folder / (std::string(name) + ".mlmodelc");
    const fs::path package = folder / (std::string(name) + ".mlpackage");
    std::error_code error;
    // The compiled bundle wins when both forms exist, which spares a compile. The error_code
    // overload does not throw on a failed file system query, so an unreadable path counts as
    // absent and the search moves on.
    if (fs::exists(compiled, error)) return coreml::MLModel::load(compiled, configuration);
    if (!fs::exists(package, error)) {
        throw ASRError::processingFailed(std::string(recognizer) + " model not found: " + std::string(name));
    }
    return coreml::MLModel::loadPackage(package, configuration);
}

namespace {

[[noreturn]] void vocabularyFailure() {
    throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
}

}  // namespace

std::unordered_map<int, std::string> parseVocabulary(std::string_view json) {
    // With exceptions switched off, malformed JSON gives a discarded value that is neither array
    // nor object, so it ends in the same vocabularyFailure as a wrong top-level type.
    const auto document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    std::unordered_map<int, std::string> vocabulary;
    if (document.is_array()) {
        for (size_t i = 0; i < document.size(); ++i) {
            // One entry that is not a string fails the whole vocabulary, since skipping it would
            // leave an id without text.
            if (!document[i].is_string()) vocabularyFailure();
            vocabulary.emplace(static_cast<int>(i), document[i].get<std::string>());
        }
        return vocabulary;
    }
    if (!document.is_object()) vocabularyFailure();
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) vocabularyFailure();
        // Keys such as "+5" and "5" name the same id; assignment lets the one visited later win.
        if (const auto id = RecognizerText::tokenIdFromKey(key)) vocabulary[*id] = value.get<std::string>();
    }
    return vocabulary;
}

std::unordered_map<int, std::string> loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / "vocab.json";
    std::ifstream in(file, std::ios::binary);
    // A stream need not set errno when opening fails, so ENOENT stands in for 0 and the exception
    // still carries an error.
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    return parseVocabulary(text.str());
}

std::shared_ptr<coreml::MLMultiArray> scaledWaveform(std::span<const float> samples, float scale) {
    auto waveform = coreml::MLMultiArray::make({1, static_cast<int64_t>(samples.size())},
                                               coreml::MLMultiArrayDataType::float32);
    float* out = waveform->data<float>();
    for (size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] * scale;
    return waveform;
}

// Buckets must be ascending for the first match to be the tightest. With {100, 200, 400}, 150
// frames give 200 and 500 give 400, so the result can be smaller than `frames`; without buckets,
// `frames` itself comes back.
int64_t pickBucket(std::span<const int64_t> buckets, int64_t frames) {
    for (const int64_t bucket : buckets) {
        if (bucket >= frames) return bucket;
    }
    return buckets.empty() ? frames : buckets.back();
}

fs::path download(Repo repo, const std::set<std::string>& requiredFiles, bool force,
                  const DownloadProgressHandler& progressHandler, const AppLogger& logger, std::string_view name,
                  const std::optional<std::string>& variant) {
    const fs::path root = modelsRootDirectory();
    const fs::path folder = root / repo.folderName();
    if (force) {
        std::error_code ignored;
        // A deletion error is dropped and the download goes ahead with whatever is left in the
        // folder.
        fs::remove_all(folder, ignored);
    } else if (ModelCache::incompleteFiles(folder, requiredFiles).empty()) {
        logger.info(std::string(name) + " models already present at: " + folder.string());
        return folder;
    }
    logger.info("Downloading " + std::string(name) + " models from HuggingFace...");
    // The hub is given the root, not the folder, so the returned path relies on it using the same
    // repository folder name.
    ModelHub::download(repo, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
    logger.info("Successfully downloaded " + std::string(name) + " models");
    return folder;
}

std::shared_ptr<coreml::MLMultiArray> requiredOutput(const coreml::MLFeatureProvider& outputs, const std::string& name,
                                                     const std::string& model) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(model + " produced no `" + name + "`");
    return value->multiArrayValue();
}

std::shared_ptr<coreml::MLMultiArray> int32Scalar(int64_t value) {
    return RecognizerArrays::int32Filled({1}, static_cast<std::int32_t>(value));
}

coreml::MLDictionaryFeatureProvider inputsOf(std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> arrays) {
    std::map<std::string, coreml::MLFeatureValue> values;
    // The map is this function's own copy, so the array pointers can be moved out of it; the names
    // are const keys and are copied.
    for (auto& [name, array] : arrays) values.emplace(name, coreml::MLFeatureValue(std::move(array)));
    return coreml::MLDictionaryFeatureProvider(std::move(values));
}

}  // namespace velora::RecognizerModelFolder
