// What the self-update tests install: release trees signed with a key made
// for the run, zips of them written with libarchive, and an update server on
// 127.0.0.1 that serves them.
#pragma once

#include "tamo/models/Model.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamo::update::testing {

namespace fsys = std::filesystem;

// Writes the high four bits of a byte before the low four and keeps leading zeros: 0x0f gives
// "0f", and 32 bytes give 64 lowercase digits.
inline std::string toHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

// Binary mode keeps the bytes as they are on disk, which signatures and zips need. A file that
// cannot be opened reads as an empty string, not as an error.
inline std::string readFile(const fsys::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Missing parent folders are made first, with modes that depend on the umask. A file already there
// is overwritten.
inline void writeFile(const fsys::path& path, const std::string& bytes, fsys::perms mode = fsys::perms(0644)) {
    fsys::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is changed.
    std::ofstream(path, std::ios::binary) << bytes;
    // Replaces the whole mode, so the umask has no say in a mode that manifestOf() later records.
    fsys::permissions(path, mode);
}

// An Ed25519 key pair made for one test run.
class SigningKey {
public:
    // Key generation allocates the key through the pointer. The context is needed just for that
    // and is freed here, while key_ takes over the key.
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
        key_.reset(key);
    }

    std::string publicHex() const {
        unsigned char bytes[32];
        // Goes in as the room in the buffer and comes back as the bytes written, 32 for Ed25519.
        std::size_t length = sizeof bytes;
        EVP_PKEY_get_raw_public_key(key_.get(), bytes, &length);
        return toHex(bytes, length);
    }

    // Returns the 64 raw signature bytes, not hex. Ed25519 signs in one call over the whole
    // message and does its own hashing, so no digest is named in the init call.
    std::string sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return signature;
    }

private:
    // Lets the unique_ptr release the key with OpenSSL's own function. It also makes SigningKey
    // movable but not copyable.
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// The MANIFEST text of a tree: every regular file but the manifest and its
// signature, sorted by path.
inline std::string manifestOf(const fsys::path& root) {
    // Keyed by path, so the text comes out in the same order whatever order the folder iterator
    // gives.
    std::map<std::string, std::string> lines;
    for (const auto& entry : fsys::recursive_directory_iterator(root)) {
        // Links are tested first because is_regular_file() follows them and would accept a link to
        // a file.
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        // Compares the whole relative path, so a file called MANIFEST in a subfolder is still
        // listed.
        if (relative == "MANIFEST" || relative == "MANIFEST.sig") continue;
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        char mode[8];
        // Four octal digits, with the set-id and sticky bits kept: an executable gives "0755".
        std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
        lines[relative] = tamo::Model::sha256(entry.path()) + " " + mode + " " + relative;
    }
    // The fixed first line is followed by one line per file: hash, mode and path, parted by single
    // spaces.
    std::string text = "identifier tamo\n";
    for (const auto& [path, line] : lines) text += line + "\n";
    return text;
}

// Call this after the last change to the tree, since a later edit leaves the listed hash or mode
// out of date. Signing again is fine: manifestOf() skips both files written here. The signature
// covers exactly the bytes stored in MANIFEST.
inline void sign(const fsys::path& root, const SigningKey& key) {
    const std::string manifest = manifestOf(root);
    writeFile(root / "MANIFEST", manifest);
    writeFile(root / "MANIFEST.sig", key.sign(manifest));
}

// A release tree whose program answers "--version" with `answer`.
inline void makeTree(const fsys::path& root, const std::string& answer, const std::string& marker = "x") {
    // The answer stands between single quotes in the script, so it must not contain one itself.
    // The file needs mode 0755 to be run as a program.
    writeFile(root / "bin" / "tamo", "#!/bin/sh\necho '" + answer + "'\n", fsys::perms(0755));
    // The marker lets a test tell which of two trees is on disk after an install.
    writeFile(root / "share" / "tamo" / "x", marker);
    // Folder modes fixed, whatever the umask: a group-writable tree is not genuine.
    for (const fsys::path& folder : {root, root / "bin", root / "share", root / "share" / "tamo"})
        fsys::permissions(folder, fsys::perms(0755));
}

// One entry of a zip: a file, a folder or a symbolic link.
struct ZipEntry {
    // Path inside the zip, with "/" between folders; entriesOf() ends folder names with "/".
    std::string name;
    std::string content;
    // Permission bits alone; the file type comes from kind.
    unsigned mode = 0644;
    enum class Kind { file, folder, symlink } kind = Kind::file;
    std::string target;  // of a link

    static ZipEntry file(std::string name, std::string content, unsigned mode = 0644) {
        return {std::move(name), std::move(content), mode, Kind::file, {}};
    }
    static ZipEntry folder(std::string name, unsigned mode = 0755) {
        return {std::move(name), {}, mode, Kind::folder, {}};
    }
    static ZipEntry link(std::string name, std::string target) {
        return {std::move(name), {}, 0777, Kind::symlink, std::move(target)};
    }
};

// Builds the zip in memory. Names and link targets are handed to libarchive as given, with no
// check here, so the caller decides what the zip holds.
inline std::string zipOf(const std::vector<ZipEntry>& entries) {
    std::string bytes;
    archive* out = archive_write_new();
    archive_write_set_format_zip(out);
    archive_write_open(
        out, &bytes, nullptr,
        [](archive*, void* target, const void* data, std::size_t size) -> la_ssize_t {
            // The callback gets the string through libarchive's client pointer. Returning the full
            // size says that the whole block was taken.
            static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const ZipEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        if (item.kind == ZipEntry::Kind::folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, item.mode);
        } else if (item.kind == ZipEntry::Kind::symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.target.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, item.mode);
            // The size belongs to the entry's header, so it is set before the header is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        }
        archive_write_header(out, entry);
        // Folders and links have no data; a link's target already went into the entry.
        if (item.kind == ZipEntry::Kind::file) archive_write_data(out, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory through the callback, so the string is a complete
    // zip only after this call.
    archive_write_close(out);
    archive_write_free(out);
    return bytes;
}

// The entries of a tree on disk, under the top folder "Tamo".
inline std::vector<ZipEntry> entriesOf(const fsys::path& root) {
    // The iterator below does not yield the root itself, so its entry is added by hand.
    std::vector<ZipEntry> entries{ZipEntry::folder("Tamo/")};
    std::vector<fsys::path> paths;
    for (const auto& entry : fsys::recursive_directory_iterator(root)) paths.push_back(entry.path());
    // Gives a fixed order and puts a folder ahead of what it contains.
    std::sort(paths.begin(), paths.end());
    for (const fsys::path& path : paths) {
        // With this prefix, bin/tamo under the root becomes "Tamo/bin/tamo".
        const std::string name = "Tamo/" + path.lexically_relative(root).generic_string();
        struct stat info {};
        ::lstat(path.c_str(), &info);
        // Folders get the default 0755 of ZipEntry::folder(), not the mode on disk; files keep
        // theirs.
        if (S_ISDIR(info.st_mode)) entries.push_back(ZipEntry::folder(name + "/"));
        else entries.push_back(ZipEntry::file(name, readFile(path), info.st_mode & 07777));
    }
    return entries;
}

// An update server on 127.0.0.1 with a port of its own; routes are set per test.
class UpdateHost {
public:
    // Binding comes first, so the port is known before the thread starts. Listening blocks and
    // needs that thread; the wait keeps a test from sending a request before the server runs.
    UpdateHost() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~UpdateHost() {
        // Stopping makes the listen call return, so that join() can finish. Destroying a thread
        // that was not joined would end the program.
        server_.stop();
        thread_.join();
    }

    httplib::Server& server() { return server_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The handler owns the body, so the caller need not keep it. httplib reads the path as a
    // pattern, in which a dot matches any character.
    void serve(const std::string& path, std::string body, std::string type = "application/zip") {
        server_.Get(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, type);
        });
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A folder removed with everything in it at the end of a test.
class Scratch {
public:
    // The process id and a random number keep runs at the same time out of each other's folders.
    Scratch() {
        std::random_device random;
        path_ = fsys::temp_directory_path() /
                ("tamo-update-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fsys::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ignored;
        // A test may have taken rights away from the folder; the owner needs them back to delete
        // its contents. Errors are dropped because a destructor must not throw.
        fsys::permissions(path_, fsys::perms::owner_all, fsys::perm_options::add, ignored);
        fsys::remove_all(path_, ignored);
    }
    const fsys::path& path() const { return path_; }

private:
    fsys::path path_;
};

}  // namespace tamo::update::testing
