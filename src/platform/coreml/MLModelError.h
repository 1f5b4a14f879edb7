// The error of the model layer: loading, describing and running models, and
// making multi-arrays. A platform error in the "com.apple.CoreML" domain whose
// description is the text it was made with.
#pragma once

#include "platform/error/DomainError.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace coreml {

inline constexpr std::string_view mlModelErrorDomain = "com.apple.CoreML";

class MLModelError : public platform::DomainError {
public:
    // The platform's error codes; the code of the error is the kind's value.
    enum class Kind : std::int64_t {
        generic = 0,
        featureType = 1,
        io = 3,
        customLayer = 4,
        customModel = 5,
        update = 6,
        parameters = 7,
        predictionCancelled = 11,
    };

    MLModelError(Kind kind, std::string description, std::exception_ptr underlying = nullptr);

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace coreml
