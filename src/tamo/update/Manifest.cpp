/*
 * Decides whether a tree on disk matches a signed listing. isGenuine checks the root folder, reads
 * the manifest and its signature, and passes their bytes to verifiedListing, which parses the text
 * only once the signature holds. matchesTree then walks the tree and strikes off each listed file
 * it finds. Nothing is kept between calls, and a failed read, decode or hash counts as not
 * genuine.
 */
#include "tamo/update/Manifest.h"

#include "tamo/models/Model.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

namespace fsys = std::filesystem;

namespace tamo::update {

namespace {

constexpr std::size_t keyBytes = 32;
constexpr std::size_t signatureBytes = 64;
// Bounds the signature file as well, and text handed straight to verifiedListing; exactly 16 MiB
// still passes.
constexpr std::size_t maximumManifestBytes = 16 << 20;

using Listed = Manifest::Listed;

// Each digit moves the earlier one up four bits: "a3" gives 10, then 160 | 3 = 163. Letters of
// either case are accepted.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (const char c : hex.substr(i, 2)) {
            value <<= 4;
            if (c >= '0' && c <= '9') value |= c - '0';
            else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
            else return std::nullopt;
        }
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

std::optional<std::string> readSmallFile(const fsys::path& file) {
    // lstat looks at the name itself, so a symbolic link is refused, not followed. The size is
    // checked before any content is loaded into memory.
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > maximumManifestBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Digests are later compared as text, so upper-case digits are refused here, unlike in fromHex.
bool isHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A listed path is relative and plain: no empty, "." or ".." component.
bool isPlainPath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    // "bin/" splits into "bin" and an empty last piece, so it is refused like "a//b". With no
    // slash left, npos as the length takes the rest of the path.
    for (std::size_t from = 0;;) {
        const std::size_t slash = path.find('/', from);
        const std::string_view piece = path.substr(from, slash == std::string_view::npos ? slash : slash - from);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        from = slash + 1;
    }
}

// The listing by path, or none when the text is not a well-formed manifest.
std::optional<Manifest::Listing> parse(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    if (!std::getline(lines, line) || line != Manifest::identifierLine) return std::nullopt;
    std::map<std::string, Listed> listing;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(' ');
        // A missing first space carries over into `second`, so one check covers both. In a line
        // with mode 0755 the spaces stand at 64 and 69; everything from 70 on is the path, which
        // may hold spaces itself.
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) return std::nullopt;
        const std::string digest = line.substr(0, first);
        const std::string mode = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (!isHexDigest(digest) || mode.size() != 4 || mode.find_first_not_of("01234567") != std::string::npos ||
            !isPlainPath(path))
            return std::nullopt;
        // The digits are already checked, so stoul cannot throw here; "0755" becomes 493. A
        // repeated path makes emplace report false, which voids the whole manifest.
        if (!listing.emplace(path, Listed{digest, static_cast<unsigned>(std::stoul(mode, nullptr, 8))}).second)
            return std::nullopt;
    }
    return listing;
}

// Takes its own copy of the listing because found entries are erased; whatever remains at the end
// is listed but missing from the tree.
bool matchesTree(const fsys::path& root, std::map<std::string, Listed> listing) {
    std::error_code error;
    fsys::recursive_directory_iterator walk(root, fsys::directory_options::none, error);
    if (error) return false;
    for (; walk != fsys::recursive_directory_iterator(); walk.increment(error)) {
        if (error) return false;
        struct stat info {};
        if (::lstat(walk->path().c_str(), &info) != 0) return false;
        if (!Manifest::isSafeMode(info.st_mode & 07777)) return false;
        if (S_ISDIR(info.st_mode)) continue;
        if (!S_ISREG(info.st_mode)) return false;  // links, sockets, devices
        const std::string relative = walk->path().lexically_relative(root).generic_string();
        // Only the pair at the root is exempt from being listed, and only after passing the type
        // and mode checks; share/MANIFEST would need an entry.
        if (relative == "MANIFEST" || relative == "MANIFEST.sig") continue;
        const auto entry = listing.find(relative);
        if (entry == listing.end()) return false;
        if ((info.st_mode & 07777) != entry->second.mode) return false;
        try {
            if (Model::sha256(walk->path()) != entry->second.sha256) return false;
        } catch (const std::exception&) {
            return false;
        }
        listing.erase(entry);
    }
    // A failed increment turns the iterator into the end iterator, so the loop can stop early;
    // `error` tells that apart from a finished walk.
    return !error && listing.empty();
}

}  // namespace

std::string Manifest::makerKey() { return TAMO_UPDATE_PUBLIC_KEY; }

bool Manifest::verifies(std::string_view message, std::string_view signature, std::string_view publicKey) {
    const auto key = fromHex(publicKey);
    if (!key || key->size() != keyBytes || signature.size() != signatureBytes) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !context) return false;
    // Ed25519 does its own hashing, so no digest is named and the message is verified in one call.
    // OpenSSL may report failure as 0 or a negative number, hence the comparisons with 1.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<Manifest::Listing> Manifest::verifiedListing(std::string_view manifest, std::string_view signature,
                                                           std::string_view publicKey) {
    if (manifest.size() > maximumManifestBytes || !verifies(manifest, signature, publicKey)) return std::nullopt;
    return parse(manifest);
}

bool Manifest::isGenuine(const fsys::path& root, std::string_view publicKey) {
    struct stat info {};
    // The walk yields only what is inside the root, so the root's own type and mode are checked
    // here.
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !isSafeMode(info.st_mode & 07777)) return false;
    const auto manifest = readSmallFile(root / "MANIFEST");
    const auto signature = readSmallFile(root / "MANIFEST.sig");
    if (!manifest || !signature) return false;
    const auto listing = verifiedListing(*manifest, *signature, publicKey);
    return listing && matchesTree(root, *listing);
}

}  // namespace tamo::update
