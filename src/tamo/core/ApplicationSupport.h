// Where the application keeps its data: "$XDG_DATA_HOME/Tamo" (by default
// "~/.local/share/Tamo"), the Linux counterpart of the Application Support
// folder.
#pragma once

#include <filesystem>

namespace tamo {

struct ApplicationSupport {
    // $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share
    // (the password database's home when HOME is unset).
    static std::filesystem::path folder();
    // folder() / "Tamo".
    static std::filesystem::path tamo();
    // Where settings and autostart entries live: $XDG_CONFIG_HOME when it is
    // an absolute path, else $HOME/.config (with the same fallback).
    static std::filesystem::path configFolder();
    // Where files that may be lost live: $XDG_CACHE_HOME when it is an
    // absolute path, else $HOME/.cache (with the same fallback).
    static std::filesystem::path cacheFolder();
};

}  // namespace tamo
