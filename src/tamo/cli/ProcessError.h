// Failures of the headless processing mode itself (the application's domain):
// 4 no speech model installed, 5 the chosen notes model is not installed.
#pragma once

#include "platform/error/DomainError.h"
#include "tamo/core/ErrorDomain.h"

#include <string>

namespace tamo {

class ProcessError : public platform::DomainError {
public:
    static ProcessError noSpeechModel() { return ProcessError(4, "no speech model installed"); }

    static ProcessError notesModelMissing(const std::string& name) {
        std::string upper = name;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return ProcessError(5, "notes model " + name + " not installed (set TAMO_NOTES_MODEL_" + upper + ")");
    }

private:
    ProcessError(std::int64_t code, std::string text) : platform::DomainError(std::string(tamoErrorDomain), code, std::move(text)) {}
};

}  // namespace tamo
