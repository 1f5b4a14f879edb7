// Failures of the headless processing mode itself (the application's domain):
// 4 no speech model installed (or one with parts missing), 5 the chosen notes model is not installed,
// 6 the output folder cannot be made, 8 a speech model folder whose file
// has other content than the model set's. Each text names where the
// program looked and what to do.
#pragma once

#include "platform/error/DomainError.h"
#include "tamo/core/ErrorDomain.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamo {

class ProcessError : public platform::DomainError {
public:
    // `named`: the folder TAMO_SPEECH_MODEL names, when set; `lookedIn`: the
    // folders searched otherwise, in order.
    static ProcessError noSpeechModel(const std::optional<std::string>& named,
                                      const std::vector<std::filesystem::path>& lookedIn);

    // The speech model in `folder` did not load (`failure`) and its `file`
    // does not hold the model set's content (its digest differs, or it is
    // missing); `named`: whether TAMO_SPEECH_MODEL gave the folder. When the
    // failure names a file (or bundle) inside the folder, that one is blamed
    // instead: it is the one the load stopped at.
    static ProcessError speechModelDamaged(const std::filesystem::path& folder, const std::string& file, bool named,
                                           const std::string& failure);

    // The speech model's folder lacks parts of the model set: `text` names
    // them (SpeechModelCheck::incomplete).
    static ProcessError incompleteSpeechModel(const std::string& text);

    // The output folder is a file, or lies under one, or cannot be written.
    static ProcessError unusableOutput(const std::filesystem::path& out, const std::string& reason);

    // None when `out` is an existing folder, or can be made as one (its
    // nearest existing parent is a folder the user may write in).
    static std::optional<ProcessError> checkOutput(const std::filesystem::path& out);

private:
    ProcessError(std::int64_t code, std::string text) : platform::DomainError(std::string(tamoErrorDomain), code, std::move(text)) {}
};

}  // namespace tamo
