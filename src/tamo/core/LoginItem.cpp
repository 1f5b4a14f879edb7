/*
 * Keeps the state of opening at login entirely in one desktop file: enabled reads it afresh each
 * time, enable writes it whole, and disable deletes it. The program's path passes through two
 * layers of escaping on its way in, first the quoting of the Exec value and then the escaping of
 * desktop entry strings.
 */
#include "tamo/core/LoginItem.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "tamo/core/ApplicationSupport.h"

#include <cerrno>
#include <fstream>
#include <string>

namespace tamo {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    // Text of blanks alone ends here, so the search from the end below finds a character: " a b "
    // has first 1 and last 3, which gives 3 characters, "a b".
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "Hidden=true" in the [Desktop Entry] group switches the entry off.
bool hidden(std::istream& entry) {
    bool inMainGroup = false;
    for (std::string line; std::getline(entry, line);) {
        const std::string text = trimmed(line);
        if (text.starts_with('[')) {
            // Each group header sets the flag anew, so a Hidden key in a later group, such as a
            // desktop action, has no effect.
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string::npos) continue;
        if (trimmed(text.substr(0, equals)) == "Hidden" && trimmed(text.substr(equals + 1)) == "true") return true;
    }
    return false;
}

// A desktop entry value escapes the backslash once more on top of the
// Exec quoting.
std::string escapedValue(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::filesystem::path LoginItem::file() { return ApplicationSupport::configFolder() / "autostart" / "tamo.desktop"; }

bool LoginItem::enabled() {
    std::ifstream entry(file());
    return entry.is_open() && !hidden(entry);
}

std::string LoginItem::execValue(const std::filesystem::path& program) {
    const std::string path = program.string();
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // The percent sign is not in the set, as quoting does not protect it: "/a%b" stays unquoted
    // and becomes "/a%%b".
    const bool quote = path.find_first_of(reserved) != std::string::npos;
    std::string value = quote ? "\"" : "";
    for (const char c : path) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) value += '\\';
        // A literal percent sign is doubled, or the desktop takes it for a field code.
        if (c == '%') value += '%';
        value += c;
    }
    if (quote) value += '"';
    // The second layer doubles the backslashes of the first: "/opt/My $x/tamo" is quoted as
    // "/opt/My \$x/tamo" and stored with "\\$x".
    return escapedValue(value);
}

void LoginItem::enable(const std::filesystem::path& program) {
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Tamo\n"
                              "Exec=" + execValue(program) + "\n"
                              "Icon=tamo\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    std::error_code error;
    std::filesystem::create_directories(file().parent_path(), error);
    // A folder that is already there sets no error, so this throws only when it could not be made.
    if (error) throw platform::FileError(error.value(), "create folder", file().parent_path());
    platform::fs::atomicWrite(file(), entry, platform::fs::Durability::visible);
}

void LoginItem::disable() {
    std::error_code error;
    std::filesystem::remove(file(), error);
    if (error && error != std::errc::no_such_file_or_directory) throw platform::FileError(error.value(), "remove", file());
}

}  // namespace tamo
