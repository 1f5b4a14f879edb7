/*
 * Builds the errors thrown for failed model fetches: each factory pairs a code with its text, and
 * the private constructor adds the application's domain. The path is copied into the text, so the
 * caller's view may end.
 */
#include "tamo/models/ModelError.h"

#include "tamo/core/ErrorDomain.h"

#include <string>
#include <utility>

namespace tamo {

ModelError::ModelError(std::int64_t code, std::string description)
    : platform::DomainError(std::string(tamoErrorDomain), code, std::move(description)) {}

ModelError ModelError::speechChecksum(std::string_view path) {
    return ModelError(speechChecksumCode, std::string(path) + " does not match its checksum");
}

ModelError ModelError::notesChecksum() {
    return ModelError(notesChecksumCode, "The notes model does not match its checksum");
}

ModelError ModelError::httpStatus(int status) { return ModelError(status, "HTTP " + std::to_string(status)); }

}  // namespace tamo
