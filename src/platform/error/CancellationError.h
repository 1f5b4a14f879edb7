// The error thrown by an operation that stopped because it was cancelled.
// Lives with the platform errors so the error-chain tests can recognise it
// without depending on the dispatch layer, which re-exports it.
#pragma once

#include <exception>

namespace platform {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace platform
