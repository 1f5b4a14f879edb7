/*
 * Writes each sound effect to its own numbered WAV file, one after the other. The first failure,
 * whether in making the folder, producing a sound or writing it, is printed as one line and ends
 * the run with status 1.
 */
#include "tamo/cli/RenderSoundsCommand.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/UniqueFd.h"
#include "tamo/sounds/Chime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace tamo::cli {

namespace {

// An export for the user: ordinary permissions (the umask decides), any
// older file of the name replaced.
void writeFile(const std::filesystem::path& file, std::span<const std::byte> bytes) {
    // O_TRUNC empties an older file at once, so a write that fails later leaves a short file
    // rather than the old one.
    const platform::fs::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) throw platform::FileError(errno, "open", file);
    platform::fs::writeAll(fd.get(), bytes, file);
    // Some write errors only surface when the data is flushed to the disk; without this they would
    // pass as success.
    if (::fsync(fd.get()) != 0) throw platform::FileError(errno, "fsync", file);
}

}  // namespace

std::string RenderSoundsCommand::fileName(int number, std::string_view name) {
    // Sixteen bytes hold the longest int with its sign, the blank and the terminator; `%02d` keeps
    // names in playing order when sorted, up to 99.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d ", number);
    return prefix + std::string(name) + ".wav";
}

int RenderSoundsCommand::run(const std::filesystem::path& folder, std::ostream& errors) {
    // Made with its parents when missing, as --render makes its own.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        errors << "tamo: " << platform::FileError(made.value(), "create folder", folder).what() << "\n";
        return 1;
    }
    int number = 0;
    // The numbers follow the order of Chime::all, so reordering that list renames the exported
    // files.
    for (const Chime::Sound sound : Chime::all) {
        const std::filesystem::path file = folder / fileName(++number, Chime::name(sound));
        try {
            writeFile(file, Chime::wav(Chime::samples(sound)));
        } catch (const std::exception& error) {
            errors << "tamo: " << error.what() << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace tamo::cli
