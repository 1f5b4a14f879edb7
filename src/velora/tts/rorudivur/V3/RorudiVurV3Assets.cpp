/*
 * Brings one language's install folder to its pinned state, with the disk as the only memory
 * between calls. ensure settles the manifest first, by checksum, because its decoded entries
 * decide which package and base files are looked at next. Those files and the vocabulary follow
 * one path: check the local copy, fetch on a mismatch, check the fetched bytes, then replace the
 * file atomically. An interrupted run therefore resumes with the files that still fail. Voices
 * take the same path with a weaker check, and ensureVoice can add further ones to a root that
 * ensure returned.
 */
#include "velora/tts/rorudivur/V3/RorudiVurV3Assets.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/MappedFile.h"
#include "velora/shared/DecodingError.h"
#include "velora/shared/download/HashState.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pins.h"
#include "velora/tts/shared/TtsCacheDirectory.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>

namespace velora {

namespace fs = std::filesystem;

namespace {

// What the third-version package of one language looks like.
struct V3Language {
    std::string_view code;           // manifest "language" and last folder of the package root
    std::string_view baseDirectory;  // the manifest's expected base directory
    std::vector<std::string_view> voicePrefixes;
};

// The reference stays valid for the life of the program, as the tables are function statics.
// Variants without a package fall through to English, so callers have to rule them out with
// v3Supported or validateVariant first.
const V3Language& v3Language(RorudiVurVariant variant) {
    static const V3Language english{"en", "ANE", {"af_", "am_", "bf_", "bm_"}};
    static const V3Language mandarin{"zh", "ANE-zh", {"zf_", "zm_"}};
    static const V3Language japanese{"ja", "ANE", {"jf_", "jm_"}};
    switch (variant) {
        case RorudiVurVariant::mandarin: return mandarin;
        case RorudiVurVariant::japanese: return japanese;
        default: return english;
    }
}

bool v3Supported(RorudiVurVariant variant) {
    return variant == RorudiVurVariant::english || variant == RorudiVurVariant::mandarin ||
           variant == RorudiVurVariant::japanese;
}

// The view points into the mapping, so it must not be used after the file object is gone.
std::string_view v3View(const platform::fs::MappedFile& file) {
    return {reinterpret_cast<const char*>(file.data()), file.size()};
}

// Whether the file maps and its content passes `check`; unreadable counts as no.
template <class Check>
bool v3LocalFilePasses(const fs::path& path, const Check& check) {
    // The mapping lives only for the duration of the check, so it is released before a caller
    // replaces the file. An exception thrown by the check itself also counts as a failed check and
    // leads to a new download.
    try {
        const platform::fs::MappedFile file(path);
        return check(v3View(file));
    } catch (const std::exception&) {
        return false;
    }
}

// The whole file, or nothing when it is missing or unreadable.
std::string v3ReadOrEmpty(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return in.bad() ? std::string() : bytes;
}

// Checked content replaces the file in one step; its folder is made first.
void v3WriteVerified(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    platform::fs::atomicWrite(path, bytes);
}

void v3CheckCancellation() { platform::dispatch::CancellationToken::current().throwIfCancelled(); }

// A transfer the caller cancelled ends with the cancellation error, whatever the transport made of it.
std::string v3FetchUnlessCancelled(std::string_view path, std::string_view revision) {
    try {
        return RorudiVurV3Assets::fetch(path, revision);
    } catch (...) {
        // Throws in place of the transport's error if the token was cancelled; otherwise control
        // reaches the rethrow and the original error survives.
        v3CheckCancellation();
        throw;
    }
}

// The manifest's dependencies must be exactly the pinned base commit's models.
void v3RequireDependencies(const RorudiVurV3Assets::Manifest& manifest, RorudiVurVariant variant,
                           const RorudiVurV3Pins& pins) {
    const V3Language& language = v3Language(variant);
    // Comparing as sets ignores the order and repetition of the manifest's model names, but one
    // missing or extra name still fails.
    const std::set<std::string> models(manifest.base.models.begin(), manifest.base.models.end());
    if (manifest.language != language.code || manifest.base.repoId != pins.repoId ||
        manifest.base.revision != pins.baseRevision || manifest.base.directory != language.baseDirectory ||
        models != RorudiVurV3Assets::originalBaseModels()) {
        throw RorudiVurError::downloadFailed("Unexpected v3 checkpoint dependencies");
    }
}

// The repository path of a voice that is not on disk, and whether it is the JSON form.
std::pair<std::string, bool> v3VoiceSource(std::string_view voice, RorudiVurVariant variant) {
    const std::string id(voice);
    switch (variant) {
        case RorudiVurVariant::mandarin: return {"ANE-zh/voices/" + id + ".bin", false};
        case RorudiVurVariant::japanese: return {"ANE-ja/voices/" + id + ".bin", false};
        default:
            if (voice == "af_heart") return {"ANE/af_heart.bin", false};
            return {"voices/" + id + ".json", true};
    }
}

}  // namespace

void RorudiVurV3Assets::validateVariant(RorudiVurVariant variant) {
    if (!v3Supported(variant)) {
        throw RorudiVurError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
    }
}

void RorudiVurV3Assets::validateVoice(std::string_view voice, RorudiVurVariant variant) {
    if (!v3Supported(variant)) throw RorudiVurError::invalidVoicePack("Unsupported ANE-v3 language");
    bool belongs = false;
    for (std::string_view prefix : v3Language(variant).voicePrefixes) belongs = belongs || voice.starts_with(prefix);
    // Dots and slashes are refused here, which keeps the file name that ensureVoice builds from
    // the id inside the folder it is joined to. An empty id has already failed, since it starts
    // with none of the prefixes.
    for (char c : voice) belongs = belongs && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!belongs) {
        throw RorudiVurError::invalidVoicePack("Voice '" + std::string(voice) + "' does not belong to " +
                                               std::string(variant.rawValue()));
    }
}

// Flattens the rows in numeric order, looking each up by its key, so the order of keys in the JSON
// does not matter. Extra keys are ignored; a missing row, a wrong length or a non-number throws
// with the row's number.
std::string RorudiVurV3Assets::decodeEnglishVoice(std::string_view json) {
    const nlohmann::json document = nlohmann::json::parse(json.begin(), json.end());
    if (!document.is_object()) throw DecodingError::typeMismatch("", "an object of voice rows");
    std::string bytes;
    // 510 rows of 256 values at 4 bytes each make 522240, the exact size validVoiceData asks for.
    bytes.reserve(static_cast<std::size_t>(voiceBytes));
    for (int row = 1; row <= 510; ++row) {
        const auto invalid = [&] { return RorudiVurError::invalidVoicePack("Invalid English voice row " + std::to_string(row)); };
        const auto found = document.find(std::to_string(row));
        if (found == document.end() || !found->is_array() || found->size() != 256) throw invalid();
        for (const auto& number : *found) {
            if (!number.is_number()) throw invalid();
            const auto value = static_cast<float>(number.get<double>());
            // Tested after narrowing to float, because a number such as 1e39 is finite as a double
            // but too large for a float.
            if (!std::isfinite(value)) throw invalid();
            const auto word = std::bit_cast<std::uint32_t>(value);
            // Shifting out the lowest byte first gives little-endian output on every host: 1.0 is
            // the word 0x3F800000 and is written as 00 00 80 3F.
            for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((word >> shift) & 0xFF));
        }
    }
    return bytes;
}

fs::path RorudiVurV3Assets::cacheDirectory(RorudiVurVariant variant, const std::optional<fs::path>& directory) {
    validateVariant(variant);
    const fs::path models = directory ? *directory : TtsCacheDirectory::ensure() / "Models";
    // The package revision is part of the path, so moving the pin to another revision starts a
    // fresh folder and leaves the older installation untouched.
    return models / "kokoro-82m-coreml" / "ANE-v3" / RorudiVurV3Pins::current().packageRevision /
           std::string(v3Language(variant).code);
}

std::string RorudiVurV3Assets::prefix(RorudiVurVariant variant) {
    switch (variant) {
        case RorudiVurVariant::mandarin: return "ANE-v3/zh";
        case RorudiVurVariant::japanese: return "ANE-v3/ja";
        default: return "ANE-v3";
    }
}

platform::net::URL RorudiVurV3Assets::remoteURL(std::string_view path, std::string_view revision) {
    // Runs before the text is joined, since a "?" or ".." in the path would change which resource
    // the finished URL names.
    validatePath(path);
    const std::string text = ModelRegistry::baseURL() + "/" + RorudiVurV3Pins::current().repoId + "/resolve/" +
                             std::string(revision) + "/" + std::string(path);
    auto url = platform::net::URL::parse(text);
    if (!url) throw RorudiVurError::downloadFailed("Invalid asset URL");
    return *url;
}

// The content is not compared with anything here, so the caller has to verify the bytes before
// storing them.
std::string RorudiVurV3Assets::fetch(std::string_view path, std::string_view revision) {
    return ModelHub::fetchFile(remoteURL(path, revision), "Kokoro ANE-v3 " + std::string(path), 4, 1.0);
}

fs::path RorudiVurV3Assets::ensure(RorudiVurVariant variant, const std::optional<fs::path>& directory) {
    validateVariant(variant);
    const RorudiVurV3Pins pins = RorudiVurV3Pins::current();
    const fs::path root = cacheDirectory(variant, directory);
    fs::create_directories(root);

    const std::string pinnedManifest = pins.manifestSha256(variant).value_or("");
    std::string manifestBytes = v3ReadOrEmpty(root / "manifest.json");
    // A missing manifest reads as empty and takes the same route as an altered one. The downloaded
    // copy must match the same pin, so only pinned bytes reach the decoder below.
    if (HashState::hex(HashState::Algorithm::sha256, manifestBytes) != pinnedManifest) {
        manifestBytes = fetch(prefix(variant) + "/manifest.json", pins.packageRevision);
        if (HashState::hex(HashState::Algorithm::sha256, manifestBytes) != pinnedManifest) {
            throw RorudiVurError::downloadFailed("Invalid pinned v3 manifest checksum");
        }
    }
    const Manifest manifest = Manifest::decode(manifestBytes);
    v3RequireDependencies(manifest, variant, pins);

    ensurePackageFiles(manifest, variant, root);
    ensureBaseFiles(manifest, root);
    if (variant == RorudiVurVariant::english) ensureEnglishVocabulary(root);
    // Only the default voice is installed here; others are fetched when ensureVoice is called for
    // them.
    ensureVoice(variant.defaultVoice(), variant, root);
    // Last, so a stored manifest never runs ahead of the files it lists.
    platform::fs::atomicWrite(root / "manifest.json", manifestBytes);
    return root;
}

void RorudiVurV3Assets::ensurePackageFiles(const Manifest& manifest, RorudiVurVariant variant, const fs::path& root) {
    const std::string revision = RorudiVurV3Pins::current().packageRevision;
    for (const File& file : selectedFiles(manifest)) {
        // Checked ahead of the local test too, so a cancelled run stops between files even when
        // nothing needs downloading.
        v3CheckCancellation();
        const fs::path local = root / file.path;
        if (v3LocalFilePasses(local, [&](std::string_view bytes) { return matches(bytes, file); })) continue;
        // The manifest path is relative to the package, so the repository needs the variant's
        // prefix in front: "ANE-v3/zh/" for Mandarin. The local copy is stored without it.
        const std::string bytes = v3FetchUnlessCancelled(prefix(variant) + "/" + file.path, revision);
        if (!matches(bytes, file)) throw RorudiVurError::downloadFailed("Checksum mismatch: " + file.path);
        v3WriteVerified(local, bytes);
    }
}

void RorudiVurV3Assets::ensureBaseFiles(const Manifest& manifest, const fs::path& root) {
    const std::string revision = RorudiVurV3Pins::current().baseRevision;
    // Counts the directory name and its slash, which are cut from each entry's path. With "ANE"
    // this is 4, so "ANE/x/y.bin" is stored as "base/x/y.bin". It relies on baseIndex returning
    // only paths below that directory.
    const std::size_t directoryLength = manifest.base.directory.size() + 1;
    for (const TreeFile& entry : baseIndex(manifest, root)) {
        v3CheckCancellation();
        const fs::path local = root / "base" / entry.path.substr(directoryLength);
        if (v3LocalFilePasses(local, [&](std::string_view bytes) { return matches(bytes, entry); })) continue;
        const std::string bytes = v3FetchUnlessCancelled(entry.path, revision);
        if (!matches(bytes, entry)) throw RorudiVurError::downloadFailed("Checksum mismatch: " + entry.path);
        v3WriteVerified(local, bytes);
    }
}

void RorudiVurV3Assets::ensureEnglishVocabulary(const fs::path& root) {
    const RorudiVurV3Pins pins = RorudiVurV3Pins::current();
    // The manifest is not consulted for this file; size and hash come from the pins, wrapped in a
    // File so that the shared matches can be used.
    const File vocabulary{"vocab.json", pins.englishVocabBytes, pins.englishVocabSha256};
    const fs::path local = root / "vocab.json";
    if (v3LocalFilePasses(local, [&](std::string_view bytes) { return matches(bytes, vocabulary); })) return;
    const std::string bytes = fetch("ANE/vocab.json", pins.baseRevision);
    if (!matches(bytes, vocabulary)) throw RorudiVurError::downloadFailed("Invalid English vocab checksum");
    v3WriteVerified(local, bytes);
}

fs::path RorudiVurV3Assets::ensureVoice(std::string_view voice, RorudiVurVariant variant, const fs::path& root) {
    validateVoice(voice, variant);
    const std::string file = std::string(voice) + ".bin";
    // The root is tried before "voices", and a copy that fails its check is passed over. Downloads
    // go to "voices" only, so a failing file in the root stays there and is skipped again next
    // time.
    for (const fs::path& candidate : {root / file, root / "voices" / file}) {
        if (v3LocalFilePasses(candidate, [](std::string_view bytes) { return validVoiceData(bytes); })) return candidate;
    }
    const auto [source, isJson] = v3VoiceSource(voice, variant);
    const RorudiVurV3Pins pins = RorudiVurV3Pins::current();
    std::string bytes = fetch(source, pins.baseRevision);
    // Converted before the check, so both source forms meet the same size and finiteness test and
    // the disk holds only the binary form.
    if (isJson) bytes = decodeEnglishVoice(bytes);
    if (!validVoiceData(bytes)) throw RorudiVurError::invalidVoicePack("Invalid downloaded voice size");
    const fs::path destination = root / "voices" / file;
    v3WriteVerified(destination, bytes);
    return destination;
}

}  // namespace velora
