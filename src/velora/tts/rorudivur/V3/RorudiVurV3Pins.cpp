#include "velora/tts/rorudivur/V3/RorudiVurV3Pins.h"

#include <mutex>

namespace velora {

namespace {

std::mutex& v3PinsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<RorudiVurV3Pins>& v3PinsOverride() {
    static std::optional<RorudiVurV3Pins> pins;
    return pins;
}

// Not a hex digest, so no computed digest ever equals it.
constexpr const char* v3UnpinnedDigest = "unpinned";

}  // namespace

RorudiVurV3Pins RorudiVurV3Pins::compiledIn() {
    RorudiVurV3Pins pins;
    pins.repoId = "Corvane/kokoro-82m-coreml";
    pins.packageRevision = std::string(40, '0');
    pins.baseRevision = std::string(40, '0');
    pins.englishManifestSha256 = v3UnpinnedDigest;
    pins.mandarinManifestSha256 = v3UnpinnedDigest;
    pins.japaneseManifestSha256 = v3UnpinnedDigest;
    pins.englishVocabSha256 = v3UnpinnedDigest;
    pins.englishVocabBytes = 1416;
    return pins;
}

RorudiVurV3Pins RorudiVurV3Pins::current() {
    std::lock_guard lock(v3PinsMutex());
    return v3PinsOverride() ? *v3PinsOverride() : compiledIn();
}

std::optional<std::string> RorudiVurV3Pins::manifestSha256(RorudiVurVariant variant) const {
    switch (variant) {
        case RorudiVurVariant::english: return englishManifestSha256;
        case RorudiVurVariant::mandarin: return mandarinManifestSha256;
        case RorudiVurVariant::japanese: return japaneseManifestSha256;
        default: return std::nullopt;
    }
}

RorudiVurV3Pins::ScopedOverride::ScopedOverride(RorudiVurV3Pins pins) {
    std::lock_guard lock(v3PinsMutex());
    previous_ = v3PinsOverride();
    v3PinsOverride() = std::move(pins);
}

RorudiVurV3Pins::ScopedOverride::~ScopedOverride() {
    std::lock_guard lock(v3PinsMutex());
    v3PinsOverride() = std::move(previous_);
}

}  // namespace velora
