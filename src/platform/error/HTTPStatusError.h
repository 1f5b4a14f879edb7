// An HTTP status that ended a request as a platform error: domain "HTTP", the
// status as code, so retry rules can ask "a server error?" of any error chain.
#pragma once

#include "platform/error/DomainError.h"

#include <string_view>

namespace platform {

namespace errorDomain {
inline constexpr std::string_view http = "HTTP";
}  // namespace errorDomain

class HTTPStatusError : public DomainError {
public:
    // Description: "The operation couldn’t be completed. (HTTP error <status>.)",
    // the platform's wording for an error of a custom domain.
    explicit HTTPStatusError(int statusCode);

    int statusCode() const noexcept { return static_cast<int>(code()); }
};

}  // namespace platform
