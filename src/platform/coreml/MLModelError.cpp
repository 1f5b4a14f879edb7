/*
 * Builds the model layer's error by passing the kind's numeric value to the base class as its
 * code.
 */
#include "platform/coreml/MLModelError.h"

#include <utility>

namespace coreml {

MLModelError::MLModelError(Kind kind, std::string description, std::exception_ptr underlying)
    : platform::DomainError(std::string(mlModelErrorDomain), static_cast<std::int64_t>(kind), std::move(description),
                            std::move(underlying)),
      kind_(kind) {}

}  // namespace coreml
