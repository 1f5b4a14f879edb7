// Makes the Supertonic engine's files present in the model cache: the
// repository's models, configuration and unicode table for one
// vector-estimator variant, and the preset voice styles one at a time.
//
//   auto repo = Supertonic3ResourceDownloader::ensureModels(std::nullopt, "ane-int4");  // <cache>/Models/supertonic-3
//   auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m3, std::nullopt);
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/supertonic3/Supertonic3Voice.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velora::Supertonic3ResourceDownloader {

// "Supertonic3ResourceDownloader".
const AppLogger& logger();

// `directory`/supertonic-3, or <TTS cache root>/Models/supertonic-3 without a
// directory (the Models folder is made when missing; its failure is thrown as
// it is). Returns at once when every file the variant needs exists;
// otherwise downloads the repository, a hub failure becoming
// Supertonic3Error::downloadFailed.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const std::optional<std::string>& veVariant,
                                   const DownloadProgressHandler& progressHandler = nullptr);

// The voice's "voice_styles/<raw>.json" under the repository folder, fetched
// alone when missing. Throws downloadFailed ("voice M3: <error>", or "voice
// M3 missing after download").
std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                         const DownloadProgressHandler& progressHandler = nullptr);

// downloadVoiceStyle, then Supertonic3VoiceStyle::load of the file.
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                     const DownloadProgressHandler& progressHandler = nullptr);

}  // namespace velora::Supertonic3ResourceDownloader
