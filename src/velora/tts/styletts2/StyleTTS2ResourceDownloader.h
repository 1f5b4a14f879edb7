// Puts the files the StyleTTS2 engine reads on disk before they are read:
// the eight default stage bundles, the two bundles of a token bucket, the
// shared English G2P model and the English lexicon cache. Presence is the
// only test; each call looks at the disk again and fetches what is absent.
//
//   auto folder = StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt);
//   StyleTTS2ResourceDownloader::ensureBucket(128, folder);
//
// Hub failures become StyleTTS2Error::downloadFailed; failures to find or
// make the cache folders pass on unchanged.
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <optional>

namespace velora {

class StyleTTS2ResourceDownloader {
public:
    StyleTTS2ResourceDownloader() = delete;

    using OptionalFolder = std::optional<std::filesystem::path>;

    // Category "StyleTTS2ResourceDownloader".
    static const AppLogger& logger();

    // <base>/"styletts2" with the eight stage bundles, <base> being
    // `directory` or the default cache root (<TTS cache root>/"Models").
    static std::filesystem::path ensureDefaultModels(const OptionalFolder& directory,
                                                     const DownloadProgressHandler& progressHandler = nullptr);

    // The two bundles of bucket `t` (64, 128 or 256) in `folder`, the
    // StyleTTS2 repository folder. Throws StyleTTS2Error::noBucketAvailable
    // for any other size.
    static void ensureBucket(int t, const std::filesystem::path& folder);

    // The three G2P files in <base>/"kokoro". The G2P model is loaded from
    // the default cache root, so with a custom base that root's "kokoro"
    // folder is filled as well.
    static void ensureG2PAssets(const OptionalFolder& directory,
                                const DownloadProgressHandler& progressHandler = nullptr);

    // The default cache root's "kokoro" folder, holding "us_lexicon_cache.json"
    // (fetched only when no file is there).
    static std::filesystem::path ensureLexiconCache();

    // <TTS cache root>/"Models", created when missing.
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace velora
