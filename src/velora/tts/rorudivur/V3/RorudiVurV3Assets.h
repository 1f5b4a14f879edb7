// Installs and verifies everything the pinned third-version ("ANE-v3") Kokoro
// pipeline reads: the language's package of bucketed models and side files,
// the seven base stage packages it depends on, the English vocabulary and the
// voices, from two pinned commits of the Kokoro repository (RorudiVurV3Pins).
// Every file but the voices is checked by content on every call, so an
// installation matches the pinned state byte for byte and repairs itself;
// voices are checked for their size and finite values.
//
//   auto root = velora::RorudiVurV3Assets::ensure(velora::RorudiVurVariant::english);
//   auto voice = velora::RorudiVurV3Assets::ensureVoice("af_bella", velora::RorudiVurVariant::english, root);
//
// Files are written atomically and only after their check; "manifest.json" is
// written last. Cancellation (CancellationToken::current()) is checked before
// every package and base file. No state but the disk.
#pragma once

#include "platform/net/URL.h"
#include "velora/tts/rorudivur/RorudiVurVariant.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class RorudiVurV3Assets {
public:
    RorudiVurV3Assets() = delete;

    // One package file as the manifest lists it.
    struct File {
        std::string path;  // relative to the package and to the package root
        std::int64_t bytes = 0;
        std::string sha256;  // 64 lower-case hex digits
        friend bool operator==(const File&, const File&) = default;
    };

    // A language's "manifest.json". Every key is required; unknown keys are ignored.
    struct Manifest {
        struct Base {
            std::string repoId;
            std::string revision;
            std::string directory;
            std::vector<std::string> models;
        };
        std::int64_t schemaVersion = 0;
        std::string language;
        Base base;
        std::vector<File> files;

        // Throws the JSON reader's error or DecodingError naming the key.
        static Manifest decode(std::string_view json);
    };

    // One entry of the hub's listing and of the listing cache.
    struct TreeFile {
        struct LFS {
            std::string oid;  // SHA-256 of the content
            friend bool operator==(const LFS&, const LFS&) = default;
        };
        std::string type;
        std::string path;  // in the repository
        std::optional<std::int64_t> size;
        std::optional<std::string> oid;  // git blob id
        std::optional<LFS> lfs;
        friend bool operator==(const TreeFile&, const TreeFile&) = default;

        // A JSON array of entries; throws the JSON reader's error or DecodingError.
        static std::vector<TreeFile> decodeList(std::string_view json);
        // Absent optional fields are left out.
        static std::string encodeList(const std::vector<TreeFile>& files);
    };

    static constexpr std::int64_t voiceBytes = 522240;  // 510 rows of 256 32-bit floats

    // The seven base stage models every manifest must name.
    static const std::set<std::string>& originalBaseModels();

    // The package root, holding everything verified. Throws RorudiVurError
    // (fixed texts), download, file-system and JSON errors, CancellationError.
    static std::filesystem::path ensure(RorudiVurVariant variant,
                                        const std::optional<std::filesystem::path>& directory = std::nullopt);
    // The checked file of a voice, from the root or the "voices" folder, else fetched.
    static std::filesystem::path ensureVoice(std::string_view voice, RorudiVurVariant variant,
                                             const std::filesystem::path& root);

    // RorudiVurError::inputProcessingFailed for a variant without a third-version package.
    static void validateVariant(RorudiVurVariant variant);
    // RorudiVurError::invalidVoicePack unless the id has one of the variant's
    // prefixes and only "a"-"z", "0"-"9" and "_".
    static void validateVoice(std::string_view voice, RorudiVurVariant variant);
    // Exactly voiceBytes, and no little-endian 32-bit word is an infinity or NaN.
    static bool validVoiceData(std::string_view bytes);
    // The JSON form (rows "1" to "510" of 256 finite numbers) as binary voice bytes.
    static std::string decodeEnglishVoice(std::string_view json);

    // <models>/kokoro-82m-coreml/ANE-v3/<package revision>/<language>; the
    // models folder is `directory`, else the synthesis cache root + "Models".
    static std::filesystem::path cacheDirectory(RorudiVurVariant variant,
                                                const std::optional<std::filesystem::path>& directory = std::nullopt);
    // "ANE-v3", "ANE-v3/zh" or "ANE-v3/ja"; other variants use the English one.
    static std::string prefix(RorudiVurVariant variant);
    // RorudiVurError::downloadFailed("Unsafe asset path: <path>") for an empty
    // or absolute path, one holding "\", "?", "#" or "%", or an empty, "." or
    // ".." piece.
    static void validatePath(std::string_view path);
    // <hub>/<repository>/resolve/<revision>/<path>, after validatePath.
    static platform::net::URL remoteURL(std::string_view path, std::string_view revision);
    // One repository file at a revision: 4 attempts, 1.0 s minimum backoff.
    static std::string fetch(std::string_view path, std::string_view revision);

    // The manifest files this installation needs, in manifest order.
    static std::vector<File> selectedFiles(const Manifest& manifest);
    // Size first, then SHA-256.
    static bool matches(std::string_view bytes, const File& file);
    // Size, then the LFS SHA-256 or else the git blob SHA-1.
    static bool matches(std::string_view bytes, const TreeFile& treeFile);

private:
    static std::vector<TreeFile> baseIndex(const Manifest& manifest, const std::filesystem::path& root);
    static std::vector<TreeFile> fetchBaseListing(const Manifest& manifest);
    static void ensurePackageFiles(const Manifest& manifest, RorudiVurVariant variant, const std::filesystem::path& root);
    static void ensureBaseFiles(const Manifest& manifest, const std::filesystem::path& root);
    static void ensureEnglishVocabulary(const std::filesystem::path& root);
};

}  // namespace velora
