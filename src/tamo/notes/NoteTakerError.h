// The notes writer's failures: errors of the application's own domain "Tamo",
// each with its fixed code and text.
#pragma once

#include "platform/error/DomainError.h"
#include "tamo/core/ErrorDomain.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tamo {

class NoteTakerError : public platform::DomainError {
public:
    enum class Kind {
        cantLoad,   // 7 "Can't load the notes model"
        cantStart,  // 7 "Can't start the notes model"
        failed,     // 8 "The notes model failed"
        noModel,    // 21 "No notes model"
        noNotes,    // 22 "The notes model gave no notes"
    };

    explicit NoteTakerError(Kind kind);
    // The fixed text followed by " " and `detail` (what failed, and where).
    NoteTakerError(Kind kind, const std::string& detail);

    Kind kind() const noexcept { return kind_; }

    static std::int64_t codeFor(Kind kind);
    static std::string_view textFor(Kind kind);

private:
    Kind kind_;
};

}  // namespace tamo
