// A platform error: a domain, an integer code and a description, optionally
// caused by an underlying error. Layer-specific errors (URL, file, HTTP status,
// model) derive from it so callers can inspect any of them the same way.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace platform {

// The domains callers test for. The names are the ones the rest of the system
// expects to read in logs and error reports.
namespace errorDomain {
inline constexpr std::string_view posix = "NSPOSIXErrorDomain";
inline constexpr std::string_view cocoa = "NSCocoaErrorDomain";
inline constexpr std::string_view url = "NSURLErrorDomain";
}  // namespace errorDomain

// Codes of the Cocoa domain that carry meaning for callers.
namespace cocoaErrorCode {
inline constexpr std::int64_t fileNoSuchFile = 4;
inline constexpr std::int64_t fileReadNoSuchFile = 260;
inline constexpr std::int64_t userCancelled = 3072;
}  // namespace cocoaErrorCode

// The URL domain's "cancelled" code.
inline constexpr std::int64_t urlErrorCancelled = -999;

class DomainError : public std::exception {
public:
    // `underlying` is the error that caused this one, or null.
    DomainError(std::string domain, std::int64_t code, std::string description,
                std::exception_ptr underlying = nullptr);
    ~DomainError() override;

    DomainError(const DomainError&) = default;
    DomainError& operator=(const DomainError&) = default;

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }
    const std::exception_ptr& underlying() const noexcept { return underlying_; }

    // The description, unchanged.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string domain_;
    std::int64_t code_;
    std::string description_;
    std::exception_ptr underlying_;
};

}  // namespace platform
