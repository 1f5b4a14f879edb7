// The on-disk layout of downloaded model repositories and every rule about
// what in a repository folder may be trusted: the revision marker, robust
// folder creation, missing and half-written files, content checks against the
// hub's listing, folders left by older cache layouts, and the purge of a
// corrupt cache. Stateless: every operation works on the file system directly.
//
//   velora::ModelCache::prepareForDownload(folder, "main");
//   auto missing = velora::ModelCache::incompleteFiles(folder, {"Encoder.mlmodelc", "vocab.json"});
//   if (loadFailed) velora::ModelCache::purgeCorruptedCache(folder);
#pragma once

#include "velora/shared/download/HashState.h"
#include "velora/shared/download/RemoteFile.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

// What a folder written before revision markers existed holds, as paths
// relative to the folder.
struct LegacyCacheContents {
    // Compiled model folders, each once without its insides; "" when the
    // folder itself is a compiled model.
    std::set<std::string> bundles;
    // Regular files outside those folders, partial downloads excluded.
    std::set<std::string> files;

    bool operator==(const LegacyCacheContents&) const = default;
};

class ModelCache {
public:
    // The file in a repository folder naming the revision it was fetched at.
    static constexpr std::string_view revisionMarkerName = ".velora-revision";
    // The Cocoa code of a file that exists but cannot be used.
    static constexpr std::int64_t fileReadCorruptFileCode = 259;

    // Keeps the folder when its marker names `revision` (or, for "main", when
    // there is no readable marker); otherwise deletes it, recreates it empty
    // and, for a pinned revision, writes the marker. Afterwards the folder
    // exists. File-system failures are thrown.
    static void prepareForDownload(const std::filesystem::path& folder, std::string_view revision);

    // Whether the folder's marker names `expectedRevision`: the marker read,
    // valid UTF-8 and, trimmed, equal to it; an unreadable marker matches only
    // "main".
    static bool revisionMarkerMatches(const std::filesystem::path& folder, std::string_view expectedRevision);

    // Creates the folder with its parents, replacing any plain file that
    // stands where a parent folder must go (with a warning).
    static void createDirectoryRobustly(const std::filesystem::path& folder);

    // The names with nothing at folder/name.
    static std::vector<std::string> missingModels(const std::filesystem::path& folder,
                                                  const std::set<std::string>& models);
    // The names that are missing or, for compiled models, lack "coremldata.bin"
    // or still hold a ".partial" entry at any depth.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                                    const std::set<std::string>& requiredFiles);

    // Throws platform::FileError in the Cocoa domain: code 4 "Model file not
    // found: <name>" when nothing is there, 259 "Model path is not a
    // directory: <name>" or "Missing coremldata.bin in model: <name>".
    static void validateCompiledModelLayout(const std::filesystem::path& location, std::string_view name);

    // None for "main", for a folder with a marker, or for no folder.
    static std::optional<LegacyCacheContents> legacyCacheContents(const std::filesystem::path& folder,
                                                                  std::string_view revision);

    // Trims a folder of the older layout to what matches the hub's listing of
    // `revision` (`files`, paths under `subPath`), deleting mismatched
    // compiled models whole, stale files and partial leftovers, then writes
    // the marker. Does nothing for any other folder.
    static void adoptLegacyCache(const std::filesystem::path& folder, std::string_view revision,
                                 const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath);

    // "<relative path> (<local>/<published> bytes)" for every listed file of
    // positive size whose cached copy is smaller (a missing file counts as 0),
    // sorted.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::string>& subPath);

    // Deletes the folder; never throws (a failure is logged and the caller
    // overwrites during its re-download).
    static void purgeCorruptedCache(const std::filesystem::path& folder);

    // A no-such-file error anywhere in the error's chain.
    static bool isMissingFile(const std::exception_ptr& error);

    // Whether the local file is the listed remote file: a regular file of the
    // listed size whose SHA-256 (large-file ids) or git blob SHA-1 equals the
    // well-formed content id. Cheap checks come first, so a wrong-sized
    // multi-gigabyte file is never hashed. File-system failures other than a
    // missing file are thrown.
    static bool hasMatchingContent(const RemoteFile& remote, const std::filesystem::path& local);

    // Feeds the file to `state` in reads of at most 1 MiB and returns the
    // lower-case hex digest. Throws platform::FileError.
    static std::string hashFile(const std::filesystem::path& file, HashState& state);

    // The path of `path` relative to a repository folder: without the leading
    // "<subPath>/" when it has one.
    static std::string relativePath(std::string_view path, const std::optional<std::string>& subPath);
};

}  // namespace velora
