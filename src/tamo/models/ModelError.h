// Failures of fetching model files: errors of the application's domain "Tamo".
//
//   code 2            "<path> does not match its checksum"   a speech model file
//   code 6            "The notes model does not match its checksum"
//   the HTTP status   "HTTP <status>"                         a refused download
//                     (0 when the answer was not HTTP)
//
// Transport, file and folder failures are not wrapped: they reach the caller
// as the platform's own errors (URLError, FileError).
#pragma once

#include "platform/error/DomainError.h"

#include <cstdint>
#include <string_view>

namespace tamo {

class ModelError : public platform::DomainError {
public:
    static constexpr std::int64_t speechChecksumCode = 2;
    static constexpr std::int64_t notesChecksumCode = 6;

    static ModelError speechChecksum(std::string_view path);
    static ModelError notesChecksum();
    static ModelError httpStatus(int status);

private:
    ModelError(std::int64_t code, std::string description);
};

}  // namespace tamo
