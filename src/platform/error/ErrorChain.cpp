/*
 * Answers questions about an error by walking from it through the errors that caused it. Both
 * forms of anyErrorInChain hand the starting exception object to walk, which tests it with the
 * predicate and then asks causeOf for the next link until the predicate holds or the chain ends.
 * The cancellation and missing-file questions are the same walk with a fixed predicate that judges
 * one link by its type, or by its domain and code.
 */
#include "platform/error/ErrorChain.h"

#include "platform/error/CancellationError.h"
#include "platform/error/DomainError.h"

#include <cerrno>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

// Resolves an exception_ptr to the exception object it holds, or null for an
// error that is not a std::exception.
const std::exception* exceptionIn(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        // Rethrowing and catching is how the standard library gives access to the object in an
        // exception_ptr. The pointer returned stays usable only while some exception_ptr still
        // holds the object.
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return &exception;
    } catch (...) {
        return nullptr;
    }
}

// A DomainError whose underlying error is null falls through to the nested_exception test, because
// one object can be of both kinds. A null result ends the walk.
std::exception_ptr causeOf(const std::exception& error) {
    if (const auto* domainError = dynamic_cast<const DomainError*>(&error); domainError && domainError->underlying()) {
        return domainError->underlying();
    }
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) {
        return nested->nested_ptr();
    }
    return nullptr;
}

bool walk(const std::exception* first, const std::function<bool(const std::exception&)>& predicate) {
    // Keeps every visited link alive while its object is inspected.
    std::vector<std::exception_ptr> held;
    std::unordered_set<const std::exception*> seen;
    for (const std::exception* current = first; current != nullptr;) {
        // Meeting the same object again means the causes form a loop, and by then every link in it
        // has failed the predicate.
        if (!seen.insert(current).second) return false;
        if (predicate(*current)) return true;
        held.push_back(causeOf(*current));
        current = exceptionIn(held.back());
    }
    return false;
}

bool isCancellationLink(const std::exception& error) {
    if (dynamic_cast<const CancellationError*>(&error)) return true;
    const auto* domainError = dynamic_cast<const DomainError*>(&error);
    if (!domainError) return false;
    return (domainError->domain() == errorDomain::url && domainError->code() == urlErrorCancelled) ||
           (domainError->domain() == errorDomain::cocoa && domainError->code() == cocoaErrorCode::userCancelled);
}

bool isMissingFileLink(const std::exception& error) {
    if (const auto* domainError = dynamic_cast<const DomainError*>(&error)) {
        // For a DomainError the domain decides first, so a code counts only within its own domain:
        // 4 is a missing file under Cocoa but not under POSIX.
        if (domainError->domain() == errorDomain::posix) return domainError->code() == ENOENT;
        if (domainError->domain() == errorDomain::cocoa) {
            return domainError->code() == cocoaErrorCode::fileNoSuchFile ||
                   domainError->code() == cocoaErrorCode::fileReadNoSuchFile;
        }
        return false;
    }
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
        return systemError->code() == std::errc::no_such_file_or_directory;
    }
    return false;
}

}  // namespace

bool anyErrorInChain(const std::exception_ptr& error,
                     const std::function<bool(const std::exception&)>& predicate) {
    return walk(exceptionIn(error), predicate);
}

bool anyErrorInChain(const std::exception& error,
                     const std::function<bool(const std::exception&)>& predicate) {
    return walk(&error, predicate);
}

bool isCancellation(const std::exception_ptr& error) { return anyErrorInChain(error, isCancellationLink); }
bool isCancellation(const std::exception& error) { return anyErrorInChain(error, isCancellationLink); }
bool isMissingFile(const std::exception_ptr& error) { return anyErrorInChain(error, isMissingFileLink); }
bool isMissingFile(const std::exception& error) { return anyErrorInChain(error, isMissingFileLink); }

std::string describeError(const std::exception_ptr& error) {
    if (!error) return {};
    if (const std::exception* exception = exceptionIn(error)) return exception->what();
    return "unknown error";
}

}  // namespace platform
