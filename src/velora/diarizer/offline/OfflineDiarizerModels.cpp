/*
 * Assembles the set of models and parameters that the offline diarizer needs. Three models are
 * requested from the hub on the chosen compute units and the filterbank in a second request pinned
 * to the CPU, after which the psi values are read from a JSON file below the same directory. Each
 * step throws on failure, so a caller gets either a complete set or an exception. The recorded
 * duration spans all of these steps.
 */
#include "velora/diarizer/offline/OfflineDiarizerModels.h"

#include "platform/text/Base64.h"
#include "platform/text/NumberFormat.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/ModelHub.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velora {

namespace {

namespace fs = std::filesystem;

// The logger is created on first use, and the language guarantees that this happens once even when
// several threads arrive together.
const AppLogger& logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

// An absent entry and a null pointer are treated alike, so every model pointer in a set returned
// by load is non-null. The label, not the file name, goes into the error.
std::shared_ptr<const coreml::MLModel> take(const std::map<std::string, std::shared_ptr<coreml::MLModel>>& models,
                                            const std::string& fileName, const std::string& label) {
    const auto found = models.find(fileName);
    if (found == models.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(label);
    return found->second;
}

std::string readWholeFile(const fs::path& path) {
    // Binary mode keeps the bytes unchanged on platforms that would otherwise translate line
    // endings.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
    return content;
}

std::optional<fs::path> findParameterFile(const fs::path& directory) {
    for (const char* folder : {"", "speaker-diarization", "speaker-diarization-coreml", "speaker-diarization-offline"}) {
        const fs::path candidate =
            *folder ? directory / folder / "plda-parameters.json" : directory / "plda-parameters.json";
        std::error_code error;
        // The overload with an error code does not throw, so a candidate that cannot be examined
        // does not end the search with an exception.
        if (fs::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

// Building the number by shifts makes the result independent of the host's byte order, and memcpy
// reinterprets the bits without breaking aliasing rules. The bytes 00 00 80 3F give 0x3F800000,
// which is 1.0.
float littleEndianFloat(const std::uint8_t* bytes) {
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                               (static_cast<std::uint32_t>(bytes[2]) << 16) |
                               (static_cast<std::uint32_t>(bytes[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(std::nullopt);
}

std::string OfflineDiarizerModels::computeUnitsLabel(coreml::MLComputeUnits units) {
    switch (units) {
        case coreml::MLComputeUnits::cpuOnly:
        case coreml::MLComputeUnits::cpuAndGPU:
        case coreml::MLComputeUnits::all:
        case coreml::MLComputeUnits::cpuAndNeuralEngine: return "." + std::string(coreml::computeUnitsName(units));
    }
    // Reached only for a value outside the four enumerators. The switch has no default label, so
    // compilers that check enum switches can point out a newly added one.
    return ".unknown";
}

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& from,
                                                  const std::optional<coreml::MLModelConfiguration>& configuration,
                                                  const DownloadProgressHandler& progressHandler) {
    const fs::path directory = from ? *from : defaultModelsDirectory();
    logger().info("Loading offline diarization models from " + directory.string());
    const auto start = std::chrono::steady_clock::now();
    // The compute units are the only part of the configuration that is used here, and they do not
    // apply to the filterbank.
    const auto units = configuration ? configuration->computeUnits : coreml::MLComputeUnits::all;
    const std::string variant = "offline";

    const auto main = ModelHub::loadModels(Repo::diarizer, {"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"},
                                           directory, units, variant, DownloadConfig::defaultConfig(), progressHandler);
    OfflineDiarizerModels models;
    // A missing model throws here, before the filterbank is requested.
    models.segmentationModel = take(main, "Segmentation.mlmodelc", "Segmentation");
    models.embeddingModel = take(main, "Embedding.mlmodelc", "Embedding");
    models.pldaRhoModel = take(main, "PldaRho.mlmodelc", "PldaRho");

    // loadModels takes one compute unit setting for the whole request, so the model pinned to the
    // CPU needs a request of its own.
    const auto fbank = ModelHub::loadModels(Repo::diarizer, {"FBank.mlmodelc"}, directory,
                                            coreml::MLComputeUnits::cpuOnly, variant, DownloadConfig::defaultConfig(),
                                            progressHandler);
    models.fbankModel = take(fbank, "FBank.mlmodelc", "FBank");

    // Read after both requests, so the search also sees whatever they have placed under the
    // directory.
    models.pldaPsi = loadPLDAPsi(directory);
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Offline diarization models ready (compile: " +
                  platform::text::formatFixed(models.compilationDuration, 3) +
                  "s, computeUnits: segmentation/embedding/plda=" + computeUnitsLabel(units) + ", fbank=.cpuOnly)");
    return models;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
    const auto file = findParameterFile(directory);
    if (!file) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
    const auto document = nlohmann::json::parse(readWholeFile(*file));

    // The lambda returns the error and leaves the throwing to the caller. Each level from
    // "tensors" through "psi" to "data_base64" is checked for presence and type before it is used,
    // so a wrong shape ends in this one error and not in a type error from the JSON library.
    const auto decodeFailure = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
    if (!document.is_object()) throw decodeFailure();
    const auto tensors = document.find("tensors");
    if (tensors == document.end() || !tensors->is_object()) throw decodeFailure();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) throw decodeFailure();
    const auto encoded = psi->find("data_base64");
    if (encoded == psi->end() || !encoded->is_string()) throw decodeFailure();

    const auto bytes = platform::text::decodeBase64IgnoringUnknown(encoded->get_ref<const std::string&>());
    if (!bytes) throw decodeFailure();
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    // Integer division gives the number of whole floats, and one to three trailing bytes are
    // ignored. Ten bytes give two values, read from bytes 0 to 7.
    std::vector<double> values(bytes->size() / 4);
    // Widening a float to double is exact, so the stored values do not change.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = littleEndianFloat(bytes->data() + 4 * i);
    return values;
}

}  // namespace velora
