// The pipeline's own failure: processing asked of a pipeline whose models are
// not all loaded (code 20 of the application's domain).
#pragma once

#include "platform/error/DomainError.h"
#include "tamo/core/ErrorDomain.h"

#include <string>

namespace tamo {

class PipelineError : public platform::DomainError {
public:
    static constexpr std::int64_t modelsNotReadyCode = 20;
    PipelineError() : platform::DomainError(std::string(tamoErrorDomain), modelsNotReadyCode, "Models not ready") {}
};

}  // namespace tamo
