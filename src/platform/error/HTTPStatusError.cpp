/*
 * Turns an HTTP status into a DomainError whose code is the status itself.
 */
#include "platform/error/HTTPStatusError.h"

#include <charconv>
#include <string>

namespace platform {

namespace {

std::string describe(int statusCode) {
    // Sixteen characters hold any 32-bit int, the longest being -2147483648 with eleven.
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, statusCode).ptr;
    return "The operation couldn\u2019t be completed. (HTTP error " + std::string(digits, end) + ".)";
}

}  // namespace

HTTPStatusError::HTTPStatusError(int statusCode)
    : DomainError(std::string(errorDomain::http), statusCode, describe(statusCode)) {}

}  // namespace platform
