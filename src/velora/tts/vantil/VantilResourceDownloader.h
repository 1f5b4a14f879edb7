// Puts the nine Core ML bundles of one Vantil variant on disk: the encoder
// and one synthesizer per frame bucket, in <root>/"vantil-v2-coreml"/<variant>.
// Presence is the only test; the folder is fetched whole when any bundle is
// missing.
//
//   auto folder = VantilResourceDownloader::ensureModels(VantilVariant::micro, std::nullopt);
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/vantil/VantilVariant.h"

#include <filesystem>
#include <optional>

namespace velora {

class VantilResourceDownloader {
public:
    VantilResourceDownloader() = delete;

    // Category "VantilResourceDownloader".
    static const AppLogger& logger();

    // The variant's folder under `directory`, or under the default cache root
    // (<TTS cache root>/"Models") when none is given. Hub failures become
    // VantilError::downloadFailed; failures to find or make the cache root
    // pass on unchanged.
    static std::filesystem::path ensureModels(VantilVariant variant,
                                              const std::optional<std::filesystem::path>& directory,
                                              const DownloadProgressHandler& progressHandler = nullptr);

    // <TTS cache root>/"Models", created when missing.
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace velora
