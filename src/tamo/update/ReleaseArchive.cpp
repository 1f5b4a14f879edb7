#include "tamo/update/ReleaseArchive.h"

#include "tamo/update/Manifest.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace fsys = std::filesystem;

namespace tamo::update {

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

constexpr std::string_view top = "Tamo";
constexpr std::size_t releaseArchiveMaximumManifestBytes = 16 << 20;

bool isSafeName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    for (std::size_t from = 0;;) {
        const std::size_t slash = name.find('/', from);
        const std::string_view piece = name.substr(from, slash == std::string_view::npos ? slash : slash - from);
        if (piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        from = slash + 1;
    }
}

// A folder or a regular file with a safe name; links of any kind are not.
bool isSafeEntry(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    const mode_t type = archive_entry_filetype(entry);
    return name && isSafeName(name) && !archive_entry_hardlink(entry) && !archive_entry_symlink(entry) &&
           (type == AE_IFREG || type == AE_IFDIR);
}

// The entry's name without the slash that ends a folder's.
std::string plainName(archive_entry* entry) {
    std::string name = archive_entry_pathname(entry);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

// Folders 0755; files keep at most 0755 of their bits, so nothing unpacked
// is writable by others or carries a set-id bit. The declared size is
// dropped: the disk writer would otherwise stretch a file cut short at a
// limit to the size the zip claims.
void limitEntry(archive_entry* entry) {
    const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
    archive_entry_set_perm(entry, folder ? 0755 : (archive_entry_perm(entry) & 0755));
    archive_entry_unset_size(entry);
}

Reader openZip(const fsys::path& zip) {
    Reader in(archive_read_new(), archive_read_free);
    if (!in) return in;
    archive_read_support_format_zip(in.get());
    if (archive_read_open_filename(in.get(), zip.c_str(), 64 * 1024) != ARCHIVE_OK) in.reset();
    return in;
}

Writer openDisk() {
    Writer out(archive_write_disk_new(), archive_write_free);
    // The modes are exact (limitEntry decides them), not bent by the umask.
    if (out)
        archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    return out;
}

// How many bytes this zip may unpack to.
std::uint64_t byteBudget(const fsys::path& zip, const ReleaseArchive::Limits& limits) {
    std::error_code error;
    const std::uint64_t size = fsys::file_size(zip, error);
    if (error) return 0;
    const std::uint64_t scaled = size > limits.bytes / std::max<std::uint64_t>(limits.ratio, 1)
                                     ? limits.bytes
                                     : size * limits.ratio;
    return std::min(limits.bytes, std::max(limits.floorBytes, scaled));
}

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (context_) EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    }
    void add(const void* data, std::size_t size) {
        if (context_) EVP_DigestUpdate(context_.get(), data, size);
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!context_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 15];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Copies the entry's data to disk within `budget` bytes, hashing it when
// asked. False on a read or write error or beyond the budget.
bool copyData(archive* in, archive* out, std::uint64_t& budget, Sha256* digest) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(in, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return true;
        if (status != ARCHIVE_OK) return false;
        if (size > budget) return false;
        budget -= size;
        if (digest) digest->add(block, size);
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return false;
    }
}

// Folders libarchive made on the way to an entry get the process's umask;
// they are set to 0755 like the ones the zip names.
bool settleFolderModes(const fsys::path& base) {
    std::error_code error;
    fsys::recursive_directory_iterator walk(base, fsys::directory_options::none, error);
    for (; !error && walk != fsys::recursive_directory_iterator(); walk.increment(error)) {
        if (walk->is_directory(error) && !walk->is_symlink(error)) fsys::permissions(walk->path(), fsys::perms(0755), error);
        if (error) return false;
    }
    return !error;
}

// The entry's data when it is no larger than `maximum` bytes.
std::optional<std::string> readSmall(archive* in, std::size_t maximum) {
    std::string data;
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t count = archive_read_data(in, buffer, sizeof buffer);
        if (count < 0) return std::nullopt;
        if (count == 0) return data;
        if (data.size() + static_cast<std::size_t>(count) > maximum) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(count));
    }
}

// What the first pass over the zip found: the manifest and its signature,
// read without writing anything.
struct Survey {
    bool readable = false;
    std::optional<std::string> manifest;
    std::optional<std::string> signature;
};

Survey survey(const fsys::path& zip, const ReleaseArchive::Limits& limits) {
    Survey found;
    Reader in = openZip(zip);
    if (!in) return found;
    const std::string manifestName = std::string(top) + "/MANIFEST";
    const std::string signatureName = manifestName + ".sig";
    std::set<std::string> names;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK || !isSafeEntry(entry) || names.size() >= limits.entries) return found;
        const std::string name = plainName(entry);
        if (!names.insert(name).second) return found;  // a second copy could differ from the checked one
        if (archive_entry_filetype(entry) == AE_IFREG && (name == manifestName || name == signatureName)) {
            auto data = readSmall(in.get(), releaseArchiveMaximumManifestBytes);
            if (!data) return found;
            (name == manifestName ? found.manifest : found.signature) = std::move(data);
        } else if (archive_read_data_skip(in.get()) != ARCHIVE_OK) {
            return found;
        }
    }
    found.readable = true;
    return found;
}

// What the verified manifest allows in the zip: its files (by their names in
// the zip) with their digests, and the folders on the way to them.
struct Allowed {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
};

Allowed allowedBy(const Manifest::Listing& listing, const std::string& manifest, const std::string& signature) {
    Allowed allowed;
    const std::string root(top);
    const auto addFile = [&](const std::string& relative, std::string digest) {
        const std::string name = root + "/" + relative;
        allowed.files.emplace(name, std::move(digest));
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            allowed.folders.insert(name.substr(0, slash));
    };
    for (const auto& [path, listed] : listing) addFile(path, listed.sha256);
    const auto digestOf = [](const std::string& bytes) {
        Sha256 digest;
        digest.add(bytes.data(), bytes.size());
        return digest.hex();
    };
    addFile("MANIFEST", digestOf(manifest));
    addFile("MANIFEST.sig", digestOf(signature));
    return allowed;
}

}  // namespace

bool ReleaseArchive::extract(const fsys::path& zip, const fsys::path& folder, const Limits& limits) {
    std::error_code error;
    // A canonical prefix: the symbolic-link guard checks every component of
    // the names it is given, the folder's own ancestors included.
    const fsys::path base = fsys::canonical(folder, error);
    if (error) return false;

    Reader in = openZip(zip);
    Writer out = openDisk();
    if (!in || !out) return false;
    std::uint64_t budget = byteBudget(zip, limits);
    std::size_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK || !isSafeEntry(entry) || entries >= limits.entries) return false;
        const bool file = archive_entry_filetype(entry) == AE_IFREG;
        limitEntry(entry);
        archive_entry_set_pathname(entry, (base / archive_entry_pathname(entry)).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return false;
        if (file && !copyData(in.get(), out.get(), budget, nullptr)) return false;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return false;
        ++entries;
    }
    return entries > 0 && archive_write_close(out.get()) == ARCHIVE_OK && settleFolderModes(base);
}

ReleaseArchive::Unpacked ReleaseArchive::unpackRelease(const fsys::path& zip, const fsys::path& folder,
                                                       std::string_view publicKey, const Limits& limits) {
    std::error_code error;
    const fsys::path base = fsys::canonical(folder, error);
    if (error) return Unpacked::unreadable;

    const Survey found = survey(zip, limits);
    if (!found.readable) return Unpacked::unreadable;
    if (!found.manifest || !found.signature) return Unpacked::notGenuine;
    const auto listing = Manifest::verifiedListing(*found.manifest, *found.signature, publicKey);
    if (!listing) return Unpacked::notGenuine;
    const Allowed allowed = allowedBy(*listing, *found.manifest, *found.signature);

    Reader in = openZip(zip);
    Writer out = openDisk();
    if (!in || !out) return Unpacked::unreadable;
    std::uint64_t budget = byteBudget(zip, limits);
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK || !isSafeEntry(entry)) return Unpacked::unreadable;
        const std::string name = plainName(entry);
        const bool file = archive_entry_filetype(entry) == AE_IFREG;
        const auto listed = allowed.files.find(name);
        if (file ? listed == allowed.files.end() : !allowed.folders.contains(name)) return Unpacked::notGenuine;
        limitEntry(entry);
        archive_entry_set_pathname(entry, (base / name).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return Unpacked::unreadable;
        Sha256 digest;
        if (file && !copyData(in.get(), out.get(), budget, &digest)) return Unpacked::unreadable;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return Unpacked::unreadable;
        if (file && digest.hex() != listed->second) return Unpacked::notGenuine;
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK || !settleFolderModes(base)) return Unpacked::unreadable;
    return Unpacked::release;
}

}  // namespace tamo::update
