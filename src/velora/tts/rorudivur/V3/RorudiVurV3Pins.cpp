/*
 * Supplies the repository revisions, digests and vocabulary size from one of three sources, tried
 * in order: an override set in this process, the user's JSON file, the built-in values. The file
 * is layered over the built-in values, so optional members it leaves out keep their built-in
 * content. The override is one process-wide slot behind a mutex; a ScopedOverride saves the slot's
 * content, replaces it and puts it back when destroyed. The file is read again on each current()
 * call that finds no override.
 */
#include "velora/tts/rorudivur/V3/RorudiVurV3Pins.h"

#include "velora/tts/rorudivur/RorudiVurError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace velora {

namespace {

// A function-local static is built on first use, with initialisation that is itself thread-safe.
std::mutex& v3PinsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the shared slot, so the caller must hold v3PinsMutex() for as long as it
// uses the result.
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
    {
        // The pins are copied out while the lock is held; the block then ends, so no file is read
        // under the lock.
        std::lock_guard lock(v3PinsMutex());
        if (v3PinsOverride()) return *v3PinsOverride();
    }
    const auto file = userFile();
    std::error_code code;
    // A failed existence check counts as no file. A file that exists but is malformed throws and
    // does not fall back to the built-in values.
    if (file && std::filesystem::exists(*file, code)) return fromFile(*file);
    return compiledIn();
}

std::optional<std::filesystem::path> RorudiVurV3Pins::userFile() {
    std::filesystem::path config;
    // An empty or relative value fails the '/' test and falls through to HOME.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value == '/') {
        config = value;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return config / "velora" / "kokoro-v3-pins.json";
}

RorudiVurV3Pins RorudiVurV3Pins::fromFile(const std::filesystem::path& file) {
    const auto fail = [&file](const std::string& fault) -> RorudiVurError {
        return RorudiVurError::downloadFailed("Invalid pins file " + file.string() + ": " + fault);
    };
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw fail("cannot be read");
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // With exceptions turned off, a syntax error gives a discarded value, which is reported like
    // any non-object.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) throw fail("not a JSON object");

    RorudiVurV3Pins pins = compiledIn();
    const auto hexMember = [&](const char* name, std::size_t digits, std::string& target, bool required) {
        const auto found = document.find(name);
        if (found == document.end()) {
            if (required) throw fail(std::string("\"") + name + "\" is missing");
            return;
        }
        // A value of another type becomes an empty string and so fails the length test; a present
        // but malformed member is refused even when it is optional.
        const std::string value = found->is_string() ? found->get<std::string>() : std::string();
        const bool hex = value.size() == digits && std::all_of(value.begin(), value.end(), [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
        if (!hex) throw fail(std::string("\"") + name + "\" is not " + std::to_string(digits) + " lower-case hex digits");
        target = value;
    };
    hexMember("package_revision", 40, pins.packageRevision, true);
    hexMember("base_revision", 40, pins.baseRevision, true);
    hexMember("english_manifest_sha256", 64, pins.englishManifestSha256, false);
    hexMember("mandarin_manifest_sha256", 64, pins.mandarinManifestSha256, false);
    hexMember("japanese_manifest_sha256", 64, pins.japaneseManifestSha256, false);
    hexMember("english_vocab_sha256", 64, pins.englishVocabSha256, false);
    if (const auto bytes = document.find("english_vocab_bytes"); bytes != document.end()) {
        // The type test comes first, so 1416.0 is refused as a floating-point number.
        if (!bytes->is_number_integer() || bytes->get<std::int64_t>() <= 0) {
            throw fail("\"english_vocab_bytes\" is not a positive whole number");
        }
        pins.englishVocabBytes = bytes->get<std::int64_t>();
    }
    if (const auto repo = document.find("repo_id"); repo != document.end()) {
        if (!repo->is_string() || repo->get<std::string>().find('/') == std::string::npos) {
            throw fail("\"repo_id\" is not an owner/name repository");
        }
        pins.repoId = repo->get<std::string>();
    }
    return pins;
}

// A supported language without a pin yields the "unpinned" text, not nullopt.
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

// Overrides must end in the reverse order of their creation, or an outer one would restore a stale
// value.
RorudiVurV3Pins::ScopedOverride::~ScopedOverride() {
    std::lock_guard lock(v3PinsMutex());
    v3PinsOverride() = std::move(previous_);
}

}  // namespace velora
