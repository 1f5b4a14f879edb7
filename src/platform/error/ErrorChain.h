// Questions asked of an error and of the errors that caused it: a
// DomainError's underlying error and std::nested_exception links are followed,
// each error visited once.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace platform {

// True when `predicate` holds for the error or any error in its chain. A null
// pointer gives false.
bool anyErrorInChain(const std::exception_ptr& error,
                     const std::function<bool(const std::exception&)>& predicate);
bool anyErrorInChain(const std::exception& error,
                     const std::function<bool(const std::exception&)>& predicate);

// A CancellationError, a URL-domain error with code -999 or a Cocoa-domain
// error with code 3072 (user cancelled), anywhere in the chain.
bool isCancellation(const std::exception_ptr& error);
bool isCancellation(const std::exception& error);

// A "no such file" error anywhere in the chain: POSIX domain code ENOENT,
// Cocoa domain code 4 or 260, or a std::system_error (std::filesystem errors
// included) whose code is no_such_file_or_directory.
bool isMissingFile(const std::exception_ptr& error);
bool isMissingFile(const std::exception& error);

// The error's what() for messages: "unknown error" for one that is not a
// std::exception, the empty text for a null pointer.
std::string describeError(const std::exception_ptr& error);

}  // namespace platform
