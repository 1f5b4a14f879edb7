/*
 * Gives the fuzz targets their files, environment and quiet logs. The first call to scratchFolder
 * makes one folder for the process, and later calls return the same one. privateHome builds its
 * home inside it, so the removal at exit covers that too. File writes abort on failure rather than
 * throw, so refusalsAllowed cannot take them for a refusal.
 */
#include "FuzzInput.h"

#include "velora/shared/AppLogger.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fuzzing {

namespace {

std::filesystem::path makeScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamo-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the string must be writable and holds the real name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

}  // namespace

std::vector<std::string_view> parts(std::string_view input, std::size_t count) {
    static constexpr std::string_view cut = "\n--8<--\n";
    std::vector<std::string_view> pieces;
    // Stops one short of count, so the last piece keeps any further cuts. With count 4, "a", a cut
    // and "b" give "a", "b" and two empty views from the resize.
    while (pieces.size() + 1 < count) {
        const std::size_t at = input.find(cut);
        if (at == std::string_view::npos) break;
        pieces.push_back(input.substr(0, at));
        input.remove_prefix(at + cut.size());
    }
    pieces.push_back(input);
    pieces.resize(count);
    return pieces;
}

const std::filesystem::path& scratchFolder() {
    // Never destroyed, so the removal at exit can still name it.
    static const std::filesystem::path* folder = [] {
        auto* made = new std::filesystem::path(makeScratchFolder());
        // Runs on a normal exit only; after an abort or a trap the folder stays. The error code
        // keeps a failed removal from throwing during exit.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also sees a write that fails only then.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

void privateHome() {
    const auto home = scratchFolder() / "home";
    for (const auto& [name, folder] : {std::pair{"HOME", home}, std::pair{"XDG_DATA_HOME", home / ".local/share"},
                                       std::pair{"XDG_CONFIG_HOME", home / ".config"},
                                       std::pair{"XDG_CACHE_HOME", home / ".cache"},
                                       std::pair{"XDG_RUNTIME_DIR", home / "run"}}) {
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
}

void resetFolder(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

void quietLogs() {
    velora::AppLogger::setMirrorsToConsole(false);
    velora::AppLogger::setMinimumLevel(velora::AppLogger::Level::fault);
}

}  // namespace fuzzing
