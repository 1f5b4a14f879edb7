// The small SenseVoice model set (preprocessor, encoder with CTC head and
// vocabulary): where it is cached, fetching it from the model hub and loading it.
//
//   auto models = velora::SenseVoiceModels::downloadAndLoad(velora::SenseVoiceEncoderPrecision::int8);
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/asr/sensevoice/SenseVoiceEncoderPrecision.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace velora {

struct SenseVoiceModels {
    std::shared_ptr<const coreml::MLModel> preprocessor;  // "waveform" -> "features" [1, frames, 560]
    // "speech", "speech_lengths", "language", "textnorm" -> "ctc_logits" [1, frames + 4, V]
    std::shared_ptr<const coreml::MLModel> encoder;
    std::unordered_map<int, std::string> vocabulary;

    // The models root followed by "sensevoice-small".
    static std::filesystem::path modelFolder();
    static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);

    // Loads the cached set, fetching what is missing and refetching once after a failed load.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                            const DownloadProgressHandler& progressHandler = nullptr);
    // The model folder, fetched unless complete (always with `force`).
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr);
    // The preprocessor on the CPU; the fp32 encoder on all units, the others on
    // CPU and Neural Engine. A model in neither form is
    // ASRError::processingFailed "SenseVoice model not found: <name>".
    static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
};

}  // namespace velora
