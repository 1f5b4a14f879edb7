// File-system failures as platform errors. Errors made from errno use the POSIX
// domain with the errno value as code; the description names the operation and
// the path, e.g. `open "/tmp/x": No such file or directory`.
#pragma once

#include "platform/error/DomainError.h"

#include <filesystem>
#include <string_view>

namespace platform {

class FileError : public DomainError {
public:
    // From an errno value: domain "NSPOSIXErrorDomain", code = errnoValue.
    FileError(int errnoValue, std::string_view operation, const std::filesystem::path& path);

    // A file error of any domain (e.g. the Cocoa "no such file" code 4) with
    // a description of the caller's choosing.
    FileError(std::string domain, std::int64_t code, std::string description,
              std::filesystem::path path, std::exception_ptr underlying = nullptr);

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace platform
