// Makes sure the LuxTTS repository folder holds every file of a variant,
// fetching the repository from the model hub when one is missing.
//
//   auto repo = LuxTtsResourceDownloader::ensureModels(std::nullopt, "gpu");  // <cache>/Models/luxtts
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velora::LuxTtsResourceDownloader {

// "LuxTtsResourceDownloader".
const AppLogger& logger();

// `directory`/luxtts, or <TTS cache root>/Models/luxtts without a directory
// (the Models folder is created when missing; its failure is thrown as it is).
// Only tests that the variant's files exist; otherwise downloads the
// repository, and a hub failure becomes LuxTtsError::downloadFailed.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const DownloadProgressHandler& progressHandler = nullptr);

}  // namespace velora::LuxTtsResourceDownloader
