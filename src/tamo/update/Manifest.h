// Whether an installed tree is a genuine release of Tamo. A release tree
// holds bin/tamo, share/tamo/..., MANIFEST and MANIFEST.sig:
//
//   identifier tamo
//   <sha256, 64 lower-case hex> <mode, 4 octal digits> <path relative to the root>
//   ...
//
// MANIFEST.sig holds the 64-byte Ed25519 signature of MANIFEST's bytes. The
// tree is genuine when the signature is valid under the maker's public key and
// the listing matches the tree exactly: every regular file but MANIFEST and
// MANIFEST.sig is listed once with its digest and permission bits, nothing
// listed is missing, and there is no symbolic link, special file, and no
// set-user/group-id, sticky or group/other write bit on any file or folder
// (the root included): another user could otherwise change the program.
//
//   bool ok = tamo::update::Manifest::isGenuine(root, tamo::update::Manifest::makerKey());
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamo::update {

struct Manifest {
    static constexpr std::string_view identifierLine = "identifier tamo";

    // The public key built into the program (64 hex digits; empty in
    // development builds, where nothing is genuine).
    static std::string makerKey();

    // `publicKey` is 64 hex digits; any other text makes nothing genuine.
    static bool isGenuine(const std::filesystem::path& root, std::string_view publicKey);

    // True when `signature` is a valid Ed25519 signature of `message`.
    static bool verifies(std::string_view message, std::string_view signature, std::string_view publicKey);

    // One listed file: its SHA-256 (64 lower-case hex digits) and its mode.
    struct Listed {
        std::string sha256;
        unsigned mode = 0;
    };
    using Listing = std::map<std::string, Listed>;

    // The files a manifest lists by relative path, when its signature is
    // valid under `publicKey` and every line is well formed; else none.
    static std::optional<Listing> verifiedListing(std::string_view manifest, std::string_view signature,
                                                  std::string_view publicKey);

    // Permission bits a release may hold: no set-id, sticky, or group or
    // other write bit.
    static bool isSafeMode(unsigned mode) { return (mode & 07022) == 0; }
};

}  // namespace tamo::update
