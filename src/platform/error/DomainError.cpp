#include "platform/error/DomainError.h"

#include <utility>

namespace platform {

DomainError::DomainError(std::string domain, std::int64_t code, std::string description,
                         std::exception_ptr underlying)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      underlying_(std::move(underlying)) {}

// Out of line so the vtable lives in one object file.
DomainError::~DomainError() = default;

}  // namespace platform
