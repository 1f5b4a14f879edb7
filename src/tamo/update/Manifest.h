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
// listed is missing, and there is no symbolic link, special file or
// set-user/group-id bit anywhere.
//
//   bool ok = tamo::update::Manifest::isGenuine(root, tamo::update::Manifest::makerKey());
#pragma once

#include <filesystem>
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
};

}  // namespace tamo::update
