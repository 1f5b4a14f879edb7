// The large Chinese Paraformer model set (preprocessor, encoder, CIF weights,
// decoder and vocabulary): where it is cached, fetching it from the model hub
// and loading it.
//
//   auto models = velora::ParaformerModels::downloadAndLoad(velora::ParaformerPrecision::int8);
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/asr/paraformer/ParaformerPrecision.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace velora {

struct ParaformerModels {
    std::shared_ptr<const coreml::MLModel> preprocessor;  // "waveform" -> "features" [1, frames, 560]
    std::shared_ptr<const coreml::MLModel> encoder;       // "speech", "speech_lengths" -> "enc_out" [1, B, 512]
    std::shared_ptr<const coreml::MLModel> cifAlphas;     // "enc_out" -> "alphas" [1, B]
    std::shared_ptr<const coreml::MLModel> decoder;       // "enc", "elen", "ac", "tn" -> "logits" [1, 128, V]
    std::unordered_map<int, std::string> vocabulary;

    // The models root followed by "paraformer-large-zh".
    static std::filesystem::path modelFolder();
    // The five files a folder of `precision` needs.
    static std::set<std::string> requiredFiles(ParaformerPrecision precision);

    // Loads the cached set, fetching what is missing and refetching once after
    // a failed load.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision,
                                            const DownloadProgressHandler& progressHandler = nullptr);
    // The model folder, fetched unless complete (always with `force`).
    static std::filesystem::path download(ParaformerPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr);
    // The preprocessor on the CPU, the others on CPU and Neural Engine; a model
    // in neither form is ASRError::processingFailed "Paraformer model not found: <name>".
    static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
};

}  // namespace velora
