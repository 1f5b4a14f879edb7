// The Canary model set of one weight precision: preprocessor (samples to mel
// features), encoder, decoder, projection (hidden state to vocabulary scores)
// and the vocabulary, kept in <models root>/canary-1b-v2 and fetched from the
// model hub when a file is missing.
//
//   auto models = velora::CanaryModels::downloadAndLoad(velora::CanaryPrecision::int8);
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/asr/parakeet/Streaming/Tokenizer.h"
#include "velora/models/CanaryPrecision.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace velora {

struct CanaryModels {
    std::shared_ptr<const coreml::MLModel> preprocessor;
    std::shared_ptr<const coreml::MLModel> encoder;
    std::shared_ptr<const coreml::MLModel> decoder;
    std::shared_ptr<const coreml::MLModel> projection;
    std::shared_ptr<const Tokenizer> tokenizer;  // from "vocab.json"

    // download, then load from the folder it returns.
    static CanaryModels downloadAndLoad(CanaryPrecision precision,
                                        const DownloadProgressHandler& progressHandler = nullptr);
    // The Canary folder, fetched from the hub unless all five files of the
    // precision are there (always with `force`, after deleting the folder).
    // The progress handler is only called by a fetch. Hub errors pass through.
    static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr);
    // The preprocessor on the CPU; the encoder and decoder on the CPU for int8,
    // else CPU and Neural Engine; the projection on CPU and Neural Engine. A
    // model in neither form is ASRError::processingFailed "Canary model not
    // found: <name>"; load, compile and vocabulary errors pass through.
    static CanaryModels load(const std::filesystem::path& from, CanaryPrecision precision);
    // Whether every file of the precision exists in the folder.
    static bool modelsExist(const std::filesystem::path& at, CanaryPrecision precision);

    // <application support>/Velora/Models, or the temporary folder's Velora/Models without one.
    static std::filesystem::path modelsRootDirectory();
    // `named`.mlmodelc, else `named`.mlpackage compiled for this load only.
    static std::shared_ptr<const coreml::MLModel> loadModel(std::string_view named, const std::filesystem::path& from,
                                                            const coreml::MLModelConfiguration& configuration);
};

}  // namespace velora
