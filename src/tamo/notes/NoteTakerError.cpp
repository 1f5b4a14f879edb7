/*
 * Maps each failure kind to a code and a fixed sentence, and builds the base error from them. Both
 * constructors use the same two static lookups, so an error's code and opening words cannot drift
 * apart, and the kind itself is stored beside them.
 */
#include "tamo/notes/NoteTakerError.h"

#include <string>

namespace tamo {

NoteTakerError::NoteTakerError(Kind kind)
    : platform::DomainError(std::string(tamoErrorDomain), codeFor(kind), std::string(textFor(kind))), kind_(kind) {}

NoteTakerError::NoteTakerError(Kind kind, const std::string& detail)
    : platform::DomainError(std::string(tamoErrorDomain), codeFor(kind), std::string(textFor(kind)) + " " + detail),
      kind_(kind) {}

std::int64_t NoteTakerError::codeFor(Kind kind) {
    switch (kind) {
        case Kind::cantLoad:
        case Kind::cantStart:
            // Loading and starting share one code, so only kind() or the text tells them apart.
            return 7;
        case Kind::failed:
            return 8;
        case Kind::noModel:
            return 21;
        case Kind::noNotes:
            return 22;
    }
    // Reached only by a value cast from outside the enumeration.
    return 0;
}

std::string_view NoteTakerError::textFor(Kind kind) {
    switch (kind) {
        case Kind::cantLoad:
            return "Can't load the notes model";
        case Kind::cantStart:
            return "Can't start the notes model";
        case Kind::failed:
            return "The notes model failed";
        case Kind::noModel:
            return "No notes model";
        case Kind::noNotes:
            return "The notes model gave no notes";
    }
    return {};
}

}  // namespace tamo
