// Everything the offline diarizer loads from disk: the segmentation, filterbank,
// embedding and PldaRho models and the PLDA between-speaker variances (psi).
//
//   auto models = velora::OfflineDiarizerModels::load();   // fetches what is missing
//   velora::PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
//
// The filterbank model always runs on the CPU; the other three on the
// configured compute units.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {

struct OfflineDiarizerModels {
    std::shared_ptr<const coreml::MLModel> segmentationModel;
    std::shared_ptr<const coreml::MLModel> fbankModel;
    std::shared_ptr<const coreml::MLModel> embeddingModel;
    std::shared_ptr<const coreml::MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // seconds spent in load, downloads included

    // The package's models root, without a repository folder.
    static std::filesystem::path defaultModelsDirectory();

    // Loads the four models of the diarizer repository from `from` (the
    // default models root when absent), downloading what is missing and
    // recovering once from a damaged cache, then reads psi. Throws the
    // catalogue's errors, OfflineDiarizationError(modelNotLoaded) for a model
    // missing from a load, and the errors of loadPLDAPsi.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                                      const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                      const DownloadProgressHandler& progressHandler = nullptr);

    // psi from the first "plda-parameters.json" found in `directory`, its
    // "speaker-diarization", "speaker-diarization-coreml" or
    // "speaker-diarization-offline" folder: the Base64 "tensors.psi.data_base64"
    // string read as little-endian 32-bit floats. Throws
    // OfflineDiarizationError(processingFailed) for a missing file, a wrong
    // shape, bad Base64 or fewer than 4 bytes; read and JSON errors as they are.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);

    // ".cpuOnly", ".cpuAndGPU", ".all", ".cpuAndNeuralEngine" or ".unknown".
    static std::string computeUnitsLabel(coreml::MLComputeUnits units);
};

}  // namespace velora
