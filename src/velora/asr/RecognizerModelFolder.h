// What the one-pass recognisers with downloaded model folders (Paraformer,
// SenseVoice) share: the models root, loading a model by name from its
// compiled bundle or package, their "vocab.json", the scaled waveform input,
// fixed-length buckets and the explicit download of a repository.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <cstdint>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velora::RecognizerModelFolder {

// <application support>/Velora/Models, or the temporary folder's Velora/Models without one.
std::filesystem::path modelsRootDirectory();

// `name`.mlmodelc from `folder`, else `name`.mlpackage compiled (the compiled
// copy is deleted once loaded). Throws ASRError::processingFailed
// "<recognizer> model not found: <name>" when neither is there; load and
// compile errors pass through.
std::shared_ptr<const coreml::MLModel> loadModel(std::string_view name, const std::filesystem::path& folder,
                                                 const coreml::MLModelConfiguration& configuration,
                                                 std::string_view recognizer);

// "vocab.json" of `folder`: an array of strings (position = id) or an object
// of strings keyed by decimal ids (an optional sign; other keys skipped).
// Anything else is ASRError::processingFailed "Failed to parse vocab.json
// (expected array or dict)"; a read error passes through.
std::unordered_map<int, std::string> loadVocabulary(const std::filesystem::path& folder);
// The same for the file's text.
std::unordered_map<int, std::string> parseVocabulary(std::string_view json);

// float32 [1, n]: every sample times `scale`.
std::shared_ptr<coreml::MLMultiArray> scaledWaveform(std::span<const float> samples, float scale);

// The first bucket (ascending) holding `frames`, else the largest.
int64_t pickBucket(std::span<const int64_t> buckets, int64_t frames);

// The repository's folder under the models root, fetched unless every
// required file is complete there (always with `force`, after deleting it).
// Logs "<name> models already present at: <folder>" or "Downloading <name>
// models from HuggingFace..." and "Successfully downloaded <name> models".
std::filesystem::path download(Repo repo, const std::set<std::string>& requiredFiles, bool force,
                               const DownloadProgressHandler& progressHandler, const AppLogger& logger,
                               std::string_view name, const std::optional<std::string>& variant = std::nullopt);

// The named array output of `model`, or `processingFailed` naming both.
std::shared_ptr<coreml::MLMultiArray> requiredOutput(const coreml::MLFeatureProvider& outputs, const std::string& name,
                                                     const std::string& model);

// A one-element int32 input.
std::shared_ptr<coreml::MLMultiArray> int32Scalar(int64_t value);

// A prediction input of named arrays.
coreml::MLDictionaryFeatureProvider inputsOf(std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> arrays);

}  // namespace velora::RecognizerModelFolder
