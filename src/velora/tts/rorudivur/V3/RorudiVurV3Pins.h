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
// never trusted.
#pragma once

#include "velora/tts/rorudivur/RorudiVurVariant.h"

#include <cstdint>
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
    // The innermost override in force, else the compiled-in values.
    static RorudiVurV3Pins current();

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
