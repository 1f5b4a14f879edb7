// Unpacks a release zip into a folder, refusing anything that could land
// outside it: absolute names, ".." components, paths through symbolic links,
// and link entries of any kind (a release holds only folders and regular
// files). Modes are never restored beyond 0755 (no group or other write, no
// set-id or sticky bit), whatever the zip says. The first unsafe entry fails
// the whole unpacking; what was written before it stays inside the folder for
// the caller to remove.
//
//   if (!tamo::update::ReleaseArchive::extract(folder / "Tamo.zip", folder)) fail("unzip");
//
// unpackRelease reads and verifies the release's signed manifest from the zip
// before it writes anything, then writes only what the manifest lists, each
// file checked against its digest as it is written:
//
//   switch (tamo::update::ReleaseArchive::unpackRelease(zip, folder, key)) { ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tamo::update {

// Bounds on what one zip may make. The unpacked bytes are also held to
// `ratio` times the zip's own size (never below `floorBytes`): a release
// compresses a few times, a bomb thousands of times.
struct ReleaseLimits {
    std::uint64_t bytes = std::uint64_t(2) << 30;
    std::uint64_t floorBytes = std::uint64_t(64) << 20;
    std::uint64_t ratio = 40;
    std::size_t entries = 10000;
};

struct ReleaseArchive {
    using Limits = ReleaseLimits;

    // False on any unsafe or unreadable entry, or beyond the limits.
    static bool extract(const std::filesystem::path& zip, const std::filesystem::path& folder,
                        const Limits& limits = {});

    enum class Unpacked {
        release,     // the tree "Tamo" is in the folder, as its manifest lists it
        unreadable,  // not a zip, an unsafe entry, or beyond the limits
        notGenuine,  // no manifest signed by `publicKey`, or an entry it does not list
    };

    // The release's "Tamo/MANIFEST" and "Tamo/MANIFEST.sig" are read from the
    // zip and verified first; only then are the entries the manifest lists
    // (and their folders) written, each file's digest compared as it is.
    static Unpacked unpackRelease(const std::filesystem::path& zip, const std::filesystem::path& folder,
                                  std::string_view publicKey, const Limits& limits = {});
};

}  // namespace tamo::update
