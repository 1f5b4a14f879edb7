// Keeps a PocketTTS language pack in the local cache: the pack's models (only
// those its placement and precision load) with its constants and preset
// voices, single files added to the repository after a pack was cached, voices
// fetched one at a time on first use, and the voice-cloning encoders and
// re-projection matrices. Stateless: the cache on disk is its only memory.
//
//   auto pack = PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, std::nullopt,
//                                                         PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
//   // <cache>/Models/pocket-tts/v2.1/english
//   auto voice = PocketTtsResourceDownloader::ensureVoice("alba", PocketTtsLanguage::english, pack);
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/models/PocketTtsPrecision.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"
#include "velora/tts/pockettts/PocketTtsLanguage.h"
#include "velora/tts/pockettts/PocketTtsPlacement.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velora::PocketTtsResourceDownloader {

// "PocketTtsResourceDownloader".
const AppLogger& logger();

// `directory` (else the synthesis cache root) + "Models/pocket-tts". Throws
// the cache root's error.
std::filesystem::path repositoryFolder(const std::optional<std::filesystem::path>& directory);

// The language pack folder, repository folder + "v2.1/<language>". A pack
// whose required names all exist is taken as it is (with the backfills of
// files added to the repository later); otherwise the pack folder is
// downloaded without the files the placement does not need. Throws the
// hub's error unchanged, or PocketTTSError::modelNotFound for an ane-state
// pack without "pocket_state.mlmodelc".
std::filesystem::path ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   const DownloadProgressHandler& progressHandler = nullptr);
// The shared Mimi encoder bundle at the repository root, downloaded when
// missing. Throws the hub's error or PocketTTSError::downloadFailed.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory);
// The language's own Mimi encoder bundle, or none (after a warning) when it
// cannot be had. Throws only a cancellation.
std::optional<std::filesystem::path> ensurePackMimiEncoder(PocketTtsLanguage language,
                                                           const std::optional<std::filesystem::path>& directory);
// A preset voice of the pack, fetched into "constants_bin" on first use.
// Throws PocketTTSError for a name with no letter, number or "_", the fetch's
// error (AssetDownloader::Error for an HTTP failure), or the loader's.
PocketTtsVoiceData ensureVoice(std::string_view name, PocketTtsLanguage language,
                               const std::filesystem::path& languageRoot);

// True for a repository file a pack download leaves out: macOS litter,
// "verify.wav", model packages, compiled bundles not in `required`, and
// anything in a folder named "constants".
bool shouldSkipAsset(std::string_view path, const std::set<std::string>& required);

}  // namespace velora::PocketTtsResourceDownloader
