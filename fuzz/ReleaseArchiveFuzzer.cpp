// Any bytes unpacked as a release zip: nothing lands outside the folder, and
// nothing unpacked is writable by others or set-id.
#include "FuzzInput.h"

#include "tamo/update/ReleaseArchive.h"

#include <sys/stat.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    // The zip and a neighbour beside the folder, so an escape shows there.
    const fs::path place = fuzzing::scratchFolder() / "update";
    fuzzing::resetFolder(place);
    fuzzing::writeFile(place / "Tamo.zip", fuzzing::asText(data, size));
    fuzzing::writeFile(place / "neighbour", "untouched");
    const fs::path folder = place / "unpacked";
    fs::create_directories(folder);
    (void)tamo::update::ReleaseArchive::extract(place / "Tamo.zip", folder);
    size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(place)) {
        (void)entry;
        ++beside;
    }
    if (beside != 3) __builtin_trap();
    std::error_code error;
    if (fs::file_size(place / "neighbour", error) != 9 || error) __builtin_trap();
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) __builtin_trap();
        if (info.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) __builtin_trap();
        // Unreadable folders would stop the walk and the next run's cleanup.
        if (S_ISDIR(info.st_mode)) ::chmod(it->path().c_str(), 0700);
    }
    return 0;
}
