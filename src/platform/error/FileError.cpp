/*
 * Builds file errors either from an errno value, composing the text from operation, path and
 * system message, or from parts the caller supplies.
 */
#include "platform/error/FileError.h"

#include <string.h>

#include <string>
#include <utility>

namespace platform {

namespace {

// strerror is not thread-safe; the GNU strerror_r returns a pointer that may
// or may not be the buffer.
std::string errnoText(int errnoValue) {
    char buffer[256];
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    // Copying into a std::string here matters, since the text may lie in the local buffer, which
    // is gone after the return.
    return text ? std::string(text) : "errno " + std::to_string(errnoValue);
}

std::string describe(int errnoValue, std::string_view operation, const std::filesystem::path& path) {
    std::string text(operation);
    text += " \"";
    text += path.string();
    text += "\": ";
    text += errnoText(errnoValue);
    return text;
}

}  // namespace

// The path is used twice: written into the description, and kept as a path for callers.
FileError::FileError(int errnoValue, std::string_view operation, const std::filesystem::path& path)
    : DomainError(std::string(errorDomain::posix), errnoValue, describe(errnoValue, operation, path)),
      path_(path) {}

FileError::FileError(std::string domain, std::int64_t code, std::string description,
                     std::filesystem::path path, std::exception_ptr underlying)
    : DomainError(std::move(domain), code, std::move(description), std::move(underlying)),
      path_(std::move(path)) {}

}  // namespace platform
