// Opening at login: the desktop's autostart entry
// "$XDG_CONFIG_HOME/autostart/tamo.desktop" (by default under ~/.config).
//
//   tamo::LoginItem::enable("/opt/Tamo/bin/tamo");   // throws platform::FileError
//   bool on = tamo::LoginItem::enabled();
//   tamo::LoginItem::disable();
#pragma once

#include <filesystem>

namespace tamo {

struct LoginItem {
    static std::filesystem::path file();

    // The entry exists and is not switched off with "Hidden=true".
    static bool enabled();

    // Writes the entry (atomically, replacing an older one) so that the
    // desktop starts `program` at login. Throws when it can't be written.
    static void enable(const std::filesystem::path& program);

    // Removes the entry; a missing entry is fine. Throws when it can't be
    // removed.
    static void disable();

    // The Exec value that runs `program` without arguments, quoted when it
    // holds characters the desktop would split or expand.
    static std::string execValue(const std::filesystem::path& program);
};

}  // namespace tamo
