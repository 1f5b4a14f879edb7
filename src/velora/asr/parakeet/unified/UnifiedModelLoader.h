// The model set both Parakeet Unified recognisers share: where it lives, how
// it is fetched, which compute units each model gets and the order in which
// it loads. A recogniser names its encoder file and mel window and adds its
// own log lines:
//
//   velora::UnifiedModels models;
//   velora::UnifiedModelLoader::Request request{.encoderFile = "parakeet_unified_encoder_int8.mlmodelc",
//       .precision = velora::UnifiedEncoderPrecision::int8, .mlConfiguration = configuration,
//       .config = velora::UnifiedConfig::defaultConfig(), .melWindowSamples = 240000};
//   velora::UnifiedModelLoader::fetchAndLoad(std::nullopt, request, "offline", nullptr,
//       [&](const std::filesystem::path& folder) { velora::UnifiedModelLoader::load(folder, request, models, logger); });
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/asr/parakeet/Streaming/Tokenizer.h"
#include "velora/asr/parakeet/unified/UnifiedConfig.h"
#include "velora/asr/parakeet/unified/UnifiedMelExtractor.h"
#include "velora/asr/parakeet/unified/UnifiedRnntDecoder.h"
#include "velora/models/UnifiedEncoderPrecision.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velora {

// What a recogniser holds once its set is loaded; each part is kept as soon as
// it has loaded, so a failure later in the load leaves the earlier parts.
struct UnifiedModels {
    std::shared_ptr<coreml::MLModel> encoder;
    std::shared_ptr<coreml::MLModel> decoder;
    std::shared_ptr<coreml::MLModel> jointDecision;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::shared_ptr<UnifiedRnntDecoder> rnntDecoder;
    std::shared_ptr<const UnifiedMelExtractor> melExtractor;
};

class UnifiedModelLoader {
public:
    // Opens one compiled bundle; coreml::MLModel::load unless a test serves its own.
    using ModelLoader = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;

    struct Request {
        std::string encoderFile;                     // the recogniser's encoder bundle
        UnifiedEncoderPrecision precision;
        coreml::MLModelConfiguration mlConfiguration;  // the recogniser's configuration
        UnifiedConfig config;
        std::int64_t melWindowSamples;               // the window the recogniser's front end takes
    };

    // Logged (error level) before a failing int8 encoder's error is rethrown;
    // the error's description follows.
    static constexpr std::string_view int8EncoderFailurePrefix =
        "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an execution "
        "plan on any compute unit even from an intact download \xE2\x80\x94 retry with encoderPrecision: .fp16 "
        "(issue #828). Underlying error: ";

    // A recogniser's configuration when its caller gives none: CPU and Neural
    // Engine, low-precision GPU accumulation allowed.
    static coreml::MLModelConfiguration defaultConfiguration();
    // CPU and Neural Engine for the int8 encoder when `mlConfiguration` asks for
    // every unit; `mlConfiguration` itself otherwise.
    static coreml::MLModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                                             const coreml::MLModelConfiguration& mlConfiguration);
    // The decoder's and joint network's: CPU only. Fresh, except that the host
    // thread budget of `mlConfiguration` is kept.
    static coreml::MLModelConfiguration cpuOnlyConfiguration(const coreml::MLModelConfiguration& mlConfiguration);

    // `parent` (default $XDG_DATA_HOME/Velora/Models) / "parakeet-unified-en-0.6b".
    static std::filesystem::path modelFolder(const std::optional<std::filesystem::path>& parent);
    // The encoder, decoder, joint network and "vocab.json".
    static std::set<std::string> requiredFiles(std::string_view encoderFile);

    // Loads, in this order: the encoder (logging the int8 line above when it
    // fails), the decoder and joint network, "vocab.json" into a Tokenizer, the
    // RNNT decoder and the mel front end, storing each into `models` as it
    // loads. The failing step's error passes through unchanged.
    static void load(const std::filesystem::path& folder, const Request& request, UnifiedModels& models,
                     const AppLogger& logger, const ModelLoader& modelLoader = nullptr);

    // Makes sure the set is in modelFolder(parent), fetching the repository
    // when a required file is missing, then runs `load` on that folder; a load
    // failure purges the folder and fetches it once more.
    static void fetchAndLoad(const std::optional<std::filesystem::path>& parent, const Request& request,
                             const std::optional<std::string>& variant, const DownloadProgressHandler& progressHandler,
                             const std::function<void(const std::filesystem::path& folder)>& load);
};

}  // namespace velora
