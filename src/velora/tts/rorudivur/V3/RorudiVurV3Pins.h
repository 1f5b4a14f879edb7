// The pinned state of the third-version Kokoro package: the repository, the
// package and base commits, the digest of each language's manifest and of the
// English vocabulary. Compiled in; tests replace them for a scope with
// ScopedOverride (never through the environment).
//
//   auto pins = velora::RorudiVurV3Pins::current();
//   pins.manifestSha256(velora::RorudiVurVariant::english);
//
// Until the pinned repository state is known the compiled-in digests are
// placeholders that no content can match: unverified files are refused,
// never trusted. A user who has verified a package state supplies its pins in
// "$XDG_CONFIG_HOME/velora/kokoro-v3-pins.json" (by default under ~/.config):
//
//   {"package_revision": "<40 hex>", "base_revision": "<40 hex>",
//    "english_manifest_sha256": "<64 hex>", "mandarin_manifest_sha256": "<64 hex>",
//    "japanese_manifest_sha256": "<64 hex>", "english_vocab_sha256": "<64 hex>",
//    "english_vocab_bytes": 1416, "repo_id": "Corvane/kokoro-82m-coreml"}
//
// Both revisions are required; a digest left out stays unpinned (that
// language is still refused); the last two members are optional. Files are
// still checked against these digests: the file only says which ones to trust.
#pragma once

#include "velora/tts/rorudivur/RorudiVurVariant.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velora {

struct RorudiVurV3Pins {
    std::string repoId;
    std::string packageRevision;  // 40 lower-case hex digits
    std::string baseRevision;     // 40 lower-case hex digits
    std::string englishManifestSha256;
    std::string mandarinManifestSha256;
    std::string japaneseManifestSha256;
    std::string englishVocabSha256;
    std::int64_t englishVocabBytes = 1416;

    // The values built into the library.
    static RorudiVurV3Pins compiledIn();
    // The innermost override in force, else the user's pins file when there is
    // one, else the compiled-in values. A pins file that cannot be used throws
    // RorudiVurError (download failed) naming the file and the fault.
    static RorudiVurV3Pins current();

    // "$XDG_CONFIG_HOME/velora/kokoro-v3-pins.json" ($XDG_CONFIG_HOME must be
    // absolute, else ~/.config); none without a home folder.
    static std::optional<std::filesystem::path> userFile();
    // The pins of a JSON pins file (format above); throws as current() does.
    static RorudiVurV3Pins fromFile(const std::filesystem::path& file);

    // The manifest digest of English, Mandarin or Japanese; none for the others.
    std::optional<std::string> manifestSha256(RorudiVurVariant variant) const;

    // Replaces current() for the scope's life; scopes nest.
    class ScopedOverride;
};

class RorudiVurV3Pins::ScopedOverride {
public:
    explicit ScopedOverride(RorudiVurV3Pins pins);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    std::optional<RorudiVurV3Pins> previous_;
};

}  // namespace velora
