// Replaces the installed tree with a newer release. The tree is
// <root>/bin/tamo, <root>/share/tamo/..., <root>/MANIFEST, <root>/MANIFEST.sig,
// and the release zip's top level holds the folder "Tamo".
//
//   tamo::update::Installer installer{server, tamo::update::Manifest::makerKey()};
//   if (auto failed = installer.install("0.2.0", tamo::update::Installer::installRoot()))
//       log("update", {{"failed", *failed}});
//
// Steps, each failure returning its text: the running tree must be genuine
// ("not a signed release"); a fresh folder beside the root ("no folder to
// download to"); the download ("download"); the unpacking ("unzip": not a
// zip, an unsafe entry, beyond the size or entry limits); the release's
// manifest and signature, read from the zip and checked before anything is
// unpacked, and the unpacked tree against them ("signature"); its "bin/tamo --version" printing exactly "tamo <version>"
// ("version"); the atomic swap of the two trees ("replace: <reason>"). The
// folder, with the old tree after a swap, is removed whatever the outcome.
#pragma once

#include "tamo/update/UpdateServer.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo::update {

struct Installer {
    UpdateServer server;
    std::string publicKey;  // 64 hex digits

    // The parent of the folder holding the running executable.
    static std::filesystem::path installRoot();

    // The user may replace the tree: both it and its parent are writable.
    static bool writable(const std::filesystem::path& root);

    // None on success, else the step that failed.
    std::optional<std::string> install(std::string_view version, const std::filesystem::path& root) const;

    // The command that waits until process `pid` has ended, then starts the
    // tree's program again: /bin/sh -c '<wait loop>; exec "$0"' <root>/bin/tamo.
    static std::vector<std::string> relaunchCommand(pid_t pid, const std::filesystem::path& root);
    // Starts that command detached from this process; false when it cannot start.
    static bool relaunch(pid_t pid, const std::filesystem::path& root);
};

}  // namespace tamo::update
