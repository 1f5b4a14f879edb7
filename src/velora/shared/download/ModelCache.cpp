/*
 * Judges whether model files on disk fit a wanted revision, and repairs or clears the folders that
 * do not. A marker file ties a folder to its revision, and a folder without one counts as "main".
 * For another revision, adoptLegacyCache has to run before prepareForDownload: the first keeps
 * files whose hashes match the listing and then writes the marker, while the second deletes a
 * folder whose marker does not match. During adoption a ".mlmodelc" folder is kept or deleted as a
 * unit. Nothing is cached in memory, so each call looks at the disk afresh.
 */
#include "velora/shared/download/ModelCache.h"

#include "platform/error/DomainError.h"
#include "platform/error/ErrorChain.h"
#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/UniqueFd.h"
#include "velora/shared/AppLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <system_error>

namespace velora {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t hashReadSize = 1 << 20;
constexpr std::string_view compiledExtension = ".mlmodelc";
constexpr std::string_view coreMLDataName = "coremldata.bin";

const AppLogger& modelCacheLogger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

[[noreturn]] void throwFileError(const std::error_code& error, std::string_view operation, const fs::path& path) {
    throw platform::FileError(error.value(), operation, path);
}

// A parent that turns out to be a file also means that nothing exists at the path.
bool isNotFound(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view modelCacheTrimmed(std::string_view text) {
    while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text) {
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t scalar = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, scalar = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, scalar = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, scalar = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            scalar = (scalar << 6) | (bytes[i + k] & 0x3F);
        }
        // Indexed by sequence length, this gives the smallest scalar that needs that many bytes.
        // The bytes E2 82 AC build 0x2, 0x82, then 0x20AC, which is above 0x800 and passes. C0 80
        // decodes to 0, below 0x80, and is refused as overlong.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (scalar < smallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// An empty file gives an empty string, not none. An empty revision marker is therefore a mismatch
// for "main", whereas a missing one matches it.
std::optional<std::string> readWholeFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    return content;
}

bool existsFollowingLinks(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Looks at the entry without following links, so a dangling link counts as present here but as
// absent in existsFollowingLinks. Code that must clear a path needs this form.
bool existsItself(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The entry's own type (links not followed); none when nothing is there.
std::optional<fs::file_status> attributesIfPresent(const fs::path& path) {
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    // Tested before the error code, because a missing path can set that code as well.
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (error) throwFileError(error, "attributes of", path);
    return status;
}

// The newline is harmless to comparison, since revisionMarkerMatches trims white space before
// comparing.
void writeMarker(const fs::path& folder, std::string_view revision) {
    platform::fs::atomicWrite(folder / ModelCache::revisionMarkerName, std::string(revision) + "\n");
}

void createDirectories(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throwFileError(error, "create folder", folder);
}

// Removes a file or folder; nothing there is no error.
void removeItem(const fs::path& path) {
    std::error_code error;
    // A symbolic link is removed itself; its target stays.
    fs::remove_all(path, error);
    if (error && !isNotFound(error)) throwFileError(error, "remove", path);
}

// Compares the path's text, so a path written with a trailing slash does not count as a compiled
// model.
bool folderIsCompiledModel(const fs::path& folder) { return folder.string().ends_with(compiledExtension); }

// The compiled model a relative path lies in: "" for a folder that is itself
// one, else the leading components up to the first ".mlmodelc" one; none
// outside any compiled model.
std::optional<std::string> bundleOf(std::string_view relativePath, bool folderIsBundle) {
    if (folderIsBundle) return std::string();
    // For "a/B.mlmodelc/c.bin" the first component "a" fails, the second spans 2 to 12 and
    // matches, and the result is "a/B.mlmodelc". The outermost bundle wins when they are nested.
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        auto end = relativePath.find('/', start);
        if (end == std::string_view::npos) end = relativePath.size();
        if (relativePath.substr(start, end - start).ends_with(compiledExtension)) {
            return std::string(relativePath.substr(0, end));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Expects text already lowered by cacheLowercased, since upper-case digits fail here. The length
// must fit the kind: 40 digits for SHA-1, 64 for SHA-256.
bool isWellFormedContentID(const RemoteFile::ContentID& id, std::string_view lowered) {
    std::size_t length = id.kind == RemoteFile::ContentID::Kind::gitBlobSHA1 ? 40 : 64;
    if (lowered.size() != length) return false;
    return std::all_of(lowered.begin(), lowered.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string cacheLowercased(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

}  // namespace

// ---------------------------------------------------------------------------
// Revision marker and folders

bool ModelCache::revisionMarkerMatches(const fs::path& folder, std::string_view expectedRevision) {
    auto marker = readWholeFile(folder / revisionMarkerName);
    // Folders for "main" are created without a marker, so its absence stands for that revision. A
    // marker that cannot be read is treated the same way.
    if (!marker) return expectedRevision == "main";
    return isValidUTF8(*marker) && modelCacheTrimmed(*marker) == expectedRevision;
}

// Leaves the folder existing and tied to the revision. A matching folder keeps its contents, so an
// interrupted download can build on them; any other is emptied first, which stops files of two
// revisions from mixing.
void ModelCache::prepareForDownload(const fs::path& folder, std::string_view revision) {
    if (revisionMarkerMatches(folder, revision)) {
        createDirectories(folder);
        return;
    }
    if (existsItself(folder)) removeItem(folder);
    createDirectories(folder);
    // Written after the old contents are gone, so a failed removal cannot leave stale files
    // labelled with the new revision.
    if (revision != "main") writeMarker(folder, revision);
}

// Creates the folder even when a file or dangling link sits where a parent should be. It descends
// from the root one component at a time. With "/cache/models/a" and a plain file at
// "/cache/models", that file is deleted and replaced by a folder before the walk goes on to "a".
void ModelCache::createDirectoryRobustly(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) return;

    fs::path current = folder.root_path();
    for (const auto& component : folder.relative_path()) {
        if (component.empty()) continue;
        current /= component;
        if (fs::is_directory(current, error)) continue;
        if (existsItself(current)) {
            modelCacheLogger().warning("Removing file blocking directory creation: " + current.string());
            removeItem(current);
            fs::create_directory(current, error);
            if (error) throwFileError(error, "create folder", current);
            continue;
        }
        // Nothing exists at this component, so nothing deeper can block the way and the rest is
        // made in one call.
        createDirectories(folder);
        return;
    }
}

// ---------------------------------------------------------------------------
// Missing and incomplete files

std::vector<std::string> ModelCache::missingModels(const fs::path& folder, const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const auto& name : models) {
        if (!existsFollowingLinks(folder / name)) missing.push_back(name);
    }
    return missing;
}

namespace {

// Whether anything below a compiled model still carries the ".partial"
// extension of an unfinished transfer. A folder that cannot be walked counts
// as clean: its layout was already checked.
bool holdsPartialDownload(const fs::path& bundle) {
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle, fs::directory_options::none, error);
    if (error) return false;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) return false;
        // The extension is the last suffix, so "weight.bin.partial" is caught while
        // "weight.bin.partial.etag" is not.
        if (walk->path().extension() == ".partial") return true;
    }
    return false;
}

}  // namespace

// Plain names need only exist. Compiled models must also pass the layout check and hold no
// unfinished transfer, so a folder that merely exists is not enough. Names come back in the set's
// sorted order.
std::vector<std::string> ModelCache::incompleteFiles(const fs::path& folder,
                                                     const std::set<std::string>& requiredFiles) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles) {
        auto location = folder / name;
        if (!name.ends_with(compiledExtension)) {
            if (!existsFollowingLinks(location)) incomplete.push_back(name);
            continue;
        }
        // A layout failure becomes an entry in the result instead of ending the scan; exceptions
        // other than DomainError still reach the caller.
        try {
            validateCompiledModelLayout(location, name);
        } catch (const platform::DomainError&) {
            incomplete.push_back(name);
            continue;
        }
        if (holdsPartialDownload(location)) incomplete.push_back(name);
    }
    return incomplete;
}

// A structural check that leaves file contents unread: the path must exist, be a folder and
// contain coremldata.bin. Links are followed, so a linked model folder passes.
void ModelCache::validateCompiledModelLayout(const fs::path& location, std::string_view name) {
    std::error_code error;
    auto status = fs::status(location, error);
    if (!fs::exists(status)) {
        throw platform::FileError(std::string(platform::errorDomain::cocoa), platform::cocoaErrorCode::fileNoSuchFile,
                                  "Model file not found: " + std::string(name), location);
    }
    if (!fs::is_directory(status)) {
        throw platform::FileError(std::string(platform::errorDomain::cocoa), fileReadCorruptFileCode,
                                  "Model path is not a directory: " + std::string(name), location);
    }
    auto coreMLData = location / coreMLDataName;
    if (!existsFollowingLinks(coreMLData)) {
        modelCacheLogger().error("Missing coremldata.bin in " + std::string(name));
        throw platform::FileError(std::string(platform::errorDomain::cocoa), fileReadCorruptFileCode,
                                  "Missing coremldata.bin in model: " + std::string(name), coreMLData);
    }
}

// ---------------------------------------------------------------------------
// Content checks

bool ModelCache::isMissingFile(const std::exception_ptr& error) { return platform::isMissingFile(error); }

// Continues the state it is given, which lets hasMatchingContent feed a header first, and
// finalizes it, so the caller cannot use that state again. Reading in blocks of 1 MiB keeps memory
// use flat for large model files.
std::string ModelCache::hashFile(const fs::path& file, HashState& state) {
    platform::fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw platform::FileError(errno, "open", file);
    auto buffer = std::make_unique<char[]>(hashReadSize);
    for (;;) {
        auto count = ::read(fd.get(), buffer.get(), hashReadSize);
        if (count < 0) {
            // A signal interrupted the read before it delivered data, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            throw platform::FileError(errno, "read", file);
        }
        if (count == 0) break;
        state.update(buffer.get(), static_cast<std::size_t>(count));
    }
    return state.finalizeHex();
}

// Runs the cheap tests before the hash: an id is present, the entry is a regular file and the size
// agrees if known. Links are not followed, so a link to a correct file is no match. A false result
// covers both different content and content that cannot be compared.
bool ModelCache::hasMatchingContent(const RemoteFile& remote, const fs::path& local) {
    if (!remote.contentID) return false;
    auto status = attributesIfPresent(local);
    if (!status || status->type() != fs::file_type::regular) return false;

    std::error_code error;
    auto size = fs::file_size(local, error);
    if (error) return false;
    if (remote.size >= 0 && static_cast<std::uintmax_t>(remote.size) != size) return false;

    const auto& id = *remote.contentID;
    auto expected = cacheLowercased(id.value);
    if (!isWellFormedContentID(id, expected)) return false;

    bool isGitBlob = id.kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    HashState state(isGitBlob ? HashState::Algorithm::sha1 : HashState::Algorithm::sha256);
    if (isGitBlob) {
        // Git hashes a blob as "blob ", the decimal size and a NUL, followed by the content. For a
        // 12-byte file the header is "blob 12", 7 characters, and 8 bytes are fed. Without this
        // prefix the SHA-1 would not equal the listed id.
        auto header = "blob " + std::to_string(size);
        state.update(header.data(), header.size() + 1);  // with the terminating NUL byte
    }
    std::string digest;
    try {
        digest = hashFile(local, state);
    } catch (...) {
        // The file may vanish between the status check and the open, which counts as no match.
        // Other read errors go on to the caller, so they are not mistaken for changed content.
        if (isMissingFile(std::current_exception())) return false;
        throw;
    }
    return digest == expected;
}

// ---------------------------------------------------------------------------
// Folders of the older layout

std::string ModelCache::relativePath(std::string_view path, const std::optional<std::string>& subPath) {
    // With the sub-path "models", "models/a.bin" becomes "a.bin". "models2/a.bin" stays as it is
    // because the character after the prefix is not a slash.
    if (subPath && path.size() > subPath->size() && path.starts_with(*subPath) && path[subPath->size()] == '/') {
        return std::string(path.substr(subPath->size() + 1));
    }
    return std::string(path);
}

// Takes stock of a folder that has no marker although the wanted revision is not "main". None
// means that there is nothing to adopt; an empty result still leads adoptLegacyCache to write the
// marker.
std::optional<LegacyCacheContents> ModelCache::legacyCacheContents(const fs::path& folder,
                                                                   std::string_view revision) {
    if (revision == "main") return std::nullopt;
    if (existsItself(folder / revisionMarkerName)) return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;

    auto root = fs::canonical(folder, error);
    if (error) root = folder;
    LegacyCacheContents contents;
    if (folderIsCompiledModel(folder)) contents.bundles.insert("");

    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    if (error) return contents;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        // Made relative to the walk's own root, these keys have the same form as the listing paths
        // after relativePath, such as "sub/a.bin", so the two can be compared as strings.
        auto relative = walk->path().lexically_relative(root).generic_string();
        if (walk->path().extension() == compiledExtension) {
            contents.bundles.insert(relative);
            // The bundle is recorded as one entry, so its inner files do not show up as loose
            // files.
            walk.disable_recursion_pending();
            continue;
        }
        if (relative.ends_with(".partial") || relative.ends_with(".partial.etag")) continue;
        std::error_code statusError;
        auto status = fs::status(walk->path(), statusError);
        // The status follows links, so a dangling link ends up here and is passed over.
        if (status.type() == fs::file_type::not_found) continue;
        if (statusError) throwFileError(statusError, "attributes of", walk->path());
        if (fs::is_regular_file(status)) contents.files.insert(relative);
    }
    return contents;
}

// Sorts an unmarked folder's contents into what to keep and what to delete, using the listing's
// hashes. A listed file without a content id cannot be confirmed and is deleted with the
// mismatches. All comparisons come before the first deletion, so a read error leaves the folder as
// it was.
void ModelCache::adoptLegacyCache(const fs::path& folder, std::string_view revision,
                                  const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath) {
    auto contents = legacyCacheContents(folder, revision);
    if (!contents) return;

    bool folderIsBundle = folderIsCompiledModel(folder);
    std::set<std::string> referencedBundles, listed, mismatchedBundles;
    std::vector<std::string> staleFiles;
    std::vector<std::pair<fs::path, std::optional<std::string>>> kept;

    for (const auto& file : files) {
        auto relative = relativePath(file.path, subPath);
        auto bundle = bundleOf(relative, folderIsBundle);
        if (bundle) referencedBundles.insert(*bundle);
        listed.insert(relative);
        auto location = relative.empty() ? folder : folder / relative;
        if (hasMatchingContent(file, location)) {
            kept.emplace_back(location, bundle);
        } else if (bundle) {
            // One differing file condemns its whole bundle. If A.mlmodelc/x matches but
            // A.mlmodelc/y is missing or different, x goes too, since a compiled model must not
            // mix revisions.
            mismatchedBundles.insert(*bundle);
        } else {
            staleFiles.push_back(relative);
        }
    }

    std::set<std::string> bundlesToDelete = mismatchedBundles;
    for (const auto& bundle : contents->bundles) {
        // On disk but unknown to the listing, so it does not belong to this revision.
        if (!referencedBundles.count(bundle)) bundlesToDelete.insert(bundle);
    }
    for (const auto& file : contents->files) {
        if (!listed.count(file)) staleFiles.push_back(file);
    }

    std::vector<fs::path> deletions;
    for (const auto& bundle : bundlesToDelete) deletions.push_back(bundle.empty() ? folder : folder / bundle);
    for (const auto& file : staleFiles) deletions.push_back(folder / file);
    for (const auto& file : staleFiles) {
        // Transfer leftovers were skipped during the walk, so they are named here. A stale "a.bin"
        // also removes "a.bin.partial" and "a.bin.partial.etag", which keeps an old fragment from
        // being joined to new content. Names that do not exist are tolerated by removeItem.
        deletions.push_back(folder / (file + ".partial"));
        deletions.push_back(folder / (file + ".partial.etag"));
    }
    for (const auto& [location, bundle] : kept) {
        // Deleting the bundle already takes its leftovers along.
        if (bundle && bundlesToDelete.count(*bundle)) continue;
        deletions.push_back(location.string() + ".partial");
        deletions.push_back(location.string() + ".partial.etag");
    }

    for (const auto& path : deletions) removeItem(path);
    // The folder may have been deleted just now, when it is itself a compiled model with a
    // mismatch.
    createDirectories(folder);
    // Comes last because the marker makes later calls skip adoption. If a deletion throws, the
    // folder stays unmarked and the next call starts over.
    writeMarker(folder, revision);
}

// ---------------------------------------------------------------------------
// Diagnosis and purge

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                                     const std::optional<std::string>& subPath) {
    std::vector<std::string> undersized;
    for (const auto& file : remote) {
        // A negative size is unknown, and no file can be shorter than zero bytes.
        if (file.size <= 0) continue;
        auto relative = relativePath(file.path, subPath);
        std::error_code error;
        auto size = fs::file_size(folder / relative, error);
        // A file that is missing or cannot be measured counts as 0 bytes. With 250 expected, it
        // appears as "a.bin (0/250 bytes)". Files larger than expected are not reported.
        std::int64_t localSize = error ? 0 : static_cast<std::int64_t>(size);
        if (localSize < file.size) {
            undersized.push_back(relative + " (" + std::to_string(localSize) + "/" + std::to_string(file.size) +
                                 " bytes)");
        }
    }
    std::sort(undersized.begin(), undersized.end());
    return undersized;
}

// Makes a best effort: unlike removeItem, it logs a failed deletion instead of throwing, so the
// caller can go on to download again. Some files may therefore remain when it returns.
void ModelCache::purgeCorruptedCache(const fs::path& folder) {
    if (!existsItself(folder)) return;
    std::error_code error;
    fs::remove_all(folder, error);
    if (!error) {
        modelCacheLogger().info("Successfully deleted corrupted cache at " + folder.string());
        return;
    }
    if (isNotFound(error)) return;
    modelCacheLogger().warning("Failed to delete cache: " + platform::FileError(error.value(), "remove", folder).description());
    modelCacheLogger().info("Will attempt to overwrite during re-download");
}

}  // namespace velora
