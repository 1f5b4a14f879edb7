// A language family's model variant fetched on demand into the local models
// folder, and the repair of cached tokenizers that store the blank piece
// twice.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/fs/FileOperations.h"
#include "velora/asr/parakeet/Streaming/JsonDocument.h"
#include "velora/models/Repo.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/ModelHub.h"

#include <array>
#include <charconv>

namespace velora {

namespace fs = std::filesystem;

namespace {

// Turns a language code and a chunk length into a model folder on disk that is ready to load. A
// cached folder counts once its metadata.json exists; its required files are then checked, and its
// tokenizer is searched for a blank piece under the wrong id. Depending on the result the folder
// is returned as it is, repaired, or completed by a download. The paths differ in how they fail: a
// failed download during a repair is logged and the old folder still returned, while a failed
// download of a missing or incomplete variant reaches the caller as an exception.
constexpr std::array<std::string_view, 6> latinLanguagePrefixes{"en", "es", "fr", "it", "pt", "de"};

// The files without which a cached variant is not used as it is.
const std::set<std::string>& variantRequiredFiles() {
    static const std::set<std::string> files{"tokenizer.json", "encoder.mlmodelc"};
    return files;
}

// The error_code overload keeps a failed lookup from throwing, so it cannot end the call.
bool variantFileExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The variant's files as the hub holds them, compiled bundles only.
void fetchVariant(const std::string& subdirectory, const fs::path& repositoryFolder,
                  const DownloadProgressHandler& progressHandler) {
    // The predicate matches ".mlpackage" anywhere in a path, so it covers the files inside a
    // package folder as well as the folder itself.
    ModelHub::download(Repo::nemotronMultilingual, subdirectory, repositoryFolder, DownloadConfig(1800, 1048576, 120, 4),
                       progressHandler,
                       [](std::string_view path) { return path.find(".mlpackage") != std::string_view::npos; });
}

// A decimal id with an optional sign; none for anything else (or beyond 64 bits).
std::optional<std::int64_t> tokenizerKeyId(std::string_view key) {
    // from_chars takes a leading minus but no plus, so the plus is removed by hand. "+-5" would
    // then read as -5, which the second test prevents; "++5" needs no test, because parsing fails
    // at the second plus.
    if (!key.empty() && key.front() == '+') {
        key.remove_prefix(1);
        if (!key.empty() && key.front() == '-') return std::nullopt;
    }
    if (key.empty()) return std::nullopt;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
    // "12a" parses as 12 with end pointing at the "a", so the whole key must be consumed before it
    // counts as an id.
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return id;
}

// Sets the defective tokenizer aside, fetches the variant again and keeps the
// old file when that fails: a cached variant stays usable offline.
void repairTokenizer(const fs::path& tokenizer, const std::string& subdirectory, const fs::path& repositoryFolder,
                     const DownloadProgressHandler& progressHandler, const AppLogger& logger) {
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    fs::path setAside = tokenizer;
    setAside += ".corrupt";
    std::error_code ignored;
    // A copy left by an earlier repair would occupy the name that the next move needs.
    fs::remove_all(setAside, ignored);
    // This move stands before the try block, so an exception from it goes to the caller and no
    // download is started.
    platform::fs::moveItem(tokenizer, setAside);
    try {
        fetchVariant(subdirectory, repositoryFolder, progressHandler);
    } catch (const std::exception& error) {
        try {
            platform::fs::moveItem(setAside, tokenizer);
        } catch (const std::exception&) {
            // The copy stays under its set-aside name; the next call fetches anew.
        }
        logger.warning(std::string("Could not re-download tokenizer.json (") + error.what() +
                       "); keeping the cached copy");
        // Returning without rethrowing lets downloadVariant hand out the cached folder although
        // the repair failed.
        return;
    }
    // The old copy is deleted only after the fetch has returned without an exception; until then
    // it is the one fallback.
    fs::remove_all(setAside, ignored);
    logger.info("Repaired tokenizer.json for " + subdirectory);
}

}  // namespace

// Compares prefixes after lowering ASCII letters, so "pt-BR" and "EN" both give "latin", while
// "ja" and an empty code give "multilingual". The result is a folder name and part of the cache
// path: changing it makes existing downloads unfindable.
std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view languageCode) {
    std::string lowered(languageCode);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view prefix : latinLanguagePrefixes) {
        if (lowered.starts_with(prefix)) return "latin";
    }
    return "multilingual";
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                                  const std::optional<fs::path>& to,
                                                                  const DownloadProgressHandler& progressHandler) {
    const AppLogger logger("NemotronMultilingualStreaming");
    // For "en-US" and 560 this is "latin/560ms". The same relative path names the folder on the
    // hub and the one below repositoryFolder, so the two must stay in step.
    const std::string subdirectory = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path base = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path repositoryFolder = base / Repo(Repo::nemotronMultilingual).folderName();
    const fs::path variant = repositoryFolder / subdirectory;
    const fs::path metadata = variant / "metadata.json";

    // Without metadata.json the folder is treated as not downloaded, whatever else it holds.
    if (variantFileExists(metadata)) {
        const auto incomplete = ModelCache::incompleteFiles(variant, variantRequiredFiles());
        if (incomplete.empty()) {
            const fs::path tokenizer = variant / "tokenizer.json";
            if (!tokenizerHasCorruptBlankEntry(tokenizer, metadata)) {
                logger.info("Using cached multilingual variant at " + variant.string());
                return variant;
            }
            // The variant is returned whether or not the repair succeeded, because a failed
            // download is handled inside.
            repairTokenizer(tokenizer, subdirectory, repositoryFolder, progressHandler, logger);
            return variant;
        }
        std::string names;
        // The separator goes before each name except the first, giving "a, b".
        for (const auto& name : incomplete) names += (names.empty() ? "" : ", ") + name;
        logger.warning("Cached multilingual variant at " + variant.string() + " is incomplete (" + names +
                       "); downloading the missing files");
    } else {
        logger.info("Downloading multilingual variant " + subdirectory + " (.mlmodelc only)...");
    }
    fetchVariant(subdirectory, repositoryFolder, progressHandler);
    return variant;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    std::optional<coreml::MLModelConfiguration> configuration, const DownloadProgressHandler& progressHandler) {
    // The download has to finish first, since its return value is the folder to preload; if it
    // throws, nothing is preloaded.
    return preloadShared(downloadVariant(languageCode, chunkMs, to, progressHandler), std::move(configuration));
}

// Looks for "<blank>" under a numeric id other than the metadata's blank id. With blank id 100,
// the entries "100" and "7" both holding "<blank>" give true, and "100" alone gives false.
bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath,
                                                                           const fs::path& metadataPath) {
    std::int64_t blank = 0;
    nlohmann::json vocabulary;
    try {
        blank = NemotronMultilingualStreamingConfig(metadataPath).blankIdx();
        vocabulary = JsonDocument::read(tokenizerPath);
    } catch (const std::exception&) {
        // Files that cannot be read prove no duplicate, so the answer is false and no repair
        // starts.
        return false;
    }
    if (!vocabulary.is_object()) return false;
    bool strayBlank = false;
    for (const auto& [key, piece] : vocabulary.items()) {
        // The loop goes on after a stray blank is found because a later piece that is not a string
        // still turns the answer to false: such a file is not the expected id-to-piece map.
        if (!piece.is_string()) return false;
        if (strayBlank || piece.get_ref<const std::string&>() != "<blank>") continue;
        const auto id = tokenizerKeyId(key);
        // A key that is not a number has no id to compare and does not count as a stray blank.
        strayBlank = id && *id != blank;
    }
    return strayBlank;
}

}  // namespace velora
