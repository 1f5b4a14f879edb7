// Finding, fetching and loading a Nemotron 3 model set: the local model file
// (or its package), the two side files, the hub download and the weights marker.
#include "velora/diarizer/nemotron3/Nemotron3Models.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "platform/text/NumberFormat.h"
#include "velora/diarizer/nemotron3/Nemotron3Error.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/ModelHub.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

namespace velora {

namespace fs = std::filesystem;

namespace {

// 1024 × 512 values of 4 bytes each, 2,097,152 in total.
constexpr std::int64_t projectionBytes = 1024 * 512 * 4;

// None means the file could not be read; an empty file gives an empty string instead. Callers use
// the difference to tell a missing file from one with wrong content.
std::optional<std::string> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Takes the bytes in the machine's own float layout. Copying avoids reading floats from a buffer
// that may not be aligned for them. The count rounds down, so 10 bytes give 2 values.
std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The result points into the caller's text and must not outlive it. For " 1.2\n" the first kept
// index is 1 and the last is 3, giving 3 characters; text of whitespace alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view whitespace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

// Looks at the link itself, not its target, so a dangling symlink counts as existing. A missing
// path gives false without throwing.
bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The compiled model wins when both forms exist. Otherwise the package is looked for beside it
// under the same stem: "Nemotron3Diarizer_low.mlmodelc" becomes "Nemotron3Diarizer_low.mlpackage".
std::shared_ptr<coreml::MLModel> loadModelFile(const Nemotron3Config& config, const fs::path& modelURL,
                                               coreml::MLComputeUnits computeUnits) {
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    if (itemExists(modelURL)) return coreml::MLModel::load(modelURL, configuration);
    auto package = modelURL;
    package.replace_extension("mlpackage");
    if (!itemExists(package)) {
        throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                              modelURL.parent_path().string());
    }
    return coreml::MLModel::loadPackage(package, configuration);
}

std::vector<float> readSilenceEmbedding(const Nemotron3Config& config, const fs::path& assetsDirectory) {
    const auto bytes = readWholeFile(assetsDirectory / ModelNames::Nemotron3::silenceEmbeddingFile);
    if (!bytes) {
        throw Nemotron3Error::modelLoadFailed("Missing " + std::string(ModelNames::Nemotron3::silenceEmbeddingFile) +
                                              " in " + assetsDirectory.string());
    }
    auto values = floatsOf(*bytes);
    // The vector must have one value per embedding dimension, so the default of 512 needs a
    // 2048-byte file.
    if (static_cast<std::int64_t>(values.size()) != config.preEncoderDims) {
        throw Nemotron3Error::modelLoadFailed(std::string(ModelNames::Nemotron3::silenceEmbeddingFile) + " has " +
                                              std::to_string(values.size()) + " floats, expected " +
                                              std::to_string(config.preEncoderDims));
    }
    return values;
}

std::vector<float> readProjection(const fs::path& assetsDirectory) {
    const auto bytes = readWholeFile(assetsDirectory / ModelNames::Nemotron3::preEncodeProjectionFile);
    // A missing file and one of the wrong size raise the same error. The exact size check also
    // means floatsOf drops no bytes here.
    if (!bytes || static_cast<std::int64_t>(bytes->size()) != projectionBytes) {
        throw Nemotron3Error::modelLoadFailed("Split-graph mode requires " +
                                              std::string(ModelNames::Nemotron3::preEncodeProjectionFile) +
                                              " ([1024,512] fp32) in " + assetsDirectory.string());
    }
    return floatsOf(*bytes);
}

}  // namespace

// For a flat folder, where the model file and the side files lie next to each other.
Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      coreml::MLComputeUnits computeUnits) {
    return load(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& modelURL,
                                      const fs::path& assetsDirectory, coreml::MLComputeUnits computeUnits) {
    const auto start = std::chrono::steady_clock::now();
    // The model loads first, so when several files are missing, the error names the model.
    auto model = loadModelFile(config, modelURL, computeUnits);
    auto silenceEmbedding = readSilenceEmbedding(config, assetsDirectory);
    std::optional<std::vector<float>> projection;
    // Monolithic configurations never look for the projection file, so its absence matters only in
    // split mode.
    if (config.splitGraph) projection = readProjection(assetsDirectory);
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Loaded Nemotron 3 diarization model in " + platform::text::formatFixed(duration, 2) + "s");
    return Nemotron3Models(config, std::move(model), std::move(silenceEmbedding), std::move(projection), duration);
}

// Keeps the folder only if its marker matches the current weights version. One marker covers the
// whole folder, so a mismatch removes every model variant and side file in it, not just the one
// about to load. A folder without a marker is treated as outdated too.
void Nemotron3Models::discardStaleCache(const fs::path& repositoryFolder) {
    if (!itemExists(repositoryFolder)) return;
    const auto marker = readWholeFile(repositoryFolder / ModelNames::Nemotron3::weightsVersionFile);
    const auto version = marker ? std::string(trimmed(*marker)) : std::string();
    if (marker && version == ModelNames::Nemotron3::weightsVersion) return;
    logger().info("Cached Nemotron 3 models are from " + (marker ? version : std::string("an earlier release")) +
                  "; replacing with " + std::string(ModelNames::Nemotron3::weightsVersion) + ".");
    std::error_code error;
    fs::remove_all(repositoryFolder, error);
    // Going on after a failed removal would let the existence checks of the caller accept the old
    // files as current.
    if (error) throw platform::FileError(error.value(), "remove", repositoryFolder);
}

// The order matters: outdated files go first, then whatever is absent is downloaded, then the
// marker is written, and loading comes last. If a download throws, no marker is written, so a new
// folder is cleared and fetched again on the next call.
Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     coreml::MLComputeUnits computeUnits,
                                                     const DownloadProgressHandler& progressHandler) {
    const Repo repo = Repo::nemotron3Diarization;
    const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path repositoryFolder = base / repo.folderName();
    const std::string relativeModelPath = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path modelPath = repositoryFolder / relativeModelPath;

    discardStaleCache(repositoryFolder);

    // Tests for a file inside the model folder rather than the folder itself, so a folder lacking
    // it is downloaded again.
    if (!itemExists(modelPath / "coremldata.bin")) {
        logger().info("Downloading " + relativeModelPath + " from " + repo.remotePath() + "...");
        ModelHub::download(repo, relativeModelPath, repositoryFolder, DownloadConfig::defaultConfig(),
                           progressHandler);
    }

    // The side files lie at the repository root, outside the model's subfolder, so they are
    // checked and fetched separately. A split model cached next to monolithic ones may lack only
    // the projection.
    std::set<std::string> missing;
    std::vector<std::string_view> required{ModelNames::Nemotron3::silenceEmbeddingFile};
    if (config.splitGraph) required.push_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    for (auto name : required) {
        if (!itemExists(repositoryFolder / name)) missing.emplace(name);
    }
    if (!missing.empty()) {
        // The empty path stands for the repository root, and the predicate is true for each path
        // not in `missing`. The set holds std::string keys, hence the conversion of the view for
        // the lookup.
        ModelHub::download(repo, "", repositoryFolder, DownloadConfig::defaultConfig(), nullptr,
                           [&missing](std::string_view path) { return missing.count(std::string(path)) == 0; });
    }

    try {
        // The error can be ignored: if the folder is still absent, the write below fails and is
        // caught.
        std::error_code ignored;
        fs::create_directories(repositoryFolder, ignored);
        platform::fs::atomicWrite(repositoryFolder / ModelNames::Nemotron3::weightsVersionFile,
                                  std::string(ModelNames::Nemotron3::weightsVersion) + "\n");
    } catch (const std::exception&) {
        // A marker that cannot be written only costs a fresh download next time.
    }
    // The model lies in a subfolder and the side files at the root, so the overload with two
    // separate paths is needed.
    return load(config, modelPath, repositoryFolder, computeUnits);
}

}  // namespace velora
