// Puts every file the Kokoro engine reads on disk before it is read: the
// seven stage bundles with their vocabulary and default voice, single voice
// packs, the shared English and multilingual G2P models, the lexicon caches
// and the Mandarin and Japanese front-end assets, all from the Kokoro model
// repository on the hub. No state of its own: each call looks at the disk
// again, fetches only what is absent and returns the folder or file to open.
//
//   auto folder = RorudiVurResourceDownloader::ensureModels(RorudiVurVariant::english, std::nullopt);
//   auto voice = RorudiVurResourceDownloader::ensureVoicePack("af_bella", folder, RorudiVurVariant::english);
//
// Whole repositories and bundle folders go through ModelHub::download; single
// files are fetched directly with one unauthenticated GET on the hub session
// and written atomically, so no partial file ever sits under a final name.
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/rorudivur/RorudiVurVariant.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace velora {

class RorudiVurResourceDownloader {
public:
    RorudiVurResourceDownloader() = delete;

    using OptionalFolder = std::optional<std::filesystem::path>;

    // Category "RorudiVurResourceDownloader"; every message of the downloader goes here.
    static const AppLogger& logger();
    // The folder under the synthesis cache root that holds every model repository.
    static constexpr std::string_view modelsSubdirectory = "Models";
    // The paths a compiled bundle folder must contain to count as present.
    static constexpr std::array<std::string_view, 5> compiledBundleFiles = {
        "coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"};

    // Models root (`directory`, else the cache root + "Models") / the variant's repository folder.
    // Throws only the cache root's error.
    static std::filesystem::path repositoryDirectory(RorudiVurVariant variant, const OptionalFolder& directory);

    // Repairs outdated cached bundles, then fetches the variant's repository
    // unless all its required files are there. Returns the repository folder.
    static std::filesystem::path ensureModels(RorudiVurVariant variant, const OptionalFolder& directory,
                                              const DownloadProgressHandler& progressHandler = nullptr);

    // The voice's ".bin" pack in the repository folder, fetched when absent
    // (English, Spanish and French fall back to the JSON form at the
    // repository root). Throws RorudiVurError::downloadFailed for an id with
    // nothing left after cleaning, RorudiVurError::voiceNotFound when no form
    // could be had, and folder and write errors.
    static std::filesystem::path ensureVoicePack(std::string_view voice, const std::filesystem::path& repoDirectory,
                                                 RorudiVurVariant variant);

    // The English G2P models into root / "kokoro".
    static void ensureG2PAssets(const OptionalFolder& directory,
                                const DownloadProgressHandler& progressHandler = nullptr);
    // Each multilingual G2P bundle into root / "kokoro" / <bundle> unless complete.
    static void ensureMultilingualG2PAssets(const OptionalFolder& directory,
                                            const DownloadProgressHandler& progressHandler = nullptr);

    // root / "kokoro" / `name`, fetched when absent; throws.
    static std::filesystem::path ensureLexiconCache(std::string_view name, const OptionalFolder& directory);
    // The "kokoro" folder holding "us_lexicon_cache.json"; none (and one
    // warning) when it cannot be had. Never throws.
    static OptionalFolder ensureEnglishLexicon(const OptionalFolder& directory) noexcept;

    // repository folder / "g2p" with the pinyin tables; throws. The progress
    // handler is accepted for the callers' sake and never called.
    static std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                                   const DownloadProgressHandler& progressHandler = nullptr);
    // repository folder / "g2p" with the jieba HMM tables; none when any is unavailable.
    static OptionalFolder ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory) noexcept;
    // repository folder / "g2pw" with the g2pW text files and bundle; none when unavailable.
    static OptionalFolder ensureMandarinG2pw(const std::filesystem::path& repoDirectory) noexcept;
    // repository folder / "g2p" with the Japanese dictionary files. Cached
    // files are validated on every call; a rejected one is removed and
    // fetched again. Throws.
    static std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory);

    // Removes a rejected cached file. Tests replace it to make the removal fail.
    using ItemRemover = std::function<void(const std::filesystem::path&)>;
    static void setItemRemover(ItemRemover remover);
    static ItemRemover defaultItemRemover();
};

}  // namespace velora
